// libFuzzer target: arbitrary bytes as a log file, loaded with gps_load_log (blocks
// of the file, lines in place) and played through the file device and gps_loop.
// Every fix is a position on Earth, and where every line fits the loop's line
// buffer, both give the same track: one interpretation, two ways to the lines.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sanitizer/common_interface_defs.h>

#include "core/config.h"
#include "gps/file_device.h"
#include "gps/gps.h"
#include "gps/track.h"
#include "tests/gps/fuzz_fix.h"

namespace {

int memfd = -1;
int quiet_fd = -1, loud_fd = -1;  // /dev/null, and the stderr the reports go to
char device[64];
char path[64];

// The debug log writes every line to stderr; a load starts and stops the GPS, so
// it is kept off stderr around the calls. Sanitizer reports keep the real stderr.
void quiet(bool on) { dup2(on ? quiet_fd : loud_fd, 2); }

std::vector<gps_routedata> track() {
  std::vector<gps_routedata> t;
  if (gpsroute) t.assign(gpsroute->data, gpsroute->data + gpsroute->cnt);
  for (const auto& p : t)
    if (!(p.lat >= -90 && p.lat <= 90 && p.lon >= -180 && p.lon <= 180) || !std::isfinite(p.speed)) abort();
  return t;
}

bool same(const std::vector<gps_routedata>& a, const std::vector<gps_routedata>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].time != b[i].time || a[i].lon != b[i].lon || a[i].lat != b[i].lat || a[i].speed != b[i].speed)
      return false;
  return true;
}

// Every line (ended by CR, LF or NUL) shorter than the loop's line buffer.
bool lines_fit(const uint8_t* data, size_t size) {
  size_t len = 0;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == '\r' || data[i] == '\n' || data[i] == 0)
      len = 0;
    else if (++len >= GPS_INBUFSIZE)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (memfd < 0) {
    snprintf(logpath, sizeof(logpath), "/dev/null/");  // no log files from the fuzzer
    memfd = memfd_create("fuzz_gps_load", 0);
    quiet_fd = open("/dev/null", O_WRONLY);
    loud_fd = dup(2);
    if (memfd < 0 || quiet_fd < 0 || loud_fd < 0) abort();
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(loud_fd)));
    snprintf(path, sizeof(path), "/proc/self/fd/%d", memfd);
    snprintf(device, sizeof(device), "file:%s", path);
    gps_clock = fuzz_clock;
    gpsflags = 0;
  }
  if (ftruncate(memfd, 0) != 0 || (size && pwrite(memfd, data, size, 0) != static_cast<ssize_t>(size))) abort();

  quiet(true);
  *gps_getposition() = gps_data{};
  int found = gps_load_log(path);
  std::vector<gps_routedata> loaded = track();
  if (found != static_cast<int>(loaded.size())) abort();

  *gps_getposition() = gps_data{};
  gps_file_pacing = 0;
  gps_set_device(device);
  gps_start();
  for (size_t pass = 0; pass < 4 * size + 10 && gps_isrunning() == 1; pass++) {
    gps_data* d = gps_loop();
    if (d) fuzz_check_fix(d);
    if (!d && gps_file_get_state() == GPSF_END && !gps_has_line()) break;  // the lines buffered at the end too
  }
  gps_stop();
  std::vector<gps_routedata> played = track();
  quiet(false);

  if (lines_fit(data, size) && !same(loaded, played)) abort();
  return 0;
}
