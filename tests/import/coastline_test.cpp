// The sea from natural=coastline, end to end through varnel-map build and the map
// store's loader: which side is water, coasts cut by the extract closed along its
// bounds, islands, a block wholly at sea, broken coastlines; then monaco.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "map/block_cache.h"
#include "map/records.h"
#include "tests/core/test_dir.h"
#include "tests/import/map_check.h"

namespace {

const std::string tool = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-map/varnel-map";

int run(const std::string& cmd) {
  int st = system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct coast_node {
  long id;
  double lon, lat;
};

// An extract of 11.00..11.05 x 48.70..48.73 (blocks of 1/80 degree: lon borders
// 11.0125, 11.025, 11.0375, lat 48.7125, 48.725) with the given nodes and
// coastline ways (lists of node ids); more ways may be added as XML.
std::string extract(const std::vector<coast_node>& nodes, const std::vector<std::vector<long>>& coasts,
                    const std::string& more = "") {
  std::string s = "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" generator=\"test\">\n";
  s += "  <bounds minlat=\"48.70\" minlon=\"11.00\" maxlat=\"48.73\" maxlon=\"11.05\"/>\n";
  for (const coast_node& n : nodes) {
    char buf[128];
    snprintf(buf, sizeof buf, "  <node id=\"%ld\" lat=\"%.7f\" lon=\"%.7f\"/>\n", n.id, n.lat, n.lon);
    s += buf;
  }
  long wid = 100;
  for (const auto& c : coasts) {
    s += "  <way id=\"" + std::to_string(wid++) + "\">\n";
    for (long r : c) s += "    <nd ref=\"" + std::to_string(r) + "\"/>\n";
    s += "    <tag k=\"natural\" v=\"coastline\"/>\n  </way>\n";
  }
  return s + more + "</osm>\n";
}

struct CoastTest : ::testing::Test {
  test_dir dir;
  void SetUp() override { snprintf(logpath, sizeof logpath, "%s", dir.slash().c_str()); }
  void TearDown() override {
    if (mhash) map_clear();
  }
  // Imports the OSM text (or file) and opens the result for reading.
  void build(const std::string& osm_or_file, bool is_file = false) {
    std::string in = osm_or_file;
    if (!is_file) {
      in = dir.slash() + "in.osm";
      std::ofstream(in) << osm_or_file;
    }
    ASSERT_EQ(run(tool + " build -q '" + in + "' -o '" + dir.slash() + "out'"), 0);
    snprintf(datapath, sizeof datapath, "%sout/varnel/map/", dir.slash().c_str());
    if (mhash)
      map_clear();
    else
      map_init();
  }
  // Whether the point lies in a water area of its block.
  bool water(double lon, double lat) {
    map_hash* mh = map_hash_get(static_cast<float>(lon), static_cast<float>(lat), 1);
    for (map_area* a = mh ? mh->areas : nullptr; a; a = a->next)
      if (a->type == MAREA_water && even_odd(a, lon, lat)) return true;
    return false;
  }
  int water_areas(double lon, double lat) {
    map_hash* mh = map_hash_get(static_cast<float>(lon), static_cast<float>(lat), 1);
    int n = 0;
    for (map_area* a = mh ? mh->areas : nullptr; a; a = a->next) n += a->type == MAREA_water;
    return n;
  }
};

// A coast across the extract from west to east, its ends just inside the bounds as
// an extract cuts them, in two ways.
const std::vector<coast_node> across = {{1, 11.0003, 48.7150}, {2, 11.0200, 48.7160}, {3, 11.0300, 48.7140},
                                        {4, 11.0497, 48.7155}};

TEST_F(CoastTest, TheSeaLiesRightOfTheCoast) {
  struct {
    const char* what;
    std::vector<std::vector<long>> ways;
    bool south_is_sea;
  } const cases[] = {
      {"eastwards: land to the north", {{1, 2, 3}, {3, 4}}, true},
      {"the same ways in the other order", {{3, 4}, {1, 2, 3}}, true},
      {"westwards: land to the south", {{4, 3}, {3, 2, 1}}, false},
  };
  for (const auto& c : cases) {
    build(extract(across, c.ways));
    struct {
      double lon, lat;
      bool south;
    } const probes[] = {{11.0050, 48.7020, true},  {11.0260, 48.7100, true},  {11.0450, 48.7050, true},
                        {11.0050, 48.7280, false}, {11.0260, 48.7200, false}, {11.0450, 48.7250, false}};
    for (const auto& p : probes)
      EXPECT_EQ(water(p.lon, p.lat), p.south == c.south_is_sea) << c.what << " at " << p.lon << "," << p.lat;
  }
}

TEST_F(CoastTest, ABlockWhollyAtSeaGetsOneWaterArea) {
  build(extract(across, {{1, 2, 3, 4}}));
  // The block 11.0125..11.025 x 48.7000..48.7125 lies south of the coast.
  map_hash* mh = map_hash_get(11.018f, 48.706f, 1);
  ASSERT_NE(mh, nullptr);
  int n = 0;
  for (map_area* a = mh->areas; a; a = a->next) {
    if (a->type != MAREA_water) continue;
    n++;
    EXPECT_LE(a->p_cnt, 5) << "the block's square";
    EXPECT_EQ(a->id, 1u);
  }
  EXPECT_EQ(n, 1);
  EXPECT_EQ(water_areas(11.018, 48.727), 0) << "a block wholly on land has none";
}

TEST_F(CoastTest, IslandsAndBrokenCoasts) {
  // An island (counter-clockwise: land on the left) with no mainland in the extract.
  const std::vector<coast_node> island = {{1, 11.020, 48.710}, {2, 11.030, 48.710}, {3, 11.030, 48.720}, {4, 11.020, 48.720}};
  build(extract(island, {{1, 2, 3, 4, 1}}));
  EXPECT_FALSE(water(11.025, 48.715)) << "the island";
  EXPECT_TRUE(water(11.005, 48.705)) << "the sea around it";
  EXPECT_TRUE(water(11.045, 48.728));

  // An island off the mainland coast of the first test: a hole in the sea.
  std::vector<coast_node> both = across;
  for (coast_node n : {coast_node{11, 11.010, 48.703}, {12, 11.016, 48.703}, {13, 11.016, 48.707}, {14, 11.010, 48.707}})
    both.push_back(n);
  build(extract(both, {{1, 2, 3, 4}, {11, 12, 13, 14, 11}}));
  EXPECT_FALSE(water(11.013, 48.705)) << "the island";
  EXPECT_TRUE(water(11.020, 48.705)) << "the sea beside it";
  EXPECT_FALSE(water(11.025, 48.725)) << "the mainland";

  // A coast that stops in the middle of the extract is broken data: no sea at all,
  // and the import still succeeds.
  build(extract(across, {{1, 2}}));
  EXPECT_FALSE(water(11.025, 48.705));
  EXPECT_FALSE(water(11.025, 48.725));
}

TEST_F(CoastTest, ACoastBeyondTheBoundsIsCutAtThem) {
  // The coast's ends lie outside the extract (an extract that keeps whole ways).
  const std::vector<coast_node> wide = {{1, 10.98, 48.714}, {2, 11.025, 48.716}, {3, 11.07, 48.715}};
  build(extract(wide, {{1, 2, 3}}));
  EXPECT_TRUE(water(11.0010, 48.7010));
  EXPECT_TRUE(water(11.0490, 48.7010));
  EXPECT_FALSE(water(11.0250, 48.7250));
}

TEST_F(CoastTest, Monaco) {
  std::string file = std::string(VARNEL_SHARED_DATA) + "/osm/monaco.osm.pbf";
  if (!std::ifstream(file).good()) GTEST_SKIP() << "no shared data: " << file;
  build(file, true);
  struct {
    const char* what;
    double lon, lat;
    bool water;
  } const probes[] = {
      {"Port Hercule, the harbour", 7.4255, 43.7345, true},
      {"the open sea off Monaco", 7.4300, 43.7200, true},
      {"the open sea off Monte-Carlo", 7.4510, 43.7400, true},
      {"the sea at the extract's south-west corner", 7.3520, 43.7110, true},
      {"the old town on its rock", 7.4215, 43.7310, false},
      {"Monte-Carlo, the casino", 7.4283, 43.7393, false},
      {"Beausoleil, inland", 7.4262, 43.7450, false},
  };
  for (const auto& p : probes) EXPECT_EQ(water(p.lon, p.lat), p.water) << p.what;
}

}  // namespace
