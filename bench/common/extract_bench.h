// What the benchmarks that route over an imported extract share: the clock, the
// quantiles of their figures, and the import of the extract into a scratch tree
// with the store's and the search's log kept off the terminal.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/config.h"
#include "map/block_cache.h"
#include "map/import/import.h"

namespace bench {

using clk = std::chrono::steady_clock;

inline double ms_since(clk::time_point t) { return std::chrono::duration<double, std::milli>(clk::now() - t).count(); }

// The q-quantile (0..1) of v, interpolated; 0 for none.
inline double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  const double at = q * (static_cast<double>(v.size()) - 1);
  const size_t lo = static_cast<size_t>(std::floor(at)), hi = static_cast<size_t>(std::ceil(at));
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// Imports extract into a new scratch directory (in *dir) and points the map store at
// it. stdout and stderr go to /dev/null from here on: the figures are printed on the
// stream returned in *out (the old stdout). 0, or 1 with a line on *out.
inline int import_extract(const char* who, const std::string& extract, FILE** out, std::string* dir) {
  *out = fdopen(dup(1), "w");  // the store's and the search's log would dominate the time
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  dup2(null, 1);
  snprintf(logpath, sizeof logpath, "/dev/null/");
  std::string tmpl = std::string("/tmp/varnel-") + who + "-XXXXXX";
  *dir = mkdtemp(tmpl.data());
  imp_quiet = true;
  const char* in[] = {extract.c_str()};
  if (import_build(in, 1, dir->c_str()) != 0) {
    fprintf(*out, "%s: import of %s failed\n", who, extract.c_str());
    return 1;
  }
  snprintf(datapath, sizeof datapath, "%s/varnel/map/", dir->c_str());
  map_clear();
  return 0;
}

}  // namespace bench
