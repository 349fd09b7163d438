/* Preloaded into file_replace_tool to make one system call fail on purpose:
   VARNEL_FAULT names it (mkostemp, fchmod, write, fsync, close, rename). write and
   close fail only on the temporary, the descriptor mkostemp handed out. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int temp_fd = -1;

static int faulty(const char* call) {
  const char* f = getenv("VARNEL_FAULT");
  return f && !strcmp(f, call);
}

int mkostemp(char* tmpl, int flags) {
  static int (*real)(char*, int);
  if (!real) real = (int (*)(char*, int))dlsym(RTLD_NEXT, "mkostemp");
  if (faulty("mkostemp")) {
    errno = ENOSPC;
    return -1;
  }
  temp_fd = real(tmpl, flags);
  return temp_fd;
}

int fchmod(int fd, mode_t mode) {
  static int (*real)(int, mode_t);
  if (!real) real = (int (*)(int, mode_t))dlsym(RTLD_NEXT, "fchmod");
  if (faulty("fchmod")) {
    errno = EPERM;
    return -1;
  }
  return real(fd, mode);
}

ssize_t write(int fd, const void* p, size_t n) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (fd == temp_fd && faulty("write")) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, p, n);
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  if (faulty("fsync")) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

/* as on NFS: the descriptor is gone, the error is reported late */
int close(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  int rc = real(fd);
  if (fd == temp_fd && faulty("close")) {
    temp_fd = -1;
    errno = EIO;
    return -1;
  }
  return rc;
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  if (faulty("rename")) {
    errno = EIO;
    return -1;
  }
  return real(from, to);
}
