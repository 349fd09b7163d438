// The steps of real routes on an extract: they cover the route, and no step stands
// between two pieces of the same road without a turn.
#include <unistd.h>

#include <cstring>
#include <map>

#include "tests/guidance/guidance_fixture.h"
#include "tests/routing/route_extract.h"

namespace {

struct guidance_extract : guidance_env {
  void SetUp() override {
    guidance_env::SetUp();
    if (access(route_extract_pbf.c_str(), R_OK) != 0) GTEST_SKIP() << route_extract_pbf << " is not there";
    ASSERT_NO_FATAL_FAILURE(open_route_extract(dir));
  }
};

TEST_F(guidance_extract, StepsCoverTheRouteAndOnlyWhereTheRoadChangesOrTurns) {
  struct {
    const char* what;
    map_pos from, to;
  } const cases[] = {
      {"Vaduz to Schaan", {9.5209f, 47.1410f}, {9.5090f, 47.1660f}},
      {"Balzers to Vaduz", {9.4990f, 47.0660f}, {9.5209f, 47.1410f}},
      {"Schaan to Triesenberg, uphill", {9.5090f, 47.1660f}, {9.5430f, 47.1180f}},
      {"Eschen to Vaduz", {9.5230f, 47.2110f}, {9.5209f, 47.1410f}},
  };
  std::map<std::string, int> kinds;
  for (const auto& c : cases) {
    ASSERT_TRUE(route_steps(c.from, c.to)) << c.what;
    const rtdata* r = route;
    ASSERT_GE(steps.cnt, 2) << c.what;
    EXPECT_EQ(steps.step[0].kind, GD_DEPART) << c.what;
    EXPECT_EQ(steps.step[steps.cnt - 1].kind, GD_ARRIVE) << c.what;
    double sum = 0;
    for (int i = 0; i < steps.cnt; i++) {
      const gd_step& s = steps.step[i];
      sum += s.distance_km;
      EXPECT_GE(s.distance_km, 0) << c.what << " step " << i;
      EXPECT_GE(s.duration_s, 0) << c.what << " step " << i;
      kinds[gd_kind_name(s.kind)]++;
      if (i == 0 || i + 1 == steps.cnt) continue;
      // The road the route was on up to the manoeuvre (the junction point is the
      // last point of that way's stretch).
      const rtway& before = r->route.array[r->path.item[s.path_index]];
      const map_way* w = route_way_find(before.pos, before.way.id, before.way.sid);
      ASSERT_NE(w, nullptr);
      if (s.kind == GD_CONTINUE) {
        EXPECT_FALSE(!strcmp(w->name, s.name) && !strcmp(w->ref, s.ref))
            << c.what << ": \"continue\" from " << w->name << " onto the same road at step " << i;
      }
    }
    EXPECT_NEAR(sum, r->length, 0.001) << c.what;
    EXPECT_LT(steps.cnt, 4 + r->length * 6) << c.what << ": more steps than a driver can take in";
  }
  for (auto& [k, n] : kinds) printf("%s: %d\n", k.c_str(), n);
}

}  // namespace
