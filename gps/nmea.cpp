// NMEA sentences into the fix. Sentences are interpreted into a copy of the fix,
// which replaces the caller's only when the whole sentence was accepted: a no-fix
// RMC with empty fields must not leave a zero latitude behind for the next fix.
#include "gps/nmea.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace {

constexpr int NMEA_LINEMAX = 200;
constexpr double KNOTS_TO_KMH = 1.851984;

// A number of the NMEA syntax: sign, digits and a point. Anything else ends it, so
// "nan", "inf", hex and exponents never reach the fix, and 31 characters at most
// keep every value finite as a float.
double nmea_number(const char* text) {
  char buf[32];
  int n = 0;
  while (n < 31 && text[n] && strchr("0123456789+-.", text[n])) {
    buf[n] = text[n];
    n++;
  }
  buf[n] = 0;
  return n ? strtod(buf, nullptr) : 0.0;
}

// Whole part of a number field, kept within int (a 30-digit field is still a number).
int nmea_int(const char* text) {
  double v = nmea_number(text);
  if (v > 1e9) return 1000000000;
  if (v < -1e9) return -1000000000;
  return static_cast<int>(v);
}

// The leading digits of at most n characters, as atoi would read them.
int nmea_digits(const char* text, int n, int* used) {
  int v = 0, i = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
  // a cut pair still uses its characters: "4," reads 4 and moves on by two
  int k = i;
  while (k < n && text[k]) k++;
  if (used) *used = k;
  return v;
}

float nmea_degrees(const char* text, int degdigits) {
  int used = 0;
  int deg = nmea_digits(text, degdigits, &used);
  return static_cast<float>(deg + nmea_number(text + used) / 60.0);
}

// Moves behind the next comma; null when there is none.
const char* nmea_next(const char* p) {
  const char* c = strchr(p, ',');
  return c ? c + 1 : nullptr;
}

bool lat_ok(float lat) { return lat >= -90.0f && lat <= 90.0f; }
bool lon_ok(float lon) { return lon >= -180.0f && lon <= 180.0f; }

int convert_rmc(const char* line, gps_data* d, int* devtime) {
  d->time = gpsstarttime;
  const char* p = nmea_next(line);
  if (!p) return 0;
  int t = gps_getdatatime(p);
  if (*devtime == -1) *devtime = t;
  if (t < *devtime) t += 86400;
  d->time += t - *devtime;

  if (!(p = nmea_next(p))) return 0;
  if (p[0] == 'A') d->valid = 1;

  if (!(p = nmea_next(p))) return 0;
  d->lat = gps_getlat(p);
  if (!(p = nmea_next(p))) return 0;
  if (p[0] == 'S')
    d->lat = -d->lat;
  else if (p[0] != 'N')
    return 0;

  if (!(p = nmea_next(p))) return 0;
  d->lon = gps_getlon(p);
  if (!(p = nmea_next(p))) return 0;
  if (p[0] == 'W')
    d->lon = -d->lon;
  else if (p[0] != 'E')
    return 0;
  if (!lat_ok(d->lat) || !lon_ok(d->lon)) return 0;

  if (!(p = nmea_next(p))) return 0;
  d->speed = static_cast<float>(KNOTS_TO_KMH * nmea_number(p));
  if (!(p = nmea_next(p))) return 0;
  if (d->speed > 1.5f) d->direction = static_cast<float>(nmea_number(p));
  return 1;
}

