// Small road maps for the guidance tests, drawn in metres around one point, with a
// junction wherever two ways share a point; and the steps of a route found on them
// by the route search.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guidance/guidance.h"
#include "map/way_query.h"
#include "tests/routing/route_fixture.h"

struct shape_map {
  static constexpr int ILON = 15480, ILAT = 18320;
  struct way_def {
    uint64_t id;
    std::string name, ref;
    uint8_t type, flags;
    std::vector<map_pos> pts;
    std::vector<map_waynode> nodes;
  };
  std::vector<way_def> ways;

  // A point east_m and north_m from the middle of the cell.
  static map_pos m(float east_m, float north_m) {
    const map_pos c = cell_pos(ILON, ILAT, 0.5f, 0.5f);
    return {c.lon + map_km2lon(east_m / 1000.0f, c.lat), c.lat + map_km2lat(north_m / 1000.0f)};
  }
  void add(uint64_t id, const char* name, std::vector<std::pair<float, float>> pts, uint8_t type = MWAY_residential,
           uint8_t flags = 0, const char* ref = "") {
    way_def w{id, name, ref, type, flags, {}, {}};
    for (auto [e, n] : pts) w.pts.push_back(m(e, n));
    ways.push_back(w);
  }
  // Joins every pair of points of different ways that lie within half a metre, then
  // enters the ways into the block cache.
  void store() {
    for (size_t a = 0; a < ways.size(); a++)
      for (size_t b = 0; b < ways.size(); b++) {
        if (a == b) continue;
        for (size_t i = 0; i < ways[a].pts.size(); i++)
          for (size_t k = 0; k < ways[b].pts.size(); k++)
            if (map_getdistance(ways[a].pts[i], ways[b].pts[k]) < 0.0005f)
              ways[a].nodes.push_back(map_waynode{static_cast<int>(i), ways[b].pts[k], ways[b].id, 0,
                                                  static_cast<int>(k)});
      }
    for (auto& w : ways) {
      test_way t(w.id, 0, w.pts, w.name.c_str(), w.ref.c_str(), w.nodes);
      t.w.type = w.type;
      t.w.flags = w.flags;
      map_way_add(t.get(), 0);
    }
  }
};

struct guidance_env : route_env {
  gd_steps steps{};
  void TearDown() override {
    gd_steps_free(&steps);
    guidance_clear();
    route_env::TearDown();
  }
  // Searches the route from one point to the other and makes its steps; false when
  // the search found none.
  bool route_steps(map_pos from, map_pos to) {
    uint64_t id = 0;
    uint16_t sid = 0;
    map_way_findclosest(from, nullptr, 0, nullptr, 0, &id, &sid);
    rtdata* r = route_new(to);
    route_gps_fix(from, 1, id, sid);
    run(r, from);
    if (r->state != ROUTING_ONWAY) return false;
    return gd_build(r, &steps) == 1;
  }
  // The manoeuvres between depart and arrive, by name ("turn-left", "roundabout:2").
  std::vector<std::string> moves() const {
    std::vector<std::string> v;
    for (int i = 1; i + 1 < steps.cnt; i++) {
      std::string s = gd_kind_name(steps.step[i].kind);
      if (steps.step[i].kind == GD_ROUNDABOUT) s += ":" + std::to_string(steps.step[i].exit);
      v.push_back(s);
    }
    return v;
  }
};
