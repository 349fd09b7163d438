// File replacement through a temporary beside the target. The temporary is made
// by mkostemp (O_EXCL), so no name that already exists, link or not, is ever
// written through; it is named .NAME.XXXXXX in the target's own directory, so the
// final rename never crosses a file system.
#include "core/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/allocator.h"
#include "core/log.h"

namespace {

constexpr int FILE_REPLACE_MAXLINKS = 40;  // as the kernel's own limit on a path
constexpr int FILE_REPLACE_TMPBASE = 200;  // name bytes kept in the temporary's name
constexpr long long FILE_REPLACE_SYNCSTEP = 4 << 20;  // bytes between write-back starts

char last_error[PATH_MAX + 128];

// Records one failure; returns -1 for the caller to pass on.
int note(int err, const char* what, const char* path) {
  snprintf(last_error, sizeof(last_error), "%s %s: %s", what, path, strerror(err));
  return -1;
}

// Records and logs one failure of a replacement.
int fail(file_replace* fr, int err, const char* what, const char* path) {
  if (fr && !fr->error) fr->error = err;
  note(err, what, path);
  d_printf("file_replace: %s", last_error);
  return -1;
}

// The directory part of path ("." when it has none) and its last name.
void split_path(const char* path, char* dir, size_t dirlen, const char** base) {
  const char* slash = strrchr(path, '/');
  if (!slash) {
    snprintf(dir, dirlen, ".");
    *base = path;
  } else {
    snprintf(dir, dirlen, "%.*s", slash == path ? 1 : static_cast<int>(slash - path), path);
    *base = slash + 1;
  }
}

// Follows symbolic links from path to the file they finally name (which may not
// exist yet: a dangling link creates its target). 0, or an errno value.
int follow_links(const char* path, char* out, size_t outlen) {
  if (snprintf(out, outlen, "%s", path) >= static_cast<int>(outlen)) return ENAMETOOLONG;
  for (int hops = 0; hops <= FILE_REPLACE_MAXLINKS; hops++) {
    struct stat st;
    if (lstat(out, &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st.st_mode)) return 0;
    char link[PATH_MAX];
    ssize_t n = readlink(out, link, sizeof(link) - 1);
    if (n < 0) return errno;
    link[n] = 0;
    char next[PATH_MAX];
    int len;
    const char* slash = strrchr(out, '/');
    if (link[0] == '/' || !slash)
      len = snprintf(next, sizeof(next), "%s", link);
    else
      len = snprintf(next, sizeof(next), "%.*s/%s", static_cast<int>(slash - out), out, link);
    if (len >= static_cast<int>(sizeof(next)) || len >= static_cast<int>(outlen)) return ENAMETOOLONG;
    memcpy(out, next, static_cast<size_t>(len) + 1);
  }
  return ELOOP;
}

mode_t umask_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes all n bytes, retrying short writes and interruptions. 0, or an errno value.
int write_fully(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// Writes n bytes to the file. The write-back of a large file is started every few
// MiB as it grows, so the fsync of the commit has little left to wait for.
int write_out(file_replace* fr, const char* p, size_t n) {
  int err = write_fully(fr->fd, p, n);
  if (err) return fail(fr, err, "cannot write", fr->direct ? fr->target : fr->tmp);
  fr->written += static_cast<long long>(n);
  if (!fr->direct && fr->written - fr->synced >= FILE_REPLACE_SYNCSTEP) {
    sync_file_range(fr->fd, fr->synced, fr->written - fr->synced, SYNC_FILE_RANGE_WRITE);
    fr->synced = fr->written;
  }
  return 0;
}

int flush_buffer(file_replace* fr) {
  if (fr->error) return -1;
  int rc = write_out(fr, fr->buf, static_cast<size_t>(fr->buflen));
  fr->buflen = 0;
  return rc;
}

// An existing device or FIFO takes the bytes itself. A FIFO nobody reads is an
// error at once (ENXIO), not a wait without end.
int open_direct(file_replace* fr) {
  int fd = fd_open(fr->target, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENXIO) return fail(fr, ENXIO, "nobody reads the FIFO", fr->target);
    return fail(fr, errno, "cannot open", fr->target);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fr->fd = fd;
  fr->direct = true;
  d_printf("file_replace: %s is no regular file; written in place", fr->target);
  return 0;
}

// The temporary beside the target, with the mode (and owner) the result must have.
// The replacements whose temporary exists, so that an interrupted process can
// remove them from a signal handler or at exit (lock-free slots: workers of the
// import replace files too).
constexpr int LIVE_MAX = 64;
std::atomic<file_replace*> live[LIVE_MAX];

void remove_live_at_exit() { file_replace_remove_temporaries(); }

void live_add(file_replace* fr) {
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { atexit(remove_live_at_exit); });
  for (auto& slot : live) {
    file_replace* none = nullptr;
    if (slot.compare_exchange_strong(none, fr)) return;
  }
}

void live_remove(file_replace* fr) {
  for (auto& slot : live) {
    file_replace* mine = fr;
    if (slot.compare_exchange_strong(mine, nullptr)) return;
  }
}

int open_temporary(file_replace* fr, const struct stat* old) {
  char dir[PATH_MAX];
  const char* base;
  split_path(fr->target, dir, sizeof(dir), &base);
  int len = snprintf(fr->tmp, sizeof(fr->tmp), "%s/.%.*s.XXXXXX", dir, FILE_REPLACE_TMPBASE, base);
  if (len >= static_cast<int>(sizeof(fr->tmp))) {
    fr->tmp[0] = 0;
    return fail(fr, ENAMETOOLONG, "cannot create a temporary for", fr->target);
  }
  int fd = mkostemp(fr->tmp, O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    fr->tmp[0] = 0;
    return fail(fr, err, "cannot create a temporary in", dir);
  }
  fr->fd = fd;
  live_add(fr);
  mode_t mode = umask_mode();
  if (old) {
    mode = old->st_mode & 07777;
    // only root may give a file away; anyone else keeps what the temporary got
    if ((old->st_uid != geteuid() || old->st_gid != getegid()) && fchown(fd, old->st_uid, old->st_gid) != 0)
      d_printf("file_replace: %s keeps its mode but not its owner (%s)", fr->target, strerror(errno));
  }
  if (fchmod(fd, mode) != 0) {
    int err = errno;
    file_replace_abort(fr);
    return fail(fr, err, "cannot set the mode of", fr->target);
  }
  return 0;
}

}  // namespace

