// The serial device on a real pseudo-terminal: the speed, bytes in bursts, a line
// split over reads, and the hang-up of the other side; the device string forms.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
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
