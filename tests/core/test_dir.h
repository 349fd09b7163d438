// A fresh temporary directory per test, removed afterwards.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config.h"

struct test_dir {
  std::filesystem::path path;
  test_dir() {
    char tmpl[] = "/tmp/varnel-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~test_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  // The directory with a trailing separator, as the path settings want it.
  std::string slash() const { return path.string() + "/"; }
};

// The whole file as bytes; empty when it cannot be read.
inline std::string test_read_text(const std::string& fn) {
  std::ifstream f(fn, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// logpath pointed at a directory for the life of the object, then restored.
struct test_logpath {
  char saved[CONFIG_PATHLEN];
  explicit test_logpath(const std::string& dir) {
    memcpy(saved, logpath, sizeof(saved));
    snprintf(logpath, sizeof(logpath), "%s", dir.c_str());
  }
  ~test_logpath() { memcpy(logpath, saved, sizeof(saved)); }
};
