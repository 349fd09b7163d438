// The serial device. Reads use VMIN 0 / VTIME 1, so a read returns as soon as bytes
// are there and after about 100 ms of silence at the latest. A hung-up tty also
// returns 0 at once, so a 0 is only "no data" when poll() reports no hang-up.
// The settings found at open are kept in serial_saved and written back by every
// close, whatever ended the run; a port left open at exit is closed the same way.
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
const char* gps_serial_console_list = "/sys/class/tty/console/active";
const char* gps_serial_port_kinds[3] = {"/dev/ttyUSB%d", "/dev/ttyACM%d", "/dev/ttyS%d"};
char gps_serial_why[256];

namespace {

constexpr int SERIAL_READMAX = 100;
const speed_t serial_speeds[GPS_SERIAL_SPEEDS] = {B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};

int gps_serial_hGPScomm = 0;  // open port; 0 when closed
char inbuf[SERIAL_READMAX];
struct termios serial_saved;  // the port's settings before the open
bool serial_have_saved = false;

void restore_at_exit() { gps_serial_device_close(); }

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

int gps_serial_is_console(const char* path) {
  struct stat port;
  if (stat(path, &port) != 0 || !S_ISCHR(port.st_mode)) return 0;
  char list[512] = "";
  int fd = fd_open(gps_serial_console_list, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = read(fd, list, sizeof(list) - 1);
  close(fd);
  list[n > 0 ? n : 0] = 0;
  // names as the kernel gives them ("ttyS0 tty0"), below /dev
  char* save = nullptr;
  for (char* name = strtok_r(list, " \t\n", &save); name; name = strtok_r(nullptr, " \t\n", &save)) {
    char dev[64];
    snprintf(dev, sizeof(dev), "/dev/%s", name);
    struct stat con;
    if (stat(dev, &con) == 0 && S_ISCHR(con.st_mode) && con.st_rdev == port.st_rdev) return 1;
  }
  return 0;
}

const char* gps_serial_port_path(int comport) {
  static char path[128];
  if (comport < 0) return nullptr;
  for (const char* k : gps_serial_port_kinds) {
    snprintf(path, sizeof(path), k, comport);
    struct stat st;
    if (stat(path, &st) != 0) continue;
    if (gps_serial_is_console(path)) {
      snprintf(gps_serial_why, sizeof(gps_serial_why),
               "com%d would be %s, the system console: not used (name it, serial:%s,SPEED, to use it anyway)",
               comport + 1, path, path);
      d_printf("%s:%d %s", "wince_gps", __LINE__, gps_serial_why);
      continue;
    }
    return path;
  }
  return nullptr;
}

namespace {

// Opens and configures the port at path; 1, or 0 with the failing step logged.
int serial_open(const char* path) {
  int fd = fd_open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    snprintf(gps_serial_why, sizeof(gps_serial_why), "cannot open %s: %s", path, strerror(errno));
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
    snprintf(gps_serial_why, sizeof(gps_serial_why), "%s is no serial port: %s", path, strerror(errno));
    d_printf("%s:%d gps_device_open: error during GetCommState", "wince_gps", __LINE__);
    return 0;
  }
  serial_saved = tio;
  serial_have_saved = true;
  static bool registered = false;
  if (!registered) registered = atexit(restore_at_exit) == 0;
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
    snprintf(gps_serial_why, sizeof(gps_serial_why), "cannot set up %s: %s", path, strerror(errno));
    d_printf("%s:%d gps_device_open: error during SetCommState", "wince_gps", __LINE__);
    return 0;
  }
  return 1;
}

}  // namespace

int gps_serial_device_open() {
  gps_serial_settings_read_device();
  gps_serial_device_close();
  gps_serial_why[0] = 0;
  const char* path = gps_serial_device;
  if (gps_serial_device[0] != '/') {
    path = gps_serial_port_path(gps_serial_comport);
    if (path) {
      d_printf("serial port %s is %s", gps_serial_device, path);
    } else {
      if (!gps_serial_why[0])
        snprintf(gps_serial_why, sizeof(gps_serial_why), "%s: no such serial port", gps_serial_device);
      d_printf("%s:%d gps_device_open: error during CreateFile (%s)", "wince_gps", __LINE__, gps_serial_device);
      return 0;
    }
  } else if (gps_serial_is_console(path)) {
    d_printf("%s:%d %s is the system console; used as asked", "wince_gps", __LINE__, path);
  }
  if (!serial_open(path)) return 0;
  gps_serial_why[0] = 0;
  return 1;
}

void gps_serial_device_close() {
  int fd = gps_serial_hGPScomm;
  gps_serial_hGPScomm = 0;
  if (!fd) return;
  // a port that went away (hang-up, unplugged) cannot take its settings back
  if (serial_have_saved && tcsetattr(fd, TCSANOW, &serial_saved) != 0 && errno != EIO && errno != ENODEV)
    d_printf("%s:%d gps_serial_device_close: settings not restored (%s)", "wince_gps", __LINE__, strerror(errno));
  serial_have_saved = false;
  ioctl(fd, TIOCNXCL);
  close(fd);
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
