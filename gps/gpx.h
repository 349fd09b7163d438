// GPX 1.1 export of a track.
#pragma once

#include "gps/track.h"

// Where the GPX creator attribute points.
constexpr const char* GPX_CREATOR_URL = "https://varnel.org/";

// Writes gr as GPX 1.1 to filename through the file replacement (core/file_replace:
// a failed export leaves the old file and no half file; links, modes and devices
// stay). Returns 0, or -1 when nothing was written (null track, or the replacement
// failed: logged, shown in the status line, reason in file_replace_error()).
int gpsroute_exportgpx(const gps_route* gr, const char* filename);
// The number of track points gpsroute_exportgpx writes for gr: a point at the same
// position as the one before it is left out. 0 for a null track.
int gpsroute_gpx_trkpts(const gps_route* gr);
