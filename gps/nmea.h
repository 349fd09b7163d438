// Interpretation of one NMEA 0183 sentence into a fix. A rejected sentence leaves
// the fix (and the time anchor gpsdevtime) exactly as it was.
#pragma once

#include "gps/gps.h"

// What a line was taken as; NMEA_REJECTED (0) when it was refused.
constexpr int NMEA_REJECTED = 0;
constexpr int NMEA_OTHER = 1;  // not interpreted: accepted without change
constexpr int NMEA_RMC = 2;
constexpr int NMEA_GGA = 3;
constexpr int NMEA_GSV = 4;
constexpr int NMEA_POI = 5;

// Interprets $GPRMC/$GNRMC, $GPGGA/$GNGGA, $GPGSV and $POI in line (up to its first
// '*'); any other line is accepted without change. Returns the kind, or
// NMEA_REJECTED. RMC times count from the first accepted RMC of the run
// (gpsdevtime), by its date where the sentences carry one, so a run of days keeps
// rising times across every midnight.
int nmea_convert_line(const char* line, gps_data* data);
// One sentence as its text alone gives it: the fields nmea_convert_line reads,
// before anything of the fix or the time anchor is touched. The time of an RMC and
// the course kept while slow come from the fix at apply time.
struct nmea_satgroup {
  signed char nr;  // satellite number, 0-GPS_MAXSAT
  char elev;       // elevation, as the fix keeps it
  char snr;
  int azimuth;
};
struct nmea_poi {
  float lon, lat;
  const char* name;  // into the line, namelen bytes (cut to GPS_POINAMELEN - 1)
  int namelen;
};
struct nmea_sentence {
  int kind;    // NMEA_*; NMEA_REJECTED when refused
  int badsat;  // a refused GSV's satellite number out of range (never 0), logged when applied; else 0
  union {
    struct {
      int tod;  // seconds since midnight
      int day;  // day number of the date, -1 without
      float lat, lon, speed, course;
      bool active;  // status A
      bool moving;  // course taken; else the fix keeps its own
    } rmc;
    struct {
      float lat, lon, hdop, height;
      char quality, sats;
    } gga;
    struct {
      int message, groups;
      nmea_satgroup group[4];
    } gsv;
    nmea_poi poi;
  };
};
// Reads line into s. Touches no state, so any thread may call it for any line.
void nmea_parse_line(const char* line, nmea_sentence* s);
// What nmea_convert_line does with the sentence s read from line (which must still
// be there: a $POI name and a complaint quote it). Returns the kind, or NMEA_REJECTED.
int nmea_apply(const nmea_sentence* s, const char* line, gps_data* data);
// The same; 1 when accepted, 0 when rejected.
int gps_convert_line(const char* line, gps_data* data);
// Seconds since midnight of an hhmmss field; fractions are ignored.
int gps_getdatatime(const char* text);
// 1 when an hhmmss field is a possible time of day (hour 0-23, minute 0-59, second
// 0-60) or empty; 0 for anything else, which rejects the sentence.
int gps_validdatatime(const char* text);
// ddmm.mmmm and dddmm.mmmm fields in degrees.
float gps_getlat(const char* text);
float gps_getlon(const char* text);
