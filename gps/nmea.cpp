// NMEA sentences into the fix. A sentence is read in one pass, field by field, up to
// its first '*' (the checksum is not examined) or its end; each reader leaves the
// cursor where its field ends. Reading touches no state (a log load reads lines on
// many threads); the values reach the fix only in the apply step, and only when the
// whole sentence was accepted: a no-fix RMC with empty fields must not leave a zero
// latitude behind for the next fix.
#include "gps/nmea.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double KNOTS_TO_KMH = 1.851984;
constexpr int DAY_SECONDS = 86400;

// A field ends at the comma before the next one, at the '*' of the checksum or at
// the end of the text.
inline bool field_end(char c) { return c == ',' || c == '*' || c == 0; }
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool number_char(char c) { return is_digit(c) || c == '+' || c == '-' || c == '.'; }

// Moves p to the start of the next field; false when the sentence ends first.
inline bool field_next(const char*& p) {
  if (*p == ',') {  // where the readers stop
    p++;
    return true;
  }
  while (!field_end(*p)) p++;
  if (*p != ',') return false;
  p++;
  return true;
}

// The value of a digit; above 9 for any other character.
inline unsigned digit(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; }

// Appends the digits at p to m; p moves behind them.
inline uint64_t read_digits(const char*& p, uint64_t m) {
  for (unsigned d; (d = digit(*p)) <= 9; p++) m = m * 10 + d;
  return m;
}

// Any other form of number_chars: the longest run of them (31 at most) read by
// strtod. Rare, so kept out of line.
__attribute__((noinline)) double number_slow(const char*& p) {
  char buf[32];
  int n = 0;
  while (n < 31 && number_char(p[n])) {
    buf[n] = p[n];
    n++;
  }
  buf[n] = 0;
  p += n;
  return n ? strtod(buf, nullptr) : 0.0;
}

// A number of the NMEA syntax: sign, digits and a point. Anything else ends it, so
// "nan", "inf", hex and exponents never reach the fix, and 31 characters at most
// keep every value finite as a float. An empty field is 0. The common form
// ([sign]digits[.digits], at most 15 digits) is read without strtod: the digits as
// an exact integer divided by an exact power of ten is the correctly rounded value,
// the same double strtod gives.
inline double field_number(const char*& p) {
  static const double pow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* q = p;
  bool neg = *q == '-';
  if (neg || *q == '+') q++;
  const char* first = q;
  uint64_t mant = read_digits(q, 0);
  long digits = q - first, frac = 0;
  if (*q == '.') {
    const char* point = ++q;
    mant = read_digits(q, mant);
    frac = q - point;
    digits += frac;
  }
  if (digits == 0 || digits > 15 || *q == '.' || *q == '+' || *q == '-') return number_slow(p);
  double v = static_cast<double>(mant);
  if (frac) v /= pow10[frac];
  p = q;
  return neg ? -v : v;
}

// Whole part of a number field, kept within int (a 30-digit field is still a number).
int field_int(const char*& p) {
  double v = field_number(p);
  if (v > 1e9) return 1000000000;
  if (v < -1e9) return -1000000000;
  return static_cast<int>(v);
}

// The leading digits of at most n characters of the field. A cut group still uses
// its characters: "4a07" read by twos is 4, then 7.
int field_digits(const char*& p, int n) {
  int v = 0, i = 0;
  while (i < n && is_digit(p[i])) v = v * 10 + (p[i++] - '0');
  while (i < n && !field_end(p[i])) i++;
  p += i;
  return v;
}

// ddmm.mmmm (degdigits 2) or dddmm.mmmm (3) in degrees.
float field_degrees(const char*& p, int degdigits) {
  int deg = field_digits(p, degdigits);
  return static_cast<float>(deg + field_number(p) / 60.0);
}

// Seconds since midnight of an hhmmss field (fractions ignored), -1 when it is no
// possible time of day: hour 0-23, minute 0-59, second 0-60 (a leap second). An
// empty field is 0: there is no time to check. p moves behind the six digits.
inline int field_time(const char*& p) {
  if (field_end(*p)) return 0;
  for (int i = 0; i < 6; i++)
    if (!is_digit(p[i])) return -1;
  int h = (p[0] - '0') * 10 + p[1] - '0';
  int m = (p[2] - '0') * 10 + p[3] - '0';
  int s = (p[4] - '0') * 10 + p[5] - '0';
  if (h > 23 || m > 59 || s > 60) return -1;
  p += 6;
  return h * 3600 + m * 60 + s;
}

