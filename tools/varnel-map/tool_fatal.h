// The fatal-error report of the map tools: stderr back as it was at start (also
// after -q or a quiet log sent fd 2 elsewhere) and one line saying why. A
// subcommand that leaves temporary output adds its own hook to remove it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/hooks.h"

inline int tool_stderr = -1;  // the terminal's stderr as it was at start

inline void tool_fatal(int, const char* reason, void*) {
  if (tool_stderr >= 0) dup2(tool_stderr, 2);
  fprintf(stderr, "varnel-map: fatal: %s\n", reason[0] ? reason : "internal error");
}

inline void tool_fatal_init() {
  tool_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);  // not passed on to a program the tool runs
  fatal_hook_add(tool_fatal, nullptr);
}