int file_replace_open(file_replace* fr, const char* path) {
  fr->fd = -1;
  fr->direct = false;
  fr->error = 0;
  fr->buflen = 0;
  fr->written = fr->synced = 0;
  fr->tmp[0] = 0;
  fr->target[0] = 0;
  if (!path || !*path) return fail(fr, ENOENT, "no file name:", "");
  int err = follow_links(path, fr->target, sizeof(fr->target));
  if (err) return fail(fr, err, "cannot follow", path);
  const char* base = strrchr(fr->target, '/');
  if (!(base ? base[1] : fr->target[0])) return fail(fr, EISDIR, "not a file name:", fr->target);

  struct stat st;
  if (stat(fr->target, &st) != 0) {
    if (errno != ENOENT) return fail(fr, errno, "cannot examine", fr->target);
    return open_temporary(fr, nullptr);
  }
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return open_direct(fr);
  if (S_ISDIR(st.st_mode)) return fail(fr, EISDIR, "cannot replace", fr->target);
  if (!S_ISREG(st.st_mode))
    return fail(fr, EINVAL, "not a regular file, character device or FIFO:", fr->target);
  if (access(fr->target, W_OK) != 0) return fail(fr, errno, "may not write", fr->target);
  return open_temporary(fr, &st);
}

int file_replace_write(file_replace* fr, const void* data, size_t n) {
  if (fr->fd < 0 || fr->error) return -1;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // What fills the buffer at least once goes out as it is: gathering it would
    // only copy it (a download writes 64 KiB at a time).
    if (fr->buflen == 0 && n >= FILE_REPLACE_BUFSIZE) return write_out(fr, p, n);
    size_t room = FILE_REPLACE_BUFSIZE - static_cast<size_t>(fr->buflen);
    size_t k = n < room ? n : room;
    memcpy(fr->buf + fr->buflen, p, k);
    fr->buflen += static_cast<int>(k);
    p += k;
    n -= k;
    if (fr->buflen == FILE_REPLACE_BUFSIZE && flush_buffer(fr) != 0) return -1;
  }
  return 0;
}

