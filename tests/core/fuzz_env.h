// What the libFuzzer targets of the map store share: stderr kept quiet and a data
// directory of their own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/config.h"

// Adds -close_fd_mask=2 to libFuzzer's arguments (call from LLVMFuzzerInitialize):
// the store logs every refused input to stderr; libFuzzer keeps its own and the
// sanitizers' reports.
inline void fuzz_quiet_stderr(int* argc, char*** argv) {
  static std::vector<char*> args(*argv, *argv + *argc);
  static char quiet[] = "-close_fd_mask=2";
  args.push_back(quiet);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
}

// A fresh directory under /tmp as datapath, with the log sent to a directory inside
// it that is never created (no log file grows during the run); returns its path.
inline std::string fuzz_data_dir() {
  char tmpl[] = "/tmp/varnel-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  std::string dir = tmpl;
  snprintf(datapath, sizeof datapath, "%s/", dir.c_str());
  snprintf(logpath, sizeof logpath, "%s/no-log-dir/", dir.c_str());
  return dir;
}
