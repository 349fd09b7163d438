// What the GPS fuzzers share: the check every fix must pass (a valid fix is a
// position on Earth with finite speed and course; aborts otherwise, which libFuzzer
// reports), their clock, and the loop that drains a live device.
#pragma once

#include <sys/ioctl.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <ctime>

#include "gps/gps.h"

inline void fuzz_check_fix(const gps_data* d) {
  if (!d->valid) return;
  if (!(d->lat >= -90 && d->lat <= 90 && d->lon >= -180 && d->lon <= 180)) abort();
  if (!std::isfinite(d->speed) || !std::isfinite(d->direction)) abort();
}

// The clock of gps_loop (gps_clock); each fuzzer moves it on itself.
inline time_t fuzz_now = 1000;
inline time_t fuzz_clock() { return fuzz_now; }

// Bytes waiting to be read on fd; 0 when that cannot be told.
inline int fuzz_pending(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

// Runs gps_loop, a second later each pass, until the live device (a pty, a socket)
// has read all of the size bytes sent to it; fd is the device's end. Every fix goes
// through fuzz_check_fix; the device must stay up throughout.
inline void fuzz_drain(size_t size, int fd) {
  for (int pass = 0; pass < 4 * static_cast<int>(size) + 10; pass++) {
    if (gps_isrunning() != 1) abort();
    fuzz_now++;
    gps_data* d = gps_loop();
    if (d)
      fuzz_check_fix(d);
    else if (!fuzz_pending(fd))
      break;
  }
}