int file_replace_flush(file_replace* fr) { return flush_buffer(fr); }

int file_replace_adopt(file_replace* fr, const char* path) {
  if (fr->fd < 0 || fr->error) return -1;
  if (fr->direct || fr->buflen) return 1;
  struct stat tmp, st;
  if (fstat(fr->fd, &tmp) != 0) return fail(fr, errno, "cannot examine", fr->tmp);
  int fd = fd_open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fr, errno, "cannot open", path);
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    return fail(fr, err, "cannot examine", path);
  }
  if (!S_ISREG(st.st_mode) || st.st_dev != tmp.st_dev) {
    close(fd);
    return 1;
  }
  if ((st.st_uid != tmp.st_uid || st.st_gid != tmp.st_gid) && fchown(fd, tmp.st_uid, tmp.st_gid) != 0)
    d_printf("file_replace: %s keeps its mode but not its owner (%s)", fr->target, strerror(errno));
  if (fchmod(fd, tmp.st_mode & 07777) != 0 || rename(path, fr->tmp) != 0) {
    int err = errno;
    close(fd);
    if (err == EXDEV) return 1;  // one device, two mounts
    return fail(fr, err, "cannot take over", path);
  }
  // The name now holds the adopted file; the empty one made by open goes with its descriptor.
  close(fr->fd);
  fr->fd = fd;
  return 0;
}

int file_replace_printf(file_replace* fr, const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int len = vsnprintf(small, sizeof(small), fmt, ap);
  va_end(ap);
  if (len < 0) return fail(fr, EINVAL, "cannot format text for", fr->target);
  if (len < static_cast<int>(sizeof(small))) return file_replace_write(fr, small, static_cast<size_t>(len));
  char* big = static_cast<char*>(ml_malloc(len + 1));
  if (!big) return fail(fr, ENOMEM, "cannot format text for", fr->target);
  va_start(ap, fmt);
  vsnprintf(big, static_cast<size_t>(len) + 1, fmt, ap);
  va_end(ap);
  int rc = file_replace_write(fr, big, static_cast<size_t>(len));
  ml_free(big);
  return rc;
}

int file_replace_commit(file_replace* fr) {
  if (fr->fd < 0) return fail(fr, EBADF, "nothing open for", fr->target);
  flush_buffer(fr);
  // a device cannot be synced (EINVAL); that is no failure of the bytes
  if (!fr->error && fsync(fr->fd) != 0 && !(fr->direct && (errno == EINVAL || errno == EROFS)))
    fail(fr, errno, "cannot sync", fr->direct ? fr->target : fr->tmp);
  int fd = fr->fd;
  fr->fd = -1;
  if (close(fd) != 0 && !fr->error) fail(fr, errno, "cannot close", fr->direct ? fr->target : fr->tmp);
  if (fr->direct) return fr->error ? -1 : 0;

  if (!fr->error && rename(fr->tmp, fr->target) != 0) fail(fr, errno, "cannot rename the temporary to", fr->target);
  live_remove(fr);
  if (fr->error) {
    unlink(fr->tmp);
    fr->tmp[0] = 0;
    return -1;
  }
  fr->tmp[0] = 0;
  // the rename itself reaches the disk only with its directory
  char dir[PATH_MAX];
  const char* base;
  split_path(fr->target, dir, sizeof(dir), &base);
  int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}

