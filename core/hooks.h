// Calls from the display-free modules up into the shell. The shell registers its
// handlers at start; until then (tools, tests) each call does nothing, which is
// exactly how the lower modules behave without a window.
#pragma once

#include <cstdint>

#include "core/geo.h"

struct shell_hooks {
  int (*wnd_update)();                         // dispatch at most one pending message
  void (*wnd_loop)(long long cur, long long max);  // pump during long loops
  void (*wnd_status)(const char* text, int progress);  // status line of the map
  void (*frame)();                             // draw one frame (the renderer's draw)
  void (*gpswin_show)();                       // show the GPS file player window
  // routing follows each fix the GPS overlay takes over, with the way under it
  void (*route_gps_fix)(map_pos pos, int valid, uint64_t way_id, uint16_t way_sid);
};

extern shell_hooks shell;

int main_wnd_update();
void main_wnd_loop(long long cur, long long max);
void main_wnd_status(const char* text, int progress);
void shell_draw_frame();
void shell_gpswin_show();
void shell_route_gps_fix(map_pos pos, int valid, uint64_t way_id, uint16_t way_sid);
