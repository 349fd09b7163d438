// varnel-gps as a user runs it: outputs and exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/gps/gps_fixture.h"

namespace {

const std::string TOOL = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-gps/varnel-gps";

// Runs the tool with args; its stdout in *out, the exit status returned.
int run(const std::string& args, std::string* out = nullptr) {
  std::string cmd = TOOL + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
  int rc = pclose(p);
  if (out) *out = text;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

using ToolTest = GpsTest;

TEST_F(ToolTest, UsageErrors) {
  EXPECT_EQ(run(""), 2);
  EXPECT_EQ(run("frobnicate"), 2);
  EXPECT_EQ(run("gpx only-a-log"), 2);
  EXPECT_EQ(run("watch"), 2);
  EXPECT_EQ(run("--help"), 0);
}

TEST_F(ToolTest, GpxFromALog) {
  std::string log = nmea_data("navika-100-fix.log");
  if (!have_file(log)) GTEST_SKIP() << "recorded logs not found at " << log << " (../shared/data is absent)";
  std::string out;
  std::string gpx = path("navika.gpx");
  EXPECT_EQ(run("gpx '" + log + "' -o '" + gpx + "'", &out), 0);
  EXPECT_NE(out.find("track points"), std::string::npos) << out;
  std::string text = read_file(gpx);
  EXPECT_NE(text.find("<trkpt lat=\"37.965"), std::string::npos);
  EXPECT_NE(text.find("lon=\"-122.532"), std::string::npos);

  EXPECT_EQ(run("gpx '" + path("missing.nmea") + "' -o '" + gpx + "'"), 1);
  EXPECT_EQ(run("gpx '" + log + "' -o '" + path("no/dir/x.gpx") + "'"), 1);
}

TEST_F(ToolTest, WatchAFile) {
  write_file(path("t.nmea"),
             "$GPRMC,120000,A,4807.038,N,01131.000,E,022.4,084.4,230394,,\r\n"
             "$GPGGA,120000,4807.038,N,01131.000,E,1,07,1.0,500.0,M,46.0,M,,\r\n"
             "$GPRMC,120001,A,4807.138,N,01131.000,E,022.4,084.4,230394,,\r\n");
  std::string out;
  EXPECT_EQ(run("watch --fast 'file:" + path("t.nmea") + "'", &out), 0);
  EXPECT_NE(out.find("lat  48.117298"), std::string::npos) << out;
  EXPECT_NE(out.find("lat  48.118965"), std::string::npos) << out;
  EXPECT_NE(out.find("41.5 km/h"), std::string::npos) << out;
  EXPECT_NE(out.find("satellites 7"), std::string::npos) << out;
  EXPECT_EQ(run("watch 'file:" + path("missing.nmea") + "'"), 1);
  EXPECT_EQ(run("watch serial:/dev/nonexistent-tty,4800"), 1);
  EXPECT_EQ(run("watch bogus"), 1);
}

}  // namespace
