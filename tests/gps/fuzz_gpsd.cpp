// libFuzzer target: arbitrary bytes from a gpsd through the gpsd device on a real
// loopback connection: the JSON filter, the line assembly of gps_loop and the
// sentence interpretation. Reads do not wait (gps_gpsd_wait_ms 0).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "gps/gps.h"
#include "gps/gpsd_device.h"
#include "tests/gps/fuzz_fix.h"

namespace {

int server = -1;  // our end: the gpsd
int client = -1;  // the device's end, found to see what it has not read yet

void setup() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(sa);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    abort();
  snprintf(logpath, sizeof(logpath), "/dev/null/");
  gpsflags = 0;
  gps_clock = fuzz_clock;
  gps_gpsd_wait_ms = 0;
  char dev[64];
  snprintf(dev, sizeof(dev), "gpsd:127.0.0.1:%d", ntohs(sa.sin_port));
  gps_set_device(dev);
  gps_start();
  if (gps_isrunning() != 1 || (server = accept(listener, nullptr, nullptr)) < 0) abort();
  close(listener);
  char watch[256];
  if (recv(server, watch, sizeof(watch), 0) <= 0) abort();  // the WATCH request
  // the device's socket: the one whose peer is our server end
  struct sockaddr_in mine = {}, peer = {};
  socklen_t ml = sizeof(mine);
  getsockname(server, reinterpret_cast<sockaddr*>(&mine), &ml);
  for (int fd = 3; fd < 1024 && client < 0; fd++) {
    socklen_t pl = sizeof(peer);
    if (fd != server && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0 &&
        peer.sin_port == mine.sin_port)
      client = fd;
  }
  if (client < 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (server < 0) setup();
  // the closing line end flushes the line assembly and the JSON filter
  if (send(server, data, size, 0) != static_cast<ssize_t>(size) || send(server, "\n", 1, 0) != 1) abort();
  fuzz_drain(size, client);
  return 0;
}
