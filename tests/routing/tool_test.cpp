// varnel-map route, run as a map maintainer runs it: on map files written through the
// store's save path, and on a real extract imported with varnel-map build.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "map/block_store.h"
#include "tests/routing/route_fixture.h"

namespace {

const std::string tool = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-map/varnel-map";

struct run_result {
  int status;
  std::string out, err;
};

run_result run_tool(const std::string& args, const std::string& errfile) {
  run_result r{-1, "", ""};
  FILE* p = popen((tool + " " + args + " 2>" + errfile).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream f(errfile);
  std::stringstream s;
  s << f.rdbuf();
  r.err = s.str();
  return r;
}

std::string last_line(const std::string& out) {
  std::string s = out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  size_t nl = s.rfind('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

std::string pos_args(map_pos a, map_pos b) {
  char buf[128];
  snprintf(buf, sizeof buf, "%.7f %.7f %.7f %.7f", a.lon, a.lat, b.lon, b.lat);
  return buf;
}

// The parsed JSON result.
struct result {
  bool found = false;
  double km = -1;
  std::vector<std::pair<uint64_t, unsigned>> ways;
  std::vector<map_pos> points;
};

bool parse(const std::string& line, result* r) {
  static const std::regex whole(
      R"(^\{"found":(true|false),"length_km":([0-9.]+),"ways":\[(.*)\],"points":\[(.*)\]\}$)");
  std::smatch m;
  if (!std::regex_match(line, m, whole)) return false;
  r->found = m[1] == "true";
  r->km = std::stod(m[2]);
  static const std::regex way(R"(\{"id":([0-9]+),"subid":([0-9]+)\})");
  std::string ws = m[3];
  for (std::sregex_iterator it(ws.begin(), ws.end(), way), end; it != end; ++it)
    r->ways.push_back({std::stoull((*it)[1]), static_cast<unsigned>(std::stoul((*it)[2]))});
  static const std::regex pt(R"(\[(-?[0-9.]+),(-?[0-9.]+)\])");
  std::string ps = m[4];
  for (std::sregex_iterator it(ps.begin(), ps.end(), pt), end; it != end; ++it)
    r->points.push_back({std::stof((*it)[1]), std::stof((*it)[2])});
  return true;
}

struct route_tool : route_env {
  std::string map;
  std::string err() const { return dir.slash() + "stderr.txt"; }
  // The ladder and a footway beside it, saved as map files in map/.
  void SetUp() override {
    route_env::SetUp();
    map = dir.slash() + "map";
    mkdir(map.c_str(), 0755);
    snprintf(datapath, sizeof datapath, "%s/", map.c_str());
    road_graph g = ladder();
    g.add(8, {{0.3f, 0.5f}, {0.3f, 0.7f}}, MWAY_footway);
    g.join(8, 0, 2, 0);
    g.store();
    map_save_all();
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
  std::vector<std::pair<uint64_t, unsigned>> want = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
  EXPECT_EQ(res.ways, want);
  ASSERT_GE(res.points.size(), 2u);
  EXPECT_NEAR(res.points.front().lon, ladder_pos.lon, 2e-6) << "from the point of FROM's way nearest FROM";
  EXPECT_NEAR(res.points.front().lat, road_graph::at(0, 0.5f).lat, 2e-6);
  EXPECT_NEAR(res.points.back().lon, ladder_dest.lon, 2e-6) << "to the point of TO's way nearest TO";
  EXPECT_NEAR(res.points.back().lat, road_graph::at(0, 0.5f).lat, 2e-6);
  EXPECT_NEAR(res.km, map_getdistance(road_graph::at(0.15f, 0.5f), road_graph::at(0.85f, 0.5f)), 1e-3);
}

TEST_F(route_tool, NoRouteExitsOneWithAReason) {
  struct {
    const char* what;
    map_pos from, to;
    const char* reason;
  } const cases[] = {
      {"FROM on a footway", road_graph::at(0.3f, 0.65f), ladder_dest, "footway"},
      {"no road near TO", ladder_pos, road_graph::at(3.5f, 0.5f), "no road near TO"},
      {"no road near FROM", road_graph::at(-2.5f, 0.5f), ladder_dest, "no road near FROM"},
  };
  for (const auto& c : cases) {
    run_result r = run_tool("route " + map + " " + pos_args(c.from, c.to), err());
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(last_line(r.out), R"({"found":false,"length_km":0.0000,"ways":[],"points":[]})") << c.what;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": one line";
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
      "MISSING 13.5 49.0 13.6 49.1",
  };
  for (const char* c : cases) {
    std::string args = std::regex_replace(std::string(c), std::regex("MISSING"), dir.slash() + "no-such-dir");
    args = std::regex_replace(args, std::regex("MAP"), map);
    run_result r = run_tool("route " + args, err());
    EXPECT_EQ(r.status, 2) << "'" << c << "'";
    EXPECT_EQ(r.out, "") << "'" << c << "'";
    EXPECT_NE(r.err, "") << "'" << c << "'";
  }
}

TEST_F(route_tool, VerboseShowsTheSearchLog) {
  run_result r = run_tool("route -v " + map + " " + pos_args(ladder_pos, ladder_dest), err());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("** routing: way found go to the next step"), std::string::npos);
}

TEST_F(route_tool, RealExtractBuiltAndRouted) {
  const std::string pbf = std::string(VARNEL_SHARED_DATA) + "/osm/liechtenstein.osm.pbf";
  if (access(pbf.c_str(), R_OK) != 0) GTEST_SKIP() << pbf << " is not there";
  const std::string out = dir.slash() + "li";
  ASSERT_EQ(run_tool("build " + pbf + " -o " + out + " -q", err()).status, 0);
  run_result r = run_tool("route " + out + "/varnel/map 9.4990 47.0660 9.5209 47.1410", err());
  ASSERT_EQ(r.status, 0) << r.err;
  result res;
  ASSERT_TRUE(parse(last_line(r.out), &res));
  EXPECT_TRUE(res.found);
  EXPECT_GT(res.ways.size(), 5u);
  EXPECT_GT(res.km, 8.0) << "Balzers to Vaduz";
  EXPECT_LT(res.km, 20.0);
  EXPECT_NEAR(res.points.front().lat, 47.0660, 0.002);
  EXPECT_NEAR(res.points.back().lat, 47.1410, 0.002);
}

}  // namespace
