// NMEA sentences into the fix. Sentences are interpreted into a copy of the fix,
// which replaces the caller's only when the whole sentence was accepted: a no-fix
// RMC with empty fields must not leave a zero latitude behind for the next fix.
#include "gps/nmea.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace {

constexpr int NMEA_LINEMAX = 200;
constexpr double KNOTS_TO_KMH = 1.851984;

// The common field ([sign]digits[.digits], at most 15 digits) without strtod: the
// digits as an exact integer divided by an exact power of ten is the correctly
// rounded value, the same double strtod gives. False for any other form.
bool nmea_number_fast(const char* p, double* out) {
  static const double pow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  bool neg = *p == '-';
  if (*p == '-' || *p == '+') p++;
  uint64_t mant = 0;
  int digits = 0, frac = 0;
  for (; *p >= '0' && *p <= '9'; p++, digits++) mant = mant * 10 + static_cast<uint64_t>(*p - '0');
  if (*p == '.')
    for (p++; *p >= '0' && *p <= '9'; p++, digits++, frac++) mant = mant * 10 + static_cast<uint64_t>(*p - '0');
  if (digits == 0 || digits > 15 || (*p && strchr("0123456789+-.", *p))) return false;
  double v = static_cast<double>(mant) / pow10[frac];
  *out = neg ? -v : v;
  return true;
}

// A number of the NMEA syntax: sign, digits and a point. Anything else ends it, so
// "nan", "inf", hex and exponents never reach the fix, and 31 characters at most
// keep every value finite as a float.
double nmea_number(const char* text) {
  double fast;
  if (nmea_number_fast(text, &fast)) return fast;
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

// The time anchor: the first accepted RMC of a run, and what later ones need to
// count the days since it. Changed only with an accepted sentence.
struct rmc_clock {
  int devtime;  // gpsdevtime: time of day of the anchor; -1 before
  int devday;   // day number of the anchor's date; -1 while no RMC had a date
  int days;     // days from the anchor's day to the last accepted RMC's
  int prevtod;  // time of day of the last accepted RMC
};
rmc_clock rmc_state = {-1, -1, 0, 0};

constexpr int DAY_SECONDS = 86400;

// Days since 1970-01-01 of a valid ddmmyy date field, else -1. Two-digit years
// from 80 on are 19xx, as receivers of the 1980s and 1990s wrote them.
int nmea_day(const char* text) {
  for (int i = 0; i < 6; i++)
    if (text[i] < '0' || text[i] > '9') return -1;
  int dd = (text[0] - '0') * 10 + text[1] - '0', mm = (text[2] - '0') * 10 + text[3] - '0';
  int yy = (text[4] - '0') * 10 + text[5] - '0';
  if (dd < 1 || dd > 31 || mm < 1 || mm > 12 || (text[6] && strchr("0123456789", text[6]))) return -1;
  int y = (yy < 80 ? 2000 : 1900) + yy - (mm <= 2);  // days from the civil date, March-based
  int era = y / 400, yoe = y - era * 400;
  int doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Seconds of the run at an RMC of time of day t and day number day (-1: no date).
// The day comes from the date where the sentence has one; without, a time of day
// that falls by more than half a day has passed a midnight.
long long rmc_elapsed(rmc_clock* c, int t, int day) {
  if (c->devtime == -1) *c = {t, day, 0, t};
  if (day >= 0 && c->devday < 0) c->devday = day - c->days;  // the first date seen
  if (day >= 0)
    c->days = day - c->devday;
  else if (t + DAY_SECONDS / 2 < c->prevtod)
    c->days++;
  c->prevtod = t;
  // in 64 bits: a receiver's date may jump by decades
  return static_cast<long long>(c->days) * DAY_SECONDS + t - c->devtime;
}

int convert_rmc(const char* line, gps_data* d, rmc_clock* clock) {
  d->time = gpsstarttime;
  const char* p = nmea_next(line);
  if (!p || !gps_validdatatime(p)) return 0;
  int t = gps_getdatatime(p);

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
  const char* date = nmea_next(p);
  d->time += rmc_elapsed(clock, t, date ? nmea_day(date) : -1);
  return 1;
}

int convert_gga(const char* line, gps_data* d) {
  d->time = gpsstarttime;
  const char* p = nmea_next(line);  // field 1, the time of day, is not used, only checked
  if (!p || !gps_validdatatime(p)) return 0;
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

int gps_validdatatime(const char* text) {
  if (!*text || *text == ',') return 1;  // no time at all: nothing to anchor by
  for (int i = 0; i < 6; i++)
    if (text[i] < '0' || text[i] > '9') return 0;
  int h = (text[0] - '0') * 10 + text[1] - '0';
  int m = (text[2] - '0') * 10 + text[3] - '0';
  int sec = (text[4] - '0') * 10 + text[5] - '0';
  return h <= 23 && m <= 59 && sec <= 60;  // 60: a leap second
}

float gps_getlat(const char* text) { return nmea_degrees(text, 2); }

float gps_getlon(const char* text) { return nmea_degrees(text, 3); }

int gps_convert_line(const char* text, gps_data* data) {
  char line[NMEA_LINEMAX + 1];
  size_t len = strnlen(text, NMEA_LINEMAX);
  memcpy(line, text, len);
  line[len] = 0;
  if (char* star = strchr(line, '*')) *star = 0;

  gps_data fix = *data;
  rmc_clock clock = rmc_state;
  clock.devtime = gpsdevtime;  // -1 after a start: anchor anew
  fix.poi.name[0] = 0;
  int ok = 1;
  if (!strncmp(line, "$GPRMC", 6) || !strncmp(line, "$GNRMC", 6))
    ok = convert_rmc(line, &fix, &clock);
  else if (!strncmp(line, "$POI,", 5))
    ok = convert_poi(line, &fix);
  else if (!strncmp(line, "$GPGGA", 6) || !strncmp(line, "$GNGGA", 6))
    ok = convert_gga(line, &fix);
  else if (!strncmp(line, "$GPGSV", 6))
    ok = convert_gsv(line, &fix);
  if (!ok) return 0;
  *data = fix;
  rmc_state = clock;
  gpsdevtime = clock.devtime;
  return 1;
}
