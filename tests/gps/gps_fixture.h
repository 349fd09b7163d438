// Shared by the GPS tests: a clean GPS per test, a clock the test moves, a
// temporary log directory, and playback of a recorded log through gps_loop.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/config.h"
#include "gps/file_device.h"
#include "gps/gps.h"
#include "gps/track.h"
#include "tests/core/test_dir.h"

inline time_t fake_now = 1000000;
inline time_t fake_clock() { return fake_now; }

inline std::string nmea_data(const char* name) {
  return std::string(VARNEL_SHARED_DATA) + "/nmea/" + name;
}

inline bool have_file(const std::string& fn) { return std::ifstream(fn).good(); }

inline std::string read_file(const std::string& fn) {
  std::ifstream in(fn, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& fn, const std::string& text) {
  std::ofstream(fn, std::ios::binary) << text;
}

struct GpsTest : ::testing::Test {
  test_dir dir;
  char oldlogpath[CONFIG_PATHLEN];
  void SetUp() override {
    snprintf(oldlogpath, sizeof(oldlogpath), "%s", logpath);
    snprintf(logpath, sizeof(logpath), "%s", dir.slash().c_str());
    gps_stop();
    gpsroute_free(gpsroute);
    *gps_getposition() = gps_data{};
    fake_now = 1000000;
    gps_clock = fake_clock;
    gps_file_pacing = 1;
    gpsflags = GPSFLAG_LOG;
  }
  void TearDown() override {
    gps_stop();
    gpsroute_free(gpsroute);
    gps_clock = nullptr;
    gps_file_pacing = 1;
    snprintf(logpath, sizeof(logpath), "%s", oldlogpath);
  }
  std::string path(const char* name) const { return (dir.path / name).string(); }
};

// What a playback produced.
struct playback {
  int passes = 0;     // gps_loop calls that returned a record
  int fixes = 0;      // of them valid
  float minlon = 1e9f, maxlon = -1e9f, minlat = 1e9f, maxlat = -1e9f;
  time_t maxtime = 0;  // latest fix time
  bool early = false;  // a fix time lay ahead of the clock: delivered too soon
  gps_data last{};
};

// Plays fn through the file device and gps_loop, moving the clock one second on
// whenever nothing was due, until the end of the file.
inline playback play_file(const std::string& fn, int maxpasses = 1000000) {
  playback pb;
  char dev[300];
  snprintf(dev, sizeof(dev), "file:%s", fn.c_str());
  gps_set_device(dev);
  gps_start();
  EXPECT_EQ(gps_isrunning(), 1);
  int idle = 0;
  while (gps_isrunning() == 1 && gps_file_get_state() != GPSF_END && pb.passes < maxpasses) {
    gps_data* d = gps_loop();
    if (!d) {
      // one empty pass is the LF of a CR LF; two in a row mean an RMC is not yet due
      if (++idle >= 2) fake_now++;
      continue;
    }
    idle = 0;
    pb.passes++;
    if (!d->valid) continue;
    pb.fixes++;
    pb.minlon = std::min(pb.minlon, d->lon);
    pb.maxlon = std::max(pb.maxlon, d->lon);
    pb.minlat = std::min(pb.minlat, d->lat);
    pb.maxlat = std::max(pb.maxlat, d->lat);
    pb.maxtime = std::max(pb.maxtime, d->time);
    if (d->time > fake_now) pb.early = true;
  }
  pb.last = *gps_getposition();
  return pb;
}
