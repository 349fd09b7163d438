// Running a command under the fault shim (tests/faults/fault_shim.c) from a test.
//
//   fault f{"write", 2, "*.tmp"};
//   run(fault_env(f) + tool + " defrag " + dir);
//
// fault_env gives the environment assignments to put in front of a shell command;
// fault_counts reads the report of a run made with fault_env_report, so a test can
// fail every matching call in turn.
#pragma once

#include <fstream>
#include <map>
#include <string>

#include "tests/core/test_run.h"

struct fault {
  std::string op;           // read, write, fsync, rename, open, openw, close, unlink
  long nth = 1;             // the Nth matching call fails
  std::string path = "*";   // fnmatch pattern ('*' matches '/' too)
  std::string err = "EIO";  // errno name
  long count = 1;           // calls failing from the Nth on; 0: all
  bool half = false;        // a failing write writes half its bytes instead
};

inline std::string fault_shim_path() {
  return std::string(VARNEL_BINARY_DIR) + "/tests/faults/libvarnel_faults.so";
}

inline std::string fault_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string fault_env(const fault& f) {
  return "LD_PRELOAD=" + fault_quote(fault_shim_path()) + " VARNEL_FAULT_OP=" + f.op +
         " VARNEL_FAULT_NTH=" + std::to_string(f.nth) + " VARNEL_FAULT_PATH=" + fault_quote(f.path) +
         " VARNEL_FAULT_ERRNO=" + f.err + " VARNEL_FAULT_COUNT=" + std::to_string(f.count) +
         (f.half ? " VARNEL_FAULT_SHORT=1" : "") + " ";
}

// No fault, only the count of matching calls per operation, appended to report.
inline std::string fault_env_report(const std::string& path, const std::string& report) {
  return "LD_PRELOAD=" + fault_quote(fault_shim_path()) + " VARNEL_FAULT_PATH=" + fault_quote(path) +
         " VARNEL_FAULT_REPORT=" + fault_quote(report) + " ";
}

// Operation -> matching calls, from a report file (the last line of each wins).
inline std::map<std::string, long> fault_counts(const std::string& report) {
  std::map<std::string, long> m;
  std::ifstream f(report);
  std::string op;
  long n;
  while (f >> op >> n) m[op] = n;
  return m;
}

// Runs a shell command, stdout and stderr together; status -1 when it did not exit.
using fault_result = run_result;
inline fault_result fault_run(const std::string& cmd) { return test_run(cmd); }
