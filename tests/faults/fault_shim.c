// libvarnel_faults.so: an LD_PRELOAD shim that makes chosen file operations fail,
// so tests can show that a failed read, write, fsync or rename leaves the old data
// as it was. Configured by environment when the process starts:
//
//   VARNEL_FAULT_OP      read | write | fsync | rename | open | openw | close | unlink
//   VARNEL_FAULT_NTH     the Nth matching call of that operation fails (1-based)
//   VARNEL_FAULT_COUNT   calls that fail from the Nth on (default 1; 0: all of them)
//   VARNEL_FAULT_PATH    fnmatch pattern of the paths concerned (default "*"; '*'
//                        also matches '/'), as the program named them at open
//   VARNEL_FAULT_ERRNO   EIO (default), ENOSPC, EFBIG, EACCES, EROFS, EPERM,
//                        EDQUOT, EINTR, or a number
//   VARNEL_FAULT_SHORT   1: a failing write writes half its bytes and returns that
//                        count (a call of one byte fails outright)
//   VARNEL_FAULT_REPORT  file to which one line "OP COUNT" per operation is
//                        appended at exit: the matching calls seen, so a test can
//                        fail each of them in turn
//
// Operations: read covers read, pread, readv and fread; write covers write, pwrite,
// writev and fwrite; fsync covers fsync and fdatasync; rename covers rename and
// renameat (matched on either name); open covers open, openat, creat and fopen;
// openw only those opens that ask for writing (a read-only file or file system);
// close covers close and fclose (the descriptor is closed, then the error given).
// The mkstemp family opens inside the C library, out of reach of open: its calls
// count as open and are matched on the name made from the template.
// Descriptors are followed from the open that named them; dup'ed ones are not.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { OP_READ, OP_WRITE, OP_FSYNC, OP_RENAME, OP_OPEN, OP_OPENW, OP_CLOSE, OP_UNLINK, OP_COUNT };
static const char* const op_names[OP_COUNT] = {"read", "write", "fsync", "rename", "open", "openw", "close", "unlink"};

#define MAX_FD 65536
static unsigned char fd_match[MAX_FD];  // descriptor was opened on a matching path

static int cfg_op = -1;
static long cfg_nth = 0, cfg_count = 1;
static const char* cfg_path = "*";
static int cfg_errno = EIO;
static int cfg_short = 0;
static const char* cfg_report = NULL;
static long seen[OP_COUNT];

static int parse_errno(const char* s) {
  static const struct {
    const char* name;
    int value;
  } names[] = {{"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EFBIG", EFBIG}, {"EACCES", EACCES}, {"EROFS", EROFS},
               {"EPERM", EPERM}, {"EDQUOT", EDQUOT}, {"EINTR", EINTR}, {"EBADF", EBADF}};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
    if (!strcmp(s, names[i].name)) return names[i].value;
  int n = atoi(s);
  return n > 0 ? n : EIO;
}

static void report(void) {
  if (!cfg_report) return;
  FILE* (*real_fopen)(const char*, const char*) = dlsym(RTLD_NEXT, "fopen");
  FILE* f = real_fopen ? real_fopen(cfg_report, "a") : NULL;
  if (!f) return;
  for (int i = 0; i < OP_COUNT; i++) fprintf(f, "%s %ld\n", op_names[i], __atomic_load_n(&seen[i], __ATOMIC_SEQ_CST));
  fclose(f);
}

__attribute__((constructor)) static void shim_init(void) {
  const char* s = getenv("VARNEL_FAULT_OP");
  if (s)
    for (int i = 0; i < OP_COUNT; i++)
      if (!strcmp(s, op_names[i])) cfg_op = i;
  if ((s = getenv("VARNEL_FAULT_NTH"))) cfg_nth = atol(s);
  if ((s = getenv("VARNEL_FAULT_COUNT"))) cfg_count = atol(s);
  if ((s = getenv("VARNEL_FAULT_PATH")) && *s) cfg_path = s;
  if ((s = getenv("VARNEL_FAULT_ERRNO"))) cfg_errno = parse_errno(s);
  if ((s = getenv("VARNEL_FAULT_SHORT"))) cfg_short = atoi(s) == 1;
  if ((s = getenv("VARNEL_FAULT_REPORT")) && *s) {
    cfg_report = s;
    atexit(report);
  }
}

static int path_matches(const char* path) { return path && fnmatch(cfg_path, path, 0) == 0; }
static int fd_matches(int fd) { return fd >= 0 && fd < MAX_FD && fd_match[fd]; }

// Counts a matching call of op; 1 when this call is to fail.
static int hit(int op) {
  long n = __atomic_add_fetch(&seen[op], 1, __ATOMIC_SEQ_CST);
  if (op != cfg_op || cfg_nth <= 0 || n < cfg_nth) return 0;
  return cfg_count == 0 || n < cfg_nth + cfg_count;
}

