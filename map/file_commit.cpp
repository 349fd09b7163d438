// Temporary-file commit for the map data directory.
#include "map/file_commit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/log.h"

int map_file_commit(const char* tmpfn, const char* fn) {
  int fd = fd_open(tmpfn, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = fsync(fd);
  // Kept because close may overwrite errno before the caller reads fsync's.
  int err = errno;
  close(fd);
  if (r != 0) {
    errno = err;
    return -1;
  }
  // Both names must lie on one filesystem: across two, rename fails with EXDEV.
  return rename(tmpfn, fn) == 0 ? 0 : -1;
}
