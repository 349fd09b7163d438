// The keys of config.cfg in file order. Saved files have always listed them so;
// keeping the order keeps old files, diffs and hand edits meaningful.
#include "platform/config_keys.h"

#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "draw/view.h"
#include "gps/gps.h"
#include "guidance/guidance.h"
#include "platform/shell.h"

int shell_window_w = SHELL_WIDTH;
int shell_window_h = SHELL_HEIGHT;

namespace {

// A size from config.cfg: a whole number of pixels that a screen can show.
int parse_window_dim(const char* v, int* dim) {
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  if (end == v || *end || n < SHELL_WINDOW_MIN || n > SHELL_WINDOW_MAX) return -1;
  *dim = static_cast<int>(n);
  return 0;
}

}  // namespace

const config_key shell_window_w_key = {
    "window_w", "240", [](const char* v) { return parse_window_dim(v, &shell_window_w); },
    [](char* out, int len) { snprintf(out, static_cast<size_t>(len), "%d", shell_window_w); }};
const config_key shell_window_h_key = {
    "window_h", "320", [](const char* v) { return parse_window_dim(v, &shell_window_h); },
    [](char* out, int len) { snprintf(out, static_cast<size_t>(len), "%d", shell_window_h); }};

void shell_window_size(int w, int h) {
  if (w < SHELL_WINDOW_MIN || h < SHELL_WINDOW_MIN || w > SHELL_WINDOW_MAX || h > SHELL_WINDOW_MAX) return;
  shell_window_w = w;
  shell_window_h = h;
}

namespace {

const config_key* const program_keys[] = {
    &config_datapath_key, &config_logpath_key, &view_lon_key,        &view_lat_key,        &view_scale_key,
    &gps_log_key,         &gps_device_key,     &view_debug_key,      &config_map_host_key, &config_map_port_key,
    &shell_window_w_key,  &shell_window_h_key, &guidance_voice_key, &guidance_voice_language_key,
};

}  // namespace

void shell_config_register() {
  for (const config_key* k : program_keys) config_key_add(k);
}
