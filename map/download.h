// Map download from the map server over HTTP/1.0: one .mapdata file, the files of
// a rectangle, or any file of the remote directory (the place index).
#pragma once

#include "core/geo.h"

// Downloads remotefn into localfn; statustext (may be null) prefixes the progress
// texts. Always returns 0: the outcome is in the log and the status line.
int map_webload(const char* remotefn, const char* localfn, const char* statustext);
// Downloads the .mapdata file of the one-degree cell that holds the position.
void map_refresh(float lon, float lat);
// Downloads every .mapdata file of the cells touching the rectangle of start and
// end widened by delta km on every side.
void map_refreshblock(map_pos start, map_pos end, float delta);
