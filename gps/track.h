// The recorded track of the current GPS run, the NMEA log and loading a log.
// Both arrays always keep one free slot; they start at 1024 records, double when
// full (so a long log loads in linear time) and never shrink. The names of the
// points of interest sit in chunks that never move, so each record points into
// them: a waypoint costs its name's length, not the longest name's.
#pragma once

#include <cstddef>
#include <ctime>

#include "gps/gps.h"
#include "gps/nmea.h"

constexpr int GPSROUTE_STEP = 1024;                 // first capacity of each array
constexpr size_t GPSROUTE_MAXBYTES = size_t{1} << 29;  // beyond, points are dropped (logged once)

struct gps_routedata {
  time_t time;  // host seconds
  float lon;
  float lat;
  float speed;  // km/h
};

struct gps_route {
  gps_routedata* data;      // recorded points, owned
  gps_routepoidata* pdata;  // recorded points of interest, owned
  int cnt;                  // points in use
  int max;                  // capacity of data
  int pcnt;                 // points of interest in use
  int pmax;                 // capacity of pdata
};

extern gps_route* gpsroute;  // the one track; null until the first GPS start
// Points and points of interest that found no room in a track (full, or no memory)
// since the last GPS start: what was recorded is then not the whole run.
extern long gpsroute_dropped;

// A new empty track. Can't fail (an exhausted allocator ends the program).
gps_route* gpsroute_new();
// Frees the track; clears gpsroute when it is that track.
void gpsroute_free(gps_route* gr);
// Empties the track, keeping its arrays and its largest name chunk for the next
// run. Can't fail; a null track is ignored.
void gpsroute_clear(gps_route* gr);
// Append a point; nothing happens for a null track, or a full one (logged once).
void gpsroute_addpos(gps_route* gr, float lon, float lat, float speed, time_t t);
void gpsroute_addpoi(gps_route* gr, float lon, float lat, const char* text);
// The same for a name of n bytes (cut to GPS_POINAMELEN - 1).
void gpsroute_addpoi_n(gps_route* gr, float lon, float lat, const char* text, int n);
// Appends n points of interest in order, as gpsroute_addpoi_n does one by one: the
// first at p, each next one stride bytes on (they sit in larger records).
void gpsroute_addpois(gps_route* gr, const nmea_poi* p, size_t stride, int n);
// The NMEA log directory when it is not logpath (varnel-gps watch --log); null
// means logpath.
extern const char* gps_logdir;
// Names the NMEA log of a run started at t: the log directory and the local time
// as "%F-%H-%M%S.nmea". A name that does not fit logfile is refused, never cut
// into another path: logfile stays empty and the log off for the run. Forgets the
// failure of the run before. Returns 0, or -1 when refused.
int gps_log_begin(time_t t);
// Appends text and CR LF to fname (logfile when null) as one whole line, also when
// the disk fills. 0, or -1 when the line is lost: the first failure of a run is
// logged and shown in the status line, later ones are counted silently.
int gps_save_log(const char* fname, const char* text);
// The first NMEA log failure of this run, or null while none.
const char* gps_log_error();
// Bytes a log load reads from the file at a time.
constexpr int GPS_LOAD_BULK = 1 << 20;
// Bytes of it a thread splits into lines at a time.
constexpr int GPS_LOAD_RANGE = 16 << 10;
// Threads that help a log load read its lines: -1 (the default) picks by the size
// of the file and the processors, 0 has the calling thread read them all.
extern int gps_load_workers;
// Replays an NMEA file into the track (unpaced), stops the GPS and centres the view
// on the fixes. Meanwhile app_status is busy, pending window messages are handled
// and the progress shows in the status box; a load started from inside that pump
// is refused.
// Returns the number of valid fixes, or -1 when the file cannot be read.
int gps_load_log(const char* fn);
