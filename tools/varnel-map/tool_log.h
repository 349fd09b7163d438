// The library's debug log in the varnel-map commands: it goes to stderr, so unless
// -v is given stderr is sent to /dev/null and the command writes its own messages
// to the stream returned here (the original stderr). The fatal hook of main.cpp
// puts stderr back before its last line.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Sends stderr to /dev/null; returns an unbuffered stream on the original stderr,
// or stderr itself when that cannot be done (the log then stays on).
inline FILE* tool_quiet_log() {
  int keep = dup(2);
  FILE* f = keep >= 0 ? fdopen(keep, "w") : nullptr;
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  FILE* msg = stderr;
  if (f && null >= 0) {
    setvbuf(f, nullptr, _IONBF, 0);
    dup2(null, 2);
    msg = f;
  } else if (f) {
    fclose(f);
  } else if (keep >= 0) {
    close(keep);
  }
  if (null >= 0) close(null);
  return msg;
}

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
  *msg = verbose ? stderr : tool_quiet_log();
  return n;
}

// True, with a line on err, when arg is an option (cmd knows none at that place;
// "-" alone is a name, not an option).
inline bool tool_unknown_option(const char* cmd, const char* arg, FILE* err) {
  if (arg[0] != '-' || !arg[1]) return false;
  fprintf(err, "varnel-map %s: unknown option '%s'\n", cmd, arg);
  return true;
}

// The same for the arguments after argv[0].
inline bool tool_unknown_options(const char* cmd, int argc, char** argv, FILE* err) {
  for (int i = 1; i < argc; i++)
    if (tool_unknown_option(cmd, argv[i], err)) return true;
  return false;
}
