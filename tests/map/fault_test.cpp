// Saves and defragmentation under injected I/O faults: every read, write, fsync,
// rename, open and close that touches the map file fails in turn (through the
// fault shim), and a file-size limit cuts writes short. After each run the file
// holds exactly its old bytes or exactly the bytes of a run without faults, no
// temporary file is left, and a failure is never reported as success.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/faults/faults.h"
#include "tests/map/map_test_util.h"

namespace {

const std::string tool = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-map/varnel-map";
const std::string writer = std::string(VARNEL_BINARY_DIR) + "/tests/map/map_fixture_writer";
const std::string probe = std::string(VARNEL_BINARY_DIR) + "/tests/map/map_save_probe";

const char* const ops[] = {"read", "write", "fsync", "rename", "open", "close", "unlink"};

// One scenario: how to lay out the files, the command, and the file it changes.
struct scenario {
  std::function<void()> prepare;  // puts the old files in place
  std::string cmd;                // the command, run in a shell
  std::string file;               // the file whose bytes are judged
  std::string pattern;            // paths whose calls fail (the file and its temporary)
};

bool exists(const std::string& fn) { return file_exist(fn.c_str()) != nullptr; }

// The file's bytes, or "missing".
std::string bytes_of(const std::string& fn) {
  if (!exists(fn)) return "missing";
  std::vector<unsigned char> b = read_file(fn);
  return std::string(b.begin(), b.end());
}

// Runs the scenario once cleanly and then once per matching call of each
// operation with that call failing (also as a torn write and as ENOSPC), and
// checks every outcome. Returns the number of faulted runs.
int run_under_each_fault(const scenario& sc, const std::string& dir) {
  sc.prepare();
  const std::string old_bytes = bytes_of(sc.file);
  const std::string report = dir + "calls";
  fault_result clean = fault_run(fault_env_report(sc.pattern, report) + sc.cmd);
  EXPECT_EQ(clean.status, 0) << clean.out;
  const std::string new_bytes = bytes_of(sc.file);
  EXPECT_NE(new_bytes, old_bytes) << "the clean run must change the file";
  std::map<std::string, long> calls = fault_counts(report);
  std::remove(report.c_str());

  std::vector<fault> faults;
  for (const char* op : ops)
    for (long n = 1; n <= calls[op]; n++) {
      faults.push_back({op, n, sc.pattern});
      if (std::string(op) == "write") {
        faults.push_back({op, n, sc.pattern, "ENOSPC", 0, true});  // torn, then no space left
      }
    }
  for (const fault& f : faults) {
    sc.prepare();
    fault_result r = fault_run(fault_env(f) + sc.cmd);
    const std::string got = bytes_of(sc.file);
    const std::string what = f.op + " #" + std::to_string(f.nth) + (f.half ? " torn" : "") + "\n" + r.out;
    if (r.status == 0) {
      EXPECT_EQ(got == new_bytes, true) << "success must leave the complete new file: " << what;
    } else {
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(got == old_bytes, true) << "a failure must leave the old file: " << what;
      EXPECT_NE(r.out.find(sc.file.substr(sc.file.rfind('/') + 1)), std::string::npos)
          << "the message names the file: " << what;
    }
    EXPECT_TRUE(temporaries(sc.file.substr(0, sc.file.rfind('/'))).empty()) << what;
  }
  return static_cast<int>(faults.size());
}

struct faults_env : ::testing::Test {
  test_dir dir;
  std::string map = dir.slash() + "map";
  std::string fixture = dir.slash() + "fixture";

