// varnel-map route, run as a map maintainer runs it: on map files written through the
// store's save path, and on a real extract imported with varnel-map build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <cstring>
#include <cstdlib>
#include <string>

#include "map/block_store.h"
#include "map/map_file.h"
#include "tests/core/test_run.h"
#include "tests/routing/route_fixture.h"

namespace {

// Runs the built route command as a child process on map files on disk and judges it by exit
// status, stdout and stderr. The fixture builds a small road graph, saves it and clears it from
// memory before each test. A test turns its two positions into arguments, runs the tool, then
// either reads the last stdout line into a result or compares the text itself. The last test makes
// its map with the tool's own build command first, and is skipped when the extract is not there.
const std::string tool = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-map/varnel-map";

run_result run_tool(const std::string& args, const std::string& errfile) { return test_run(tool + " " + args, errfile); }

// Drops the trailing newlines first, so "a\nb\n" gives "b" and not an empty string. Text without a
// newline comes back whole, and output of nothing but newlines comes back empty.
std::string last_line(const std::string& out) {
  std::string s = out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  size_t nl = s.rfind('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

std::string pos_args(map_pos a, map_pos b) {
  char buf[128];
  // Longitude goes before latitude for both ends, the order the tool takes them in.
  snprintf(buf, sizeof buf, "%.7f %.7f %.7f %.7f", a.lon, a.lat, b.lon, b.lat);
  return buf;
}

// The parsed JSON result.
struct result {
  // The -1 defaults tell a number that was never read from a real 0, which is the right length and
  // duration when start and end are the same.
  bool found = false;
  double km = -1;
  double s = -1;
  std::vector<std::pair<uint64_t, unsigned>> ways;
  std::vector<map_pos> points;
};

// Reads the one JSON layout the tool writes.
bool parse(const std::string& line, result* r) {
  const char* p = line.c_str();
  // Moves p past the literal only on a match. After a mismatch p stays where it was, so the caller
  // can try another literal or end a loop.
  auto take = [&p](const char* lit) {
    size_t n = strlen(lit);
    if (strncmp(p, lit, n)) return false;
    p += n;
    return true;
  };
  if (take("{\"found\":true"))
    r->found = true;
  else if (!take("{\"found\":false"))
    return false;
  char* end;
  if (!take(",\"length_km\":")) return false;
  r->km = strtod(p, &end);
  // strtod leaves end at p when it finds no number, so a missing value fails here.
  if (end == p) return false;
  p = end;
  if (!take(",\"duration_s\":")) return false;
  r->s = strtod(p, &end);
  if (end == p) return false;
  p = end;
  if (!take(",\"ways\":[")) return false;
  while (take("{\"id\":")) {
    unsigned long long id = strtoull(p, &end, 10);
    p = end;
    if (!take(",\"subid\":")) return false;
    unsigned long sid = strtoul(p, &end, 10);
    p = end;
    if (!take("}")) return false;
    r->ways.push_back({id, static_cast<unsigned>(sid)});
    // The result is ignored on purpose: the last element has no comma after it, and the loop ends
    // when the next text does not open another element.
    take(",");
  }
  if (!take("],\"points\":[")) return false;
  while (take("[")) {
    float lon = strtof(p, &end);
    p = end;
    if (!take(",")) return false;
    float lat = strtof(p, &end);
    p = end;
    if (!take("]")) return false;
    r->points.push_back({lon, lat});
    take(",");
  }
  // Nothing may follow the closing brace, not even a newline, so callers pass the line through
  // last_line first.
  return take("]}") && *p == 0;
}

struct route_tool : route_env {
  std::string map;
  std::string err() const { return dir.slash() + "stderr.txt"; }
  // The ladder and a footway beside it, saved as map files in map/.
  void SetUp() override {
    route_env::SetUp();
    map = dir.slash() + "map";
    mkdir(map.c_str(), 0755);
    // datapath carries a trailing slash while map has none. It has to be set before map_save_all,
    // or the files would not land in the directory the tool is given.
    snprintf(datapath, sizeof datapath, "%s/", map.c_str());
    road_graph g = ladder();
    // The footway must stay out of the result: the expected route holds ways 1 to 4 only.
    g.add(8, {{0.3f, 0.5f}, {0.3f, 0.7f}}, MWAY_footway);
    g.join(8, 0, 2, 0);
    g.store();
    map_save_all();
    // Only after the save, since clearing first would leave nothing to write.
    map_clear();
  }
};

TEST_F(route_tool, FindsTheRouteOnSavedMapFiles) {
  run_result r = run_tool("route " + map + " " + pos_args(ladder_pos, ladder_dest), err());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "quiet without -v";
  result res;
  ASSERT_TRUE(parse(last_line(r.out), &res)) << last_line(r.out);
  EXPECT_TRUE(res.found);
  // Pairs of id and subid in travel order; the comparison fails on a changed order too.
  std::vector<std::pair<uint64_t, unsigned>> want = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
  EXPECT_EQ(res.ways, want);
  // Asserted, because front() and back() below are undefined on an empty vector.
  ASSERT_GE(res.points.size(), 2u);
  EXPECT_NEAR(res.points.front().lon, ladder_pos.lon, 2e-6) << "from the point of FROM's way nearest FROM";
  EXPECT_NEAR(res.points.front().lat, road_graph::at(0, 0.5f).lat, 2e-6);
  EXPECT_NEAR(res.points.back().lon, ladder_dest.lon, 2e-6) << "to the point of TO's way nearest TO";
  EXPECT_NEAR(res.points.back().lat, road_graph::at(0, 0.5f).lat, 2e-6);
  EXPECT_NEAR(res.km, map_getdistance(road_graph::at(0.15f, 0.5f), road_graph::at(0.85f, 0.5f)), 1e-3);
  map_way street{};
  street.type = MWAY_residential;  // every way of the ladder, without a class
  // Kilometres over km/h gives hours, times 3600 seconds: 0.7 km at 30 km/h would be 84 s.
  EXPECT_NEAR(res.s, res.km * 3600 / route_speed_kmh(&street), 0.1) << "by the speeds table";
}

TEST_F(route_tool, NoRouteExitsOneWithAReason) {
  struct {
    const char* what;
    map_pos from, to;
    const char* reason;
  } const cases[] = {
      {"no road near TO", ladder_pos, road_graph::at(3.5f, 0.5f), "varnel-map route: no road near the destination\n"},
      {"no road near FROM", road_graph::at(-2.5f, 0.5f), ladder_dest, "varnel-map route: no road near the position\n"},
  };
  for (const auto& c : cases) {
    run_result r = run_tool("route " + map + " " + pos_args(c.from, c.to), err());
    EXPECT_EQ(r.status, 1) << c.what;
    // Compared as text and not parsed, which also pins the number format: four decimals for the
    // length, one for the duration.
    EXPECT_EQ(last_line(r.out), R"({"found":false,"length_km":0.0000,"duration_s":0.0,"ways":[],"points":[]})") << c.what;
    EXPECT_EQ(r.err, c.reason) << c.what;
  }
}

// An end in a map file that is missing or cannot be read is named, not taken for
// an end without roads.
TEST_F(route_tool, AnEndInAMissingOrDamagedMapFileIsNamed) {
  const map_pos far = road_graph::at(80.5f, 0.5f);  // the next degree cell east
  char name[64];
  // The same name picks the file to remove or damage and goes into the expected message.
  map_ls_get_filename_only(name, sizeof name, map_geo2igeo(far.lon), map_geo2igeo(far.lat));
  struct {
    const char* what;
    bool garbage;
    map_pos from, to;
    std::string line;
  } const cases[] = {
      {"TO missing", false, ladder_pos, far, std::string("the map file ") + name + " is missing"},
      {"FROM missing", false, far, ladder_dest, std::string("the map file ") + name + " is missing"},
      {"TO damaged", true, ladder_pos, far, std::string("the map file ") + name + " could not be read"},
  };
  for (const auto& c : cases) {
    const std::string fn = map + "/" + name;
    unlink(fn.c_str());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the tool starts.
    if (c.garbage) std::ofstream(fn) << "not a map file";
    run_result r = run_tool("route " + map + " " + pos_args(c.from, c.to), err());
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, "varnel-map route: no route: " + c.line + "\n") << c.what;
  }
}

TEST_F(route_tool, BadUsageExitsTwo) {
  const std::string p = pos_args(ladder_pos, ladder_dest);
  const char* const cases[] = {
      "",  // no arguments at all
      "MAP 13.5 49.0 13.6",
      "MAP 13.5 49.0 13.6 49.1 7",
      "MAP 13.5x 49.0 13.6 49.1",
      "MAP 13.5 91 13.6 49.1",
      "MAP 181 49.0 13.6 49.1",
      "MAP nan 49.0 13.6 49.1",
      "MAP 0x2a 49.0 13.6 49.1",  // decimal only
      "MAP 13.5 0x31 13.6 49.1",
      "MAP inf 49.0 13.6 49.1",
      "MAP 1e400 49.0 13.6 49.1",
      "MAP 13.5e 49.0 13.6 49.1",
      "MAP . 49.0 13.6 49.1",
      "MAP '' 49.0 13.6 49.1",
      "MAP ' 13.5' 49.0 13.6 49.1",
      "MISSING 13.5 49.0 13.6 49.1",
      "EMPTY 13.5 49.0 13.6 49.1",  // a directory without map files, such as a build's OUTDIR
  };
  for (const char* c : cases) {
    std::string args = c;
    // rfind with position 0 tests for a prefix. The leading word stands for a path known only at
    // run time.
    if (args.rfind("MISSING", 0) == 0) args.replace(0, 7, dir.slash() + "no-such-dir");
    if (args.rfind("MAP", 0) == 0) args.replace(0, 3, map);
    // dir itself holds the map directory, but no map files directly.
    if (args.rfind("EMPTY", 0) == 0) args.replace(0, 5, dir.slash());
    run_result r = run_tool("route " + args, err());
    EXPECT_EQ(r.status, 2) << "'" << c << "'";
    EXPECT_EQ(r.out, "") << "'" << c << "'";
    EXPECT_NE(r.err, "") << "'" << c << "'";
  }
}

// Every decimal way of writing a number is taken: the route is found.
TEST_F(route_tool, DecimalNumbersInAnyForm) {
  char from_lon[32];
  snprintf(from_lon, sizeof from_lon, "%.7f", ladder_pos.lon);
  // Both strings print the longitude with %.7f, so cutting off its length leaves the other three
  // numbers with their leading space.
  const std::string lon = from_lon, rest = pos_args(ladder_pos, ladder_dest).substr(lon.size());
  const std::string forms[] = {lon, "+" + lon, lon + "0", lon.substr(0, lon.size() - 1) + "e0",
                               "0" + lon, lon.substr(0, 1) + "." + lon.substr(1, 1) + lon.substr(3) + "e1"};
  for (const std::string& f : forms) {
    run_result r = run_tool("route " + map + " " + f + rest, err());
    EXPECT_EQ(r.status, 0) << f << ": " << r.err;
  }
}

// The same place as start and end: a route of length 0 with its two ends.
TEST_F(route_tool, TheSamePointIsARouteOfLengthZero) {
  run_result r = run_tool("route " + map + " " + pos_args(ladder_pos, ladder_pos), err());
  EXPECT_EQ(r.status, 0) << r.err;
  result res;
  ASSERT_TRUE(parse(last_line(r.out), &res)) << last_line(r.out);
  EXPECT_TRUE(res.found);
  EXPECT_EQ(res.km, 0);
  EXPECT_EQ(res.s, 0);
  ASSERT_EQ(res.points.size(), 2u);
  EXPECT_EQ(res.points[0].lon, res.points[1].lon);
  EXPECT_EQ(res.points[0].lat, res.points[1].lat);
}

TEST_F(route_tool, VerboseShowsTheSearchLog) {
  run_result r = run_tool("route -v " + map + " " + pos_args(ladder_pos, ladder_dest), err());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("** routing: way found go to the next step"), std::string::npos);
  // the log lines count the seconds since the tool started, as the program's do
  EXPECT_LT(atol(r.err.c_str()), 60) << r.err.substr(0, r.err.find('\n'));
}

TEST_F(route_tool, RealExtractBuiltAndRouted) {
  const std::string pbf = std::string(VARNEL_SHARED_DATA) + "/osm/liechtenstein.osm.pbf";
  if (access(pbf.c_str(), R_OK) != 0) GTEST_SKIP() << pbf << " is not there";
  const std::string out = dir.slash() + "li";
  // Asserted, since the route below reads the map this build leaves under varnel/map in its output
  // directory.
  ASSERT_EQ(run_tool("build " + pbf + " -o " + out + " -q", err()).status, 0);
  run_result r = run_tool("route " + out + "/varnel/map 9.4990 47.0660 9.5209 47.1410", err());
  ASSERT_EQ(r.status, 0) << r.err;
  result res;
  ASSERT_TRUE(parse(last_line(r.out), &res));
  EXPECT_TRUE(res.found);
  EXPECT_GT(res.ways.size(), 5u);
  EXPECT_GT(res.km, 8.0) << "Balzers to Vaduz";
  EXPECT_LT(res.km, 20.0);
  // The bounds follow the length found: for 10 km the duration must lie between about 277 s and
  // 1800 s.
  EXPECT_GT(res.s, res.km * 3600 / 130) << "no faster than a motorway";
  EXPECT_LT(res.s, res.km * 3600 / 20) << "no slower than a town's streets";
  // 0.002 degrees of latitude is roughly 220 m, room for the nearest road to lie away from the
  // given position.
  EXPECT_NEAR(res.points.front().lat, 47.0660, 0.002);
  EXPECT_NEAR(res.points.back().lat, 47.1410, 0.002);
}

}  // namespace
