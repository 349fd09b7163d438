// varnel-gps as a user runs it: outputs and exit codes.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/core/sanitized.h"
#include "tests/gps/gps_fixture.h"

namespace {

const std::string TOOL = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-gps/varnel-gps";

// Runs the tool with args (and environment assignments env in front); its stdout
// in *out, its stderr in *err, the exit status returned.
int run(const std::string& args, std::string* out = nullptr, std::string* err = nullptr, const std::string& env = "") {
  std::string errfile = "/tmp/varnel-tool-err-" + std::to_string(getpid());
  std::string cmd = env + " " + TOOL + " " + args + " 2>" + (err ? errfile : "/dev/null");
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
  std::string err;
  EXPECT_EQ(run("watch serial:/dev/nonexistent-tty,4800", nullptr, &err), 1);
  EXPECT_NE(err.find("cannot open /dev/nonexistent-tty: No such file or directory"), std::string::npos) << err;
  // Port 1 on loopback: nothing listens there.
  EXPECT_EQ(run("watch gpsd:127.0.0.1:1", nullptr, &err), 1);
  EXPECT_NE(err.find("gpsd:127.0.0.1:1: gpsd at 127.0.0.1:1 refused the connection"), std::string::npos)
      << err;
  EXPECT_EQ(run("watch bogus"), 1);
}

// A fatal error (here: no memory for the track) ends the tool with status 255 and
// one line on stderr saying why, also when the debug log is off; no output is left.
TEST_F(ToolTest, FatalErrorSaysWhy) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizer's own malloc cannot be made to fail one allocation";
  write_file(path("t.nmea"), "$GPRMC,120000,A,4807.038,N,01131.000,E,022.4,084.4,230394,,\r\n");
  std::string env = "TZ=UTC LD_PRELOAD='" + std::string(VARNEL_BINARY_DIR) +
                    "/tests/gps/libvarnel_alloc_fail.so' VARNEL_FAIL_MALLOC=" + std::to_string(sizeof(gps_route));
  const char* line = "varnel-gps: fatal: gpsroute_new: no memory for the track\n";
  for (const char* verbose : {"", " -v"}) {
    std::string err;
    std::string gpx = path("out.gpx");
    EXPECT_EQ(run("gpx '" + path("t.nmea") + "' -o '" + gpx + "'" + verbose, nullptr, &err, env), 255) << err;
    if (*verbose)
      EXPECT_NE(err.find(line), std::string::npos) << err;
    else
      EXPECT_EQ(err, line);
    EXPECT_FALSE(have_file(gpx));
  }
}

// A track that could not hold every fix (here its first storage is refused) is no
// GPX of the log: the export is refused, not passed off as the whole drive.
TEST_F(ToolTest, IncompleteTrackIsNotExported) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizer's own malloc cannot be made to fail one allocation";
  write_file(path("t.nmea"),
             "$GPRMC,120000,A,4807.038,N,01131.000,E,022.4,084.4,230394,,\r\n"
             "$GPRMC,120001,A,4807.138,N,01131.000,E,022.4,084.4,230394,,\r\n");
  std::string env = "LD_PRELOAD='" + std::string(VARNEL_BINARY_DIR) + "/tests/gps/libvarnel_alloc_fail.so' " +
                    "VARNEL_FAIL_MALLOC=" + std::to_string(GPSROUTE_STEP * sizeof(gps_routedata));
  std::string err, gpx = path("out.gpx");
  EXPECT_EQ(run("gpx '" + path("t.nmea") + "' -o '" + gpx + "'", nullptr, &err, env), 1);
  EXPECT_EQ(err, "varnel-gps gpx: " + path("t.nmea") + " does not fit in memory (1 of its fixes and waypoints left out); " +
                     gpx + " not written\n");
  EXPECT_FALSE(have_file(gpx));
  EXPECT_EQ(run("gpx '" + path("t.nmea") + "' -o '" + gpx + "'"), 0);  // with memory, it is
}

// A NUL ends a line too: at the end of a file the loop may still hold lines the
// device delivered with the last one. watch reads them, as gpx does.
TEST_F(ToolTest, WatchReadsTheLinesLeftAtTheEnd) {
  std::string log = "$GPRMC,120000,A,4807.038,N,01131.000,E,022.4,084.4,230394,,\n"
                    "$GPRMC,120001,A,4807.138,N,01131.000,E,022.4,084.4,230394,,";
  log += '\0';
  log += "$GPRMC,120002,A,4807.238,N,01131.000,E,022.4,084.4,230394,,\n";
  write_file(path("t.nmea"), log);
  std::string out;
  EXPECT_EQ(run("watch --fast 'file:" + path("t.nmea") + "'", &out), 0);
  EXPECT_NE(out.find("lat  48.120632"), std::string::npos) << out;
  EXPECT_EQ(run("gpx '" + path("t.nmea") + "' -o '" + path("t.gpx") + "'", &out), 0);
  EXPECT_NE(out.find("3 fixes"), std::string::npos) << out;
}

