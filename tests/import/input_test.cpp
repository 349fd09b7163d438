// Inputs in unusual shapes: any order of the objects, several inputs that
// overlap, inputs whose nodes are missing, more nodes than the node index holds.
// Each must give the map of the sorted, merged input or fail with a message.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "map/import/import.h"
#include "tests/faults/faults.h"
#include "tests/import/import_fixture.h"

namespace {

// The built tree of out as one string per file, for comparing two builds.
std::string tree(const std::string& out) {
  std::string all;
  for (const char* f : {"mlon191lat228.mapdata", "search.mapidx"}) all += read_file(out + "/varnel/map/" + f) + "|";
  return all;
}

bool have_osmium() { return run("osmium --version") == 0; }

// All map files of a tree, name and bytes.
std::vector<std::pair<std::string, std::string>> files_of(const std::string& mapdir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator(mapdir))
    out.emplace_back(e.path().filename().string(), read_file(e.path().string()));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST_F(import_env, AnyOrderOfObjectsGivesTheSortedMap) {
  const std::vector<std::string> sorted = network_objects();
  write_file(dir.slash() + "sorted.osm", network_from(sorted));
  ASSERT_EQ(build(dir.slash() + "sorted.osm", dir.slash() + "s"), 0);
  const std::string want = tree(dir.slash() + "s");
  std::vector<std::string> reversed(sorted.rbegin(), sorted.rend());
  std::vector<std::string> ways_first;
  for (const char* kind : {"  <way", "  <relation", "  <node"})
    for (const std::string& o : sorted)
      if (o.rfind(kind, 0) == 0) ways_first.push_back(o);
  std::vector<std::string> shuffled = sorted;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  const struct {
    const char* name;
    const std::vector<std::string>& objects;
  } orders[] = {{"reversed", reversed}, {"ways_first", ways_first}, {"shuffled", shuffled}};
  for (const auto& o : orders) {
    SCOPED_TRACE(o.name);
    write_file(dir.slash() + "in.osm", network_from(o.objects));
    ASSERT_EQ(build(dir.slash() + "in.osm", dir.slash() + o.name), 0);
    EXPECT_TRUE(tree(dir.slash() + o.name) == want);
  }
}

TEST_F(import_env, OverlappingInputsGiveTheMergedMap) {
  // Two halves that share nodes 2..17 and ways 101..107: a way of one half meets
  // ways of the other at shared nodes (way 100 and 101 at node 2).
  const std::vector<std::string> all = network_objects();
  auto id_of = [](const std::string& o) { return std::stol(o.substr(o.find("id=\"") + 4)); };
  std::vector<std::string> a, b;
  for (const std::string& o : all) {
    const long id = id_of(o);
    const bool is_node = o.rfind("  <node", 0) == 0;
    if (is_node ? id <= 17 : id <= 107) a.push_back(o);
    if (is_node ? id >= 2 : id >= 101) b.push_back(o);
  }
  write_file(dir.slash() + "all.osm", network_from(all));
  write_file(dir.slash() + "a.osm", network_from(a));
  write_file(dir.slash() + "b.osm", network_from(b));
  ASSERT_EQ(build(dir.slash() + "all.osm", dir.slash() + "m"), 0);
  for (const char* in : {"a.osm b.osm", "b.osm a.osm"}) {
    SCOPED_TRACE(in);
    ASSERT_EQ(run("cd " + dir.slash() + " && " + tool + " build -q " + in + " -o " + dir.slash() + "ab"), 0);
    EXPECT_TRUE(tree(dir.slash() + "ab") == tree(dir.slash() + "m"));
  }
}

// A real extract cut into two overlapping halves, and in the order ways,
// relations, nodes: the same map as osmium's merge of the halves, and as the
// sorted file.
TEST_F(import_env, RealExtractHalvesAndOrder) {
  const std::string file = shared_osm + "liechtenstein.osm.pbf";
  if (!exists(file)) GTEST_SKIP() << "no shared data: " << file;
  if (!have_osmium()) GTEST_SKIP() << "osmium (osmium-tool) is not installed";
  const std::string d = dir.slash();
  ASSERT_EQ(run("osmium extract -O -b 9.4,47.0,9.56,47.3 " + file + " -o " + d + "A.osm.pbf"), 0);
  ASSERT_EQ(run("osmium extract -O -b 9.50,47.0,9.7,47.3 " + file + " -o " + d + "B.osm.pbf"), 0);
  ASSERT_EQ(run("osmium merge -O " + d + "A.osm.pbf " + d + "B.osm.pbf -o " + d + "AB.osm.pbf"), 0);
  ASSERT_EQ(build(d + "AB.osm.pbf", d + "merged"), 0);
  ASSERT_EQ(build(d + "A.osm.pbf " + d + "B.osm.pbf", d + "both"), 0);
  EXPECT_TRUE(files_of(d + "both/varnel/map") == files_of(d + "merged/varnel/map"));
  for (const char* t : {"way", "relation", "node"})
    ASSERT_EQ(run("osmium cat -O -t " + std::string(t) + " " + file + " -o " + d + t + ".osm.pbf"), 0);
  ASSERT_EQ(run("osmium cat -O " + d + "way.osm.pbf " + d + "relation.osm.pbf " + d + "node.osm.pbf -o " + d +
                "wrn.osm.pbf"), 0);
  ASSERT_EQ(build(d + "wrn.osm.pbf", d + "wrn"), 0);
  ASSERT_EQ(build(file, d + "sorted"), 0);
  EXPECT_TRUE(files_of(d + "wrn/varnel/map") == files_of(d + "sorted/varnel/map"));
}

TEST_F(import_env, MissingNodeLocationsAreReported) {
  // Roads without any of their nodes: nothing routable is left.
  write_file(dir.slash() + "ways.osm", osm(node(1, 11.18, 48.73, tag("place", "village") + tag("name", "Dorf")) +
                                           way(10, {2, 3}, tag("highway", "residential")) +
                                           way(11, {3, 4, 5}, tag("highway", "primary"))));
  fault_result r = fault_run(tool + " build -q " + dir.slash() + "ways.osm -o " + out());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("warning: 5 of 5 node references have no location"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("nothing routable"), std::string::npos) << r.out;
  EXPECT_FALSE(exists(mapdir() + "mlon191lat228.mapdata"));
  // Most nodes missing, one road left: a warning, also with -q, and a map.
  write_file(dir.slash() + "few.osm", osm(node(2, 11.18, 48.73) + node(3, 11.19, 48.73) +
                                          way(10, {2, 3, 7, 8, 9}, tag("highway", "residential"))));
  r = fault_run(tool + " build -q " + dir.slash() + "few.osm -o " + out());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("warning: 3 of 5 node references have no location"), std::string::npos) << r.out;
  EXPECT_TRUE(exists(mapdir() + "mlon191lat228.mapdata"));
}

