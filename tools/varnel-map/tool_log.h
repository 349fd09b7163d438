// The library's debug log in the fetch and index commands: it goes to stderr, so
// unless -v is given stderr is sent to /dev/null and the command writes its own
// messages to the stream returned here (the original stderr).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Removes -v / --verbose from argv (returns the new count) and sets *msg.
inline int tool_take_verbose(int argc, char** argv, FILE** msg) {
  bool verbose = false;
  int n = 0;
  for (int i = 0; i < argc; i++) {
    if (i > 0 && (!strcmp(argv[i], "-v") || !strcmp(argv[i], "--verbose")))
      verbose = true;
    else
      argv[n++] = argv[i];
  }
  *msg = stderr;
  if (!verbose) {
    int keep = dup(2);
    FILE* f = keep >= 0 ? fdopen(keep, "w") : nullptr;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (f && null >= 0) {
      setvbuf(f, nullptr, _IONBF, 0);
      *msg = f;
      dup2(null, 2);
    }
    if (null >= 0) close(null);
  }
  return n;
}
