// Builds of large inputs: the node index types give the same files, the index
// files and the temporary tree go on every exit (normal end, failure, SIGINT,
// SIGTERM), the memory limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/import/import_fixture.h"

namespace {

// Every file below dir (relative name -> bytes).
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), dir).string()] = read_file(e.path().string());
  return out;
}

// Names directly in dir.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A street grid of n x n nodes from (lon, lat), 0.002 degrees apart, a named road
// along each row and column; ids from id0.
std::string grid_body(int n, double lon, double lat, long id0) {
  std::string b;
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) b += node(id0 + y * n + x, lon + x * 0.002, lat + y * 0.002);
  auto road = [&](long id, int start, int step, const std::string& name) {
    std::string s = "  <way id=\"" + std::to_string(id) + "\">\n";
    for (int k = 0; k < n; k++) s += "    <nd ref=\"" + std::to_string(id0 + start + k * step) + "\"/>\n";
    return s + tag("highway", "residential") + tag("name", name) + "  </way>\n";
  };
  for (int y = 0; y < n; y++) b += road(id0 + y, y * n, 1, "Row " + std::to_string(y));
  for (int x = 0; x < n; x++) b += road(id0 + n + x, x, n, "Column " + std::to_string(x));
  return b;
}

std::string grid(int n, double lon, double lat, long id0) { return osm(grid_body(n, lon, lat, id0)); }

// Four cells meeting at lon 10, lat 48: a street grid across the corner (streets
// of one name in several cells, by one village), a forest over all four, a
// grid of its own in cell (9, 47).
std::string four_cells() {
  std::string b = grid_body(30, 9.97, 47.97, 1000) + grid_body(10, 9.5, 47.5, 5000);
  b += node(9001, 9.9, 47.9) + node(9002, 10.1, 47.9) + node(9003, 10.1, 48.1) + node(9004, 9.9, 48.1);
  b += node(9010, 10.001, 48.001, tag("place", "village") + tag("name", "Eck"));
  b += node(9011, 9.52, 47.52, tag("amenity", "fuel") + tag("name", "Tanke"));
  b += way(9100, {9001, 9002, 9003, 9004, 9001}, tag("landuse", "forest"));
  return osm(b);
}


const char* const index_types[] = {"memory", "sparse_file_array", "sparse_mmap_array", "dense_file_array",
                                   "dense_mmap_array"};

struct scale_env : import_env {
  int build_with(const std::string& opts, const std::string& inputs, const std::string& out) {
    return run(tool + " build -q " + opts + " " + inputs + " -o " + out);
  }
};

}  // namespace

// One input, and two overlapping ones given in the order that puts high ids first
// (the sparse index sorts, the dense one numbers its nodes again).
TEST_F(scale_env, EveryIndexTypeGivesTheSameFiles) {
  const std::vector<std::string> objs = network_objects();
  std::vector<std::string> low(objs.begin(), objs.begin() + 14), high(objs.begin() + 9, objs.end());
  write_file(dir.slash() + "net.osm", network());
  write_file(dir.slash() + "low.osm", network_from(low));
  write_file(dir.slash() + "high.osm", network_from(high));
  const std::vector<std::string> inputs = {dir.slash() + "net.osm", dir.slash() + "high.osm " + dir.slash() + "low.osm"};
  for (size_t c = 0; c < inputs.size(); c++) {
    const std::string ref = dir.slash() + "ref" + std::to_string(c);
    ASSERT_EQ(build_with("--index memory", inputs[c], ref), 0);
    const auto want = tree(ref);
    ASSERT_FALSE(want.empty());
    for (const char* t : index_types) {
      const std::string o = dir.slash() + t + std::to_string(c);
      ASSERT_EQ(build_with(std::string("--index ") + t, inputs[c], o), 0) << t;
      EXPECT_TRUE(tree(o) == want) << t << " differs on input " << c;
    }
  }
}

TEST_F(scale_env, RealExtractWithAFileIndexEqualsTheMemoryBuild) {
  const std::string in = shared_osm + "liechtenstein.osm.pbf";
  if (!exists(in)) GTEST_SKIP() << "no " << in << " (the shared data is not here)";
  ASSERT_EQ(build_with("--index memory", in, dir.slash() + "mem"), 0);
  ASSERT_EQ(build_with("--index sparse_file_array", in, dir.slash() + "file"), 0);
  EXPECT_TRUE(tree(dir.slash() + "mem") == tree(dir.slash() + "file"));
}

TEST_F(scale_env, UnknownIndexTypeAndBadMemorySizeAreRefused) {
  write_file(dir.slash() + "net.osm", network());
  for (const char* opts : {"--index btree", "--memory 0", "--memory 12x", "--memory ''"})
    EXPECT_EQ(build_with(opts, dir.slash() + "net.osm", out()), 2) << opts;
  EXPECT_FALSE(exists(out()));
}

