// The file device and gps_loop on recorded files: pacing by a clock the test moves,
// pause, resume, seek and the end of the file; the real logs of ../shared/data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "core/hooks.h"
#include "draw/view.h"
#include "gps/file_device.h"
#include "gps/gps.h"
#include "gps/track.h"
#include "tests/gps/gps_fixture.h"

namespace {

using FileDeviceTest = GpsTest;

const char RMC1[] = "$GPRMC,120000,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W\r\n";
const char GSA[] = "$GPGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1\r\n";
const char RMC2[] = "$GPRMC,120005,A,4808.038,N,01131.000,E,022.4,084.4,230394,003.1,W\r\n";

void open_file(const std::string& fn, const char* prefix = "file:") {
  gps_set_device((prefix + fn).c_str());
  gps_start();
  ASSERT_EQ(gps_isrunning(), 1);
}

// One read straight from the device, as text.
std::string read_line() {
  char buf[200] = "";
  int n = gps_file_device_read(buf, sizeof(buf));
  EXPECT_EQ(static_cast<int>(strlen(buf)), n);
  return std::string(buf, static_cast<size_t>(n));
}

TEST_F(FileDeviceTest, RmcWaitsForItsRecordedTime) {
  write_file(path("t.nmea"), std::string(RMC1) + GSA + GSA + RMC2 + GSA);
  open_file(path("t.nmea"));
  EXPECT_EQ(gps_file_get_state(), GPSF_INIT);
  EXPECT_EQ(read_line(), std::string(RMC1, strlen(RMC1) - 1));  // first RMC passes at once
  EXPECT_EQ(gps_file_get_state(), GPSF_RUN);
  EXPECT_EQ(read_line(), "\n");
  EXPECT_EQ(read_line(), std::string(GSA, strlen(GSA) - 1));  // other lines flow without waiting
  EXPECT_EQ(read_line(), "\n");
  EXPECT_EQ(read_line(), std::string(GSA, strlen(GSA) - 1));
  EXPECT_EQ(read_line(), "\n");
  for (int s = 0; s < 5; s++) {
    EXPECT_EQ(read_line(), "") << "second " << s;
    fake_now++;
  }
  EXPECT_EQ(read_line().substr(0, 14), "$GPRMC,120005,");
}

TEST_F(FileDeviceTest, PauseResumeReanchorsAndKeepsPlace) {
  write_file(path("t.nmea"), std::string(RMC1) + RMC2 + GSA);
  open_file(path("t.nmea"));
  read_line();
  read_line();
  EXPECT_EQ(read_line(), "");  // RMC2 is 5 s ahead
  gps_file_set_state(GPSF_PAUSE);
  EXPECT_EQ(gps_file_get_state(), GPSF_PAUSE);
  fake_now += 100;
  EXPECT_EQ(read_line(), "");  // paused: nothing, the GPS stays running
  EXPECT_EQ(gps_isrunning(), 1);
  gps_file_set_state(GPSF_RUN);
  EXPECT_EQ(gps_file_get_state(), GPSF_INIT);
  // the first RMC after a resume passes at once, and nothing was skipped
  EXPECT_EQ(read_line().substr(0, 14), "$GPRMC,120005,");
}

TEST_F(FileDeviceTest, SeekAndEnd) {
  std::string text = std::string(RMC1) + GSA + RMC2;
  write_file(path("t.nmea"), text);
  open_file(path("t.nmea"));
  EXPECT_EQ(gps_file_get_size(), static_cast<int>(text.size()));
  read_line();
  EXPECT_EQ(gps_file_get_pos(), GPS_FILE_BUFSIZE);  // runs ahead by the buffer
  gps_file_set_pos(static_cast<int>(strlen(RMC1)));
  EXPECT_EQ(gps_file_get_state(), GPSF_INIT);
  EXPECT_EQ(read_line(), std::string(GSA, strlen(GSA) - 1));
  gps_file_set_pos(-5);
  EXPECT_EQ(read_line().substr(0, 14), "$GPRMC,120000,");
  gps_file_set_pos(1 << 30);
  EXPECT_EQ(read_line(), "");
  EXPECT_EQ(gps_file_get_state(), GPSF_END);
  EXPECT_EQ(read_line(), "");
  gps_file_set_state(GPSF_PAUSE);
  EXPECT_EQ(gps_file_get_state(), GPSF_PAUSE);
  gps_file_device_close();
  EXPECT_EQ(gps_file_get_state(), GPSF_NONE);
  EXPECT_EQ(gps_file_get_size(), 0);
  gps_file_set_state(GPSF_RUN);  // no file: stays closed
  EXPECT_EQ(gps_file_get_state(), GPSF_NONE);
}

// The last lines of a file are delivered before the device reports its end.
TEST_F(FileDeviceTest, EndComesAfterTheLastLine) {
  write_file(path("t.nmea"), std::string(GSA) + GSA + "$GPGGA,1,4807.038,N,01131.000,E,1,05,1.0,500.0,M\n");
  open_file(path("t.nmea"));
  std::string all;
  while (gps_file_get_state() != GPSF_END) all += read_line();
  EXPECT_EQ(all, std::string(GSA) + GSA + "$GPGGA,1,4807.038,N,01131.000,E,1,05,1.0,500.0,M\n");
}

TEST_F(FileDeviceTest, OpenFailuresAndSimMarker) {
  gps_set_device(("file:" + path("missing.nmea")).c_str());
  gps_start();
  EXPECT_EQ(gps_isrunning(), -1);
  EXPECT_EQ(view_flags & DRAW_GPSPOS, 0);
  EXPECT_EQ(gps_loop(), nullptr);
  gps_set_device("nothing:at all");
  EXPECT_EQ(gps_isrunning(), -1);  // a failed GPS is restarted, and fails again
  EXPECT_EQ(gps_get_devicetype(), GPS_T_NONE);
  gps_stop();
  write_file(path("t.nmea"), RMC1);
  gps_set_device(("file:sim," + path("t.nmea")).c_str());
  EXPECT_EQ(gps_isrunning(), 0);  // setting a device does not start a stopped GPS
  EXPECT_EQ(gps_get_devicetype(), GPS_T_FILE);
  gps_start();
  EXPECT_EQ(gps_isrunning(), 1);
  EXPECT_NE(view_flags & DRAW_GPSPOS, 0);
  gps_data* d = gps_loop();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->valid, 1);
  gps_stop();
  EXPECT_EQ(view_flags & DRAW_GPSPOS, 0);
}

