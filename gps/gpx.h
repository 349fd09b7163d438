// GPX 1.1 export of a track.
#pragma once

#include <cstddef>

#include "gps/track.h"

// Room for the escaped form of any point name: each byte becomes at most 5.
constexpr int GPX_ESCAPED_MAX = 5 * GPS_POINAMELEN + 1;

// A name as XML character data into out (at most outlen - 1 bytes and a NUL): &, <
// and > as entities; bytes XML cannot carry (control characters, broken UTF-8)
// become '?', so the file always parses. A text that does not fit is cut before
// the first character that does not fit whole. Returns the bytes written.
int gpx_escape(const char* text, char* out, int outlen);

struct file_replace;
// A name as XML character data (gpx_escape) into f.
void gpx_put_text(file_replace* f, const char* s);
// A longitude as GPX writes it ("%f", the antimeridian as -180) into buf.
const char* gpx_lon(float lon, char* buf, size_t len);
// Writes a GPX 1.1 file through the file replacement: the declaration and the
// <gpx> element around what body writes. 0, or -1 when nothing was written
// (logged, reason in file_replace_error()): the old file stays as it was.
int gpx_write(const char* filename, void (*body)(file_replace* f, const void* arg), const void* arg);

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