// The process, its index file open in the temporary tree (the file itself is
// already unlinked), stopped by a signal: nothing of the build stays.
TEST_F(scale_env, SignalsLeaveNoTemporaryFiles) {
  const std::string in = dir.slash() + "grid.osm";
  write_file(in, grid(400, 9.0, 47.0, 1000));
  write_file(dir.slash() + "small.osm", grid(3, 9.0, 47.0, 1000));
  for (int sig : {SIGINT, SIGTERM}) {
    const std::string o = dir.slash() + "sig" + std::to_string(sig);
    ASSERT_EQ(build_with("", dir.slash() + "small.osm", o), 0);
    const auto before = tree(o);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(tool.c_str(), tool.c_str(), "build", "-q", "--index", "sparse_file_array", in.c_str(), "-o", o.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until the node index is open (its descriptor names a file in the tree).
    bool open = false;
    for (int i = 0; i < 5000 && !open; i++) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (target.find("/.varnel-build-") != std::string::npos && target.find(".varnel-nodes-") != std::string::npos)
          open = true;
      }
      if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(open) << "the node index never showed in the temporary tree";
    kill(pid, sig);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "killed by the signal instead of ending cleanly";
    EXPECT_EQ(WEXITSTATUS(st), 128 + sig);
    EXPECT_EQ(names_in(o), std::vector<std::string>{"varnel"});
    EXPECT_TRUE(tree(o) == before) << "the old map changed";
  }
}

// A build killed outright (SIGKILL) leaves its temporary tree; the next build
// removes it, since its name says that its maker is gone, and leaves alone the
// tree of a build still running and names of any other kind.
TEST_F(scale_env, ALaterBuildRemovesStaleTreesOfGoneBuilds) {
  write_file(dir.slash() + "small.osm", grid(3, 9.0, 47.0, 1000));
  const std::string o = dir.slash() + "out";
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);  // a pid that is free now
  const std::string stale = ".varnel-build-" + std::to_string(gone) + "-aB3xYz";
  const std::string running = ".varnel-build-" + std::to_string(getpid()) + "-aB3xYz";
  for (const std::string& d : {stale, running, std::string(".varnel-build-Qw12eR"), std::string("keep")})
    std::filesystem::create_directories(o + "/" + d + "/varnel/map");
  ASSERT_EQ(build_with("", dir.slash() + "small.osm", o), 0);
  EXPECT_EQ(names_in(o), (std::vector<std::string>{running, ".varnel-build-Qw12eR", "keep", "varnel"}));
}

// After a normal end and after a failure (nothing to import, found once the
// nodes are indexed) only the map tree is left.
TEST_F(scale_env, NormalEndAndFailureLeaveNoTemporaryFiles) {
  write_file(dir.slash() + "net.osm", network());
  write_file(dir.slash() + "nodes.osm", osm(node(1, 9.0, 47.0) + node(2, 9.1, 47.1)));
  for (const char* t : index_types) {
    const std::string o = dir.slash() + t;
    EXPECT_EQ(build_with(std::string("--index ") + t, dir.slash() + "net.osm", o), 0) << t;
    EXPECT_EQ(names_in(o), std::vector<std::string>{"varnel"}) << t;
    const auto before = tree(o);
    EXPECT_EQ(build_with(std::string("--index ") + t, dir.slash() + "nodes.osm", o), 1) << t;
    EXPECT_EQ(names_in(o), std::vector<std::string>{"varnel"}) << t;
    EXPECT_TRUE(tree(o) == before) << t;
  }
}

// A limit far below what the input needs: one clear line and status 1, no tree
// left (never the kernel's OOM killer).
TEST_F(scale_env, TooLittleMemoryFailsWithAMessage) {
  const std::string in = dir.slash() + "grid.osm";
  write_file(in, grid(500, 9.0, 47.0, 1000));
  const std::string err = dir.slash() + "err";
  const int sys = system((tool + " build -q --memory 1 " + in + " -o " + out() + " >/dev/null 2>" + err).c_str());
  const int st = WIFEXITED(sys) ? WEXITSTATUS(sys) : -1;
  const std::string msg = read_file(err);
  EXPECT_EQ(st, 1);
  EXPECT_NE(msg.find("needs more than 1 MB of memory"), std::string::npos) << msg;
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 1) << msg;
  EXPECT_FALSE(exists(out())) << "the directories the build made stay";
}

