// The NMEA log: failures reported once per run (debug log and status line), only
// whole lines after a full disk, log names that do not fit refused, and the log
// lines a broken stream repeats kept to a few.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "gps/gps.h"
#include "gps/nmea.h"
#include "gps/track.h"
#include "tests/gps/gps_fixture.h"

namespace {

// Occurrences of what in text.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

struct NmeaLogTest : GpsTest {
  static std::vector<std::string> statuses;
  void SetUp() override {
    GpsTest::SetUp();
    statuses.clear();
    shell.wnd_status = [](const char* text, int) { statuses.push_back(text ? text : ""); };
    gps_log_begin(fake_now);
  }
  void TearDown() override {
    shell.wnd_status = nullptr;
    gps_logdir = nullptr;
    GpsTest::TearDown();
  }
  std::string debug_log() const { return read_file(path("logfile.txt")); }
};
std::vector<std::string> NmeaLogTest::statuses;

TEST_F(NmeaLogTest, FailureIsReportedOncePerRun) {
  std::string fn = path("missing/x.nmea");
  for (int i = 0; i < 5; i++) EXPECT_EQ(gps_save_log(fn.c_str(), "$GPGSA,A,3"), -1);
  ASSERT_NE(gps_log_error(), nullptr);
  EXPECT_NE(std::string(gps_log_error()).find("No such file or directory"), std::string::npos) << gps_log_error();
  EXPECT_NE(std::string(gps_log_error()).find(fn), std::string::npos) << gps_log_error();
  EXPECT_EQ(count(debug_log(), "NMEA log failed"), 1) << debug_log();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], gps_log_error());

  // a new run starts clean and reports its own first failure
  gps_log_begin(fake_now + 1);
  EXPECT_EQ(gps_log_error(), nullptr);
  EXPECT_EQ(gps_save_log(path("x.nmea").c_str(), "$GPGSA,A,3"), 0);
  EXPECT_EQ(gps_log_error(), nullptr);
  EXPECT_EQ(gps_save_log(dir.path.c_str(), "$GPGSA,A,3"), -1);  // a directory
  EXPECT_EQ(statuses.size(), 2u);
}

// A disk that fills in the middle of a line: the half line is cut off again, so
// the next line that fits (once there is room) stands on a line of its own.
TEST_F(NmeaLogTest, FullDiskLeavesWholeLines) {
  std::string fn = path("full.nmea");
  const std::string line = "$GPGGA,120000,4807.038,N,01131.000,E,1,07,1.0,500.0,M";  // 53 bytes + CR LF
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    getrlimit(RLIMIT_FSIZE, &rl);
    rlim_t hard = rl.rlim_max;
    rl.rlim_cur = 1000;  // room for 18 whole lines and a part of the 19th
    setrlimit(RLIMIT_FSIZE, &rl);
    int lost = 0;
    for (int i = 0; i < 30; i++) lost += gps_save_log(fn.c_str(), line.c_str()) != 0;
    rl.rlim_cur = hard;  // room again
    setrlimit(RLIMIT_FSIZE, &rl);
    int last = gps_save_log(fn.c_str(), "$GPGSA,A,3");
    _exit(lost == 12 && last == 0 && gps_log_error() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "lost lines, recovery or the reported error";
  std::string expect;
  for (int i = 0; i < 18; i++) expect += line + "\r\n";
  EXPECT_EQ(read_file(fn), expect + "$GPGSA,A,3\r\n");
  EXPECT_EQ(count(debug_log(), "NMEA log failed"), 1);
}

TEST_F(NmeaLogTest, LogNameThatDoesNotFitIsRefused) {
  std::string longdir = dir.slash() + std::string(150, 'd') + "/";
  gps_logdir = longdir.c_str();
  EXPECT_EQ(gps_log_begin(fake_now), -1);
  EXPECT_STREQ(logfile, "");
  ASSERT_NE(gps_log_error(), nullptr);
  EXPECT_NE(std::string(gps_log_error()).find("too long"), std::string::npos) << gps_log_error();
  EXPECT_EQ(gps_save_log(nullptr, "$GPGSA,A,3"), -1);
  EXPECT_EQ(statuses.size(), 1u);

  // the longest log directory the configuration holds still fits with the name
  std::string fits = std::string(CONFIG_PATHLEN - 1 - dir.slash().size() - 1, 'f');
  std::filesystem::create_directory(dir.path / fits);
  gps_logdir = nullptr;
  snprintf(logpath, sizeof(logpath), "%s%s/", dir.slash().c_str(), fits.c_str());
  ASSERT_EQ(strlen(logpath), static_cast<size_t>(CONFIG_PATHLEN - 1));
  EXPECT_EQ(gps_log_begin(fake_now), 0);
  EXPECT_EQ(gps_save_log(nullptr, "$GPGSA,A,3"), 0);
  EXPECT_EQ(read_file(logfile), "$GPGSA,A,3\r\n");
}

// Lines a broken stream repeats for every sentence: the first, then one per
// interval with the count of those left out.
TEST_F(NmeaLogTest, RepeatedComplaintsAreRateLimited) {
  gps_data d{};
  for (int i = 0; i < 500; i++) EXPECT_EQ(gps_convert_line("$GPGSV,3,1,12,33,10,100,20", &d), 0);
  EXPECT_EQ(count(debug_log(), "satnr invlid"), 1);
  fake_now += GPS_LOG_INTERVAL;
  EXPECT_EQ(gps_convert_line("$GPGSV,3,1,12,40,10,100,20", &d), 0);
  EXPECT_EQ(count(debug_log(), "satnr invlid"), 2);
  EXPECT_NE(debug_log().find("satnr invlid: 40 Line:'$GPGSV,3,1,12,40,10,100,20' (and 499 more like it in 10 s)"),
            std::string::npos)
      << debug_log();

  // a stream without line ends, through the file device
  write_file(path("noends.nmea"), std::string(128 * 300, 'x'));
  gps_set_device(("file:" + path("noends.nmea")).c_str());
  gps_file_pacing = 0;
  gps_start();
  while (gps_isrunning() == 1 && gps_file_get_state() != GPSF_END) gps_loop();
  EXPECT_EQ(count(debug_log(), "no line end in 128 bytes, dropped"), 1) << debug_log();
}

}  // namespace
