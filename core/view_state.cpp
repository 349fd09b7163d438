// View state shared by the renderer, the GPS and the configuration.
#include "core/view_state.h"

#include <cmath>

float view_lon = VIEW_LON_START;
float view_lat = VIEW_LAT_START;
float view_scale = VIEW_SCALE_MIN;
int view_flags = DRAW_GPSFOLLOW;

void draw_set_flag(int flag) { view_flags |= flag; }

void draw_del_flag(int flag) { view_flags &= (0xFFFF - flag); }

double view_wrap_degrees(double deg) {
  // The same result as stepping by 360 until in range: 540 ends at 180, -540 at -180.
  if (!std::isfinite(deg)) return deg;
  if (deg > 180.0) {
    double r = std::fmod(deg - 180.0, 360.0);
    return r == 0.0 ? 180.0 : r - 180.0;
  }
  if (deg < -180.0) {
    double r = std::fmod(deg + 180.0, 360.0);
    return r == 0.0 ? -180.0 : r + 180.0;
  }
  return deg;
}