// Parts of whole cells, built apart and merged (in any order), give the whole
// build: every map file byte for byte, the same place index records.
TEST_F(scale_env, CellPartsMergedEqualTheWholeBuild) {
  const std::string in = dir.slash() + "four.osm";
  write_file(in, four_cells());
  ASSERT_EQ(build_with("", in, dir.slash() + "whole"), 0);
  const auto whole = tree(dir.slash() + "whole");
  ASSERT_EQ(whole.size(), 9u) << "four map files, their side files of turn restrictions and the index";
  const char* const rects[] = {"10 48 10.5 48.5", "9 47 9.5 47.5", "10.2 47.1 10.9 47.9", "9 48 10 49", "20 20 20 20"};
  std::string parts;
  size_t files = 0;
  for (const char* r : rects) {
    const std::string p = dir.slash() + "part" + std::to_string(files++);
    ASSERT_EQ(build_with(std::string("--cells ") + r, in, p), 0) << r;
    for (const auto& [name, bytes] : tree(p))
      if (name.find(".mapdata") != std::string::npos || name.find(".turns") != std::string::npos)
        EXPECT_EQ(bytes, whole.at(name)) << r << ": " << name;
    parts += " " + p;
  }
  ASSERT_EQ(run(tool + " merge -q " + out() + parts), 0);
  auto merged = tree(out());
  EXPECT_EQ(merged.size(), whole.size());
  for (const auto& [name, bytes] : whole) EXPECT_TRUE(merged[name] == bytes) << name;  // the sorted index too
}

// A cell in two parts, a part that is no build output: status 1, one line, and
// the tree in OUTDIR as it was.
TEST_F(scale_env, MergeRefusesOverlappingOrBrokenParts) {
  const std::string in = dir.slash() + "four.osm";
  write_file(in, four_cells());
  ASSERT_EQ(build_with("--cells 9 47 10.5 47.5", in, dir.slash() + "a"), 0);
  ASSERT_EQ(build_with("--cells 10 47 10.5 48.5", in, dir.slash() + "b"), 0);
  ASSERT_EQ(build_with("--cells 9 48 9.5 48.5", in, out()), 0);
  const auto before = tree(out());
  std::filesystem::create_directories(dir.slash() + "empty");
  for (const std::string& parts : {"a b", "a empty", "a missing"}) {
    std::string args;
    for (char c : parts) args += c == ' ' ? " " + dir.slash() : std::string(1, c);
    const std::string err = dir.slash() + "err";
    const int sys = system((tool + " merge -q " + out() + " " + dir.slash() + args + " 2>" + err).c_str());
    EXPECT_EQ(WIFEXITED(sys) ? WEXITSTATUS(sys) : -1, 1) << parts;
    const std::string msg = read_file(err);
    EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 1) << msg;
    EXPECT_EQ(msg.rfind("varnel-map merge: ", 0), 0u) << msg;
    EXPECT_TRUE(tree(out()) == before) << parts;
    EXPECT_EQ(names_in(out()), std::vector<std::string>{"varnel"});
  }
}

// The parts run by GNU parallel, as doc/import.md shows it.
TEST_F(scale_env, PartsRunByGnuParallelMergeToTheWholeBuild) {
  if (run("command -v parallel") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  const std::string in = dir.slash() + "four.osm";
  write_file(in, four_cells());
  ASSERT_EQ(build_with("", in, dir.slash() + "whole"), 0);
  const std::string parts = dir.slash() + "parts/";
  ASSERT_EQ(run("parallel -j4 " + tool + " build -q --cells {1} {2} {1}.5 {2}.5 " + in + " -o " + parts +
                "{1}-{2} ::: 9 10 ::: 47 48"),
            0);
  ASSERT_EQ(run(tool + " merge -q " + out() + " " + parts + "*"), 0);
  const auto whole = tree(dir.slash() + "whole");
  auto merged = tree(out());
  for (const auto& [name, bytes] : whole) EXPECT_TRUE(merged[name] == bytes) << name;
}

// Eight shifted copies of an extract (as eight inputs): built under an address
// space limit that the build without bands does not fit in, and with a memory
// limit that cuts it into bands, the files are those of the unlimited build.
TEST_F(scale_env, MemoryLimitedBuildsEqualTheUnlimitedOne) {
  const std::string in = shared_osm + "liechtenstein.osm.pbf";
  const std::string shift = std::string(VARNEL_BINARY_DIR) + "/bench/import/shift_copy";
  if (!exists(in)) GTEST_SKIP() << "no " << in << " (the shared data is not here)";
  if (!exists(shift)) GTEST_SKIP() << "no " << shift << " (bench/import is not built)";
  std::string inputs;
  for (int k = 0; k < 8; k++) {
    const std::string c = dir.slash() + "copy" + std::to_string(k) + ".osm.pbf";
    ASSERT_EQ(run(shift + " " + in + " " + c + " " + std::to_string(k) + " " + std::to_string(k)), 0);
    inputs += " " + c;
  }
  ASSERT_EQ(build_with("", inputs, dir.slash() + "free"), 0);
  const auto want = tree(dir.slash() + "free");
  ASSERT_EQ(build_with("--memory 100", inputs, dir.slash() + "bands"), 0);
  EXPECT_TRUE(tree(dir.slash() + "bands") == want) << "--memory 100";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under ulimit -v";
#else
  const std::string limited = dir.slash() + "limited";
  ASSERT_EQ(run("ulimit -v 409600 && " + tool + " build -q" + inputs + " -o " + limited), 0) << "under ulimit -v 400 MB";
  EXPECT_TRUE(tree(limited) == want) << "under ulimit -v 400 MB";
#endif
}
