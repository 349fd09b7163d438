// varnel-gps as a user runs it: outputs and exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/gps/gps_fixture.h"

namespace {

const std::string TOOL = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-gps/varnel-gps";

// Runs the tool with args; its stdout in *out, its stderr in *err, the exit status
// returned.
int run(const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
  std::string errfile = "/tmp/varnel-tool-err-" + std::to_string(getpid());
  std::string cmd = TOOL + " " + args + " 2>" + (err ? errfile : "/dev/null");
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
  int rc = pclose(p);
  if (out) *out = text;
  if (err) {
    *err = read_file(errfile);
    unlink(errfile.c_str());
  }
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
  std::string err;
  EXPECT_EQ(run("gpx '" + log + "' -o '" + path("no/dir/x.gpx") + "'", nullptr, &err), 1);
  EXPECT_NE(err.find("cannot write"), std::string::npos) << err;

  // a device node stays one: a full device takes nothing, and says so
  if (geteuid() != 0) GTEST_SKIP() << "not root: no device node can be made in the scratch directory";
  ASSERT_EQ(mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  EXPECT_EQ(run("gpx '" + log + "' -o '" + path("full") + "'", nullptr, &err), 1);
  EXPECT_NE(err.find(strerror(ENOSPC)), std::string::npos) << err;
  struct stat st;
  ASSERT_EQ(stat(path("full").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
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
