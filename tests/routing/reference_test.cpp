// On every real extract: each sampled pair that a plain Dijkstra over the same legal
// graph connects is found, is a chain of joined ways, and takes the Dijkstra's time;
// a pair it does not connect is reported unreachable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "map/import/import.h"
#include "tests/routing/route_fixture.h"
#include "tests/routing/route_reference.h"

namespace {

using route_reference = route_env;

std::vector<std::string> extracts() {
  std::vector<std::string> v;
  const std::string dir = std::string(VARNEL_SHARED_DATA) + "/osm";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) v.push_back(e.path().string());
  std::sort(v.begin(), v.end());
  return v;
}

// A position beside the middle of a random segment of a way a car may drive through.
bool joined(const rtway& a, const rtway& b) {
  const map_way* w = route_way_find(a.pos, a.way.id, a.way.sid);
  for (int i = 0; w && i < w->n_cnt; i++)
    if (w->n[i].d_id == b.way.id && w->n[i].d_subid == b.way.sid) return true;
  return false;
}

TEST_F(route_reference, EveryConnectedPairIsFoundAndQuickest) {
  const auto files = extracts();
  if (files.empty()) GTEST_SKIP() << VARNEL_SHARED_DATA << "/osm holds no extracts";
  imp_quiet = true;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    test_dir out;
    const char* in[] = {f.c_str()};
    if (import_build(in, 1, out.path.c_str()) != 0) {
      ADD_FAILURE() << f << " does not import";
      continue;
    }
    snprintf(datapath, sizeof datapath, "%svarnel/map/", out.slash().c_str());
    int restrictions = 0;  // every extract here has restrictions for cars
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(datapath, ec)) {
      if (e.path().extension() != ".turns") continue;
      FILE* t = fopen(e.path().c_str(), "r");
      char line[256];
      while (t && fgets(line, sizeof line, t)) restrictions += line[0] != '#';
      if (t) fclose(t);
    }
    printf("%s: %d turn restrictions written\n", f.c_str(), restrictions);
    EXPECT_GT(restrictions, 0);
    map_clear();
    ref_graph g;
    g.load();
    ASSERT_FALSE(g.ways.empty());
    std::mt19937 rng(19);
    int connected = 0, found = 0;
    for (int k = 0; k < 100; k++) {
      const map_pos from = g.random_place(rng), to = g.random_place(rng);
      rtdata* r = route_new(to);
      run(r, from, 10000000);
      ASSERT_TRUE(r->start_end.id && r->dest_end.id) << "both beside a road";
      const double best = g.quickest(r->start_end, r->dest_end);
      connected += best >= 0;
      if (best < 0) {
        EXPECT_EQ(r->state, ROUTING_ABORT) << from.lon << "," << from.lat << " to " << to.lon << "," << to.lat;
        EXPECT_EQ(r->why, ROUTE_WHY_UNREACHABLE);
        continue;
      }
      ASSERT_EQ(r->state, ROUTING_ONWAY) << from.lon << "," << from.lat << " to " << to.lon << "," << to.lat;
      found++;
      EXPECT_EQ(r->route.array[0].way.id, r->start_end.id);
      EXPECT_EQ(r->route.array[r->route.cnt - 1].way.id, r->dest_end.id);
      for (int i = 0; i + 1 < r->route.cnt; i++) EXPECT_TRUE(joined(r->route.array[i + 1], r->route.array[i])) << i;
      EXPECT_NEAR(r->duration, best, 1e-4 * best + 1e-3)
          << from.lon << "," << from.lat << " to " << to.lon << "," << to.lat;
      EXPECT_NEAR(route_time_of(r), best, 0.01 * best) << "the polyline drives the route";
      EXPECT_FLOAT_EQ(r->path.time[r->path.cnt - 1], r->duration);
    }
    EXPECT_EQ(found, connected);
    EXPECT_GT(connected, 0);
  }
}

}  // namespace

namespace {

// A crossing imported from OSM with a restriction relation: from way 1 (west) at
// the crossing C onto way 2 (north) the car first goes away east on 3 when the turn
// is forbidden; the side file beside the map file holds the restriction.
std::string crossing_osm(const std::string& restriction, const char* to_way) {
  std::string s = "<osm version=\"0.6\">\n";
  const char* nodes[] = {"1 11.000 48.000", "2 10.990 48.000", "3 11.000 48.010", "4 11.010 48.000",
                         "5 11.010 48.010"};
  for (const char* n : nodes) {
    int id;
    double lon, lat;
    sscanf(n, "%d %lf %lf", &id, &lon, &lat);
    s += "<node id=\"" + std::to_string(id) + "\" lat=\"" + std::to_string(lat) + "\" lon=\"" +
         std::to_string(lon) + "\"/>\n";
  }
  const int ways[][3] = {{1, 2, 1}, {2, 1, 3}, {3, 1, 4}, {4, 4, 5}, {5, 5, 3}};
  for (const auto& w : ways)
    s += "<way id=\"" + std::to_string(w[0]) + "\"><nd ref=\"" + std::to_string(w[1]) + "\"/><nd ref=\"" +
         std::to_string(w[2]) + "\"/><tag k=\"highway\" v=\"residential\"/></way>\n";
  if (!restriction.empty())
    s += "<relation id=\"9\"><member type=\"way\" ref=\"1\" role=\"from\"/><member type=\"node\" ref=\"1\" "
         "role=\"via\"/><member type=\"way\" ref=\"" + std::string(to_way) + "\" role=\"to\"/><tag k=\"type\" "
         "v=\"restriction\"/><tag k=\"restriction\" v=\"" + restriction + "\"/></relation>\n";
  return s + "</osm>\n";
}

TEST_F(route_reference, RestrictionsOfAnImportedCrossingAreDriven) {
  const struct {
    const char* restriction;
    const char* to_way;
    bool direct;  // 1 then 2 at the crossing, else away on 3 first (round the block or turning round)
  } cases[] = {
      {"", "2", true},
      {"no_left_turn", "2", false},
      {"only_straight_on", "3", false},
      {"no_right_turn", "3", true},  // binds another turn
  };
  imp_quiet = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.restriction) + " onto " + c.to_way);
    test_dir out;
    const std::string in = out.slash() + "crossing.osm";
    FILE* f = fopen(in.c_str(), "w");
    ASSERT_TRUE(f);
    fputs(crossing_osm(c.restriction, c.to_way).c_str(), f);
    fclose(f);
    const char* inputs[] = {in.c_str()};
    ASSERT_EQ(import_build(inputs, 1, (out.slash() + "tree").c_str()), 0);
    const std::string turns = out.slash() + "tree/varnel/map/mlon191lat228.turns";
    std::string text;
    for (FILE* t = fopen(turns.c_str(), "r"); t; t = nullptr) {
      char line[256];
      while (fgets(line, sizeof line, t)) text += line;
      fclose(t);
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), *c.restriction ? 2 : 1) << text;
    snprintf(datapath, sizeof datapath, "%stree/varnel/map/", out.slash().c_str());
    map_clear();
    rtdata* r = route_new({11.0001f, 48.006f});
    run(r, {10.994f, 48.0001f}, 100000);
    ASSERT_EQ(r->state, ROUTING_ONWAY);
    std::vector<uint64_t> chain;
    for (int i = 0; i < r->route.cnt; i++)
      if (chain.empty() || chain.back() != r->route.array[i].way.id) chain.push_back(r->route.array[i].way.id);
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain.front(), 1u);
    EXPECT_EQ(chain.back(), 2u);
    EXPECT_EQ(chain[1], c.direct ? 2u : 3u);
  }
}

}  // namespace