// Days since 1970-01-01 of a valid ddmmyy date field, else -1. Two-digit years
// from 80 on are 19xx, as receivers of the 1980s and 1990s wrote them.
int field_day(const char* text) {
  for (int i = 0; i < 6; i++)
    if (!is_digit(text[i])) return -1;
  int dd = (text[0] - '0') * 10 + text[1] - '0', mm = (text[2] - '0') * 10 + text[3] - '0';
  int yy = (text[4] - '0') * 10 + text[5] - '0';
  if (dd < 1 || dd > 31 || mm < 1 || mm > 12 || is_digit(text[6])) return -1;
  int y = (yy < 80 ? 2000 : 1900) + yy - (mm <= 2);  // days from the civil date, March-based
  int era = y / 400, yoe = y - era * 400;
  int doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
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

// Seconds of the run at an accepted RMC of time of day t and day number day (-1:
// no date). The day comes from the date where the sentence has one; without, a
// time of day that falls by more than half a day has passed a midnight.
time_t rmc_elapsed(int t, int day) {
  rmc_clock* c = &rmc_state;
  c->devtime = gpsdevtime;  // -1 after a start: anchor anew
  if (c->devtime == -1) *c = {t, day, 0, t};
  if (day >= 0 && c->devday < 0) c->devday = day - c->days;  // the first date seen
  if (day >= 0)
    c->days = day - c->devday;
  else if (t + DAY_SECONDS / 2 < c->prevtod)
    c->days++;
  c->prevtod = t;
  gpsdevtime = c->devtime;
  return static_cast<time_t>(c->days) * DAY_SECONDS + t - c->devtime;  // dates span a century
}

// Each reader fills s from the line alone and returns false when it refuses the
// sentence; the fix and the time anchor change only in the apply steps below.
bool parse_rmc(const char* p, nmea_sentence* s) {
  if (!field_next(p)) return false;
  int t = field_time(p);
  if (t < 0 || !field_next(p)) return false;
  bool active = p[0] == 'A';

  if (!field_next(p)) return false;
  float lat = field_degrees(p, 2);
  if (!field_next(p)) return false;
  if (p[0] == 'S')
    lat = -lat;
  else if (p[0] != 'N')
    return false;

  if (!field_next(p)) return false;
  float lon = field_degrees(p, 3);
  if (!field_next(p)) return false;
  if (p[0] == 'W')
    lon = -lon;
  else if (p[0] != 'E')
    return false;
  if (!lat_ok(lat) || !lon_ok(lon)) return false;

  if (!field_next(p)) return false;
  float speed = static_cast<float>(KNOTS_TO_KMH * field_number(p));
  // the course is taken only when moving, but its field must be there
  if (!field_next(p)) return false;
  bool moving = speed > 1.5f;
  float course = moving ? static_cast<float>(field_number(p)) : 0.0f;
  int day = field_next(p) ? field_day(p) : -1;
  s->rmc = {t, day, lat, lon, speed, course, active, moving};
  return true;
}

void apply_rmc(const nmea_sentence* s, gps_data* d) {
  d->time = gpsstarttime + rmc_elapsed(s->rmc.tod, s->rmc.day);
  if (s->rmc.active) d->valid = 1;
  d->lat = s->rmc.lat;
  d->lon = s->rmc.lon;
  d->speed = s->rmc.speed;
  if (s->rmc.moving) d->direction = s->rmc.course;
}

bool parse_gga(const char* p, nmea_sentence* s) {
  // field 1, the time of day, is not used, only checked
  if (!field_next(p) || field_time(p) < 0 || !field_next(p)) return false;
  float lat = field_degrees(p, 2);
  if (!field_next(p)) return false;
  if (p[0] == 'S') lat = -lat;
  if (!field_next(p)) return false;
  float lon = field_degrees(p, 3);
  if (!field_next(p)) return false;
  if (p[0] == 'W') lon = -lon;
  if (!field_next(p)) return false;
  int quality = field_int(p);
  if (!field_next(p)) return false;
  int sats = field_int(p);
  if (!field_next(p)) return false;
  float hdop = static_cast<float>(field_number(p));
  if (!field_next(p)) return false;
  float height = static_cast<float>(field_number(p));
  if (!lat_ok(lat) || !lon_ok(lon)) return false;
  s->gga = {lat, lon, hdop, height, static_cast<char>(quality), static_cast<char>(sats)};
  return true;
}

void apply_gga(const nmea_sentence* s, gps_data* d) {
  d->time = gpsstarttime;
  d->lat = s->gga.lat;
  d->lon = s->gga.lon;
  d->quality = s->gga.quality;
  d->numofsatelites = s->gga.sats;
  d->hdop = s->gga.hdop;
  d->height = s->gga.height;
}

bool parse_gsv(const char* p, nmea_sentence* s) {
  if (!field_next(p) || !field_next(p)) return false;  // field 1: number of messages
  s->gsv.message = field_int(p);
  s->gsv.groups = 0;
  if (!field_next(p)) return false;  // field 3: satellites in view
  if (!field_next(p)) return false;  // no satellite groups
  while (s->gsv.groups < 4) {
    int nr = field_int(p);
    if (nr > GPS_MAXSAT || nr < 0) {
      s->badsat = nr;  // never 0
      return false;
    }
    if (!field_next(p)) return false;
    int elev = field_int(p);
    if (!field_next(p)) return false;
    int azimuth = field_int(p);
    if (!field_next(p)) return false;
    s->gsv.group[s->gsv.groups++] = {static_cast<signed char>(nr), static_cast<char>(elev),
                                     static_cast<char>(field_int(p)), azimuth};
    if (!field_next(p)) break;
  }
  return true;
}

void apply_gsv(const nmea_sentence* s, gps_data* d) {
  if (s->gsv.message == 1) memset(d->sat, 0, sizeof(d->sat));
  for (int i = 0; i < s->gsv.groups; i++) {
    const auto& g = s->gsv.group[i];
    if (g.nr == 0) continue;  // read, stored nowhere
    gps_satelite& sat = d->sat[g.nr - 1];
    sat.deg_elev = g.elev;
    sat.deg_north = g.azimuth;
    sat.quality = g.snr;
  }
  d->time = gpsstarttime;
}

// Field 3 on is the name, up to the checksum, cut to what the record holds.
bool parse_poi(const char* p, nmea_sentence* s) {
  if (!field_next(p)) return false;
  float lon = static_cast<float>(field_number(p));
  if (!field_next(p)) return false;
  float lat = static_cast<float>(field_number(p));
  if (!field_next(p)) return false;
  if (!lat_ok(lat) || !lon_ok(lon)) return false;
  int n = 0;
  while (n < GPS_POINAMELEN - 1 && p[n] && p[n] != '*') n++;
  s->poi = {lon, lat, p, n};
  return true;
}

void apply_poi(const nmea_sentence* s, gps_data* d) {
  memcpy(d->poi.name, s->poi.name, static_cast<size_t>(s->poi.namelen));
  d->poi.name[s->poi.namelen] = 0;
  d->poi.namelen = s->poi.namelen;
  d->poi.lon = s->poi.lon;
  d->poi.lat = s->poi.lat;
}

// The sentence kind by the line's beginning.
int nmea_kind(const char* s) {
  if (s[0] != '$') return NMEA_OTHER;
  if (s[1] == 'G' && (s[2] == 'P' || s[2] == 'N')) {
    const char* t = s + 3;
    if (t[0] == 'R' && t[1] == 'M' && t[2] == 'C') return NMEA_RMC;
    if (t[0] == 'G' && t[1] == 'G' && t[2] == 'A') return NMEA_GGA;
    if (s[2] == 'P' && t[0] == 'G' && t[1] == 'S' && t[2] == 'V') return NMEA_GSV;
    return NMEA_OTHER;
  }
  return s[1] == 'P' && s[2] == 'O' && s[3] == 'I' && s[4] == ',' ? NMEA_POI : NMEA_OTHER;
}

}  // namespace