// A PBF whose header block does not uncompress fails with the reason, and leaves
// no descriptor open (libosmium's parser does not close it on that path): a long
// run of such reads must not use up the process's descriptors.
TEST_F(import_env, ADamagedPbfFailsWithoutKeepingItsFileOpen) {
  const std::string corpus = std::string(VARNEL_SOURCE_DIR) + "/tests/import/corpus/pbf-header-zlib-data-error";
  std::ifstream f(corpus, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  ASSERT_GT(bytes.size(), 1u);
  const std::string fn = dir.slash() + "bad.osm.pbf";
  write_file(fn, bytes.substr(1));  // the fuzzer's first byte picks the format
  const char* in[] = {fn.c_str()};
  auto open_fds = [] {
    int n = 0;
    for (int fd = 0; fd < 1024; fd++) n += fcntl(fd, F_GETFD) != -1;
    return n;
  };
  imp_quiet = true;
  const int before = open_fds();
  for (int i = 0; i < 3; i++) {
    imp_data d;
    char err[256] = "";
    EXPECT_EQ(imp_read_osm(in, 1, d, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("failed to uncompress data"), std::string::npos) << err;
  }
  imp_quiet = false;
  EXPECT_EQ(open_fds(), before);
}

TEST_F(import_env, MoreNodesThanTheIndexHoldsIsAnError) {
  write_file(dir.slash() + "net.osm", network());
  const std::string fn = dir.slash() + "net.osm";
  const char* in[] = {fn.c_str()};
  const uint64_t limit = imp_max_nodes;
  imp_quiet = true;
  imp_max_nodes = 10;  // the fixture has 35 nodes
  imp_data d;
  char err[256] = "";
  EXPECT_EQ(imp_read_osm(in, 1, d, err, sizeof err), -1);
  EXPECT_NE(std::string(err).find("more than 10 nodes"), std::string::npos) << err;
  imp_max_nodes = limit;
  imp_data d2;
  EXPECT_EQ(imp_read_osm(in, 1, d2, err, sizeof err), 0) << err;
  imp_quiet = false;
}
