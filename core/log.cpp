// Debug log and small utilities. The log file is reopened for every line on
// purpose: a crash never loses the lines written before it.
#include "core/log.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/allocator.h"
#include "core/config.h"
#include "core/hooks.h"

// Formats log lines, keeps the text of the latest one in last_line, echoes it to stderr when asked
// and appends it to the log file. A fatal caller logs its reason first and then calls errorexit,
// which hands a copy of that line to the fatal hooks before the process ends. d_print_init belongs
// before other logging, because it deletes the old log file and sets starttime, the base of the
// seconds in the prefix. Around this sit small helpers for descriptors, raw byte buffers, stat,
// comparison and flag text, some of which return static storage that their next call overwrites.
time_t starttime = 0;

#ifdef VARNEL_LSAN_SUPPRESSIONS
// Leaks inside fontconfig, D-Bus and Qt's plugins are not ours, nor the 97 bytes that
// libspeechd 0.11's spd_open2 formats and drops on every open (a bare open and close
// in a program of its own shows it; with ASan's fast unwinding its stack ends in
// glibc's vasprintf, which no code of ours calls). Defined here because every
// program and test links the log, so the suppression holds however it starts.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt6\nleak:libdbus\nleak:libxcb\nleak:libX11\nleak:spd_open2\nleak:__vasprintf_internal\n";
}
#endif

namespace {

void log_filename(char* fn, size_t len) { snprintf(fn, len, "%slogfile.txt", logpath); }

// The reason errorexit hands to the fatal hooks: every fatal path logs why first.
char last_line[1024] = "";

}  // namespace

size_t fd_write_all(int fd, const char* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, p + done, n - done);
    // An error or a zero return ends the loop; what went out before stays counted in done, so a
    // caller detects failure by comparing the result with n.
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return done;
}

int fd_open(const char* fn, int flags, mode_t mode) {
  int fd = open(fn, flags, mode);
  if (fd == 0) {
    // The duplicate gets the lowest free number from 1 up. If duplicating fails, moved is -1 and
    // is returned like a failed open. The duplicate is close-on-exec whether or not flags asked
    // for it.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    fd = moved;
  }
  return fd;
}

bool d_print_stderr = true;

int d_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = d_vprintf(fmt, ap);
  va_end(ap);
  return n;
}

int d_vprintf(const char* fmt, va_list ap) {
  char msg[1024];
  // Formatted into msg first because an argument may point into last_line, as the result of
  // d_last_line does; formatting straight into last_line would overwrite the source while it is
  // read.
  vsnprintf(msg, sizeof(msg), fmt, ap);
  snprintf(last_line, sizeof(last_line), "%s", msg);

  char fn[128];
  log_filename(fn, sizeof(fn));

  char line[1024];
  int n = snprintf(line, sizeof(line), "%-6d %s", static_cast<int>(time(nullptr) - starttime), msg);
  if (n < 0) return 0;
  // snprintf returns the length the uncut text would have had, so the stored length is measured
  // instead. The prefix takes at least 7 characters, leaving room for at most 1016 of the message
  // here, while last_line can hold 1023.
  size_t len = strnlen(line, sizeof(line));

  if (d_print_stderr) fprintf(stderr, "%s\n", line);

  int fd = open(fn, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // The file is opened without O_APPEND or O_TRUNC, so without this seek the line would
    // overwrite the start of the log.
    lseek(fd, 0, SEEK_END);
    fd_write_all(fd, line, len);
    fd_write_all(fd, "\n\r", 2);
    close(fd);
  }
  return static_cast<int>(len);
}

void d_print_init() {
  char fn[128];
  log_filename(fn, sizeof(fn));
  // Set before the first line is logged, so the prefixes count from about 0; while starttime is 0
  // they show the seconds since 1970.
  starttime = time(nullptr);
  unlink(fn);

  d_printf("");
  d_printf("************************************************************");
  d_printf("*               Starting                                   *");
  d_printf("************************************************************");
  d_printf("size of datatypes in bytes - should be on all systems the same");
  d_printf("     type       : size ");
  d_printf("----------------+------");
  d_printf("float           : %d", static_cast<int>(sizeof(float)));
  d_printf("char            : %d", static_cast<int>(sizeof(char)));
  d_printf("uint16_t        : %d", static_cast<int>(sizeof(uint16_t)));
  d_printf("uint32_t        : %d", static_cast<int>(sizeof(uint32_t)));
  d_printf("uint64_t        : %d", static_cast<int>(sizeof(uint64_t)));
  d_printf("size of datatypes in bytes - can be different");
  d_printf("     type       : size ");
  d_printf("----------------+------");
  d_printf("long long int   : %d", static_cast<int>(sizeof(long long)));
  d_printf("long int        : %d", static_cast<int>(sizeof(long)));
  d_printf("int             : %d  INT_MIN:%d, INT_MAX:%d", static_cast<int>(sizeof(int)), INT_MIN, INT_MAX);
  d_printf("short int       : %d", static_cast<int>(sizeof(short)));
  d_printf("\nTest for Backtraces:");
  int cnt = 0;
  char** frames = get_backtrace(&cnt);
  if (frames && cnt > 0) {
    d_printf("works: %s\n", frames[0]);
  } else {
    d_printf("seems not to work\n");
  }
  if (frames) ml_free(frames);
}

const char* d_last_line() { return last_line; }

// The hooks run before std::exit, so they still find static objects alive. std::exit does not
// unwind the stack, so destructors of the callers' locals do not run. The system keeps the low 8
// bits of nr: errorexit(-1) is seen as status 255.
void errorexit(int nr) {
  char reason[sizeof(last_line)];  // a hook may log and so change last_line
  snprintf(reason, sizeof(reason), "%s", last_line);
  fatal_hooks_run(nr, reason);
  std::exit(nr);
}