// A FIFO as the recorded file: without a writer the start fails after a short
// wait instead of blocking the program in open(); with one it plays as before.
TEST_F(FileDeviceTest, FifoWithoutWriterFailsAndWithOnePlays) {
  std::string fifo = path("f.nmea");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  gps_set_device(("file:" + fifo).c_str());
  gps_start();
  EXPECT_EQ(gps_isrunning(), -1);
  gps_stop();
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);  // waits for the reader
    if (fd >= 0) {
      EXPECT_EQ(write(fd, RMC1, strlen(RMC1)), static_cast<ssize_t>(strlen(RMC1)));
      close(fd);
    }
  });
  open_file(fifo);
  writer.join();
  gps_data* d = gps_loop();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->valid, 1);
  gps_stop();
}

TEST_F(FileDeviceTest, OpeningAFileShowsThePlayer) {
  static int shown = 0;
  shown = 0;
  gps_hook.player_show = [] { shown++; };
  write_file(path("t.nmea"), RMC1);
  open_file(path("t.nmea"));
  gps_hook.player_show = nullptr;
  EXPECT_EQ(shown, 1);
}

// The loop: a pass ends at the first valid fix; quality 1 makes later accepted lines
// valid; a no-fix RMC between two fixes leaves no point on the equator.
TEST_F(FileDeviceTest, LoopFixesAndTrack) {
  write_file(path("t.nmea"),
             "$GPRMC,120000,A,4807.038,N,01131.000,E,022.4,084.4,230394,,\n"
             "$GPRMC,,V,,,,,,,,,,N*53\n"
             "$GPGSA,A,3,04\n"
             "$GPGGA,120001,4807.038,N,01131.000,E,1,05,1.0,500.0,M,46.0,M,,\n"
             "$GPGSA,A,3,04\n"
             "$GPGGA,120002,4807.038,N,01131.000,E,0,05,1.0,500.0,M,46.0,M,,\n"
             "$GPGSA,A,3,04\n");
  open_file(path("t.nmea"));
  int valid = 0, passes = 0;
  while (gps_file_get_state() != GPSF_END && passes < 100) {
    gps_data* d = gps_loop();
    passes++;
    if (d && d->valid) valid++;
  }
  // RMC A; GGA quality 1; the GSA after it; then quality 0 ends it
  EXPECT_EQ(valid, 3);
  ASSERT_NE(gpsroute, nullptr);
  ASSERT_EQ(gpsroute->cnt, 3);
  for (int i = 0; i < gpsroute->cnt; i++) EXPECT_NEAR(gpsroute->data[i].lat, 48.1173, 1e-3);
  EXPECT_EQ(gpsroute->data[0].time, fake_now);
  // no NMEA log during playback
  EXPECT_FALSE(have_file(logfile));
}

TEST_F(FileDeviceTest, PoiLinesGoToTheTrack) {
  write_file(path("t.nmea"), "$POI,11.5,48.25,Home\n$GPGSA\n$POI,11.6,48.3,Work\n");
  open_file(path("t.nmea"));
  for (int i = 0; i < 20 && gps_file_get_state() != GPSF_END; i++) gps_loop();
  ASSERT_EQ(gpsroute->pcnt, 2);
  EXPECT_STREQ(gpsroute->pdata[0].name, "Home");
  EXPECT_STREQ(gpsroute->pdata[1].name, "Work");
  EXPECT_FLOAT_EQ(gpsroute->pdata[1].lon, 11.6f);
  EXPECT_EQ(gpsroute->cnt, 0);
}

