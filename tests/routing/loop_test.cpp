// The loop of route_start: it computes while a search runs and otherwise sleeps in
// the shell's wait until something can change the route; a quit ends it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "map/map_file.h"
#include "routing/route_display.h"
#include "tests/routing/route_fixture.h"

namespace {

struct route_loop : route_env {
  void SetUp() override {
    route_env::SetUp();
    waits = pumps = 0;
    ends_at = 3;
    quit = false;
    states.clear();
  }
  void TearDown() override {
    shell.wnd_wait = nullptr;
    gpsstatus = 0;
    route_env::TearDown();
  }
  static int waits, pumps, ends_at;
  static bool quit;
  static std::vector<int> states;  // the route's state at each wait
  static void install() {
    shell.wnd_update = [] {
      pumps++;
      return 0;
    };
    shell.wnd_wait = [] {
      states.push_back(route->state);
      if (++waits < ends_at) return 1;
      if (quit) return -1;
      route_stop();
      return 1;
    };
  }
  // The GPS running with a valid fix at p, the overlay's way under it id.
  static void fix(map_pos p, uint64_t id) {
    char line[128];
    snprintf(line, sizeof line, "$GPGGA,120001,%02d%07.4f,N,%03d%07.4f,E,1,05,1.0,500.0,M,46.0,M,,",
             static_cast<int>(p.lat), (p.lat - static_cast<int>(p.lat)) * 60, static_cast<int>(p.lon),
             (p.lon - static_cast<int>(p.lon)) * 60);
    gpsstatus = 1;
    gps_take_line(line);
    route_gps_way_id = id;
  }
};
int route_loop::waits, route_loop::pumps, route_loop::ends_at;
bool route_loop::quit;
std::vector<int> route_loop::states;

TEST_F(route_loop, WithoutTheGpsItOnlySleeps) {
  road_graph g = ladder();
  install();
  route_start(ladder_dest);
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(pumps, 0) << "no pass pumps without waiting";
  EXPECT_EQ(states, (std::vector<int>{ROUTING_INIT, ROUTING_INIT, ROUTING_INIT}));
  EXPECT_STREQ(route_why_text(route), "") << "stopped by the user: nothing to explain";
}

TEST_F(route_loop, ItComputesWithoutSleepingThenSleepsOnTheWay) {
  road_graph g = ladder();
  install();
  fix(ladder_pos, 1);
  ASSERT_EQ(gps_getposition()->valid, 1);
  route_start(ladder_dest);
  ASSERT_EQ(waits, 3);
  EXPECT_EQ(states, (std::vector<int>{ROUTING_ONWAY, ROUTING_ONWAY, ROUTING_ONWAY}))
      << "the first sleep comes with the route found";
}

TEST_F(route_loop, AQuitEndsTheRoute) {
  road_graph g = ladder();
  install();
  quit = true;
  ends_at = 2;
  route_start(ladder_dest);
  EXPECT_EQ(waits, 2);
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->state, ROUTING_ABORT);
  EXPECT_NE(log().find("route_start: finished or aborted"), std::string::npos);
}

// --- why there is no route --------------------------------------------------------

std::vector<std::string> notices;

// Way 1 under the position, way 4 at the destination, joined when `joined`; way 4
// also names way 9 in the next degree cell, whose map file is not there.
road_graph torn(bool joined) {
  road_graph g;
  g.add(1, {{0.1f, 0.5f}, {0.5f, 0.5f}});
  g.add(4, {{0.5f, 0.5f}, {0.9f, 0.5f}});
  if (joined) g.join(1, 1, 4, 0);
  g.get(4).nodes.push_back(map_waynode{1, road_graph::at(80.5f, 0.5f), 9, 0, 0});
  g.store();
  return g;
}

TEST_F(route_loop, AMissingMapFileIsNamed) {
  char name[64];
  const map_pos far = road_graph::at(80.5f, 0.5f);
  map_ls_get_filename_only(name, sizeof name, map_geo2igeo(far.lon), map_geo2igeo(far.lat));
  const std::string missing = std::string("the map file ") + name + " is missing";
  struct {
    bool joined;
    int state;
    std::string status, notice;
  } const cases[] = {
      {true, ROUTING_ONWAY, "", missing + ": the route may take a detour"},
      {false, ROUTING_ABORT, "abort: no route: " + missing, "no route: " + missing},
  };
  for (const auto& c : cases) {
    map_clear();
    road_graph g = torn(c.joined);
    notices.clear();
    shell.wnd_notice = [](const char* t) { notices.push_back(t); };
    install();
    waits = 0;
    states.clear();
    fix(road_graph::at(0.2f, 0.5f), 1);
    route_start(road_graph::at(0.8f, 0.5f));
    shell.wnd_notice = nullptr;
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states[0], c.state) << c.joined;
    EXPECT_EQ(notices, std::vector<std::string>{c.notice}) << c.joined;
    if (c.state == ROUTING_ABORT) {
      char text[256];
      route_status_text(route, text, sizeof text);
      EXPECT_EQ(text, c.status);
    }
  }
}

TEST_F(route_loop, ReasonTexts) {
  rtdata r{};
  const map_pos at = road_graph::at(0.5f, 0.5f);
  char name[64];
  map_ls_get_filename_only(name, sizeof name, road_graph::ILON, road_graph::ILAT);
  struct {
    int why;
    bool unread, file_there;
    std::string text;
  } const cases[] = {
      {ROUTE_WHY_NONE, false, false, ""},
      {ROUTE_WHY_NOFIX, false, false, "waiting for a GPS fix"},
      {ROUTE_WHY_NOROAD_POS, false, false, "no road near the position"},
      {ROUTE_WHY_NOROAD_DEST, false, false, "no road near the destination"},
      {ROUTE_WHY_UNREACHABLE, false, false, "no route: the destination cannot be reached by car"},
      {ROUTE_WHY_NOFIX, true, false, "waiting for a GPS fix"},
      {ROUTE_WHY_NOROAD_DEST, true, false, std::string("no route: the map file ") + name + " is missing"},
      {ROUTE_WHY_UNREACHABLE, true, true,
       "no route: block " + std::to_string(road_graph::ILON) + "," + std::to_string(road_graph::ILAT) +
           " of the map file " + name + " could not be read"},
      {99, false, false, ""},
  };
  for (const auto& c : cases) {
    unlink(file(name).c_str());
    if (c.file_there) std::ofstream(file(name)) << "damaged";
    r = rtdata{};
    r.why = c.why;
    if (c.unread) route_map_unread(&r, at);
    EXPECT_EQ(route_why_text(&r), c.text) << c.why;
  }
  route_map_unread(&r, at);
  route_map_unread(&r, road_graph::at(80.5f, 0.5f));
  EXPECT_EQ(r.unread_at.lon, at.lon) << "the first block is kept";
}

}  // namespace
