// Running a shell command from a test as a user runs it: the exit status and what
// it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

struct run_result {
  int status;       // exit status; -1 when it did not exit
  std::string out;  // stdout (with stderr, unless stderr went to a file)
  std::string err;  // stderr, when it went to a file
};

// Runs a whole shell command line (redirections included); its stdout in out.
inline run_result test_run_line(const std::string& line) {
  run_result r{-1, "", ""};
  FILE* p = popen(line.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// stdout and stderr together in out.
inline run_result test_run(const std::string& cmd) { return test_run_line(cmd + " 2>&1"); }

// stdout in out; stderr through errfile into err.
inline run_result test_run(const std::string& cmd, const std::string& errfile) {
  run_result r = test_run_line(cmd + " 2>" + errfile);
  std::ifstream f(errfile, std::ios::binary);
  r.err.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return r;
}