// A run of bytes without any line end fills the buffer; it is dropped and the
// next line is read normally.
TEST_F(FileDeviceTest, FullBufferWithoutLineEndIsDropped) {
  write_file(path("t.nmea"), std::string(300, 'x') + "\n" + RMC1);
  open_file(path("t.nmea"));
  int valid = 0;
  for (int i = 0; i < 50 && gps_file_get_state() != GPSF_END; i++) {
    gps_data* d = gps_loop();
    if (d && d->valid) valid++;
  }
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(gpsroute->cnt, 1);
}

TEST_F(FileDeviceTest, RestartEmptiesTheTrack) {
  write_file(path("t.nmea"), RMC1);
  open_file(path("t.nmea"));
  gps_loop();
  ASSERT_EQ(gpsroute->cnt, 1);
  gps_route* before = gpsroute;
  gps_start();
  EXPECT_EQ(gpsroute, before);
  EXPECT_EQ(gpsroute->cnt, 0);
  EXPECT_EQ(gpsroute->max, GPSROUTE_STEP);
}

// ---- the real recordings ----

struct LogCase {
  const char* file;
  bool fixes;  // does the log hold valid fixes at all
  float minlon, maxlon, minlat, maxlat;
  int duration;       // seconds from the first to the last RMC (paced playback)
  int last_sats;      // satellites in use in the last GGA
  int sat_nr, sat_elev, sat_azimuth;  // one satellite of the last GSV cycle
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.file; }

class RealLogs : public GpsTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(RealLogs, PlaysThroughTheLoop) {
  const LogCase& c = GetParam();
  std::string fn = nmea_data(c.file);
  if (!have_file(fn)) GTEST_SKIP() << "recorded logs not found at " << fn << " (../shared/data is absent)";
  time_t start = fake_now;
  playback pb = play_file(fn);
  EXPECT_EQ(gps_file_get_state(), GPSF_END);
  EXPECT_FALSE(pb.early) << "a fix was delivered before its recorded time";
  if (!c.fixes) {
    EXPECT_EQ(pb.fixes, 0);
    EXPECT_EQ(gpsroute->cnt, 0);
  } else {
    EXPECT_GT(pb.fixes, 0);
    const float eps = 0.0005f;
    EXPECT_GE(pb.minlon, c.minlon - eps);
    EXPECT_LE(pb.maxlon, c.maxlon + eps);
    EXPECT_GE(pb.minlat, c.minlat - eps);
    EXPECT_LE(pb.maxlat, c.maxlat + eps);
    EXPECT_EQ(pb.maxtime - start, c.duration);
    // played at the pace of the recording
    EXPECT_GE(fake_now - start, c.duration);
    EXPECT_LE(fake_now - start, c.duration + 10);  // pacing starts at the first timed RMC
    EXPECT_EQ(gpsroute->cnt, pb.fixes);
  }
  EXPECT_EQ(pb.last.numofsatelites, c.last_sats);
  const gps_satelite& s = pb.last.sat[c.sat_nr - 1];
  EXPECT_EQ(s.deg_elev, c.sat_elev);
  EXPECT_EQ(s.deg_north, c.sat_azimuth);
}

INSTANTIATE_TEST_SUITE_P(
    Nmea, RealLogs,
    ::testing::Values(
        LogCase{"navika-100-fix.log", true, -122.5325f, -122.5323f, 37.9654f, 37.9655f, 19, 5, 28, 70, 352},
        LogCase{"GPSmap-76S.log", false, 0, 0, 0, 0, 0, 10, 24, 6, 166},
        LogCase{"garmin25lp.log", true, 13.3677f, 13.3683f, 42.3562f, 42.3568f, 19, 3, 22, 50, 54},
        LogCase{"gp-320fw-2019-03-28.log", true, 11.5845f, 11.5851f, 48.1497f, 48.1503f, 19, 4, 5, 13, 37},
        LogCase{"ublox-lea-4h.log", true, -122.720f, -122.710f, 49.126f, 49.131f, 380, 9, 5, 22, 288},
        LogCase{"nl2008u.log", true, 8.414f, 8.422f, 48.217f, 48.221f, 1341, 12, 27, 47, 293},
        // two recordings of one day, the later one first: by the RMC date the
        // second part lies 52 minutes before the first, not a day after it
        LogCase{"bt451.log", true, 23.569f, 23.579f, 55.780f, 55.797f, 3, 9, 26, 44, 80},
        LogCase{"20100411_Geko_Regensburg.txt", true, 12.0354f, 12.0986f, 49.0237f, 49.0445f, 1576, 7, 28, 47, 57},
        LogCase{"munich-gps.nmea", true, 11.5579f, 11.5865f, 48.1431f, 48.1809f, 1864, 5, 13, 82, 273}),
    [](const auto& info) {
      std::string n = info.param.file;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
