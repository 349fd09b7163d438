// The output tree of varnel-map build: what a rebuild replaces and what it keeps,
// a linked map directory, the empty place index, and failed writes anywhere on
// the way (fault shim, file-size limit) that must leave the old map byte for byte
// with one message on stderr and no temporary behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/faults/faults.h"
#include "tests/import/import_fixture.h"

namespace {

const char* const net_cell = "mlon191lat228.mapdata";

// Names in dir that a build may have left: its temporary tree, temporaries of the replace helper.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(".varnel-build-", 0) == 0 || (n[0] == '.' && n.find(".mapdata.") != std::string::npos) ||
        n.rfind(".search.mapidx.", 0) == 0)
      out.push_back(e.path().string());
  }
  return out;
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  for (size_t at = 0; at < s.size();) {
    size_t e = s.find('\n', at);
    if (e == std::string::npos) e = s.size();
    if (e > at) out.push_back(s.substr(at, e - at));
    at = e + 1;
  }
  return out;
}

struct output_env : import_env {
  std::string net;
  std::string shm;  // a map directory on another file system, when a test made one
  void SetUp() override {
    import_env::SetUp();
    net = dir.slash() + "net.osm";
    write_file(net, network());
  }
  void TearDown() override {
    std::error_code ec;
    if (!shm.empty()) std::filesystem::remove_all(shm, ec);
  }
  // OUTDIR/varnel/map as a link into /dev/shm; false when that is no other file system.
  bool map_on_another_file_system() {
    struct stat here, there;
    if (stat("/dev/shm", &there) != 0 || stat(dir.path.c_str(), &here) != 0 || here.st_dev == there.st_dev)
      return false;
    char tmpl[] = "/dev/shm/varnel-test-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    shm = tmpl;
    std::filesystem::create_directories(shm + "/varnel/map");
    std::filesystem::create_directories(out() + "/varnel");
    std::filesystem::create_directory_symlink(shm + "/varnel/map", out() + "/varnel/map");
    return true;
  }
  void failed_writes_leave_the_old_map();
};

}  // namespace

TEST_F(output_env, RebuildReplacesItsOwnFilesAndKeepsTheRest) {
  ASSERT_EQ(build(net, out()), 0);
  const std::string fresh = read_file(mapdir() + net_cell), fresh_index = read_file(mapdir() + "search.mapidx");
  // Another region's cell with a place of its own in the index, a README, an old
  // version of our own cell.
  write_file(mapdir() + "README", "served by nginx\n");
  write_file(mapdir() + "mlon0lat0.mapdata", "another region");
  const std::string other(std::string("Elsewhere") + '\0' + "XX" + '\0' + "77 -179.500000 -179.500000\n");
  write_file(mapdir() + "search.mapidx", fresh_index + other);
  write_file(mapdir() + net_cell, "stale");
  ASSERT_EQ(build(net, out()), 0);
  EXPECT_EQ(read_file(mapdir() + net_cell), fresh);
  EXPECT_EQ(read_file(mapdir() + "README"), "served by nginx\n");
  EXPECT_EQ(read_file(mapdir() + "mlon0lat0.mapdata"), "another region");
  // Our places once (the old records of our cells are replaced), the other region's
  // kept, all in name order.
  const std::string idx = read_file(mapdir() + "search.mapidx");
  const size_t at = fresh_index.find("Hauptstrasse");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(idx, fresh_index.substr(0, at) + other + fresh_index.substr(at));
  EXPECT_EQ(leftovers(out()), std::vector<std::string>{});
}

TEST_F(output_env, LinkedMapDirectoryAndLinkedFilesAreWrittenThrough) {
  const std::string elsewhere = dir.slash() + "srv/maps";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directories(out() + "/varnel");
  std::filesystem::create_directory_symlink(elsewhere, out() + "/varnel/map");
  ASSERT_EQ(build(net, out()), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(out() + "/varnel/map"));
  EXPECT_TRUE(exists(elsewhere + "/" + net_cell));
  const std::string fresh = read_file(elsewhere + "/" + net_cell);
  // A cell that is itself a link stays one; the file it names gets the new data.
  const std::string real = dir.slash() + "cell.mapdata";
  write_file(real, "old");
  std::filesystem::remove(elsewhere + "/" + net_cell);
  std::filesystem::create_symlink(real, elsewhere + "/" + net_cell);
  ASSERT_EQ(build(net, out()), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(elsewhere + "/" + net_cell));
  EXPECT_EQ(read_file(real), fresh);
  EXPECT_EQ(leftovers(dir.slash()), std::vector<std::string>{});
}

