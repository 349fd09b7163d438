// The file device. The buffer always holds the bytes read from the file and not yet
// delivered (gps_file_buflen bytes from gps_file_start), NUL-terminated so the RMC
// time can be read in place; the file position runs ahead of the delivered data by
// exactly gps_file_buflen bytes. Paced playback reads as the 128-byte buffer
// empties; unpaced playback reads GPS_FILE_BULK bytes at a time, and a log load
// reads straight into a large buffer of its own (gps_file_device_load), so a long
// log costs one read per many lines and no copy of each.
#include "gps/file_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/allocator.h"
#include "core/hooks.h"
#include "core/log.h"
#include "gps/gps.h"
#include "gps/nmea.h"

int gps_file_pacing = 1;


gps_hooks gps_hook = {};
namespace {

int gps_file_state = GPSF_NONE;
int gps_file_fd = 0;
char gps_file_fn[256];
int gps_file_size = 0;

char* gps_file_buffer = nullptr;  // GPS_FILE_BULK + 1 bytes
int gps_file_start = 0;           // first byte not yet delivered
int gps_file_buflen = 0;
time_t gps_file_hosttime = 0;
int gps_file_filetime = -1;
bool gps_file_drop = false;  // a seek happened: the buffered bytes are from before it
bool gps_file_blocks = false;  // read by a load: no line reads meanwhile

// A FIFO opens at once without a writer, but then nothing would ever arrive (and a
// blocking open would hang the window): one that stays silent this long is refused.
constexpr int GPS_FILE_FIFO_WAIT_MS = 1000;

// Opens the recorded file for blocking reads; -1 (errno set) on failure, also for
// a FIFO nobody writes into.
int open_recording(const char* fn) {
  int fd = fd_open(fn, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, GPS_FILE_FIFO_WAIT_MS) <= 0) {
      close(fd);
      errno = ENXIO;
      return -1;
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool is_rmc(const char* b) { return !strncmp(b, "$GPRMC,", 7) || !strncmp(b, "$GNRMC,", 7); }

}  // namespace

char gps_file_why[256];

int gps_file_device_open() {
  gps_file_why[0] = 0;
  const char* dev = gps_get_device();
  const char* fn = !strncmp(dev, "file:sim,", 9) ? dev + 9 : dev + 5;
  gps_file_device_close();
  snprintf(gps_file_fn, sizeof(gps_file_fn), "%s", fn);
  int fd = open_recording(gps_file_fn);
  if (fd < 0) {
    const char* why = errno == ENXIO ? "a FIFO nobody writes into" : strerror(errno);
    snprintf(gps_file_why, sizeof(gps_file_why), "cannot open %s: %s", gps_file_fn, why);
    d_printf("%s:%d gps_file_device_open could not open file:%s   gpsdevice:%s: %s", "gps", __LINE__,
             gps_file_fn, dev, why);
    gps_file_fn[0] = 0;
    return 0;
  }
  gps_file_fd = fd;
  off_t size = lseek(fd, 0, SEEK_END);
  gps_file_size = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size < 0 ? 0 : size);
  lseek(fd, 0, SEEK_SET);
  gps_file_buffer = static_cast<char*>(ml_malloc(GPS_FILE_BULK + 1));
  if (!gps_file_buffer) {
    snprintf(gps_file_why, sizeof(gps_file_why), "no memory to read %s", gps_file_fn);
    d_printf("%s:%d gps_file_device_open: no memory to read %s", "gps", __LINE__, gps_file_fn);
    gps_file_device_close();
    return 0;
  }
  ml_addinfo(gps_file_buffer, "gps_file_buffer");
  memset(gps_file_buffer, 0, GPS_FILE_BULK + 1);
  gps_file_start = 0;
  gps_file_buflen = 0;
  gps_file_drop = false;
  gps_file_blocks = false;
  gps_file_state = GPSF_INIT;
  if (gps_hook.player_show) gps_hook.player_show();
  return 1;
}

void gps_file_device_close() {
  if (gps_file_fd > 0) close(gps_file_fd);
  gps_file_size = 0;
  gps_file_fd = 0;
  gps_file_state = GPSF_NONE;
  gps_file_fn[0] = 0;
  ml_free(gps_file_buffer);
  gps_file_buffer = nullptr;
  gps_file_start = 0;
  gps_file_buflen = 0;
  gps_file_blocks = false;
}

namespace {

// Opened, resumed or moved: the timing is anchored now, and after a seek the bytes
// from before it are dropped.
void file_anchor() {
  if (gps_file_state != GPSF_INIT) return;
  gps_file_hosttime = gps_now();
  gps_file_filetime = -1;
  if (gps_file_drop) gps_file_buflen = 0;
  gps_file_drop = false;
  gps_file_buffer[gps_file_start + gps_file_buflen] = 0;
  gps_file_state = GPSF_RUN;
}

// Moves the undelivered bytes to the front and reads until size bytes are
// buffered (one read). False when the read met the end of the file (or failed,
// which ends the playback the same way).
bool file_fill(int size) {
  memmove(gps_file_buffer, gps_file_buffer + gps_file_start, static_cast<size_t>(gps_file_buflen));
  gps_file_start = 0;
  bool more = true;
  if (size > gps_file_buflen) {
    ssize_t n = read(gps_file_fd, gps_file_buffer + gps_file_buflen, static_cast<size_t>(size - gps_file_buflen));
    if (n <= 0)
      more = false;
    else
      gps_file_buflen += static_cast<int>(n);
  }
  gps_file_buffer[gps_file_buflen] = 0;
  return more;
}

}  // namespace