int convert_gga(const char* line, gps_data* d) {
  d->time = gpsstarttime;
  const char* p = nmea_next(line);  // field 1, the time of day, is not used
  if (!p) return 0;
  if (!(p = nmea_next(p))) return 0;
  d->lat = gps_getlat(p);
  if (!(p = nmea_next(p))) return 0;
  if (p[0] == 'S') d->lat = -d->lat;
  if (!(p = nmea_next(p))) return 0;
  d->lon = gps_getlon(p);
  if (!(p = nmea_next(p))) return 0;
  if (p[0] == 'W') d->lon = -d->lon;
  if (!(p = nmea_next(p))) return 0;
  d->quality = static_cast<char>(nmea_int(p));
  if (!(p = nmea_next(p))) return 0;
  d->numofsatelites = static_cast<char>(nmea_int(p));
  if (!(p = nmea_next(p))) return 0;
  d->hdop = static_cast<float>(nmea_number(p));
  if (!(p = nmea_next(p))) return 0;
  d->height = static_cast<float>(nmea_number(p));
  if (!lat_ok(d->lat) || !lon_ok(d->lon)) return 0;
  return 1;
}

int convert_gsv(const char* line, gps_data* d) {
  d->time = gpsstarttime;
  const char* p = nmea_next(line);  // field 1: number of messages
  if (!p) return 0;
  if (!(p = nmea_next(p))) return 0;
  if (nmea_int(p) == 1) memset(d->sat, 0, sizeof(d->sat));
  if (!(p = nmea_next(p))) return 0;  // field 3: satellites in view
  if (!(p = nmea_next(p))) return 0;  // no satellite groups
  for (int group = 0; group < 4; group++) {
    int nr = nmea_int(p);
    if (nr > GPS_MAXSAT || nr < 0) {
      gps_log_limited(&gps_limit_satnr, "%s:%d satnr invlid: %d Line:'%s'", "gps", __LINE__, nr, line);
      return 0;
    }
    if (!(p = nmea_next(p))) return 0;
    int elev = nmea_int(p);
    if (!(p = nmea_next(p))) return 0;
    int azimuth = nmea_int(p);
    if (!(p = nmea_next(p))) return 0;
    if (nr > 0) {
      gps_satelite& s = d->sat[nr - 1];
      s.deg_elev = static_cast<char>(elev);
      s.deg_north = azimuth;
      if (p[0] != '*') s.quality = static_cast<char>(nmea_int(p));
    }
    if (!(p = nmea_next(p))) break;
  }
  return 1;
}

int convert_poi(const char* line, gps_data* d) {
  const char* p = nmea_next(line);
  if (!p) return 0;
  float lon = static_cast<float>(nmea_number(p));
  if (!(p = nmea_next(p))) return 0;
  float lat = static_cast<float>(nmea_number(p));
  if (!(p = nmea_next(p))) return 0;
  if (!lat_ok(lat) || !lon_ok(lon)) return 0;
  snprintf(d->poi.name, sizeof(d->poi.name), "%s", p);
  d->poi.lon = lon;
  d->poi.lat = lat;
  return 1;
}

}  // namespace

int gps_getdatatime(const char* text) {
  int used = 0, h, m, s;
  h = nmea_digits(text, 2, &used);
  text += used;
  m = nmea_digits(text, 2, &used);
  text += used;
  s = nmea_digits(text, 2, &used);
  return h * 3600 + m * 60 + s;
}

float gps_getlat(const char* text) { return nmea_degrees(text, 2); }

float gps_getlon(const char* text) { return nmea_degrees(text, 3); }

int gps_convert_line(const char* text, gps_data* data) {
  char line[NMEA_LINEMAX + 1];
  snprintf(line, sizeof(line), "%s", text);
  if (char* star = strchr(line, '*')) *star = 0;

  gps_data fix = *data;
  int devtime = gpsdevtime;
  fix.poi.name[0] = 0;
  int ok = 1;
  if (!strncmp(line, "$GPRMC", 6) || !strncmp(line, "$GNRMC", 6))
    ok = convert_rmc(line, &fix, &devtime);
  else if (!strncmp(line, "$POI,", 5))
    ok = convert_poi(line, &fix);
  else if (!strncmp(line, "$GPGGA", 6) || !strncmp(line, "$GNGGA", 6))
    ok = convert_gga(line, &fix);
  else if (!strncmp(line, "$GPGSV", 6))
    ok = convert_gsv(line, &fix);
  if (!ok) return 0;
  *data = fix;
  gpsdevtime = devtime;
  return 1;
}
