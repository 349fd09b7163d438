// Replaces PATH with TEXT repeated COUNT times through the file replacement, for
// the fault tests: run under the fault shim, or with --fsize KIB to make writes
// past that size fail (EFBIG, SIGXFSZ ignored); --adopt PATH FILE puts FILE in
// PATH's place instead. Exit 0, or 1 with the reason.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file_replace.h"

int main(int argc, char** argv) {
  int a = 1;
  if (argc > 2 && !strcmp(argv[1], "--fsize")) {
    rlim_t bytes = static_cast<rlim_t>(atol(argv[2])) * 1024;
    struct rlimit rl = {bytes, bytes};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 3;
    a = 3;
  }
  const bool adopt = argc > 1 && !strcmp(argv[a], "--adopt");
  if (adopt) a++;
  if (argc - a < 2) {
    fprintf(stderr, "usage: file_replace_tool [--fsize KIB] PATH TEXT [COUNT] | --adopt PATH FILE\n");
    return 2;
  }
  long count = argc - a > 2 ? atol(argv[a + 2]) : 1;
  static file_replace fr;
  if (file_replace_open(&fr, argv[a]) != 0) {
    fprintf(stderr, "%s\n", file_replace_error());
    return 1;
  }
  if (adopt && file_replace_adopt(&fr, argv[a + 1]) != 0) {
    fprintf(stderr, "not taken: %s\n", file_replace_error());
    file_replace_abort(&fr);
    return 1;
  }
  for (long i = 0; !adopt && i < count; i++) file_replace_write(&fr, argv[a + 1], strlen(argv[a + 1]));
  if (file_replace_commit(&fr) != 0) {
    fprintf(stderr, "%s\n", file_replace_error());
    return 1;
  }
  return 0;
}
