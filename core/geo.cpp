// Conversions between degrees, kilometres and grid cells. The single-precision
// steps are deliberate: cell indices and distances must come out the same on every
// build, so the casts below mark exactly where a value is rounded to float.
#include "core/geo.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

// A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it spans half of
// what it does at the equator.
float map_lon2km(float lon, float lat) {
  float angle = static_cast<float>(lat * MAP_PI / 180.0);
  float c = std::cos(angle);
  return static_cast<float>(static_cast<double>(c) * lon * MAP_PI * 6370.0 / 180.0);
}

float map_lat2km(float lat) { return static_cast<float>(lat * MAP_PI * 6370.0 / 180.0); }

float map_km2lon(float km, float lat) {
  return static_cast<float>((km * 180.0) / (std::cos(lat * MAP_PI / 180.0) * MAP_PI * 6370.0));
}

// The divisor is MAP_PI * 6370, the half circumference that map_lat2km multiplies by, so the two
// are inverses up to rounding.
float map_km2lat(float km) { return static_cast<float>(km * 180.0 / 20011.94520336698); }

int map_geo2igeo(float f) {
  if (f < -720.0f || f > 720.0f) {
    d_printf("map_geo2igeo f out of range. f:%f", static_cast<double>(f));
    d_print_backtrace();
    // Zero degrees ends up as index 14400, the middle of the grid, not as index 0.
    f = 0.0f;
  }
  // Shifts and wraps into [0, 360), so indices run from 0 to 28799 and both -180 and 180 give 0.
  // The order of the loops matters: a tiny negative value plus 360 can round to exactly 360, which
  // the second loop brings back to 0.
  f = static_cast<float>(f + 180.0f);
  while (f < 0.0f) f = static_cast<float>(f + 360.0f);
  while (f >= 360.0f) f = static_cast<float>(f - 360.0f);
  // Times 80 in double: in float 193.39999 * 80 would round up to the next cell.
  return static_cast<int>(static_cast<double>(f) * MAP_HASH_DEGFACTOR);
}

float map_igeo2geo(int i) { return static_cast<float>(static_cast<double>(i) / MAP_HASH_DEGFACTOR - 180.0); }

map_hashpos map_pos2ipos(map_pos pos) { return {map_geo2igeo(pos.lon), map_geo2igeo(pos.lat)}; }

// The longitude difference is scaled at the latitude of p2, so swapping the points can change the
// result slightly.
float map_getdistance(map_pos p1, map_pos p2) {
  float dx = map_lon2km(p1.lon - p2.lon, p2.lat);
  float dy = map_lat2km(p1.lat - p2.lat);
  return std::sqrt(dx * dx + dy * dy);
}

int map_text2geo(const char* text, float* dest) {
  if (!text || !dest) return 0;
  char part[3][33] = {};
  int len[3] = {0, 0, 0};
  int cur = 0;
  // Stopping at 32 characters keeps each part zero-terminated for atof.
  for (int i = 0; i < 63 && text[i] && len[cur] < 32; i++) {
    char ch = text[i];
    if (ch == '"') {
      // A mark introduces the number after it: 13"30'36 gives 13 + 30/60 + 36/3600 = 13.51.
      cur = 1;
    } else if (ch == '\'') {
      cur = 2;
    } else {
      part[cur][len[cur]++] = ch;
    }
  }
  double v = std::atof(part[0]) + std::atof(part[1]) / 60.0 + std::atof(part[2]) / 3600.0;
  *dest = static_cast<float>(v);
  return 1;
}

fPoint vec_add(fPoint a, fPoint b) { return {a.x + b.x, a.y + b.y}; }

fPoint vec_sub(fPoint a, fPoint b) { return {a.x - b.x, a.y - b.y}; }

float vec_len(fPoint a) { return std::sqrt(a.x * a.x + a.y * a.y); }

// The vector must not be zero, as 0/0 gives NaN.
fPoint vec_one(fPoint a) {
  float l = vec_len(a);
  return {a.x / l, a.y / l};
}

// Projects b onto the direction of a: a = (3, 4) and b = (5, 0) give u = (0.6, 0.8), c = 3 and the
// result (1.8, 2.4).
fPoint vec_normale(fPoint a, fPoint b) {
  float l = static_cast<float>(std::sqrt(static_cast<double>(a.x) * a.x + static_cast<double>(a.y) * a.y));
  fPoint u{a.x / l, a.y / l};
  float c = b.x * u.x + b.y * u.y;
  return {u.x * c, u.y * c};
}

// Turns from the x axis towards the y axis, (1, 0) to about (0, 1), keeping the length up to
// rounding.
fPoint vec_turn90(fPoint a) {
  float angle = static_cast<float>(std::atan2(a.y, a.x) + 1.5707963267948966);
  float l = vec_len(a);
  return {static_cast<float>(std::cos(angle) * l), static_cast<float>(std::sin(angle) * l)};
}

fPoint vec_mirror(fPoint a) { return {-a.x, -a.y}; }

fPoint vec_mul(fPoint a, float f) { return {a.x * f, a.y * f}; }
