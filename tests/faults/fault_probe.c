// fault_probe FILE: a fixed sequence of file operations, one line per step with
// its result ("ok" or the error name), for the fault shim's own test.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void step(const char* what, int failed) {
  printf("%s %s\n", what, failed ? strerrorname_np(errno) : "ok");
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fault_probe FILE\n");
    return 2;
  }
  char moved[4096];
  snprintf(moved, sizeof moved, "%s.moved", argv[1]);
  int fd = open(argv[1], O_CREAT | O_WRONLY | O_TRUNC, 0644);
  step("open", fd < 0);
  for (int i = 1; i <= 3; i++) {
    ssize_t w = write(fd, "abcd", 4);
    char what[16];
    snprintf(what, sizeof what, "write%d", i);
    if (w > 0 && w < 4) {
      printf("%s short %zd\n", what, w);
      continue;
    }
    step(what, w != 4);
  }
  step("fsync", fsync(fd) != 0);
  step("close", close(fd) != 0);
  step("rename", rename(argv[1], moved) != 0);
  fd = open(moved, O_RDONLY);
  char buf[16];
  step("pread", pread(fd, buf, sizeof buf, 0) < 0);
  close(fd);
  step("unlink", unlink(moved) != 0);
  return 0;
}
