// libFuzzer target: arbitrary bytes through the file device, the line assembly of
// gps_loop and gps_convert_line. Whatever comes in, a fix stays a position on Earth.
// The first byte picks paced (1) or unpaced playback; the rest is the stream.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "gps/file_device.h"
#include "gps/gps.h"
#include "gps/nmea.h"
#include "gps/track.h"
#include "tests/gps/fuzz_fix.h"

namespace {

int memfd = -1;
char device[64];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (memfd < 0) {
    snprintf(logpath, sizeof(logpath), "/dev/null/");  // no log files from the fuzzer
    memfd = memfd_create("fuzz_gps", 0);
    if (memfd < 0 || pwrite(memfd, "\n", 1, 0) != 1) abort();
    snprintf(device, sizeof(device), "file:/proc/self/fd/%d", memfd);
    gps_clock = fuzz_clock;
    gps_set_device(device);
    gps_start();  // once: every input is replayed from the start of the same file
  }
  if (size == 0 || gps_isrunning() != 1) return 0;
  gps_file_pacing = data[0] & 1;

  // the stream through the device and the loop; the final line end flushes the
  // line assembly, so no input leaves bytes behind for the next
  if (ftruncate(memfd, 0) != 0 || pwrite(memfd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1) ||
      pwrite(memfd, "\n", 1, static_cast<off_t>(size - 1)) != 1)
    abort();
  gps_file_set_pos(0);
  for (int pass = 0; pass < 4 * static_cast<int>(size) + 10; pass++) {
    if (gps_isrunning() != 1 || gps_file_get_state() == GPSF_END) break;
    fuzz_now += 97;  // fast, so held-back RMC sentences come due within a few passes
    if (gps_data* d = gps_loop()) fuzz_check_fix(d);
  }

  // the same bytes as one sentence
  char line[256];
  size_t n = size - 1 < sizeof(line) - 1 ? size - 1 : sizeof(line) - 1;
  memcpy(line, data + 1, n);
  line[n] = 0;
  gps_data fix{};
  gpsdevtime = -1;
  if (gps_convert_line(line, &fix)) {
    fix.valid = fix.valid || fix.quality == 1;
    fuzz_check_fix(&fix);
  }
  return 0;
}
