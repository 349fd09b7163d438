// The serial device on a real pseudo-terminal: the speed, bytes in bursts, a line
// split over reads, and the hang-up of the other side; the device string forms.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "gps/gps.h"
#include "gps/serial_device.h"
#include "gps/track.h"
#include "tests/gps/gps_fixture.h"

namespace {

struct SerialTest : GpsTest {
  int master = -1, slave = -1;
  char name[128] = "";
  void SetUp() override {
    GpsTest::SetUp();
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // the program opens the tty itself; our slave handle only keeps it alive until then
  }
  void TearDown() override {
    gps_stop();
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
    GpsTest::TearDown();
  }
  void start(int baud) {
    char dev[200];
    snprintf(dev, sizeof(dev), "serial:%s,%d", name, baud);
    gps_set_device(dev);
    gps_start();
    ASSERT_EQ(gps_isrunning(), 1);
    close(slave);
    slave = -1;
  }
  void send(const std::string& s) { ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Runs passes until one returns a record or the time is up.
  gps_data* loop_until_record(int maxpasses = 30) {
    for (int i = 0; i < maxpasses; i++)
      if (gps_data* d = gps_loop()) return d;
    return nullptr;
  }
};

TEST_F(SerialTest, SpeedAndRawModeAreSet) {
  struct termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  start(4800);
  if (geteuid() != 0) {  // root may open an exclusive tty anyway
    int fd = open(name, O_RDWR | O_NOCTTY);
    EXPECT_LT(fd, 0) << "the port is not held exclusively";
    if (fd >= 0) close(fd);
  }
  struct termios tio;
  ASSERT_EQ(tcgetattr(master, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B4800));
  EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B4800));
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 1);
  // byte size, parity and stop bits are the port's own
  EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB), before.c_cflag & (CSIZE | PARENB | CSTOPB));
}

TEST_F(SerialTest, ReadsAtMost100BytesAndTimesOutBriefly) {
  start(115200);
  send(std::string(300, 'x'));
  char buf[200];
  EXPECT_EQ(gps_serial_device_read(buf, 128), 100);
  EXPECT_EQ(gps_serial_device_read(buf, 7), 7);
  EXPECT_EQ(gps_serial_device_read(nullptr, 7), -1);
  while (gps_serial_device_read(buf, 128) > 0) {
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(gps_serial_device_read(buf, 128), 0);  // silence is no error
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 1000);
}

// Bursts with pauses, one sentence split across reads: the fix appears only once
// its line is complete, and every received line goes to the NMEA log.
TEST_F(SerialTest, BurstsAndSplitLine) {
  start(38400);
  const std::string rmc = "$GPRMC,120000,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
  send("$GPGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1*39\r\n" + rmc.substr(0, 20));
  gps_data* d = loop_until_record();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->valid, 0);
  EXPECT_EQ(gps_loop(), nullptr);  // the half sentence waits; a quiet port is no error
  EXPECT_EQ(gps_isrunning(), 1);
  send(rmc.substr(20, 25));
  EXPECT_EQ(gps_loop(), nullptr);
  send(rmc.substr(45));
  d = loop_until_record();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->valid, 1);
  EXPECT_NEAR(d->lat, 48.1173, 1e-4);
  ASSERT_EQ(gpsroute->cnt, 1);
  EXPECT_EQ(read_file(logfile), "$GPGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1*39\r\n" + rmc);
}

TEST_F(SerialTest, HangUpStopsTheGps) {
  start(9600);
  send("$GPGSA,A,3\r\n");
  ASSERT_NE(loop_until_record(), nullptr);
  close(master);
  master = -1;
  for (int i = 0; i < 5 && gps_isrunning() == 1; i++) gps_loop();
  EXPECT_EQ(gps_isrunning(), -1);
  EXPECT_EQ(gps_loop(), nullptr);
}

TEST_F(SerialTest, NoLogWhenFlagIsOff) {
  gpsflags = 0;
  start(9600);
  send("$GPGSA,A,3\r\n");
  ASSERT_NE(loop_until_record(), nullptr);
  EXPECT_FALSE(have_file(logfile));
}

TEST_F(SerialTest, OpenFailures) {
  gps_set_device("serial:/dev/nonexistent-tty,4800");
  gps_start();
  EXPECT_EQ(gps_isrunning(), -1);
  gps_set_device(("serial:" + path("plainfile") + ",4800").c_str());
  write_file(path("plainfile"), "x");
  gps_start();
  EXPECT_EQ(gps_isrunning(), -1);  // not a tty
}

// The settings a stop must put back, field by field.
void expect_same_settings(const termios& a, const termios& b, const char* what) {
  EXPECT_EQ(a.c_iflag, b.c_iflag) << what;
  EXPECT_EQ(a.c_oflag, b.c_oflag) << what;
  EXPECT_EQ(a.c_cflag, b.c_cflag) << what;
  EXPECT_EQ(a.c_lflag, b.c_lflag) << what;
  EXPECT_EQ(cfgetispeed(&a), cfgetispeed(&b)) << what;
  EXPECT_EQ(cfgetospeed(&a), cfgetospeed(&b)) << what;
  EXPECT_EQ(a.c_cc[VMIN], b.c_cc[VMIN]) << what;
  EXPECT_EQ(a.c_cc[VTIME], b.c_cc[VTIME]) << what;
}

