// View state: centre, scale (km per pixel) and flags, and the visibility table
// that follows the scale. Display-free; drawing primitives live elsewhere.
#pragma once

constexpr int DRAW_GPSPOS = 1;
constexpr int DRAW_GPSFOLLOW = 2;
constexpr int DRAW_DEBUG = 4;

extern float view_lon;
extern float view_lat;
extern float view_scale;
extern int view_flags;

// Sets and clamps the scale to 0.001..0.5, recomputes draw_type, pumps one message.
void draw_setscalef(float newscale);
// One zoom step: negative divides the scale by 1.5, otherwise multiplies.
void draw_setscale(int newscale);
void draw_set_flag(int flag);
void draw_del_flag(int flag);
