// The loop of route_start: it computes while a search runs and otherwise sleeps in
// the shell's wait until something can change the route; a quit ends it.
#include <gtest/gtest.h>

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

}  // namespace