TEST_F(output_env, BuildWithoutPlacesWritesAnEmptyIndex) {
  write_file(dir.slash() + "road.osm", osm(node(1, 11.18, 48.73) + node(2, 11.19, 48.73) +
                                           way(10, {1, 2}, tag("highway", "residential"))));
  ASSERT_EQ(build(dir.slash() + "road.osm", out()), 0);
  ASSERT_TRUE(exists(mapdir() + "search.mapidx"));
  EXPECT_EQ(read_file(mapdir() + "search.mapidx"), "");
}

TEST_F(output_env, UnusableOutputPathsSayWhy) {
  write_file(dir.slash() + "file", "x");
  fault_result r = fault_run(tool + " build -q " + net + " -o " + dir.slash() + "file");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ot a directory"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Success"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir.slash() + "file"), "x");
  std::filesystem::create_directories(out() + "/varnel");
  std::filesystem::create_directory_symlink(dir.slash() + "gone", out() + "/varnel/map");
  r = fault_run(tool + " build -q " + net + " -o " + out());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("missing directory"), std::string::npos) << r.out;
  EXPECT_FALSE(exists(dir.slash() + "gone"));
}

// A build that fails takes back the directories it made for its output (an empty
// OUTDIR/varnel/map looks like a map tree to a server); those that were there stay.
TEST_F(output_env, FailedBuildLeavesNoNewDirectories) {
  write_file(dir.slash() + "garbage.osm.pbf", "not a PBF file\n");
  std::filesystem::create_directories(dir.slash() + "had/varnel");
  const struct {
    const char* input;
    const char* outdir;
    const char* gone;  // the outermost directory the build made
    const char* kept;
  } cases[] = {
      {"missing.osm", "new/tree", "new", ""},
      {"garbage.osm.pbf", "new/tree", "new", ""},
      {"garbage.osm.pbf", "had", "had/varnel/map", "had/varnel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -o " + c.outdir);
    EXPECT_EQ(build(dir.slash() + c.input, dir.slash() + c.outdir), 1);
    EXPECT_FALSE(exists(dir.slash() + c.gone));
    if (*c.kept) EXPECT_TRUE(exists(dir.slash() + c.kept));
  }
}

// Without -v the terminal gets the progress, the summary or the one failure line,
// never the map store's debug log (its lines start with the seconds since start).
TEST_F(output_env, TheStoreLogShowsOnlyWithVerbose) {
  auto log_lines = [](const std::string& out) {
    int n = 0;
    for (const std::string& l : lines(out))
      if (l.find_first_not_of("0123456789") > 0 && l.find_first_not_of("0123456789") != std::string::npos &&
          l.compare(l.find_first_not_of("0123456789"), 2, "  ") == 0)
        n++;
    return n;
  };
  fault_result r = fault_run(tool + " build " + net + " -o " + out());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(log_lines(r.out), 0) << r.out;
  EXPECT_NE(r.out.find(" blocks in 1 files"), std::string::npos) << "the summary stays: " << r.out;
  r = fault_run(tool + " build " + dir.slash() + "missing.osm -o " + out());
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> l = lines(r.out);
  ASSERT_EQ(l.size(), 1u) << r.out;
  EXPECT_EQ(l[0].rfind("varnel-map build: ", 0), 0u) << l[0];
  r = fault_run(tool + " build -v " + net + " -o " + out());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_GT(log_lines(r.out), 0) << r.out;
  EXPECT_NE(r.out.find("map_init"), std::string::npos) << r.out;
  // The import's own warnings are for the user: they show without -v.
  std::vector<std::string> objects = network_objects();
  objects.push_back("  <relation id=\"301\">\n    <member type=\"way\" ref=\"999\" role=\"outer\"/>\n" +
                    tag("type", "multipolygon") + tag("natural", "water") + "  </relation>\n");
  write_file(net, network_from(objects));
  r = fault_run(tool + " build " + net + " -o " + out());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(log_lines(r.out), 0) << r.out;
  EXPECT_NE(r.out.find("\nimport: 1 multipolygons skipped"), std::string::npos) << r.out;
}

