// Geometric queries on ways: distance and nearest position, the nearest way of a
// block, the length of a stretch, and the match of road references. Distances are
// kilometres on the local flat approximation, each point at its own latitude.
#pragma once

#include <cstdint>

#include "map/records.h"

// Distance from pos to the way; *waypos (optional) gets the nearest position on it.
// -1 for a null way or one without points (waypos untouched).
float map_way_getdistance(const map_way* mw, map_pos pos, map_pos* waypos);
// Nearest way among the ways of the block containing pos (loaded if needed).
// Every out-parameter is optional; name receives the way's name, else its ref,
// else stays unchanged. idh is not used. 0 when there is no block, else 1.
int map_way_findclosest(map_pos pos, map_pos* waypos, int idh, char* name, int namelen, uint64_t* closest_id,
                        uint16_t* closest_sid);
// Length in km between point indices start and end (either -1: the whole way).
float map_way_getlenght(const map_way* mw, int start, int end);
// How many of the ';'-separated references of ref1 occur in ref2.
int map_way_checkref(const char* ref1, const char* ref2);
