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
