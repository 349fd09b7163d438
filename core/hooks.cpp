// Forwarders of the upward calls; see hooks.h.
#include "core/hooks.h"

shell_hooks shell = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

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

void shell_gps_settings() {
  if (shell.gps_settings) shell.gps_settings();
}

char* shell_select_dir(const char* caption, const char* start) {
  return shell.select_dir ? shell.select_dir(caption, start) : nullptr;
}