static void* real(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) {
    static const char msg[] = "libvarnel_faults: a real function is missing\n";
    ssize_t (*w)(int, const void*, size_t) = dlsym(RTLD_NEXT, "write");
    if (w) w(2, msg, sizeof msg - 1);
    abort();
  }
  return f;
}

static void track(int fd, const char* path) {
  if (fd >= 0 && fd < MAX_FD) fd_match[fd] = (unsigned char)path_matches(path);
}

static int fail_int(void) {
  errno = cfg_errno;
  return -1;
}

// Opening.

// at: the call takes a directory descriptor (openat) in dirfd.
static int open_common(const char* sym, int at, int dirfd, const char* path, int flags, mode_t mode) {
  if (path_matches(path)) {
    int w = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
    if (hit(OP_OPEN) | (w && hit(OP_OPENW))) return fail_int();
  }
  int fd;
  if (at) {
    int (*f)(int, const char*, int, ...) = real(sym);
    fd = f(dirfd, path, flags, mode);
  } else {
    int (*f)(const char*, int, ...) = real(sym);
    fd = f(path, flags, mode);
  }
  track(fd, path);
  return fd;
}

static mode_t take_mode(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

// The open calls with a mode behind their flags; at: a directory descriptor first.
#define OPEN_WITH_MODE(name, at, ...)          \
  {                                            \
    va_list ap;                                \
    va_start(ap, flags);                       \
    mode_t mode = take_mode(flags, ap);        \
    va_end(ap);                                \
    return open_common(name, at, __VA_ARGS__, path, flags, mode); \
  }

int open(const char* path, int flags, ...) OPEN_WITH_MODE("open", 0, 0)
int open64(const char* path, int flags, ...) OPEN_WITH_MODE("open64", 0, 0)
int openat(int dirfd, const char* path, int flags, ...) OPEN_WITH_MODE("openat", 1, dirfd)
int openat64(int dirfd, const char* path, int flags, ...) OPEN_WITH_MODE("openat64", 1, dirfd)

int __open_2(const char* path, int flags) { return open_common("open", 0, 0, path, flags, 0); }
int __open64_2(const char* path, int flags) { return open_common("open64", 0, 0, path, flags, 0); }

int creat(const char* path, mode_t mode) {
  return open_common("open", 0, 0, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode) {
  return open_common("open64", 0, 0, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

// Temporary files. suffix and flags as in mkostemps; which names the real call.
static int temp_common(const char* which, char* tmpl, int suffix, int flags) {
  int fd;
  if (!strcmp(which, "mkstemp") || !strcmp(which, "mkstemp64")) {
    int (*f)(char*) = real(which);
    fd = f(tmpl);
  } else if (!strcmp(which, "mkostemp") || !strcmp(which, "mkostemp64")) {
    int (*f)(char*, int) = real(which);
    fd = f(tmpl, flags);
  } else if (!strcmp(which, "mkstemps") || !strcmp(which, "mkstemps64")) {
    int (*f)(char*, int) = real(which);
    fd = f(tmpl, suffix);
  } else {
    int (*f)(char*, int, int) = real(which);
    fd = f(tmpl, suffix, flags);
  }
  if (fd >= 0 && path_matches(tmpl) && (hit(OP_OPEN) | hit(OP_OPENW))) {
    int (*rclose)(int) = real("close");
    int (*runlink)(const char*) = real("unlink");
    rclose(fd);
    runlink(tmpl);
    return fail_int();
  }
  track(fd, tmpl);
  return fd;
}

int mkstemp(char* t) { return temp_common("mkstemp", t, 0, 0); }
int mkstemp64(char* t) { return temp_common("mkstemp64", t, 0, 0); }
int mkostemp(char* t, int flags) { return temp_common("mkostemp", t, 0, flags); }
int mkostemp64(char* t, int flags) { return temp_common("mkostemp64", t, 0, flags); }
int mkstemps(char* t, int suffix) { return temp_common("mkstemps", t, suffix, 0); }
int mkstemps64(char* t, int suffix) { return temp_common("mkstemps64", t, suffix, 0); }
int mkostemps(char* t, int suffix, int flags) { return temp_common("mkostemps", t, suffix, flags); }
int mkostemps64(char* t, int suffix, int flags) { return temp_common("mkostemps64", t, suffix, flags); }

static FILE* fopen_common(const char* sym, const char* path, const char* how) {
  if (path_matches(path) && (hit(OP_OPEN) | (strpbrk(how, "wa+") && hit(OP_OPENW)))) {
    errno = cfg_errno;
    return NULL;
  }
  FILE* (*f)(const char*, const char*) = real(sym);
  FILE* fp = f(path, how);
  if (fp) track(fileno(fp), path);
  return fp;
}

FILE* fopen(const char* path, const char* how) { return fopen_common("fopen", path, how); }
FILE* fopen64(const char* path, const char* how) { return fopen_common("fopen64", path, how); }

// Closing: the descriptor goes in any case, as close(2) does on Linux.

int close(int fd) {
  int m = fd_matches(fd);
  if (fd >= 0 && fd < MAX_FD) fd_match[fd] = 0;
  int (*f)(int) = real("close");
  int r = f(fd);
  if (m && hit(OP_CLOSE)) return fail_int();
  return r;
}

int fclose(FILE* fp) {
  int fd = fileno(fp);
  int m = fd_matches(fd);
  if (fd >= 0 && fd < MAX_FD) fd_match[fd] = 0;
  int (*f)(FILE*) = real("fclose");
  int r = f(fp);
  if (m && hit(OP_CLOSE)) {
    errno = cfg_errno;
    return EOF;
  }
  return r;
}

// Reading.

ssize_t read(int fd, void* buf, size_t n) {
  if (fd_matches(fd) && hit(OP_READ)) return fail_int();
  ssize_t (*f)(int, void*, size_t) = real("read");
  return f(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  if (fd_matches(fd) && hit(OP_READ)) return fail_int();
  ssize_t (*f)(int, void*, size_t, off_t) = real("pread");
  return f(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
  if (fd_matches(fd) && hit(OP_READ)) return fail_int();
  ssize_t (*f)(int, void*, size_t, off_t) = real("pread64");
  return f(fd, buf, n, at);
}

ssize_t __read_chk(int fd, void* buf, size_t n, size_t buflen) { return read(fd, buf, n); }
ssize_t __pread_chk(int fd, void* buf, size_t n, off_t at, size_t buflen) { return pread(fd, buf, n, at); }
ssize_t __pread64_chk(int fd, void* buf, size_t n, off_t at, size_t buflen) { return pread64(fd, buf, n, at); }

ssize_t readv(int fd, const struct iovec* iov, int cnt) {
  if (fd_matches(fd) && hit(OP_READ)) return fail_int();
  ssize_t (*f)(int, const struct iovec*, int) = real("readv");
  return f(fd, iov, cnt);
}

size_t fread(void* buf, size_t size, size_t n, FILE* fp) {
  if (fd_matches(fileno(fp)) && hit(OP_READ)) {
    errno = cfg_errno;
    return 0;
  }
  size_t (*f)(void*, size_t, size_t, FILE*) = real("fread");
  return f(buf, size, n, fp);
}

// Writing. A short failing write hands the first half to the real call.

static int write_fails(int fd, size_t* n) {
  if (!fd_matches(fd) || !hit(OP_WRITE)) return 0;
  if (cfg_short && *n > 1) {
    *n /= 2;
    return 0;
  }
  errno = cfg_errno;
  return 1;
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (write_fails(fd, &n)) return -1;
  ssize_t (*f)(int, const void*, size_t) = real("write");
  return f(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  if (write_fails(fd, &n)) return -1;
  ssize_t (*f)(int, const void*, size_t, off_t) = real("pwrite");
  return f(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  if (write_fails(fd, &n)) return -1;
  ssize_t (*f)(int, const void*, size_t, off_t) = real("pwrite64");
  return f(fd, buf, n, at);
}

ssize_t writev(int fd, const struct iovec* iov, int cnt) {
  if (fd_matches(fd) && hit(OP_WRITE)) return fail_int();
  ssize_t (*f)(int, const struct iovec*, int) = real("writev");
  return f(fd, iov, cnt);
}

size_t fwrite(const void* buf, size_t size, size_t n, FILE* fp) {
  if (fd_matches(fileno(fp)) && hit(OP_WRITE)) {
    errno = cfg_errno;
    return 0;
  }
  size_t (*f)(const void*, size_t, size_t, FILE*) = real("fwrite");
  return f(buf, size, n, fp);
}

// Syncing.

int fsync(int fd) {
  if (fd_matches(fd) && hit(OP_FSYNC)) return fail_int();
  int (*f)(int) = real("fsync");
  return f(fd);
}

int fdatasync(int fd) {
  if (fd_matches(fd) && hit(OP_FSYNC)) return fail_int();
  int (*f)(int) = real("fdatasync");
  return f(fd);
}

// Names.

int rename(const char* from, const char* to) {
  if ((path_matches(from) || path_matches(to)) && hit(OP_RENAME)) return fail_int();
  int (*f)(const char*, const char*) = real("rename");
  return f(from, to);
}

int renameat(int fromdir, const char* from, int todir, const char* to) {
  if ((path_matches(from) || path_matches(to)) && hit(OP_RENAME)) return fail_int();
  int (*f)(int, const char*, int, const char*) = real("renameat");
  return f(fromdir, from, todir, to);
}

int unlink(const char* path) {
  if (path_matches(path) && hit(OP_UNLINK)) return fail_int();
  int (*f)(const char*) = real("unlink");
  return f(path);
}