// Every failed call on the way, one at a time: either the build fails (exit 1,
// one line on stderr with -q) and the old map is there exactly as it was, or it
// got over the fault (a retried open) and the new map is complete. Nothing is
// ever left behind. The built files are moved into place where the map directory
// is on the same file system, and copied where it is not: both ways are tried.
TEST_F(output_env, FailedWritesLeaveTheOldMap) { failed_writes_leave_the_old_map(); }

TEST_F(output_env, FailedWritesLeaveTheOldMapOnAnotherFileSystem) {
  if (!map_on_another_file_system()) GTEST_SKIP() << "/dev/shm is no other file system here";
  failed_writes_leave_the_old_map();
}

void output_env::failed_writes_leave_the_old_map() {
  std::string renamed = network();
  renamed.replace(renamed.find("Hauptstrasse"), 12, "Hauptallee12");
  write_file(dir.slash() + "old.osm", renamed);
  ASSERT_EQ(build(net, dir.slash() + "fresh"), 0);
  const std::string new_cell = read_file(dir.slash() + "fresh/varnel/map/" + net_cell);
  const std::string new_index = read_file(dir.slash() + "fresh/varnel/map/search.mapidx");
  const std::string cmd = tool + " build -q " + net + " -o " + out();
  std::string old_cell, old_index;
  auto rebuild_old = [&]() {
    ASSERT_EQ(build(dir.slash() + "old.osm", out()), 0);
    old_cell = read_file(mapdir() + net_cell);
    old_index = read_file(mapdir() + "search.mapidx");
    ASSERT_NE(old_cell, new_cell);
  };
  auto expect_clean = [&](const std::string& env, const std::string& what, bool must_fail) {
    SCOPED_TRACE(what);
    rebuild_old();
    const fault_result r = fault_run(env + cmd);
    const std::vector<std::string> l = lines(r.out);
    if (r.status == 0 && !must_fail) {
      EXPECT_EQ(l.size(), 0u) << r.out;
      EXPECT_TRUE(read_file(mapdir() + net_cell) == new_cell) << "incomplete new map";
      EXPECT_TRUE(read_file(mapdir() + "search.mapidx") == new_index) << "incomplete new index";
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      ASSERT_EQ(l.size(), 1u) << r.out;
      EXPECT_EQ(l[0].rfind("varnel-map build: ", 0), 0u) << l[0];
      EXPECT_TRUE(read_file(mapdir() + net_cell) == old_cell) << "old map changed";
      EXPECT_TRUE(read_file(mapdir() + "search.mapidx") == old_index) << "old index changed";
    }
    EXPECT_EQ(leftovers(out()), std::vector<std::string>{});
    if (!shm.empty()) {
      EXPECT_EQ(leftovers(shm), std::vector<std::string>{});
    }
  };
  // Each matching call of the temporary tree and of the install, counted in a run
  // without faults. Writes, fsyncs and renames never pass unnoticed; a failed open
  // or read may be retried.
  const std::string report = dir.slash() + "report";
  rebuild_old();
  ASSERT_EQ(fault_run(fault_env_report("*/varnel/map/*", report) + cmd).status, 0);
  const std::map<std::string, long> calls = fault_counts(report);
  for (const char* op : {"write", "open", "read", "rename", "fsync", "close"}) {
    const std::string o = op;
    const long n = calls.count(op) ? calls.at(op) : 0;
    if (o != "fsync" && o != "close") {
      EXPECT_GT(n, 0) << op;  // the shim sees fsync and close only of the files it saw opened by name
    }
    for (long k = 1; k <= n; k++)
      expect_clean(fault_env(fault{op, k, "*/varnel/map/*"}), o + " #" + std::to_string(k),
                   o == "write" || o == "fsync" || o == "rename");
  }
  // Half-written blocks on a full disk.
  fault half{"write", 2, "*/varnel/map/*.mapdata", "ENOSPC", 0, true};
  expect_clean(fault_env(half), "short writes", true);
  // A file-size limit: the store's block writes fail with EFBIG.
  expect_clean("trap '' XFSZ; ulimit -f 150; ", "file size limit", true);
}
