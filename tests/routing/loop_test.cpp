// The loop of route_start: it computes while a search runs and otherwise sleeps in
// the shell's wait until something can change the route; a quit ends it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "map/map_file.h"
#include "routing/route_display.h"
#include "tests/routing/route_fixture.h"

namespace {

// Drives route_start through replaced shell hooks: the wait hook records the route's state, counts
// the sleeps and ends the loop at number ends_at. What the hooks touch is static, since lambdas
// without captures can reach nothing of the test object.
struct route_loop : route_env {
  void SetUp() override {
    route_env::SetUp();
    // Static members outlive a test, so they are set back here; a leftover count would end the
    // next loop too early.
    waits = pumps = 0;
    ends_at = 3;
    quit = false;
    states.clear();
  }
  void TearDown() override {
    // The hook and the GPS status are global and would otherwise carry over into the next test.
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
    // Returning 1 lets the loop go on and -1 tells it to quit. With ends_at 3, two waits just
    // return and the third stops the route. The state is stored before the stop, so the last entry
    // still shows what the loop had reached.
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
    // NMEA wants degrees and minutes run together: 47.5 degrees north becomes 4730.0000 and 9.25
    // east becomes 00915.0000. The letters N and E are fixed, so p must not have negative
    // coordinates.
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

// With no fix the route cannot leave ROUTING_INIT, so the loop has nothing to compute and goes to
// the wait on each pass until the third one stops it.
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
  // The search has to finish before the first wait, or states would begin with an earlier state
  // than ROUTING_ONWAY.
  ASSERT_EQ(waits, 3);
  EXPECT_EQ(states, (std::vector<int>{ROUTING_ONWAY, ROUTING_ONWAY, ROUTING_ONWAY}))
      << "the first sleep comes with the route found";
}

TEST_F(route_loop, AQuitEndsTheRoute) {
  road_graph g = ladder();
  install();
  // The second wait returns -1 and route_stop is not called, so the abort checked below comes from
  // the loop's own handling of a quit.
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
  // No way 9 is ever added. A search that follows this entry has to ask for the other cell's map
  // file, and that is how it notices the gap.
  g.get(4).nodes.push_back(map_waynode{1, road_graph::at(80.5f, 0.5f), 9, 0, 0});
  g.store();
  return g;
}

TEST_F(route_loop, AMissingMapFileIsNamed) {
  char name[64];
  const map_pos far = road_graph::at(80.5f, 0.5f);
  // The name comes from the program's own function, so the expected texts follow its naming
  // scheme.
  map_ls_get_filename_only(name, sizeof name, map_geo2igeo(far.lon), map_geo2igeo(far.lat));
  const std::string missing = std::string("the map file ") + name + " is missing";
  // Joined, the destination is reached and the gap is worth just a warning. Not joined, the
  // missing file may hide the connection, so it is given as the reason in both the notice and the
  // status.
  struct {
    bool joined;
    int state;
    std::string status, notice;
  } const cases[] = {
      {true, ROUTING_ONWAY, "", missing + ": the route may take a detour"},
      {false, ROUTING_ABORT, "abort: no route: " + missing, "no route: " + missing},
  };
  for (const auto& c : cases) {
    // Drops the ways of the previous round, whose way 1 was joined to way 4.
    map_clear();
    road_graph g = torn(c.joined);
    notices.clear();
    shell.wnd_notice = [](const char* t) { notices.push_back(t); };
    install();
    // install does not reset the count. Left at 3 by the first round, it would be 4 at the next
    // first wait and stop that route at once.
    waits = 0;
    states.clear();
    fix(road_graph::at(0.2f, 0.5f), 1);
    route_start(road_graph::at(0.8f, 0.5f));
    shell.wnd_notice = nullptr;
    ASSERT_FALSE(states.empty());
    // An aborted search reaches a wait too, so the first entry gives the outcome in both cases.
    EXPECT_EQ(states[0], c.state) << c.joined;
    // Comparing the whole vector also proves that the notice came once, although the loop made
    // several passes.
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
  const std::string block = std::to_string(road_graph::ILON) + "," + std::to_string(road_graph::ILAT);
  enum { NONE, GARBAGE, BAD_BLOCK };  // the map file of the unread block
  // An unread block takes the place of the no-road and unreachable texts, because the missing data
  // may be the cause. It does not replace the wait for a fix, and an unknown code such as 99 gives
  // an empty text.
  struct {
    int why;
    bool unread;
    int file;
    std::string text;
  } const cases[] = {
      {ROUTE_WHY_NONE, false, NONE, ""},
      {ROUTE_WHY_NOFIX, false, NONE, "waiting for a GPS fix"},
      {ROUTE_WHY_NOROAD_POS, false, NONE, "no road near the position"},
      {ROUTE_WHY_NOROAD_DEST, false, NONE, "no road near the destination"},
      {ROUTE_WHY_UNREACHABLE, false, NONE, "no route: the destination cannot be reached by car"},
      {ROUTE_WHY_NOFIX, true, NONE, "waiting for a GPS fix"},
      {ROUTE_WHY_NOROAD_DEST, true, NONE, std::string("no route: the map file ") + name + " is missing"},
      {ROUTE_WHY_UNREACHABLE, true, GARBAGE, std::string("no route: the map file ") + name + " could not be read"},
      {ROUTE_WHY_UNREACHABLE, true, BAD_BLOCK,
       "no route: block " + block + " of the map file " + name + " could not be read"},
      {99, false, NONE, ""},
  };
  for (const auto& c : cases) {
    map_clear();
    // Removes the file of the previous case, so NONE really means absent and BAD_BLOCK does not
    // start from the damaged one.
    unlink(file(name).c_str());
    if (c.file == GARBAGE) std::ofstream(file(name)) << "damaged";
    if (c.file == BAD_BLOCK) {
      // This case needs a file that reads well as a whole: the ladder is saved first, and then one
      // block of it is marked bad. The text can then name the block and not just the file.
      road_graph g = ladder();
      map_save_all();
      map_ls_markbad(map_ls_statget(file(name).c_str()), road_graph::ILON, road_graph::ILAT);
    }
    r = rtdata{};
    r.why = c.why;
    if (c.unread) route_map_unread(&r, at);
    EXPECT_EQ(route_why_text(&r), c.text) << c.why << " " << c.file;
  }
  // The last case left r without an unread block, so the first call records at and the second one
  // must not overwrite it.
  route_map_unread(&r, at);
  route_map_unread(&r, road_graph::at(80.5f, 0.5f));
  EXPECT_EQ(r.unread_at.lon, at.lon) << "the first block is kept";
}

// The time left follows the position along the route, by the path's times.
TEST_F(route_loop, OnTheWayTheStatusGivesTheTimeLeft) {
  road_graph g = ladder();
  rtdata* r = route_new(ladder_dest);
  route_gps_way_id = 1;
  run(r, ladder_pos);
  ASSERT_EQ(r->state, ROUTING_ONWAY);
  ASSERT_GT(r->duration, 0);
  EXPECT_NEAR(route_time_left(r), r->duration, 0.5) << "all of it at the start";
  // Half the full length is the yardstick for the distance remaining after the fix at the middle
  // junction.
  const float half = r->length / 2;
  route_gps_fix(road_graph::at(0.5f, 0.5f), 1, 2, 0);  // the 2/3 junction: the middle
  EXPECT_NEAR(r->remaining, half, 0.01);
  EXPECT_NEAR(route_time_left(r), r->duration / 2, 1) << "all ways of the ladder drive alike";
  char text[256], want[256], left[32];
  route_status_text(r, text, sizeof text);
  route_time_text(route_time_left(r), left, sizeof left);
  // Built from the route's own numbers, so this checks the layout of the status line; the values
  // were checked above.
  snprintf(want, sizeof want, "onway dist: %3.1fkm route: %3.1fkm %s", r->distance, r->remaining, left);
  EXPECT_STREQ(text, want);
  // The cases of DrivingTimeTexts show seconds for times below a minute, so finding them here
  // means the remaining time made it into the line.
  EXPECT_NE(std::string(text).find(" s"), std::string::npos) << text;
}

// Times are rounded to the unit shown: 59.6 s becomes 1 min, 89 s is 1.48 and gives 1 min, 90 s is
// 1.5 and gives 2. 3570 s is 59.5 min, which rounds to 60 and so moves on to 1 h 00 min. Hours are
// not turned into days, and negative or absurdly large values read as 0 s.
TEST_F(route_loop, DrivingTimeTexts) {
  struct {
    float s;
    const char* text;
  } const cases[] = {
      {0, "0 s"},          {0.4f, "0 s"},          {40, "40 s"},           {59.4f, "59 s"},
      {59.6f, "1 min"},    {89, "1 min"},          {90, "2 min"},          {12 * 60, "12 min"},
      {3569, "59 min"},    {3570, "1 h 00 min"},   {3900, "1 h 05 min"},   {-5, "0 s"},
      {25 * 3600, "25 h 00 min"}, {1e30f, "0 s"},
  };
  for (const auto& c : cases) {
    char text[32];
    route_time_text(c.s, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.s;
  }
}

// --- Save Route ----------------------------------------------------------------------

// xmllint's verdict on fn against the GPX 1.1 schema: 0 valid, -1 when it cannot run.
int validate_gpx(const std::string& fn) {
  const std::string xsd = std::string(VARNEL_SHARED_DATA) + "/gpx/gpx.xsd";
  // Lets the caller tell a check that could not run from a file that failed it.
  if (access(xsd.c_str(), R_OK) != 0 || system("command -v xmllint >/dev/null 2>&1") != 0) return -1;
  const int rc = system(("xmllint --noout --schema '" + xsd + "' '" + fn + "' 2>/dev/null").c_str());
  // An xmllint that did not exit normally counts as invalid, not as absent.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 1;
}

std::string slurp(const std::string& fn) {
  std::ifstream f(fn);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_F(route_loop, SaveRouteWritesOneRoutePointPerPoint) {
  road_graph g = ladder();
  rtdata* r = route_new(ladder_dest);
  // The name holds characters that XML reserves, so the export has to escape them for the file to
  // stay well formed.
  snprintf(r->dest_way_name, sizeof r->dest_way_name, "Ost & <West>");
  route_gps_way_id = 1;
  run(r, ladder_pos);
  ASSERT_EQ(r->state, ROUTING_ONWAY);
  ASSERT_GE(r->path.cnt, 2);
  const std::string fn = file("route.gpx");
  ASSERT_EQ(route_export_gpx(r, fn.c_str()), 0);
  const std::string text = slurp(fn);
  // rfind with position 0 can match at the very start only, so this demands that the file begins
  // with the declaration.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n", 0), 0u);
  EXPECT_NE(text.find("    <rte><name>Route to Ost &amp; &lt;West&gt;</name>\n"), std::string::npos) << text;
  // All points are joined into one text, so the search below also fails on a wrong order, a gap or
  // an extra point between them.
  std::string want;
  for (int i = 0; i < r->path.cnt; i++) {
    char line[128];
    snprintf(line, sizeof line, "      <rtept lat=\"%f\" lon=\"%f\"/>\n", r->path.p[i].lat, r->path.p[i].lon);
    want += line;
  }
  EXPECT_NE(text.find(want + "    </rte>\n  </gpx>\n"), std::string::npos) << text;
  const int v = validate_gpx(fn);
  // The text checks above have already run by now; the skip leaves out the schema alone.
  if (v < 0) GTEST_SKIP() << "xmllint or the GPX schema absent: schema not checked";
  EXPECT_EQ(v, 0);
}

TEST_F(route_loop, SaveRouteWithoutARouteOrOnAFullDiskLeavesTheOldFile) {
  road_graph g = ladder();
  const std::string fn = file("keep.gpx");
  std::ofstream(fn) << "old";
  rtdata* r = route_new(ladder_dest);
  // No fix has been given yet, so there is no path, and the export must return -1 without touching
  // the file.
  EXPECT_EQ(route_has_path(r), 0) << "waiting for a fix";
  EXPECT_EQ(route_export_gpx(r, fn.c_str()), -1);
  EXPECT_EQ(route_export_gpx(nullptr, fn.c_str()), -1);
  route_gps_way_id = 1;
  run(r, ladder_pos);
  ASSERT_EQ(route_has_path(r), 1);
  // A file size limit makes the write fail part way (SIGXFSZ ignored, as the program does).
  struct rlimit old_lim;
  getrlimit(RLIMIT_FSIZE, &old_lim);
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
  // error that the export can report.
  sighandler_t old_sig = signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old_lim;
  // Lowers the soft limit alone, so the old value can be put back. A hundred bytes are used up
  // soon after the XML declaration.
  lim.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &lim);
  const int rc = route_export_gpx(r, fn.c_str());
  // Put back before the checks, whose own output to a file would otherwise run into the limit.
  setrlimit(RLIMIT_FSIZE, &old_lim);
  signal(SIGXFSZ, old_sig);
  EXPECT_EQ(rc, -1);
  // The old text survives a write that failed part way, so the export may not write straight into
  // the target.
  EXPECT_EQ(slurp(fn), "old");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) files += e.path().extension() != ".txt";
  EXPECT_EQ(files, 1) << "no temporary left beside keep.gpx";
  // The path itself is still there; the state and the arrived flag decide whether it counts.
  r->state = ROUTING_ABORT;
  EXPECT_EQ(route_has_path(r), 0) << "a stopped route is not saved";
  r->arrived = 1;
  EXPECT_EQ(route_has_path(r), 1) << "one that arrived is";
}

// --- arrival -------------------------------------------------------------------------

// The destination 42 m off way 4, whose nearest place on the way (the route's end)
// lies at 0.85 of the cell; the route runs west to east along the ladder.
TEST_F(route_loop, ArrivalNearTheDestinationOrPastItsPlace) {
  // In this cell 0.1 across is about 92 m and 0.1 up about 140 m: from 0.8 to 0.85 is 46 m, from
  // 0.49 down to 0.47 is 28 m. The fix at 0.83 is still some 46 m from the destination itself, so
  // its arrival rests on the 18 m left to the place on the way.
  struct {
    const char* what;
    map_pos at;
    uint64_t way;
    int valid;
    bool arrives;
  } const cases[] = {
      {"on the way there", road_graph::at(0.6f, 0.5f), 3, 1, false},
      {"46 m before the destination's place", road_graph::at(0.8f, 0.5f), 4, 1, false},
      {"28 m from the destination", road_graph::at(0.85f, 0.49f), 4, 1, true},
      {"18 m before the destination's place", road_graph::at(0.83f, 0.5f), 4, 1, true},
      {"36 m past the destination's place", road_graph::at(0.89f, 0.5f), 4, 1, true},
      {"an invalid fix at the destination", road_graph::at(0.85f, 0.49f), 4, 0, false},
      {"off the route's ways near the destination", road_graph::at(0.85f, 0.48f), 0, 1, true},
  };
  road_graph g = ladder();
  for (const auto& c : cases) {
    notices.clear();
    shell.wnd_notice = [](const char* t) { notices.push_back(t); };
    // Each case needs a new route, since an arrival ends the one before.
    rtdata* r = route_new(road_graph::at(0.85f, 0.47f));
    route_gps_way_id = 1;
    run(r, ladder_pos);
    ASSERT_EQ(r->state, ROUTING_ONWAY) << c.what;
    route_gps_fix(c.at, c.valid, c.way, 0);
    shell.wnd_notice = nullptr;
    EXPECT_EQ(r->state, c.arrives ? ROUTING_ABORT : ROUTING_ONWAY) << c.what;
    EXPECT_EQ(r->arrived, c.arrives ? 1 : 0) << c.what;
    // Compares the full list, so an arrival must be announced once and a fix that does not arrive
    // must stay silent.
    EXPECT_EQ(notices, c.arrives ? std::vector<std::string>{"Arrived"} : std::vector<std::string>{}) << c.what;
    char text[256];
    route_status_text(r, text, sizeof text);
    // The state is ROUTING_ABORT as for a stopped route, so the status text has to look at the
    // arrived flag.
    if (c.arrives) EXPECT_STREQ(text, "arrived") << c.what;
  }
}

// Arrived, the loop ends by itself; fixes beyond the destination start no new search.
TEST_F(route_loop, ArrivalEndsTheLoopAndNothingSearchesAgain) {
  road_graph g = ladder();
  shell.wnd_update = [] { return 0; };
  // The first wait delivers a fix just past the destination's place, and the loop should end with
  // no second wait. The stop after five waits keeps a failing test from hanging.
  shell.wnd_wait = [] {
    if (++waits == 1) route_gps_fix(road_graph::at(0.89f, 0.5f), 1, 4, 0);
    if (waits > 5) route_stop();  // a loop that did not end
    return 1;
  };
  fix(ladder_pos, 1);
  route_start(ladder_dest);
  EXPECT_EQ(waits, 1);
  ASSERT_TRUE(route->arrived);
  gps_data past = fix_at(road_graph::at(0.95f, 0.6f));
  // route_start has returned, so the passes are made by hand. Twice the number of off-route fixes
  // is sent, enough to bring on a new search if arrival did not prevent it.
  for (int i = 0; i < 2 * ROUTE_OFFROUTE_FIXES; i++) {
    route_gps_fix(road_graph::at(0.95f, 0.6f), 1, 0, 0);
    route_loop_pass(route, 1, &past);
  }
  EXPECT_EQ(route->state, ROUTING_ABORT);
  EXPECT_EQ(log().find("searching again"), std::string::npos);
}

}  // namespace