int gps_file_device_load_run() {
  bool moved = gps_file_state == GPSF_INIT && gps_file_drop;
  file_anchor();
  if (gps_file_state != GPSF_RUN) return -1;
  gps_file_blocks = true;
  return moved;
}

int gps_file_device_load_read(char* buf, int n) {
  if (gps_file_state != GPSF_RUN || !gps_file_blocks || n <= 0) return 0;
  if (gps_file_buflen > 0) {  // what a line read buffered before the load
    if (n > gps_file_buflen) n = gps_file_buflen;
    memcpy(buf, gps_file_buffer + gps_file_start, static_cast<size_t>(n));
    gps_file_start += n;
    gps_file_buflen -= n;
    return n;
  }
  ssize_t got = read(gps_file_fd, buf, static_cast<size_t>(n));
  if (got > 0) return static_cast<int>(got);
  gps_file_state = GPSF_END;  // a failed read ends it the same way
  return 0;
}

int gps_file_device_load_at(off_t* pos) {
  if (gps_file_state != GPSF_RUN || !gps_file_blocks || gps_file_buflen > 0 || gps_file_fd <= 0) return -1;
  *pos = lseek(gps_file_fd, 0, SEEK_CUR);
  return *pos < 0 ? -1 : gps_file_fd;
}

void gps_file_device_load_took(int n) {
  if (n <= 0 || lseek(gps_file_fd, n, SEEK_CUR) < 0) gps_file_state = GPSF_END;
}

int gps_file_device_read(char* ptr, int ptrsize) {
  // a timer tick inside a load's message pump must not move the loader's block
  if (gps_file_blocks) return 0;
  file_anchor();
  if (gps_file_state != GPSF_RUN || !ptr || ptrsize <= 0) return 0;

  bool eof = false;
  if (gps_file_buflen < GPS_FILE_BUFSIZE) eof = !file_fill(gps_file_pacing ? GPS_FILE_BUFSIZE : GPS_FILE_BULK);

  const char* b = gps_file_buffer + gps_file_start;
  bool due = true;
  // an RMC without a possible time of day (a receiver without a fix, a broken
  // sentence) neither anchors nor waits
  if (gps_file_pacing && is_rmc(b) && b[7] >= '0' && b[7] <= '9' && gps_validdatatime(b + 7)) {
    time_t curtime = gps_now();
    int datatime = gps_getdatatime(b + 7);
    if (gps_file_filetime == -1) gps_file_filetime = datatime;
    due = curtime - gps_file_hosttime >= datatime - gps_file_filetime;
  }

  int n = 0;
  if (due) {
    int max = ptrsize - 1 < gps_file_buflen ? ptrsize - 1 : gps_file_buflen;
    const void* cr = memchr(b, '\r', static_cast<size_t>(max));
    const void* lf = memchr(b, '\n', cr ? static_cast<size_t>(static_cast<const char*>(cr) - b) : static_cast<size_t>(max));
    const char* end = static_cast<const char*>(lf ? lf : cr);
    n = end ? static_cast<int>(end - b) + 1 : max;  // the line end goes with the line
    memcpy(ptr, b, static_cast<size_t>(n));
    ptr[n] = 0;
    gps_file_start += n;
    gps_file_buflen -= n;
  }
  // the end comes only when the last buffered line went out, so no fix is lost
  if (eof && gps_file_buflen == 0) gps_file_state = GPSF_END;
  return n;
}

int gps_file_get_state() { return gps_file_state; }

void gps_file_set_state(int state) {
  if (gps_file_state == GPSF_NONE) return;
  gps_file_state = (state == GPSF_RUN || state == GPSF_INIT) ? GPSF_INIT : GPSF_PAUSE;
}

void gps_file_set_pos(int newpos) {
  if (gps_file_fd <= 0) return;
  if (newpos < gps_file_size)
    lseek(gps_file_fd, newpos < 0 ? 0 : newpos, SEEK_SET);
  else
    lseek(gps_file_fd, 0, SEEK_END);
  gps_file_drop = true;
  gps_file_state = GPSF_INIT;
}

int gps_file_get_pos() {
  if (gps_file_fd <= 0) return 0;
  off_t pos = lseek(gps_file_fd, 0, SEEK_CUR);
  return pos < 0 ? 0 : (pos > 0x7fffffff ? 0x7fffffff : static_cast<int>(pos));
}

int gps_file_get_size() { return gps_file_size; }
