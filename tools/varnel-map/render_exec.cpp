// render: the renderer needs Qt, and loading Qt costs every command of varnel-map
// ~10 ms at start, so render lives in its own executable, varnel-map-render, beside
// this one. varnel-map render runs it with the same arguments.
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "tools/varnel-map/commands.h"

int mapcmd_render_exec(int argc, char** argv) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    fprintf(stderr, "varnel-map render: cannot find the varnel-map executable: %s\n", strerror(errno));
    return 1;
  }
  self[n] = 0;
  std::string dir(self, static_cast<size_t>(strrchr(self, '/') - self));
  std::string renderer = dir + "/varnel-map-render";
  std::string name = "varnel-map-render";
  argv[0] = name.data();
  execv(renderer.c_str(), argv);
  const char* why = errno == ENOENT ? "not installed beside varnel-map" : strerror(errno);
  fprintf(stderr, "varnel-map render: cannot run %s: %s\n", renderer.c_str(), why);
  return 1;
}