// The debug log of the tool: only with -v, on stderr, seconds since start.
TEST_F(ToolTest, WatchDebugLogOnlyWhenAsked) {
  write_file(path("t.nmea"), "$GPRMC,120000,A,4807.038,N,01131.000,E,022.4,084.4,230394,,\r\n");
  std::string err;
  EXPECT_EQ(run("watch --fast 'file:" + path("t.nmea") + "'", nullptr, &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(run("watch -v --fast 'file:" + path("t.nmea") + "'", nullptr, &err), 0);
  ASSERT_NE(err.find("gps_start"), std::string::npos) << err;
  EXPECT_LT(atol(err.c_str()), 60) << "the prefix counts seconds since the start: " << err.substr(0, 80);
}

TEST_F(ToolTest, WatchRefusesALogDirectoryItCannotUse) {
  // 167 bytes: cut to the program's 128, it would name another directory
  std::string scratch = path("scratch");
  ASSERT_TRUE(std::filesystem::create_directory(scratch));
  std::string longdir = scratch + "/" + std::string(166 - scratch.size(), 'd');
  ASSERT_TRUE(std::filesystem::create_directory(longdir));
  const struct {
    std::string logdir;
    const char* reason;
  } cases[] = {
      {longdir, "too long"},
      {path("missing"), "no such directory"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(run("watch --fast 'file:" + path("none.nmea") + "' --log '" + c.logdir + "'", nullptr, &err), 1);
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
  int entries = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(scratch)) entries += e.exists();
  EXPECT_EQ(entries, 1) << "only the long directory itself";
}

// Whether process pid holds the tty name open, within a few seconds.
bool wait_for_open(pid_t pid, const char* name) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int i = 0; i < 500; i++) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fds, ec))
      if (std::filesystem::read_symlink(e.path(), ec) == name) return true;
    usleep(10000);
  }
  return false;
}

// A live receiver on a pseudo-terminal, the tool's log under a file size limit:
// the failure shows once on stderr, the exit status says so, and the log keeps
// whole lines. Without the limit the same run logs every line and exits 0.
TEST_F(ToolTest, WatchReportsALogThatFails) {
  const std::string line = "$GPGGA,120000,4807.038,N,01131.000,E,1,07,1.0,500.0,M";  // 53 bytes + CR LF
  const struct {
    long limit;     // RLIMIT_FSIZE of the tool, 0 for none
    int status;
    int lines;      // whole lines in the log
  } cases[] = {{0, 0, 20}, {300, 1, 5}};
  for (const auto& c : cases) {
    std::string logdir = path(("logs" + std::to_string(c.limit)).c_str());
    ASSERT_TRUE(std::filesystem::create_directory(logdir));
    int master, slave;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    std::string errfile = path(("err" + std::to_string(c.limit)).c_str());
    std::string device = std::string("serial:") + name + ",4800";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      if (c.limit) {
        struct rlimit rl = {static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
        setrlimit(RLIMIT_FSIZE, &rl);
      }
      freopen("/dev/null", "w", stdout);
      freopen(errfile.c_str(), "w", stderr);
      execl(TOOL.c_str(), "varnel-gps", "watch", device.c_str(), "--log", logdir.c_str(), nullptr);
      _exit(99);
    }
    ASSERT_TRUE(wait_for_open(pid, name)) << "the tool never opened " << name;
    std::string text;
    for (int i = 0; i < 20; i++) text += line + "\r\n";
    ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // every byte read by the tool; its last buffered lines need no further read
    int pending = 1;
    for (int i = 0; i < 500 && pending; i++) {
      usleep(10000);
      if (ioctl(slave, FIONREAD, &pending) != 0) pending = 0;
    }
    usleep(200000);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(master);
    close(slave);
    std::string err = read_file(errfile);
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(logdir)) log = e.path();
    EXPECT_TRUE(WIFEXITED(status)) << c.limit;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << err;
    std::string expect;
    for (int i = 0; i < c.lines; i++) expect += line + "\r\n";
    ASSERT_FALSE(log.empty()) << "no NMEA log in " << logdir;
    EXPECT_EQ(read_file(log), expect) << c.limit;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(logdir), {}), 1) << "the log only, no debug log";
    if (c.status) {
      EXPECT_EQ(err.find("NMEA log failed"), err.rfind("NMEA log failed")) << err;
      EXPECT_NE(err.find(strerror(EFBIG)), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

}  // namespace
