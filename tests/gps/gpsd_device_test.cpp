// The gpsd device against a real gpsd fed by gpsfake with a recorded log.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/hooks.h"
#include "gps/gps.h"
#include "gps/gpsd_device.h"
#include "gps/track.h"
#include "tests/gps/gps_fixture.h"

namespace {

// Tests the gpsd device from its string form up to a live stream. Parsing is checked as a plain
// table; the failing starts use a loopback port that was just released, or device strings that
// cannot open, and compare the notice text. The live test forks gpsfake on such a port, retries
// gps_start until the connection stands, then drives gps_loop until three valid fixes arrive, and
// reads the log file back. Killing the process group at the end turns the running state into an
// error. Where the tools or the recorded log are absent, the live test skips.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // Stays 0 if bind or getsockname fails, which start() takes as no port.
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// gpsfake (and the gpsd it starts) in a process group of their own, so the whole
// group goes when the test ends; gpsfake's control socket is removed too.
struct gpsfake {
  // Also the process group id; -1 means there is nothing to stop.
  pid_t pid = -1;
  int port = 0;
  // True says only that the fork succeeded: a failed exec shows later, when running() turns false.
  bool start(const std::string& log) {
    port = free_port();
    if (!port || access("/usr/bin/gpsfake", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0) return false;
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      std::string path = std::string("/usr/sbin:/usr/bin:/sbin:/bin:") + (getenv("PATH") ? getenv("PATH") : "");
      setenv("PATH", path.c_str(), 1);
      std::string p = std::to_string(port);
      execl("/usr/bin/python3", "python3", "/usr/bin/gpsfake", "-P", p.c_str(), "-c", "0.2", "-n", "-q",
            log.c_str(), static_cast<char*>(nullptr));
      // Leaves without the exit handlers and stdio flushing of the test program the child was
      // copied from.
      _exit(127);
    }
    // Set on both sides of the fork, so the group exists whichever process runs first and
    // kill(-pid) finds it.
    if (pid > 0) setpgid(pid, pid);
    return pid > 0;
  }
  // WNOHANG gives 0 while the child lives. Once it has ended, the first call reaps it and later
  // ones get -1, so the answer stays false.
  bool running() {
    int st;
    return pid > 0 && waitpid(pid, &st, WNOHANG) == 0;
  }
  void stop() {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    // Polls for about 5 s; at i == 30, some 3 s in, SIGTERM gives way to SIGKILL.
    for (int i = 0; i < 50; i++) {
      int st;
      if (waitpid(pid, &st, WNOHANG) != 0) break;
      usleep(100000);
      if (i == 30) kill(-pid, SIGKILL);
    }
    kill(-pid, SIGKILL);  // gpsd, should it have outlived gpsfake
    const char* tmp = getenv("TMPDIR");
    for (std::string dir : {std::string(tmp ? tmp : "/tmp"), std::string("/tmp")})
      unlink((dir + "/gpsfake-" + std::to_string(pid) + ".sock").c_str());
    // Makes the destructor's second stop() a no-op after an explicit one.
    pid = -1;
  }
  ~gpsfake() { stop(); }
};

using GpsdTest = GpsTest;

// A missing or empty port gives 2947, and brackets keep the colons of an IPv6 address apart from
// the one before the port.
TEST(GpsdDevice, DeviceStrings) {
  struct Case {
    const char* where;
    int ok;
    const char* host;
    const char* port;
  } cases[] = {
      {"", 1, "localhost", "2947"},
      {"gps.local", 1, "gps.local", "2947"},
      {"gps.local:3000", 1, "gps.local", "3000"},
      {"127.0.0.1:", 1, "127.0.0.1", "2947"},
      {"[::1]:2948", 1, "::1", "2948"},
      {"host:port", 0, "", ""},
  };
  for (const Case& c : cases) {
    char host[128], port[16];
    EXPECT_EQ(gps_gpsd_parse(c.where, host, sizeof(host), port, sizeof(port)), c.ok) << c.where;
    if (!c.ok) continue;
    EXPECT_STREQ(host, c.host) << c.where;
    EXPECT_STREQ(port, c.port) << c.where;
  }
}

TEST_F(GpsdTest, RefusedConnectionFailsTheStart) {
  int port = free_port();
  gps_set_device(("gpsd:127.0.0.1:" + std::to_string(port)).c_str());
  EXPECT_EQ(gps_get_devicetype(), GPS_T_GPSD);
  gps_start();
  EXPECT_EQ(gps_isrunning(), -1);
}

// A start that fails says why where the user looks (the notice box and the status
// line), not only with a red button.
TEST_F(GpsdTest, AFailedStartSaysWhy) {
  // Static, so the lambda can write to it without a capture.
  static std::string notice;
  shell.wnd_notice = [](const char* text) { notice = text; };
  const std::string port = std::to_string(free_port());
  const struct {
    std::string device;
    std::string says;
  } cases[] = {
      {"gpsd:127.0.0.1:" + port, "GPS not started: gpsd at 127.0.0.1:" + port + " refused the connection"},
      {"serial:/dev/no-such-tty,4800", "GPS not started: cannot open /dev/no-such-tty: No such file or directory"},
      {"file:/no/such/log.nmea", "GPS not started: cannot open /no/such/log.nmea: No such file or directory"},
      {"bogus", "GPS not started: 'bogus' is no serial:, file: or gpsd: device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    // Otherwise the text of the case before could stand in for a missing notice.
    notice.clear();
    gps_set_device(c.device.c_str());
    gps_start();
    EXPECT_EQ(gps_isrunning(), -1);
    EXPECT_EQ(notice, c.says);
    gps_stop();
  }
  // The hook is global and would outlast this test.
  shell.wnd_notice = nullptr;
}

TEST_F(GpsdTest, FixesFromGpsfake) {
  std::string log = nmea_data("gp-320fw-2019-03-28.log");
  if (!have_file(log)) GTEST_SKIP() << "recorded logs not found at " << log << " (../shared/data is absent)";
  gpsfake fake;
  if (!fake.start(log)) GTEST_SKIP() << "gpsfake cannot run here (needs /usr/bin/gpsfake, /usr/bin/python3, gpsd)";
  std::string dev = "gpsd:127.0.0.1:" + std::to_string(fake.port);
  gps_set_device(dev.c_str());
  // gpsd needs a moment before it listens
  for (int i = 0; i < 100 && gps_isrunning() != 1 && fake.running(); i++) {
    // Up to 100 tries 0.1 s apart, about 10 s, cut short if gpsfake exits.
    usleep(100000);
    gps_start();
  }
  if (gps_isrunning() != 1) GTEST_SKIP() << "gpsfake did not come up on port " << fake.port;

  int fixes = 0;
  long longest_ms = 0;
  auto t_end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The deadline ends the loop if the fixes stay away; the count check below then fails instead of
  // hanging.
  while (fixes < 3 && gps_isrunning() == 1 && std::chrono::steady_clock::now() < t_end) {
    auto t0 = std::chrono::steady_clock::now();
    gps_data* d = gps_loop();
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    longest_ms = std::max(longest_ms, ms);
    // Records without a valid fix also come back and are not counted.
    if (d && d->valid) {
      fixes++;
      EXPECT_NEAR(d->lon, 11.5848, 0.001);
      EXPECT_NEAR(d->lat, 48.1500, 0.001);
    }
  }
  EXPECT_EQ(fixes, 3);
  EXPECT_LT(longest_ms, 1000);  // a pass never waits long for gpsd
  EXPECT_EQ(gps_getposition()->numofsatelites, 4);

  // the live stream was logged: NMEA lines only, each with CR LF
  std::string text = read_file(logfile);
  EXPECT_NE(text.find("$GPGGA,"), std::string::npos);
  // gpsd's own JSON messages must stay out of the log.
  EXPECT_EQ(text.find("{\"class\""), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");

  // gpsd going away is a read error
  fake.stop();
  // The loss may take several passes to show; the bound keeps a missed one from looping forever.
  for (int i = 0; i < 100 && gps_isrunning() == 1; i++) gps_loop();
  EXPECT_EQ(gps_isrunning(), -1);
}

}  // namespace
