// Loading a long log ("Load Log", varnel-gps gpx) against reading the same file
// with `wc -l`. The bar: 1M fixes, and 1M waypoints, load within 2x of wc -l.
// The counter x_wc is load time / wc -l time over the same iterations; x_wc_first
// is that of the first load alone (later loads reuse the track's storage).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "gps/gps.h"
#include "gps/track.h"

namespace {

constexpr int LOAD_LINES = 1000000;

std::string scratch;  // removed at exit

void remove_scratch() {
  std::error_code ec;
  if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
}

// A synthetic log of LOAD_LINES lines in the scratch directory, made once.
const std::string& make_log(bool poi) {
  static std::string fn[2];
  std::string& f = fn[poi];
  if (!f.empty()) return f;
  if (scratch.empty()) {
    char tmpl[] = "/tmp/varnel-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return f;
    scratch = tmpl;
    atexit(remove_scratch);
  }
  f = scratch + (poi ? "/poi.nmea" : "/rmc.nmea");
  FILE* out = fopen(f.c_str(), "w");
  for (int i = 0; i < LOAD_LINES; i++) {
    if (poi) {
      fprintf(out, "$POI,%.4f,%.4f,p%d\r\n", 11 + (i % 1000) * 1e-4, 48 + (i / 1000) * 1e-4, i % 100);
    } else {
      int t = i % 86400;
      fprintf(out, "$GPRMC,%02d%02d%02d,A,4807.%03d,N,01131.%03d,E,022.4,084.4,230394,003.1,W*6A\r\n", t / 3600,
              t / 60 % 60, t % 60, i % 1000, i / 1000 % 1000);
    }
  }
  fclose(out);
  return f;
}

double seconds_of(void (*fn)(const std::string&), const std::string& arg) {
  auto t0 = std::chrono::steady_clock::now();
  fn(arg);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void wc_l(const std::string& fn) {
  std::string cmd = "wc -l '" + fn + "' >/dev/null";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "wc -l failed\n");
}

int loaded = 0;
void load(const std::string& fn) { loaded = gps_load_log(fn.c_str()); }

void BM_load_log(benchmark::State& state) {
  bool poi = state.range(0) == 1;
  gps_load_workers = static_cast<int>(state.range(1));  // -1: as many as the load takes by itself
  snprintf(logpath, sizeof(logpath), "/dev/null/");
  int null = open("/dev/null", O_WRONLY);
  int saved = dup(2);
  dup2(null, 2);  // the debug log is not measured
  const std::string& fn = make_log(poi);
  double wc = 0, ld = 0, first = 0;
  for (auto _ : state) {
    double w = seconds_of(wc_l, fn);
    wc += w;
    double t = seconds_of(load, fn);
    ld += t;
    if (first == 0) first = w > 0 ? t / w : 0;
    state.SetIterationTime(t);
  }
  dup2(saved, 2);
  close(saved);
  close(null);
  state.counters["x_wc"] = wc > 0 ? ld / wc : 0;
  state.counters["x_wc_first"] = first;  // the first load also grows the track into fresh memory
  state.counters["fixes"] = loaded;
  state.counters["waypoints"] = gpsroute ? gpsroute->pcnt : 0;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * LOAD_LINES);
  state.SetLabel(std::string(poi ? "1M $POI lines" : "1M RMC fixes") +
                 (gps_load_workers == 0 ? ", loader alone" : ", loader and workers"));
  gps_load_workers = -1;
}
BENCHMARK(BM_load_log)->Args({0, -1})->Args({0, 0})->Args({1, -1})->Args({1, 0})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
