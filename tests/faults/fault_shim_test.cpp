// The fault shim itself: which call fails, on which paths, with which error.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/test_dir.h"
#include "tests/faults/faults.h"

namespace {

const std::string probe = std::string(VARNEL_BINARY_DIR) + "/tests/faults/fault_probe";

using changes = std::vector<std::pair<std::string, std::string>>;

// The probe's output with the given steps' results instead of "ok".
std::string expect_with(const changes& ch) {
  std::string s = "open ok\nwrite1 ok\nwrite2 ok\nwrite3 ok\nfsync ok\nclose ok\nrename ok\npread ok\nunlink ok\n";
  for (const auto& [step, result] : ch) {
    size_t at = s.find(step + " ok\n");
    if (at != std::string::npos) s.replace(at, step.size() + 4, step + " " + result + "\n");
  }
  return s;
}

TEST(fault_shim, FailsTheChosenCallOnMatchingPaths) {
  test_dir dir;
  const std::string file = dir.slash() + "probe.dat";
  struct {
    fault f;
    changes expect;
  } const cases[] = {
      {{"write", 2}, {{"write2", "EIO"}}},
      {{"write", 1, "*.dat", "ENOSPC"}, {{"write1", "ENOSPC"}}},
      {{"write", 3, "*.dat", "EFBIG"}, {{"write3", "EFBIG"}}},
      {{"fsync", 1}, {{"fsync", "EIO"}}},
      {{"close", 1, "*.dat"}, {{"close", "EIO"}}},
      // The file stays under its first name, so the reopen and unlink find nothing.
      {{"rename", 1, "*.moved", "EACCES"}, {{"rename", "EACCES"}, {"pread", "EBADF"}, {"unlink", "ENOENT"}}},
      {{"open", 2}, {{"pread", "EBADF"}}},  // the reopen fails
      // Only the open for writing: a read-only file.
      {{"openw", 1, "*", "EROFS"}, {{"open", "EROFS"}, {"write1", "EBADF"}, {"write2", "EBADF"}, {"write3", "EBADF"},
                                     {"fsync", "EBADF"}, {"close", "EBADF"}, {"rename", "ENOENT"}, {"pread", "EBADF"},
                                     {"unlink", "ENOENT"}}},
      {{"read", 1, "*.moved"}, {{"pread", "EIO"}}},
      {{"unlink", 1}, {{"unlink", "EIO"}}},
      {{"write", 1, "*.other"}, {}},  // no matching path: nothing fails
      {{"write", 4}, {}},             // only three writes
  };
  for (const auto& c : cases) {
    fault_result r = fault_run(fault_env(c.f) + probe + " " + fault_quote(file));
    EXPECT_EQ(r.status, 0) << c.f.op;
    EXPECT_EQ(r.out, expect_with(c.expect)) << c.f.op << " " << c.f.nth << " " << c.f.path;
    std::remove(file.c_str());
    std::remove((file + ".moved").c_str());
  }
}

TEST(fault_shim, CountAndShortWrites) {
  test_dir dir;
  const std::string file = fault_quote(dir.slash() + "probe.dat");
  fault all{"write", 2};
  all.count = 0;
  fault_result r = fault_run(fault_env(all) + probe + " " + file);
  EXPECT_NE(r.out.find("write1 ok\nwrite2 EIO\nwrite3 EIO\n"), std::string::npos) << r.out;
  fault two{"write", 1};
  two.count = 2;
  r = fault_run(fault_env(two) + probe + " " + file);
  EXPECT_NE(r.out.find("write1 EIO\nwrite2 EIO\nwrite3 ok\n"), std::string::npos) << r.out;
  fault half{"write", 2};
  half.half = true;
  r = fault_run(fault_env(half) + probe + " " + file);
  EXPECT_NE(r.out.find("write1 ok\nwrite2 short 2\nwrite3 ok\n"), std::string::npos) << r.out;
}

TEST(fault_shim, ReportsTheMatchingCalls) {
  test_dir dir;
  const std::string report = dir.slash() + "report";
  fault_result r = fault_run(fault_env_report("*.dat", report) + probe + " " + fault_quote(dir.slash() + "probe.dat"));
  EXPECT_EQ(r.out, expect_with({}));  // counting alone fails nothing
  auto n = fault_counts(report);
  EXPECT_EQ(n["open"], 1);  // the reopen names probe.dat.moved
  EXPECT_EQ(n["openw"], 1);
  EXPECT_EQ(n["write"], 3);
  EXPECT_EQ(n["fsync"], 1);
  EXPECT_EQ(n["close"], 1);
  EXPECT_EQ(n["rename"], 1);
  EXPECT_EQ(n["read"], 0);
}

}  // namespace
