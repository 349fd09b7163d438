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
