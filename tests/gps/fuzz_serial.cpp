// libFuzzer target: arbitrary bytes from a receiver through the serial device on a
// pseudo-terminal, the line assembly of gps_loop and the sentence interpretation.
// The tty's read time-out is set to 0 from our side, so silence costs nothing.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "gps/gps.h"
#include "tests/gps/fuzz_fix.h"

namespace {

constexpr size_t FUZZ_SERIAL_MAX = 2048;  // well inside the tty's input buffer

int master = -1, slave = -1;

void setup() {
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) abort();
  snprintf(logpath, sizeof(logpath), "/dev/null/");
  gpsflags = 0;  // the NMEA log has tests of its own
  gps_clock = fuzz_clock;
  char dev[160];
  snprintf(dev, sizeof(dev), "serial:%s,4800", name);
  gps_set_device(dev);
  gps_start();
  if (gps_isrunning() != 1) abort();
  struct termios tio;
  if (tcgetattr(slave, &tio) != 0) abort();
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(slave, TCSANOW, &tio) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (master < 0) setup();
  if (size > FUZZ_SERIAL_MAX) size = FUZZ_SERIAL_MAX;
  // the closing line end flushes the line assembly for the next input
  if (write(master, data, size) != static_cast<ssize_t>(size) || write(master, "\n", 1) != 1) abort();
  fuzz_drain(size, slave);
  return 0;
}
