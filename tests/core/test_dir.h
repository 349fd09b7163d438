// A fresh temporary directory per test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