char** get_backtrace(int* cnt) {
  void* addr[16];
  int n = backtrace(addr, 16);
  if (n <= 0) return nullptr;
  char** sym = backtrace_symbols(addr, n);
  if (!sym) return nullptr;
  // Copy into one tracked block: the pointer array followed by the texts.
  size_t bytes = sizeof(char*) * static_cast<size_t>(n);
  // Each text counts with its terminator: two frames of 4 and 6 characters need 16 + 5 + 7 = 28
  // bytes with 8-byte pointers. One block lets a single ml_free release array and texts together.
  for (int i = 0; i < n; i++) bytes += strlen(sym[i]) + 1;
  auto out = static_cast<char**>(ml_malloc(static_cast<int>(bytes)));
  if (!out) {
    free(sym);
    return nullptr;
  }
  char* text = reinterpret_cast<char*>(out + n);
  for (int i = 0; i < n; i++) {
    size_t l = strlen(sym[i]) + 1;
    memcpy(text, sym[i], l);
    out[i] = text;
    text += l;
  }
  // backtrace_symbols allocates with plain malloc, so its block goes back through free, not
  // ml_free.
  free(sym);
  *cnt = n;
  return out;
}

void d_print_backtrace() {
  int cnt = 0;
  char** frames = get_backtrace(&cnt);
  if (!frames) return;
  // Starts at 1 because frame 0 is the capture inside get_backtrace itself.
  for (int i = 1; i < cnt; i++) d_printf("    frame:%3d %s", i, frames[i]);
  ml_free(frames);
}

void d_print_stat() {
  struct rusage ru {};
  if (getrusage(RUSAGE_SELF, &ru) != 0) {
    d_printf("getrusage failed");
    return;
  }
  d_printf("rusage: maxrss:%ld kB utime:%ld.%06ld s stime:%ld.%06ld s", ru.ru_maxrss,
           static_cast<long>(ru.ru_utime.tv_sec), static_cast<long>(ru.ru_utime.tv_usec),
           static_cast<long>(ru.ru_stime.tv_sec), static_cast<long>(ru.ru_stime.tv_usec));
}

// The returned position is where the next push goes, so calls chain; mempop must read the fields
// back in the same order and with the same sizes.
char* mempush(char* mem, const void* source, int size) {
  memcpy(mem, source, static_cast<size_t>(size));
  return mem + size;
}

char* mempop(char* mem, void* dest, int size) {
  memcpy(dest, mem, static_cast<size_t>(size));
  return mem + size;
}

char* memstrpop(char* mem, char* dest, int* size) {
  size_t n = strlen(mem) + 1;
  memcpy(dest, mem, n);
  *size = static_cast<int>(n);
  return mem + n;
}

void memswap(void* mem1, void* mem2, int size) {
  char tmp[32];
  if (size > 32) {
    d_printf("memswap maximum memory size of 32 bytes overrun size:%d", size);
    errorexit(-1);
  }
  memcpy(tmp, mem1, static_cast<size_t>(size));
  memcpy(mem1, mem2, static_cast<size_t>(size));
  memcpy(mem2, tmp, static_cast<size_t>(size));
}

struct stat* file_exist(const char* fn) {
  static struct stat st;
  if (!fn || stat(fn, &st) != 0) return nullptr;
  return &st;
}

struct stat* dir_exist(const char* fn) {
  static struct stat st;
  if (!fn || stat(fn, &st) != 0) return nullptr;
  if (!S_ISDIR(st.st_mode)) return nullptr;
  return &st;
}

uint64_t getticks() {
  static uint64_t ticks = 0;
  // True only at the largest 64-bit value, where adding 1 gives 0: the process ends rather than
  // repeat a tick. The first call returns 1.
  if (ticks + 1 < ticks) {
    d_printf("%s:%d ticks+1 < ticks", __FILE__, __LINE__);
    errorexit(-1);
  }
  return ++ticks;
}

// The tolerance is absolute, not scaled to the values: from 2 upwards neighbouring floats lie
// further apart than this, so only identical values compare equal there. A NaN gives 0.
int cmpf(float a, float b) { return std::fabs(a - b) <= 1.1920929e-7f ? 1 : 0; }

int cmpd(double d1, double d2) { return std::fabs(d1 - d2) < 2.220446e-16 ? 1 : 0; }

// Walks bits and names in step: f = 5 with names A, B and C gives "5:A,C". Bits above 15, or
// beyond the last name, appear only in the number.
char* flags2text(int f, const char* text) {
  static char _flags2text_[255];
  int pos = snprintf(_flags2text_, sizeof(_flags2text_), "%d:", f);
  const char* name = text;
  bool first = true;
  for (int bit = 0; bit < 16 && name && *name; bit++) {
    const char* eol = strchr(name, '\n');
    size_t len = eol ? static_cast<size_t>(eol - name) : strlen(name);
    if (f & (1 << bit)) {
      int room = static_cast<int>(sizeof(_flags2text_)) - pos;
      if (room > 1) {
        int w = snprintf(_flags2text_ + pos, static_cast<size_t>(room), "%s%.*s", first ? "" : ",",
                         static_cast<int>(len), name);
        // When a name is cut, snprintf returns at least room; pos then stops on the terminator,
        // room becomes 1 and later names are skipped.
        pos += (w < room) ? w : room - 1;
      }
      first = false;
    }
    name = eol ? eol + 1 : nullptr;
  }
  return _flags2text_;
}
