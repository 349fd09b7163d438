// Calls from the display-free modules up into the shell, and the fatal path up into
// whatever program runs. The shell registers its handlers at start; until then
// (tools, tests) each call does nothing, which is exactly how the lower modules
// behave without a window.
#pragma once

#include <cstdint>

#include "core/geo.h"

struct shell_hooks {
  int (*wnd_update)();                         // dispatch at most one pending message
  void (*wnd_loop)(long long cur, long long max);  // pump during long loops
  void (*wnd_status)(const char* text, int progress);  // status line of the map
  void (*wnd_notice)(const char* text);        // a failure shown on the map for a while
  void (*frame)();                             // draw one frame (the renderer's draw)
  void (*gpswin_show)();                       // show the GPS file player window
  void (*gps_settings)();                      // the GPS settings dialog
  char* (*select_dir)(const char* caption, const char* start);  // directory chooser, null on Cancel
  // routing follows each fix the GPS overlay takes over, with the way under it
  void (*route_gps_fix)(map_pos pos, int valid, uint64_t way_id, uint16_t way_sid);
};

// The overlay's steps that belong to higher modules (route display, favourites, the
// on-map windows). The overlay calls them through here, so draw/ never includes
// routing/ or gui/; whoever provides a step registers it (the shell, or a test).
struct overlay_hooks {
  void (*draw_route)();             // route display, first over the map
  void (*draw_favorites)();         // favourite markers
  void (*draw_search_mark)();       // the marker at the search result
  void (*gui_draw)();               // the on-map window, drawn last
  void (*gui_changed)();            // the open window shows live state: rebuild it
  int (*route_closest)(float* lon, float* lat);  // 1 and the route's closest point while a route exists
};

extern overlay_hooks overlay;

extern shell_hooks shell;

int main_wnd_update();
void main_wnd_loop(long long cur, long long max);
void main_wnd_status(const char* text, int progress);
// A failure the user must see, not only the log (a download, an export that did not
// happen): shown on the map for a few seconds. The caller logs it as well.
void main_wnd_notice(const char* text);
void shell_draw_frame();
// Meant to block user input around a long operation; only logs on this platform.
void main_wnd_enable(int enabled);
void shell_gpswin_show();
void shell_route_gps_fix(map_pos pos, int valid, uint64_t way_id, uint16_t way_sid);
void shell_gps_settings();
// The chosen directory, ending in a separator; null on Cancel or without a shell.
char* shell_select_dir(const char* caption, const char* start);

// What errorexit runs before the process ends: a program or tool restores stderr,
// prints the reason (the last log line) and removes its temporary output. Hooks run
// last added first, each at most once, also when a hook itself ends in errorexit.
using fatal_fn = void (*)(int status, const char* reason, void* arg);
constexpr int FATAL_HOOKS_MAX = 8;

// Adds a hook; 0, or -1 with a log line when FATAL_HOOKS_MAX hooks are in place.
int fatal_hook_add(fatal_fn fn, void* arg);
// Removes the hook added with this fn and arg (once its output is safe); a hook
// that is not there is ignored.
void fatal_hook_remove(fatal_fn fn, void* arg);
// Runs every hook and forgets it. errorexit calls this; can't fail.
void fatal_hooks_run(int status, const char* reason);