void file_replace_abort(file_replace* fr) {
  if (fr->fd >= 0) close(fr->fd);
  fr->fd = -1;
  if (!fr->direct && fr->tmp[0]) unlink(fr->tmp);
  live_remove(fr);
  fr->tmp[0] = 0;
  fr->buflen = 0;
}

void file_replace_remove_temporaries() {
  for (auto& slot : live) {
    file_replace* fr = slot.load();
    if (fr && fr->tmp[0]) unlink(fr->tmp);
  }
}

namespace {

const char* stop_prog = "varnel";
int stop_err = 2;  // stderr as it was when the tool started (a quiet tool sends fd 2 elsewhere)

// Async-signal-safe: unlink, write and _exit only.
void on_stop(int sig) {
  file_replace_remove_temporaries();
  const char* why = sig == SIGINT ? ": interrupted; no file was replaced\n" : ": stopped by a signal; no file was replaced\n";
  ssize_t r = write(stop_err, stop_prog, strlen(stop_prog));
  r = write(stop_err, why, strlen(why));
  (void)r;
  _exit(128 + sig);
}

}  // namespace

void file_replace_stop_on_signals(const char* prog) {
  stop_prog = prog;
  int fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (fd >= 0) stop_err = fd;
  signal(SIGXFSZ, SIG_IGN);  // a write past the file size limit fails (EFBIG) and is reported
  struct sigaction sa = {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

int file_replace_bytes(const char* path, const void* data, size_t n) {
  auto* fr = static_cast<file_replace*>(ml_malloc(sizeof(file_replace)));
  if (!fr) return fail(nullptr, ENOMEM, "no memory to replace", path ? path : "");
  int rc = file_replace_open(fr, path);
  if (rc == 0 && file_replace_write(fr, data, n) == 0)
    rc = file_replace_commit(fr);
  else if (rc == 0) {
    file_replace_abort(fr);
    rc = -1;
  }
  ml_free(fr);
  return rc;
}

int file_append_open(const char* path) {
  if (!path || !*path) return note(ENOENT, "no file name:", "");
  char target[PATH_MAX];
  int err = follow_links(path, target, sizeof(target));
  if (err) return note(err, "cannot follow", path);
  struct stat st;
  if (stat(target, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return note(EISDIR, "cannot append to", target);
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
      return note(EINVAL, "not a regular file, character device or FIFO:", target);
  }
  int fd = fd_open(target, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ENXIO) return note(ENXIO, "nobody reads the FIFO", target);
    return note(errno, "cannot open", target);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int file_append(int fd, const void* data, size_t n) {
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  int err = write_fully(fd, static_cast<const char*>(data), n);
  if (!err) return 0;
  // O_APPEND wrote at the end, which was st_size before this record
  if (regular && ftruncate(fd, st.st_size) != 0)
    d_printf("file_replace: cannot cut a half record off (%s)", strerror(errno));
  snprintf(last_error, sizeof(last_error), "cannot append: %s", strerror(err));
  return -1;
}

const char* file_replace_error() { return last_error; }

int file_read_user(const char* path, std::string* out, const char* who) {
  out->clear();
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 1;
    d_printf("%s: cannot open %s: %s", who, path, strerror(errno));
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    d_printf("%s: %s is not a regular file, not read", who, path);
    close(fd);
    return -1;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out->append(buf, static_cast<size_t>(n));
  int err = n < 0 ? errno : 0;
  close(fd);
  if (err) {
    d_printf("%s: cannot read %s: %s", who, path, strerror(err));
    out->clear();
    return -1;
  }
  return 0;
}
