// The gpsd device: a non-blocking TCP socket; every read waits in poll() for at
// most the serial read time-out, so a quiet or stalled gpsd never holds the tick.
#include "gps/gpsd_device.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "gps/gps.h"

namespace {

constexpr int GPSD_READMAX = 100;
constexpr int GPSD_CONNECT_MS = 2000;
const char GPSD_WATCH[] = "?WATCH={\"enable\":true,\"nmea\":true};\n";

int gpsd_fd = -1;
bool gpsd_linestart = true;  // the next byte begins a line
bool gpsd_json = false;      // inside a JSON report line, which is dropped

}  // namespace

int gps_gpsd_wait_ms = 100;

// The defaults go in first, so each branch only overwrites what the string names. "HOST:3000"
// gives HOST and 3000; "[::1]" has a last colon but no numeric tail, so it keeps the default port
// and only loses its brackets.
int gps_gpsd_parse(const char* where, char* host, int hostlen, char* port, int portlen) {
  snprintf(host, hostlen, "localhost");
  snprintf(port, portlen, "2947");
  if (!*where) return 1;
  const char* colon = strrchr(where, ':');
  const char* hostend = where + strlen(where);
  if (colon && colon[1] && strspn(colon + 1, "0123456789") == strlen(colon + 1)) {
    snprintf(port, portlen, "%s", colon + 1);
    hostend = colon;
  } else if (colon && !colon[1]) {
    hostend = colon;  // "HOST:" keeps the default port
  } else if (colon && where[0] != '[' && strchr(where, ':') == colon) {
    return 0;  // a port that is not a number
  }
  const char* h = where;
  if (*h == '[' && hostend > h && hostend[-1] == ']') {  // [v6-address]:port
    h++;
    hostend--;
  }
  // For ":3000" the host part is empty, and localhost from above stays.
  if (hostend > h) snprintf(host, hostlen, "%.*s", static_cast<int>(hostend - h), h);
  return 1;
}

char gps_gpsd_why[256];

namespace {

// A failed open: logged and kept for the status line and varnel-gps watch.
void gpsd_fail(int line, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The caller passes its own line number, because __LINE__ in here would always name this function.
void gpsd_fail(int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(gps_gpsd_why, sizeof(gps_gpsd_why), fmt, ap);
  va_end(ap);
  d_printf("%s:%d gpsd: %s", "gps", line, gps_gpsd_why);
}

}  // namespace

int gps_gpsd_device_open() {
  // A reopen must not leak the previous descriptor, and after a failed open reads must find
  // gpsd_fd at -1.
  gps_gpsd_device_close();
  gps_gpsd_why[0] = 0;
  const char* dev = gps_get_device();
  char host[128], port[16];
  // Skips the five characters of "gpsd:", so the device string must start with that prefix.
  if (!gps_gpsd_parse(dev + 5, host, sizeof(host), port, sizeof(port))) {
    gpsd_fail(__LINE__, "bad device string (%s)", dev);
    return 0;
  }
  struct addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  int rc = getaddrinfo(host, port, &hints, &res);
  if (rc != 0) {
    gpsd_fail(__LINE__, "cannot resolve %s:%s (%s)", host, port, gai_strerror(rc));
    return 0;
  }
  int fd = -1;
  // The addresses are tried in order until one leaves fd open; each gets its own wait of
  // GPSD_CONNECT_MS.
  for (struct addrinfo* a = res; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      int err = errno;
      if (err == EINPROGRESS) {
        // A non-blocking connect finishes in the background. POLLOUT also comes up when it failed,
        // so only SO_ERROR tells the outcome; it replaces err, for example with ECONNREFUSED.
        struct pollfd pfd = {fd, POLLOUT, 0};
        socklen_t len = sizeof(err);
        if (poll(&pfd, 1, GPSD_CONNECT_MS) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
            err == 0)
          break;
        // Still EINPROGRESS means that poll ran out of time; the log then names a time-out.
        if (err == EINPROGRESS) err = ETIMEDOUT;
      }
      if (err == ECONNREFUSED)
        gpsd_fail(__LINE__, "gpsd at %s:%s refused the connection", host, port);
      else
        gpsd_fail(__LINE__, "connect to gpsd at %s:%s failed (%s)", host, port, strerror(err));
      close(fd);
      // Lets the loop go on to the next address, and marks the failure after the last one.
      fd = -1;
    }
  }
  freeaddrinfo(res);
  if (fd < 0) return 0;
  // a fresh socket takes this small request whole
  if (send(fd, GPSD_WATCH, sizeof(GPSD_WATCH) - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(GPSD_WATCH) - 1)) {
    gpsd_fail(__LINE__, "sending the watch request failed (%s)", strerror(errno));
    close(fd);
    return 0;
  }
  d_printf("%s:%d gpsd: connected to %s:%s", "gps", __LINE__, host, port);
  // Set only once the watch request is out, so a failed open leaves no half-ready device. The line
  // state starts afresh, since an earlier connection may have ended inside a line.
  gpsd_fd = fd;
  gpsd_linestart = true;
  gpsd_json = false;
  return 1;
}

void gps_gpsd_device_close() {
  if (gpsd_fd >= 0) close(gpsd_fd);
  gpsd_fd = -1;
}

int gps_gpsd_device_read(char* ptr, int ptrsize) {
  if (!ptr || gpsd_fd < 0) return -1;
  // The cap also keeps recv within the local buffer.
  int n = ptrsize < GPSD_READMAX ? ptrsize : GPSD_READMAX;
  if (n <= 0) return 0;
  struct pollfd pfd = {gpsd_fd, POLLIN, 0};
  int pr = poll(&pfd, 1, gps_gpsd_wait_ms);
  if (pr < 0) return errno == EINTR ? 0 : -1;
  if (pr == 0) return 0;
  char buf[GPSD_READMAX];
  ssize_t got = recv(gpsd_fd, buf, static_cast<size_t>(n), 0);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    d_printf("%s:%d gpsd: read error (%s)", "gps", __LINE__, strerror(errno));
    return -1;
  }
  // As n is above 0 here, a count of 0 can only mean the end of the stream.
  if (got == 0) {
    d_printf("%s:%d gpsd: connection closed", "gps", __LINE__);
    return -1;
  }
  // Whether a line is JSON is decided at its first byte and holds through its newline: "{}\n$GP"
  // leaves "$GP". Both flags outlive the call, so a report split over several reads is still
  // dropped whole. A read of nothing but JSON returns 0, like a quiet one.
  int out = 0;
  for (ssize_t i = 0; i < got; i++) {
    char c = buf[i];
    if (gpsd_linestart) gpsd_json = c == '{';
    gpsd_linestart = c == '\n';
    if (!gpsd_json) ptr[out++] = c;
  }
  return out;
}
