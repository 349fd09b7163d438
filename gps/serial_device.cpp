// The serial device. Reads use VMIN 0 / VTIME 1, so a read returns as soon as bytes
// are there and after about 100 ms of silence at the latest. A hung-up tty also
// returns 0 at once, so a 0 is only "no data" when poll() reports no hang-up.
#include "gps/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "gps/gps.h"

int gps_serial_comport = 0;
int gps_serial_baudrate = 6;
const int gps_serial_baudratearray[GPS_SERIAL_SPEEDS] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
char gps_serial_device[128] = "com1";
char gps_wince_device[256];

namespace {

constexpr int SERIAL_READMAX = 100;
const speed_t serial_speeds[GPS_SERIAL_SPEEDS] = {B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};

int gps_serial_hGPScomm = 0;  // open port; 0 when closed
char inbuf[SERIAL_READMAX];

// Up to 15 characters from p, ending at "," or the end, as a decimal number.
// *end is set behind the field.
int read_field(const char* p, const char** end) {
  char buf[16];
  int n = 0;
  while (n < 15 && p[n] && p[n] != ',') {
    buf[n] = p[n];
    n++;
  }
  buf[n] = 0;
  const char* e = p + n;
  while (*e && *e != ',') e++;  // a longer field is cut, its rest skipped
  *end = e;
  return atoi(buf);
}

int speed_index(const char* p) {
  const char* end;
  int speed = read_field(p, &end);
  for (int i = 0; i < GPS_SERIAL_SPEEDS; i++)
    if (gps_serial_baudratearray[i] == speed) return i;
  return 7;
}

}  // namespace

void gps_serial_settings_read_device() {
  const char* dev = gps_get_device();
  if (!strncmp(dev, "serial:", 7)) {
    const char* rest = strchr(dev, ':') + 1;
    if (!strncmp(rest, "com", 3)) {
      const char* end;
      gps_serial_comport = read_field(rest + 3, &end) - 1;
      gps_serial_baudrate = speed_index(*end == ',' ? end + 1 : end);
    } else if (rest[0] == '/') {
      const char* comma = strchr(rest, ',');
      int len = comma ? static_cast<int>(comma - rest) : static_cast<int>(strlen(rest));
      snprintf(gps_serial_device, sizeof(gps_serial_device), "%.*s", len, rest);
      gps_serial_baudrate = speed_index(comma ? comma + 1 : rest + len);
      return;
    }
  }
  snprintf(gps_serial_device, sizeof(gps_serial_device), "com%d", gps_serial_comport + 1);
}

const char* gps_serial_port_path(int comport) {
  static char path[64];
  static const char* const kinds[] = {"/dev/ttyUSB%d", "/dev/ttyACM%d", "/dev/ttyS%d"};
  if (comport < 0) return nullptr;
  for (const char* k : kinds) {
    snprintf(path, sizeof(path), k, comport);
    struct stat st;
    if (stat(path, &st) == 0) return path;
  }
  return nullptr;
}

int gps_serial_device_open() {
  gps_serial_settings_read_device();
  gps_serial_device_close();
  const char* path = gps_serial_device;
  if (gps_serial_device[0] != '/') {
    path = gps_serial_port_path(gps_serial_comport);
    if (path) d_printf("serial port %s is %s", gps_serial_device, path);
  }
  int fd = path ? fd_open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK) : -1;
  if (fd < 0) {
    d_printf("%s:%d gps_device_open: error during CreateFile (%s)", "wince_gps", __LINE__, gps_serial_device);
    return 0;
  }
  gps_serial_hGPScomm = fd;
  // not shared: a second open of the port fails while we hold it
  ioctl(fd, TIOCEXCL);
  // reads block for at most VTIME, so the descriptor itself may block
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  struct termios tio;
  if (tcgetattr(fd, &tio) != 0) {
    d_printf("%s:%d gps_device_open: error during GetCommState", "wince_gps", __LINE__);
    return 0;
  }
  int baud = gps_serial_baudratearray[gps_serial_baudrate];
  d_printf("set baud rate to: %d", baud);
  cfsetispeed(&tio, serial_speeds[gps_serial_baudrate]);
  cfsetospeed(&tio, serial_speeds[gps_serial_baudrate]);
  // A Win32 port has no line discipline: bytes pass unchanged and unechoed. Byte
  // size, parity, stop bits and flow control stay as the port had them.
  tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
  tio.c_iflag &= ~static_cast<tcflag_t>(INLCR | ICRNL | IGNCR | ISTRIP | BRKINT);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_cflag |= CREAD | CLOCAL;
  d_printf("%s:%d commtimeout default: ReadIntervalTimeout %d, ReadTotalTimeoutMultiplier %d, "
           "ReadTotalTimeoutConstant %d, WriteTotalTimeoutMultiplier %d, WriteTotalTimeoutConstant %d",
           "wince_gps", __LINE__, tio.c_cc[VTIME] * 100, 0, 0, 0, 0);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 1;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    d_printf("%s:%d gps_device_open: error during SetCommState", "wince_gps", __LINE__);
    return 0;
  }
  return 1;
}

void gps_serial_device_close() {
  if (gps_serial_hGPScomm) close(gps_serial_hGPScomm);
  gps_serial_hGPScomm = 0;
}

int gps_serial_device_read(char* ptr, int ptrsize) {
  if (!ptr) return -1;
  if (!gps_serial_hGPScomm) return -1;
  int n = ptrsize < SERIAL_READMAX ? ptrsize : SERIAL_READMAX;
  if (n <= 0) return 0;
  ssize_t got = read(gps_serial_hGPScomm, inbuf, static_cast<size_t>(n));
  if (got < 0) {
    if (errno == EAGAIN || errno == EINTR) return 0;
    d_printf("ReadFile Error : %d", errno);
    return -1;
  }
  if (got == 0) {
    struct pollfd pfd = {gps_serial_hGPScomm, POLLIN, 0};
    if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      d_printf("ReadFile Error : %d (device hung up)", EIO);
      return -1;
    }
    return 0;
  }
  if (got > SERIAL_READMAX || got > ptrsize) {
    d_printf("%s:%d error dwread:%ud > %ud || %d", "wince_gps", __LINE__, static_cast<unsigned>(got),
             static_cast<unsigned>(SERIAL_READMAX), ptrsize);
    return 0;
  }
  memcpy(ptr, inbuf, static_cast<size_t>(got));
  return static_cast<int>(got);
}