// However a run ends, the port is left as it was found: a stop, a restart with
// another device, and an exit of the program without any stop.
TEST_F(SerialTest, SettingsRestoredOnEveryStop) {
  struct termios before, during, after;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  char dev[200];
  snprintf(dev, sizeof(dev), "serial:%s,4800", name);
  const struct {
    const char* what;
    void (*end)();
  } cases[] = {
      {"gps_stop", [] { gps_stop(); }},
      {"a new device", [] { gps_set_device("file:/nonexistent.nmea"); }},
      {"the program exits without a stop", [] {
         pid_t pid = fork();
         if (pid == 0) exit(0);  // the child holds the same open port
         waitpid(pid, nullptr, 0);
       }},
  };
  for (const auto& c : cases) {
    gps_set_device(dev);
    gps_start();
    ASSERT_EQ(gps_isrunning(), 1) << c.what;
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B4800)) << c.what;
    EXPECT_EQ(during.c_lflag & ICANON, 0u) << c.what;
    c.end();
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    expect_same_settings(before, after, c.what);
  }
}

// A hung-up port is gone: nothing can be put back, and the stop says nothing wrong.
TEST_F(SerialTest, HangUpStopIsQuiet) {
  start(9600);
  close(master);
  master = -1;
  for (int i = 0; i < 5 && gps_isrunning() == 1; i++) gps_loop();
  EXPECT_EQ(gps_isrunning(), -1);
  gps_stop();
  EXPECT_EQ(read_file(path("logfile.txt")).find("settings not restored"), std::string::npos);
}

// comN never lands on the system console; the port named explicitly still opens.
TEST_F(SerialTest, ComPortNeverPicksTheConsole) {
  const char* kinds[3];
  memcpy(kinds, gps_serial_port_kinds, sizeof(kinds));
  const char* console_list = gps_serial_console_list;
  std::string usb = path("ttyUSB%d"), acm = path("ttyACM%d"), uart = path("ttyS%d");
  gps_serial_port_kinds[0] = usb.c_str();
  gps_serial_port_kinds[1] = acm.c_str();
  gps_serial_port_kinds[2] = uart.c_str();
  std::string list = path("console-active");
  write_file(list, std::string("tty0 ") + (name + 5) + "\n");  // "pts/N" below /dev
  gps_serial_console_list = list.c_str();
  ASSERT_EQ(symlink(name, path("ttyS0").c_str()), 0);  // com1's only candidate: the console

  struct termios before, after;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  EXPECT_EQ(gps_serial_is_console(path("ttyS0").c_str()), 1);
  gps_set_device("serial:com1,38400");
  gps_start();
  EXPECT_EQ(gps_isrunning(), -1);
  EXPECT_NE(strstr(gps_serial_why, "system console"), nullptr) << gps_serial_why;
  EXPECT_NE(read_file(path("logfile.txt")).find("the system console: not used"), std::string::npos);
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  expect_same_settings(before, after, "console left alone");

  // another port behind the console's candidate is taken
  int m2, s2;
  char name2[128];
  ASSERT_EQ(openpty(&m2, &s2, name2, nullptr, nullptr), 0);
  ASSERT_EQ(symlink(name2, path("ttyACM0").c_str()), 0);
  gps_start();
  EXPECT_EQ(gps_isrunning(), 1);
  EXPECT_STREQ(gps_serial_why, "");
  gps_stop();

  // named explicitly, the console is used as asked
  gps_set_device(("serial:" + path("ttyS0") + ",38400").c_str());
  gps_start();
  EXPECT_EQ(gps_isrunning(), 1);
  gps_stop();

  close(m2);
  close(s2);
  memcpy(gps_serial_port_kinds, kinds, sizeof(kinds));
  gps_serial_console_list = console_list;
}

// Parsing of the device string into port and speed.
TEST(SerialSettings, DeviceStrings) {
  struct Case {
    const char* device;
    int port, speed;
    const char* name;
  } cases[] = {
      {"serial:com3,4800", 2, 2, "com3"},
      {"serial:com1,12345", 0, 7, "com1"},   // not in the table: 115200
      {"serial:com2", 1, 7, "com2"},
      {"serial:com1,38400,extra", 0, 5, "com1"},
      {"serial:/dev/ttyUSB0,4800", 0, 2, "/dev/ttyUSB0"},
      {"serial:/dev/ttyACM1", 0, 7, "/dev/ttyACM1"},
      {"file:/tmp/x.nmea", 0, 7, "com1"},   // other kinds keep port and speed
  };
  for (const Case& c : cases) {
    gps_set_device(c.device);
    gps_serial_settings_read_device();
    EXPECT_EQ(gps_serial_comport, c.port) << c.device;
    EXPECT_EQ(gps_serial_baudrate, c.speed) << c.device;
    EXPECT_STREQ(gps_serial_device, c.name) << c.device;
  }
  EXPECT_EQ(gps_serial_port_path(-1), nullptr);
  EXPECT_EQ(gps_serial_port_path(999), nullptr);
  gps_set_device("serial:com1,38400");
}

}  // namespace
