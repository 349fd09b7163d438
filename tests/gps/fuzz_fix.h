// What every GPS fuzzer holds a fix to: a valid fix is a position on Earth with
// finite speed and course. Aborts otherwise, which libFuzzer reports.
#pragma once

#include <cmath>
#include <cstdlib>

#include "gps/gps.h"

inline void fuzz_check_fix(const gps_data* d) {
  if (!d->valid) return;
  if (!(d->lat >= -90 && d->lat <= 90 && d->lon >= -180 && d->lon <= 180)) abort();
  if (!std::isfinite(d->speed) || !std::isfinite(d->direction)) abort();
}
