// Shared pieces of the routing tests: the map store on a fresh directory, a small
// road graph built in memory with junctions in both directions, and the log.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "gps/gps.h"
#include "routing/route.h"
#include "tests/map/map_test_util.h"

// A work item with just the fields a test cares about.
inline rtway item(uint64_t id, float prio, uint16_t sid = 0) {
  rtway w{};
  w.way = rtwayid{id, sid, MWAY_residential};
  w.priority = prio;
  w.from = -1;
  return w;
}

// A road graph in one grid cell. Ways are given by points as fractions of the
// cell; junctions join a point of one way to a point of another, in both directions.
struct road_graph {
  static constexpr int ILON = 15480;  // 13.5 degrees east
  static constexpr int ILAT = 18320;  // 49.0 degrees north
  struct way_def {
    uint64_t id;
    uint16_t sid;
    uint8_t type;
    uint8_t flags;
    std::vector<map_pos> pts;
    std::vector<map_waynode> nodes;
    std::string ref;
  };
  std::vector<way_def> ways;

  static map_pos at(float fx, float fy) { return cell_pos(ILON, ILAT, fx, fy); }

  way_def& add(uint64_t id, std::vector<std::pair<float, float>> pts, uint8_t type = MWAY_residential,
               uint8_t flags = 0, uint16_t sid = 0, const char* ref = "") {
    way_def w{id, sid, type, flags, {}, {}, ref};
    for (auto [x, y] : pts) w.pts.push_back(at(x, y));
    ways.push_back(w);
    return ways.back();
  }
  way_def& get(uint64_t id, uint16_t sid = 0) {
    for (auto& w : ways)
      if (w.id == id && w.sid == sid) return w;
    throw std::runtime_error("no such way");
  }
  // Joins point pa of way a with point pb of way b; both points must coincide.
  void join(uint64_t a, int pa, uint64_t b, int pb, uint16_t sa = 0, uint16_t sb = 0) {
    way_def& wa = get(a, sa);
    way_def& wb = get(b, sb);
    wa.nodes.push_back(map_waynode{pa, wb.pts[pb], b, sb, pb});
    wb.nodes.push_back(map_waynode{pb, wa.pts[pa], a, sa, pa});
  }
  // Enters every way into the block cache.
  void store() {
    for (auto& w : ways) {
      test_way t(w.id, w.sid, w.pts, "", w.ref.c_str(), w.nodes);
      t.w.type = w.type;
      t.w.flags = w.flags;
      map_way_add(t.get(), 0);
    }
  }
};

// Position way 1 - 2 - 3 - 4 destination way, spurs 6 (north at the 2/3 junction) and
// 7 (south at the 1/2 junction), a detour 5 from the 2/3 junction to point 1 of way 4.
// Searching from way 4: way 3 (entered at the junction itself, dist2dest 0) is
// cheaper than the detour (dist2dest 0.1 of a cell); the spurs get priority 0 (their
// nearest junction is that of the way they come from) and are dead ends; way 2
// is cheaper from way 3 than the detour's offer; way 1 is the goal.
inline road_graph ladder(uint8_t way3_flags = 0) {
  road_graph g;
  g.add(1, {{0.1f, 0.5f}, {0.3f, 0.5f}});
  g.add(2, {{0.3f, 0.5f}, {0.5f, 0.5f}});
  if (way3_flags & MWAY_F_ONEWAY)
    g.add(3, {{0.7f, 0.5f}, {0.5f, 0.5f}}, MWAY_residential, way3_flags);  // westwards only
  else
    g.add(3, {{0.5f, 0.5f}, {0.7f, 0.5f}});
  g.add(4, {{0.7f, 0.5f}, {0.8f, 0.5f}, {0.9f, 0.5f}});
  g.add(5, {{0.5f, 0.5f}, {0.5f, 0.3f}, {0.8f, 0.3f}, {0.8f, 0.5f}});
  g.add(6, {{0.5f, 0.5f}, {0.5f, 0.9f}});
  g.add(7, {{0.3f, 0.5f}, {0.3f, 0.1f}});
  const bool rev = way3_flags & MWAY_F_ONEWAY;
  g.join(1, 1, 2, 0);
  g.join(1, 1, 7, 0);
  g.join(2, 0, 7, 0);
  g.join(2, 1, 3, rev ? 1 : 0);
  g.join(2, 1, 5, 0);
  g.join(2, 1, 6, 0);
  g.join(3, rev ? 1 : 0, 5, 0);
  g.join(3, rev ? 1 : 0, 6, 0);
  g.join(5, 0, 6, 0);
  g.join(3, rev ? 0 : 1, 4, 0);
  g.join(4, 1, 5, 3);
  g.store();
  return g;
}

inline const map_pos ladder_pos = road_graph::at(0.15f, 0.51f), ladder_dest = road_graph::at(0.85f, 0.49f);

struct route_env : map_env {
  void SetUp() override {
    map_env::SetUp();
    route_gps_way_id = 0;
    route_gps_way_sid = 0;
  }
  void TearDown() override {
    route_free(route);
    route = nullptr;
    shell.wnd_update = nullptr;
    map_env::TearDown();
  }
  std::string log() const {
    std::ifstream f(dir.slash() + "logfile.txt");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // A valid fix at p whose way, as the overlay would find it, is id:sid.
  static gps_data fix_at(map_pos p) {
    gps_data g{};
    g.lon = p.lon;
    g.lat = p.lat;
    g.valid = 1;
    g.quality = 1;
    return g;
  }
  // Passes the search loop with the GPS running at p until it settles or n passes ran.
  static int run(rtdata* r, map_pos p, int n = 100000) {
    gps_data g = fix_at(p);
    int i = 0;
    while (i < n && r->state != ROUTING_ABORT && r->state != ROUTING_ONWAY && r->state != ROUTING_NONE) {
      route_loop_pass(r, 1, &g);
      i++;
    }
    return i;
  }
  static std::vector<uint64_t> chain(const rtdata* r) {
    std::vector<uint64_t> ids;
    for (int i = 0; i < r->route.cnt; i++) ids.push_back(r->route.array[i].way.id);
    return ids;
  }
};
