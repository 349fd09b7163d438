// Frame state of the graphics surface that display-free code reads (the client
// size for the screen-to-geo transform, the frame guard).
#include "draw/surface.h"

char dont_draw = 0;
int draw_wm_paint = 0;
gfx_counters gfx_stats = {0, 0};
iPoint draw_screensize = {0, 0};

namespace {
int client_w = 0;  // client rectangle of the window, as the shell last reported it
int client_h = 0;
}  // namespace

void draw_getsize(int* x, int* y) {
  *x = client_w;
  *y = client_h;
}

void draw_setsize(int x, int y) {
  client_w = x > 0 ? x : 0;
  client_h = y > 0 ? y : 0;
}
