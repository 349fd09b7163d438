// Throughput of the NMEA interpretation and of gps_loop. The bar: a receiver at
// 10 Hz on 115200 baud delivers at most 11520 bytes, about 160 sentences, a second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "gps/file_device.h"
#include "gps/gps.h"
#include "gps/nmea.h"
#include "gps/track.h"

namespace {

const char* const kSentences[] = {
    "$GPRMC,124022.00,A,4810.8509,N,01134.6911,E,000.0,000.0,010409,,,A*6C",
    "$GPGGA,124022.00,4810.8509,N,01134.6911,E,1,05,02.4,00492.8,M,0046.3,M,,*56",
    "$GPGSA,A,3,23,13,,20,25,,,,,,,,56.6,23.9,51.4*09",
    "$GPGSV,3,1,12,23,75,057,38,13,68,236,36,04,53,284,30,20,46,101,36*76",
    "$GPGSV,3,2,12,20,34,111,39,07,32,175,30,02,29,308,32,31,28,214,*7D",
    "$GPGSV,3,3,12,32,10,106,16,16,10,070,,08,00,192,,17,00,222,*7D",
    "$GPVTG,338.51,T,0.00,M,0.068,N,0.126,K,A*24",
};

// Quiet log: the benchmarks measure the GPS, not the terminal.
void quiet() {
  snprintf(logpath, sizeof(logpath), "/dev/null/");
  static bool once = [] {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    return true;
  }();
  (void)once;
}

// Starts the GPS on the serial device of a fresh pseudo-terminal at the given speed,
// without an NMEA log; returns the master side the benchmark writes into, or -1.
int start_pty_gps(const char* speed) {
  int master, slave;
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return -1;
  gps_set_device((std::string("serial:") + name + "," + speed).c_str());
  gpsflags = 0;
  gps_start();
  close(slave);
  return master;
}

void BM_convert_line(benchmark::State& state) {
  quiet();
  gps_data d{};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gps_convert_line(kSentences[i], &d));
    i = (i + 1) % (sizeof(kSentences) / sizeof(kSentences[0]));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel("sentences");
}
BENCHMARK(BM_convert_line);

// A whole recorded drive through the file device (unpaced) and gps_loop, as a log
// load does it: every line read, assembled, interpreted and recorded.
void BM_loop_file(benchmark::State& state) {
  quiet();
  std::string fn = std::string(VARNEL_SHARED_DATA) + "/nmea/munich-gps.nmea";
  std::ifstream in(fn);
  if (!in) {
    state.SkipWithError("../shared/data/nmea/munich-gps.nmea absent");
    return;
  }
  int64_t lines = 0;
  for (std::string l; std::getline(in, l);) lines++;
  gps_file_pacing = 0;
  gps_set_device(("file:" + fn).c_str());
  for (auto _ : state) {
    gps_start();
    while (gps_isrunning() == 1 && gps_file_get_state() != GPSF_END) benchmark::DoNotOptimize(gps_loop());
  }
  gps_stop();
  gps_file_pacing = 1;
  state.SetItemsProcessed(lines * static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(728769 * static_cast<int64_t>(state.iterations()));
  state.SetLabel("sentences (munich-gps.nmea, 11208 lines)");
}
BENCHMARK(BM_loop_file)->Unit(benchmark::kMillisecond);

// The live path: one 10 Hz cycle written into a pseudo-terminal, then passes of
// gps_loop on the serial device until all of it is consumed. Rates are per CPU second.
void BM_loop_serial(benchmark::State& state) {
  quiet();
  int master = start_pty_gps("115200");
  if (master < 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::string cycle;
  for (const char* s : kSentences) cycle += std::string(s) + "\r\n";
  for (const char* s : kSentences)
    if (strncmp(s, "$GPRMC", 6)) cycle += std::string(s) + "\r\n";
  const int per_cycle = 2 * static_cast<int>(sizeof(kSentences) / sizeof(kSentences[0])) - 1;
  int64_t fixes = 0;
  for (auto _ : state) {
    if (write(master, cycle.data(), cycle.size()) != static_cast<ssize_t>(cycle.size())) break;
    // passes until the cycle is consumed; the last one waits out the read
    // time-out, which is wall time, not CPU time
    while (gps_data* d = gps_loop()) fixes += d->valid;
  }
  gps_stop();
  close(master);
  gpsflags = GPSFLAG_LOG;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * per_cycle);
  state.SetLabel("sentences through a pty");
  benchmark::DoNotOptimize(fixes);
}
BENCHMARK(BM_loop_serial)->Unit(benchmark::kMicrosecond);

// The wall time of one pass over a burst without a fix (no pass ends early at a
// valid fix) that ends in half a sentence and then silence: the pass may wait for
// the port once, never once per buffered line.
void BM_pass_nofix_burst(benchmark::State& state) {
  quiet();
  int master = start_pty_gps("4800");
  if (master < 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::string burst;
  for (int i = 0; i < 6; i++) burst += "$GPGSV,1,1,01,05,40,100,30\r\n$GPGGA,,,,,,0,00,,,,,,,\r\n";
  burst += "$GPGSV,1,1,01,05,";
  for (auto _ : state) {
    state.PauseTiming();
    if (write(master, burst.data(), burst.size()) != static_cast<ssize_t>(burst.size())) break;
    state.ResumeTiming();
    benchmark::DoNotOptimize(gps_loop());
    state.PauseTiming();
    if (write(master, "\r\n", 2) != 2) break;  // finish the half sentence for the next round
    while (gps_loop()) {
    }
    state.ResumeTiming();
  }
  gps_stop();
  close(master);
  gpsflags = GPSFLAG_LOG;
  state.SetLabel("one pass, 12 lines then silence");
}
BENCHMARK(BM_pass_nofix_burst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
