// varnel-map check, dump and defrag, run as the user runs them, on a map the
// fixture writer produced.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/map/map_test_util.h"

namespace {

const std::string tool = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-map/varnel-map";
const std::string writer = std::string(VARNEL_BINARY_DIR) + "/tests/map/map_fixture_writer";

struct run_result {
  int status;
  std::string out;
};

run_result run(const std::string& cmd) {
  run_result r{-1, ""};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

struct tool_env : ::testing::Test {
  test_dir dir;
  std::string map;
  void SetUp() override {
    map = dir.slash() + "map";
    ASSERT_EQ(run(writer + " " + map).status, 0);
  }
  std::string file() const { return map + "/mlon193lat232.mapdata"; }
};

TEST_F(tool_env, CheckAcceptsTheFixtureMap) {
  run_result r = run(tool + " check " + map);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("checked 2 files, 5 blocks: 0 problems"), std::string::npos) << r.out;
}

TEST_F(tool_env, CheckReportsEachKindOfDamage) {
  std::vector<unsigned char> good = read_file(file());
  struct {
    const char* what;
    void (*spoil)(std::vector<unsigned char>&);
    const char* expect;
  } const cases[] = {
      {"short file", [](std::vector<unsigned char>& b) { b.resize(1000); }, "shorter than its index"},
      {"entry past the end", [](std::vector<unsigned char>& b) { b[12 * 7 + 2] = 0x40; }, "slot 7: index entry"},
      {"entry with size, no pos", [](std::vector<unsigned char>& b) { b[12 * 8 + 8] = 1; }, "empty index entry"},
      {"block that does not decode",
       [](std::vector<unsigned char>& b) { b[le64(b, 12 * 2520)] ^= 0x40; }, "slot 2520 (15471,18600): block does not decode"},
      {"free list total wrong", [](std::vector<unsigned char>& b) { b[76808] ^= 1; }, "free list: byte total"},
      {"free list count absurd", [](std::vector<unsigned char>& b) { b[76805] = 1; }, "free list: count"},
      {"overlapping blocks",
       [](std::vector<unsigned char>& b) {
         for (int i = 0; i < 12; i++) b[12 * 2521 + i] = b[12 * 2520 + i];
       },
       "overlap"},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> b = good;
    c.spoil(b);
    write_file(file(), b);
    run_result r = run(tool + " check " + file());
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(read_file(file()), b) << c.what << ": check must not change the file";
  }
}

TEST_F(tool_env, CheckFindsRecordsOutsideTheirCell) {
  // Move the first block's index entry to the next slot: its records now lie in
  // the wrong cell.
  std::vector<unsigned char> b = read_file(file());
  for (int i = 0; i < 12; i++) {
    b[12 * 2522 + i] = b[12 * 2520 + i];
    b[12 * 2520 + i] = 0;
  }
  write_file(file(), b);
  run_result r = run(tool + " check " + file());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("slot 2522: way 1001:0 starts outside the block's cell"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("poi 1006 lies outside"), std::string::npos) << r.out;
}

TEST_F(tool_env, DumpJsonHasOneObjectPerBlockInSlotOrder) {
  run_result r = run(tool + " dump " + file() + " --json");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t nl = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("{\"slot\":2520,\"ilon\":15471,\"ilat\":18600,\"ways\":[{\"id\":1001,\"subid\":0,\"type\":3,"
                           "\"flags\":0,\"name\":\"Hauptstrasse\",\"ref\":\"\",\"points\":[[13.3887501,52.5024986],",
                           0),
            0u)
      << lines[0];
  EXPECT_NE(lines[0].find("\"nodes\":[[1,13.3937502,52.5031242,1002,0,0]]"), std::string::npos);
  EXPECT_NE(lines[0].find("\"places\":[{\"lon\":13.3937502,\"lat\":52.5062485,\"id\":1007,\"type\":1,"
                          "\"population\":12000,\"country\":\"DE\",\"state\":\"Berlin\",\"district\":\"\","
                          "\"name\":\"Mitte\",\"postalcode\":\"10117\"}]"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"pois\":[{\"lon\":13.3912497,\"lat\":52.5037498,\"id\":1006,\"type\":0,"
                          "\"name\":\"Tankstelle\",\"additional\":\"24h\"}]}"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("{\"slot\":2521,", 0), 0u);
  EXPECT_EQ(lines[3].rfind("{\"slot\":2601,", 0), 0u);
  // Areas in list order: residential (0) before water (2).
  EXPECT_LT(lines[0].find("\"id\":1004,\"type\":0"), lines[0].find("\"id\":1005,\"type\":2"));
}

TEST_F(tool_env, DefragDropsTheSupersededVersion) {
  size_t before = read_file(file()).size();
  run_result r = run(tool + " defrag " + map);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<unsigned char> b = read_file(file());
  EXPECT_LT(b.size(), before);
  EXPECT_EQ(le64(b, 76800), 0u);
  EXPECT_EQ(run(tool + " check " + map).status, 0);
}

// Files defrag cannot rewrite are named as skipped, left untouched, and make the
// exit status 1; the other files are still defragmented.
TEST_F(tool_env, DefragSkipsWhatItCannotRewrite) {
  struct {
    const char* name;
    void (*make)(const std::string&);
    const char* expect;
  } const cases[] = {
      {"mlon1lat1.mapdata", [](const std::string& fn) { write_file(fn, std::vector<unsigned char>(1000, 7)); },
       "mlon1lat1.mapdata: skipped (damaged: 1000 bytes, shorter than its index)"},
      {"mlon2lat2.mapdata", [](const std::string& fn) { mkdir(fn.c_str(), 0755); },
       "mlon2lat2.mapdata: skipped (not a regular file)"},
  };
  for (const auto& c : cases) {
    SetUp();
    const std::string fn = map + "/" + c.name;
    c.make(fn);
    const bool is_dir = dir_exist(fn.c_str());
    std::vector<unsigned char> before = is_dir ? std::vector<unsigned char>{} : read_file(fn);
    run_result r = run(tool + " defrag " + map);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("defragmented 2 of 3 files"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("1000 -> "), std::string::npos) << r.out;
    if (is_dir)
      EXPECT_TRUE(dir_exist(fn.c_str()));
    else
      EXPECT_EQ(read_file(fn), before);
    EXPECT_EQ(run(tool + " check " + file()).status, 0);
    run("rm -rf " + map);
  }
}

TEST_F(tool_env, UsageAndFailures) {
  struct {
    std::string args;
    int status;
    const char* expect;
  } const cases[] = {
      {"", 2, "usage"},
      {"frobnicate", 2, "unknown command"},
      {"check", 2, "usage: varnel-map check"},
      {"dump", 2, "usage: varnel-map dump"},
      {"defrag", 2, "usage: varnel-map defrag"},
      {"defrag " + map + "/nothing", 1, "is not a directory"},
      {"dump " + map + "/nothing.mapdata", 1, "cannot stat"},
      {"check " + map + "/nothing.mapdata", 1, "cannot stat"},
  };
  for (const auto& c : cases) {
    run_result r = run(tool + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.args << "\n" << r.out;
  }
}

}  // namespace
