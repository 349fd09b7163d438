// Forwarders of the upward calls; see hooks.h.
#include "core/hooks.h"

shell_hooks shell = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int main_wnd_update() { return shell.wnd_update ? shell.wnd_update() : 0; }

void main_wnd_loop(long long cur, long long max) {
  if (shell.wnd_loop) shell.wnd_loop(cur, max);
}

void main_wnd_status(const char* text, int progress) {
  if (shell.wnd_status) shell.wnd_status(text, progress);
}

void shell_draw_frame() {
  if (shell.frame) shell.frame();
}

void shell_gpswin_show() {
  if (shell.gpswin_show) shell.gpswin_show();
}

void shell_route_gps_fix(map_pos pos, int valid, uint64_t way_id, uint16_t way_sid) {
  if (shell.route_gps_fix) shell.route_gps_fix(pos, valid, way_id, way_sid);
}