void nmea_parse_line(const char* line, nmea_sentence* s) {
  int kind = nmea_kind(line);
  s->badsat = 0;
  bool ok = true;
  switch (kind) {
    case NMEA_RMC: ok = parse_rmc(line, s); break;
    case NMEA_GGA: ok = parse_gga(line, s); break;
    case NMEA_GSV: ok = parse_gsv(line, s); break;
    case NMEA_POI: ok = parse_poi(line, s); break;
    default: break;
  }
  s->kind = ok ? kind : NMEA_REJECTED;
}

int nmea_apply(const nmea_sentence* s, const char* line, gps_data* data) {
  switch (s->kind) {
    case NMEA_REJECTED:
      if (s->badsat)
        gps_log_limited(&gps_limit_satnr, "%s:%d satnr invlid: %d Line:'%.*s'", "gps", __LINE__, s->badsat,
                        static_cast<int>(strcspn(line, "*")), line);
      return NMEA_REJECTED;
    case NMEA_RMC: apply_rmc(s, data); break;
    case NMEA_GGA: apply_gga(s, data); break;
    case NMEA_GSV: apply_gsv(s, data); break;
    case NMEA_POI: apply_poi(s, data); return NMEA_POI;
    default: break;
  }
  data->poi.name[0] = 0;
  data->poi.namelen = 0;
  return s->kind;
}

int nmea_convert_line(const char* line, gps_data* data) {
  nmea_sentence s;
  nmea_parse_line(line, &s);
  return nmea_apply(&s, line, data);
}

int gps_convert_line(const char* line, gps_data* data) { return nmea_convert_line(line, data) != NMEA_REJECTED; }

int gps_getdatatime(const char* text) {
  int h = field_digits(text, 2);
  int m = field_digits(text, 2);
  int s = field_digits(text, 2);
  return h * 3600 + m * 60 + s;
}

int gps_validdatatime(const char* text) { return field_time(text) >= 0; }

float gps_getlat(const char* text) { return field_degrees(text, 2); }

float gps_getlon(const char* text) { return field_degrees(text, 3); }