  // The fixture writer's map, written once; copy_fixture puts it in place as map.
  void SetUp() override { ASSERT_EQ(fault_run(writer + " " + fixture).status, 0); }
  void copy_fixture() const {
    fault_run("rm -rf " + fault_quote(map) + " && cp -r " + fault_quote(fixture) + " " + fault_quote(map));
  }
  void empty_map() const { fault_run("rm -rf " + fault_quote(map) + " && mkdir " + fault_quote(map)); }
};

// Each scenario changes one file: defrag rewrites it; a save supersedes a block
// of a file whose free list is full (the store rewrites it), appends to it, or
// creates it.
TEST_F(faults_env, EveryFaultLeavesTheOldFileOrTheNewOne) {
  const std::string fixture_file = map + "/mlon193lat232.mapdata", own_file = map + "/mlon0lat0.mapdata";
  struct {
    const char* what;
    const std::string& file;
    std::function<void()> prepare;
    std::string args;
    int least_faults;  // the runs a scenario must at least make
  } const cases[] = {
      {"defrag", fixture_file, [&] { copy_fixture(); }, "defrag", 10},
      {"save that rewrites",
       own_file,
       [&] {
         empty_map();
         std::vector<std::vector<unsigned char>> live;
         file_with_full_free_list(own_file, MAP_LS_FREE_REWRITE + 1, &live);
       },
       "0:3:rewritten 1:20:also", 10},
      // One block superseded, one new slot.
      {"save that appends", fixture_file, [&] { copy_fixture(); }, "15471:18600:again 15400:18570:fresh", 5},
      {"save that creates", own_file, [&] { empty_map(); }, "0:3:first 0:7:second", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scenario sc;
    sc.file = c.file;
    sc.pattern = "*" + c.file.substr(c.file.rfind('/') + 1) + "*";
    sc.prepare = c.prepare;
    sc.cmd = c.args == std::string("defrag") ? tool + " defrag " + fault_quote(map)
                                             : probe + " " + fault_quote(map) + " " + c.args;
    EXPECT_GE(run_under_each_fault(sc, dir.slash()), c.least_faults) << c.what;
  }
}

// A map installed read-only (every open for writing fails with EROFS): it is
// shown and checked, a save into it is refused and said so, defrag skips it.
TEST_F(faults_env, ReadOnlyMap) {
  copy_fixture();
  const std::string fn = map + "/mlon193lat232.mapdata";
  const std::string before = bytes_of(fn);
  fault ro{"openw", 1, map + "/*", "EROFS"};
  ro.count = 0;
  struct {
    std::string cmd;
    int status;
    const char* expect;
  } const cases[] = {
      {tool + " check " + fault_quote(map), 0, "checked 2 files, 5 blocks: 0 problems"},
      {tool + " dump " + fault_quote(fn), 0, "slot 2520 (15471,18600)"},
      {probe + " " + fault_quote(map) + " 15471:18600:x", 1, "mlon193lat232.mapdata: read-only"},
      {tool + " defrag " + fault_quote(map), 1, "mlon193lat232.mapdata: skipped (read-only)"},
  };
  for (const auto& c : cases) {
    fault_result r = fault_run(fault_env(ro) + c.cmd);
    EXPECT_EQ(r.status, c.status) << c.cmd << "\n" << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.cmd << "\n" << r.out;
    EXPECT_EQ(bytes_of(fn) == before, true) << c.cmd;
    EXPECT_TRUE(temporaries(map).empty());
  }
}

// Writes past a file-size limit fail with EFBIG (the signal ignored), as on a
// full quota: the new file cannot be completed.
// A save that supersedes a block of a file whose free list is full must rewrite
// it; before the rewrite starts, the old file's index takes the blocks saved
// since it was opened, so that a rewrite that cannot even begin (its temporary
// cannot be made) keeps them: slot 7 is appended first (the cache saves the
// block added last first), then slot 3 asks for the rewrite.
TEST_F(faults_env, ARewriteThatCannotBeginKeepsTheBlocksSavedBefore) {
  const std::string fn = map + "/mlon0lat0.mapdata";
  empty_map();
  std::vector<std::vector<unsigned char>> live;
  file_with_full_free_list(fn, MAP_LS_FREE_REWRITE + 1, &live);
  fault f{"open", 1, "*/.mlon0lat0.mapdata.*", "ENOSPC"};
  fault_result r = fault_run(fault_env(f) + probe + " " + fault_quote(map) + " 0:3:rewritten 0:7:fresh");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(temporaries(map).empty());
  std::vector<unsigned char> b = read_file(fn);
  ASSERT_GE(b.size(), static_cast<size_t>(MAP_LS_HEADERSIZE));
  const uint64_t pos = le64(b, 7 * 12);
  const uint32_t size = le32(b, 7 * 12 + 8);
  ASSERT_NE(pos, 0u) << "the block saved before the rewrite was lost from the index";
  ASSERT_LE(pos + size, b.size());
  map_hash* mh = map_ls_data2hash(reinterpret_cast<const char*>(b.data() + pos), static_cast<int>(size));
  ASSERT_TRUE(mh);
  ASSERT_EQ(mh->poiscnt, 1);
  EXPECT_STREQ(mh->pois->name, "fresh");
  ml_free(mh);
  EXPECT_EQ(le64(b, 3 * 12) + le32(b, 3 * 12 + 8) <= b.size(), true);
}

TEST_F(faults_env, FileSizeLimit) {
  const std::string fn = map + "/mlon193lat232.mapdata";
  auto prepare = [&] { copy_fixture(); };
  // 123 KiB is the index and free list exactly: nothing behind them fits.
  const std::string limit = "trap '' XFSZ; ulimit -f 123; ";
  struct {
    std::string cmd;
    std::string expect;
  } const cases[] = {
      {tool + " defrag " + fault_quote(map), "mlon193lat232.mapdata: failed, left as it was"},
      {probe + " " + fault_quote(map) + " 15471:18600:again", "saving failed"},
  };
  for (const auto& c : cases) {
    prepare();
    const std::string before = bytes_of(fn);
    fault_result r = fault_run(limit + c.cmd);
    EXPECT_EQ(r.status, 1) << c.cmd << "\n" << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
    EXPECT_EQ(bytes_of(fn) == before, true) << c.cmd;
    EXPECT_TRUE(temporaries(map).empty());
  }
}

}  // namespace
