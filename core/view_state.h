// The view the map is drawn for: centre, scale and option flags. It lives in core
// so that the GPS (following the position, centring on a track) and the
// configuration reach it without the renderer; draw/view.h adds the transforms and
// the scale setter, which keeps draw_type in step with view_scale.
#pragma once

constexpr int DRAW_GPSPOS = 1;
constexpr int DRAW_GPSFOLLOW = 2;
constexpr int DRAW_DEBUG = 4;

constexpr float VIEW_SCALE_MIN = 0.001f;
constexpr float VIEW_SCALE_MAX = 0.5f;
constexpr float VIEW_LON_START = 11.183f;  // the view centre of a fresh start
constexpr float VIEW_LAT_START = 48.736f;

extern float view_lon;     // degrees, view centre
extern float view_lat;
extern float view_scale;   // kilometres per pixel; set it through draw_setscalef
extern int view_flags;     // DRAW_*; only the low 16 bits are used

void draw_set_flag(int flag);
// Clears flag; also clears everything above the low 16 bits.
void draw_del_flag(int flag);

// deg brought into -180..180 by whole turns, computed in double so that no finite
// value is too large to move (a float stops changing by 360 beyond about 1e9).
// A value already in range is returned unchanged; a non-finite one as it is.
double view_wrap_degrees(double deg);
