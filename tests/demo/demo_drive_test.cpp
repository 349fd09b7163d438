// The demo drive (demo/varnel-demo.nmea) against the demo map as the importer builds
// it: well-formed sentences at 1 Hz that our own parser takes, every fix on a road a
// car may use and in the allowed direction of one-way roads, realistic speeds, one
// stop at a junction, one pass through the Torkreisel, and a generator that writes
// the same bytes again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/geo.h"
#include "gps/gps.h"
#include "gps/nmea.h"
#include "map/block_cache.h"
#include "map/import/import.h"
#include "map/records.h"
#include "tests/core/test_dir.h"

namespace {

const std::string SRC = VARNEL_SOURCE_DIR;
const std::string NMEA = SRC + "/demo/varnel-demo.nmea";
constexpr double ON_ROAD_M = 3.0;    // a fix lies this close to the road it is on
constexpr double HEADING_DEG = 15.0;  // and its course along that road
constexpr double M_PER_DEG_LAT = 111195.0;

struct drive_fix {
  std::string line;
  double lon, lat, kmh, course;
  int tod;  // seconds of the day
};

// The road segment nearest to a fix among the ways a car may use.
struct road_hit {
  double dist = 1e9;  // metres
  bool along = false;  // some segment this close runs along the course, allowed direction
  std::string name;
  bool roundabout = false;
};

bool drivable(const map_way* w) {
  return w->type == MWAY_highway || w->type == MWAY_tertiary || w->type == MWAY_residential ||
         w->type == MWAY_service;
}

double angle_diff(double a, double b) { return std::fabs(std::fmod(b - a + 540.0, 360.0) - 180.0); }

struct DemoDrive : ::testing::Test {
  static test_dir* dir;
  static std::vector<drive_fix> fixes;
  static std::string text;

  static void SetUpTestSuite() {
    dir = new test_dir;
    std::string osm = SRC + "/demo/varnel-demo.osm";
    const char* in[] = {osm.c_str()};
    ASSERT_EQ(import_build(in, 1, dir->path.c_str()), 0);
    snprintf(datapath, sizeof(datapath), "%svarnel/map/", dir->slash().c_str());
    if (mhash)
      map_clear();
    else
      map_init();
    text = test_read_text(NMEA);
    ASSERT_FALSE(text.empty()) << NMEA;
    gps_data g{};
    std::istringstream in_lines(text);
    for (std::string line; std::getline(in_lines, line);) {
      if (line.rfind("$GPRMC,", 0) != 0) continue;
      line.pop_back();  // the CR
      ASSERT_EQ(gps_convert_line(line.c_str(), &g), 1) << line;
      drive_fix f{line, g.lon, g.lat, g.speed, 0, 0};
      // the course as written: the parser keeps the last one while standing
      f.course = atof(field(line, 8).c_str());
      f.tod = gps_getdatatime(field(line, 1).c_str());
      fixes.push_back(f);
    }
  }
  static void TearDownTestSuite() {
    map_clear();
    snprintf(datapath, sizeof(datapath), "map/");
    delete dir;
  }
  static std::string field(const std::string& line, int n) {
    size_t b = 0;
    for (int i = 0; i < n; i++) b = line.find(',', b) + 1;
    return line.substr(b, line.find_first_of(",*", b) - b);
  }

  // Every drivable way segment within reach of the fix, in the blocks around it.
  static road_hit road_at(const drive_fix& f) {
    road_hit hit;
    const double kx = M_PER_DEG_LAT * std::cos(f.lat * M_PI / 180.0);
    const int ilon = map_geo2igeo(static_cast<float>(f.lon)), ilat = map_geo2igeo(static_cast<float>(f.lat));
    for (int dx = -1; dx <= 1; dx++)
      for (int dy = -1; dy <= 1; dy++) {
        map_hash* mh = map_hash_geti(ilon + dx, ilat + dy, 1);
        for (map_way* w = mh ? mh->ways : nullptr; w; w = w->next) {
          if (!drivable(w)) continue;
          for (int i = 0; i + 1 < w->p_cnt; i++) {
            double ax = (w->p[i].lon - f.lon) * kx, ay = (w->p[i].lat - f.lat) * M_PER_DEG_LAT;
            double bx = (w->p[i + 1].lon - f.lon) * kx, by = (w->p[i + 1].lat - f.lat) * M_PER_DEG_LAT;
            double vx = bx - ax, vy = by - ay, len2 = vx * vx + vy * vy;
            if (len2 == 0) continue;
            double t = std::fmin(1.0, std::fmax(0.0, -(ax * vx + ay * vy) / len2));
            double d = std::hypot(ax + t * vx, ay + t * vy);
            if (d > ON_ROAD_M) continue;
            double bearing = std::fmod(std::atan2(vx, vy) * 180.0 / M_PI + 360.0, 360.0);
            bool fwd = angle_diff(bearing, f.course) < HEADING_DEG;
            bool back = angle_diff(bearing + 180.0, f.course) < HEADING_DEG;
            bool allowed = fwd || (back && !(w->flags & MWAY_F_ONEWAY));
            if (d < hit.dist) {
              hit.dist = d;
              hit.name = w->name;
            }
            if (allowed) {
              hit.along = true;
              if (!strcmp(w->name, "Torkreisel")) hit.roundabout = true;
            }
          }
        }
      }
    return hit;
  }
};

test_dir* DemoDrive::dir = nullptr;
std::vector<drive_fix> DemoDrive::fixes;
std::string DemoDrive::text;

// Each line is a sentence with its checksum and CR LF; each second brings RMC, GGA
// and the GSV group, and the seconds follow one another without a gap.
TEST_F(DemoDrive, SentencesAtOneHertz) {
  std::istringstream in(text);
  std::vector<std::string> kinds;
  int lines = 0;
  for (std::string line; std::getline(in, line); lines++) {
    ASSERT_TRUE(!line.empty() && line.back() == '\r') << "line " << lines << " lacks CR LF";
    line.pop_back();
    size_t star = line.find('*');
    ASSERT_TRUE(line[0] == '$' && star != std::string::npos && star + 3 == line.size()) << line;
    unsigned sum = 0;
    for (size_t i = 1; i < star; i++) sum ^= static_cast<unsigned char>(line[i]);
    EXPECT_EQ(strtoul(line.c_str() + star + 1, nullptr, 16), sum) << line;
    kinds.push_back(line.substr(1, 5));
    gps_data g{};
    EXPECT_EQ(gps_convert_line(line.c_str(), &g), 1) << line;
  }
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(text.back(), '\n');
  for (size_t i = 0; i < kinds.size(); i += 5) {
    ASSERT_LE(i + 5, kinds.size());
    EXPECT_EQ(kinds[i], "GPRMC") << "line " << i;
    EXPECT_EQ(kinds[i + 1], "GPGGA") << "line " << i + 1;
    for (int k = 2; k < 5; k++) EXPECT_EQ(kinds[i + k], "GPGSV") << "line " << i + k;
  }
  for (size_t i = 1; i < fixes.size(); i++) ASSERT_EQ(fixes[i].tod, fixes[i - 1].tod + 1) << fixes[i].line;
}

TEST_F(DemoDrive, FiveMinutesAndThreeKilometres) {
  ASSERT_GE(fixes.size(), 301u);
  double km = 0;
  for (size_t i = 1; i < fixes.size(); i++)
    km += map_getdistance(map_pos{static_cast<float>(fixes[i - 1].lon), static_cast<float>(fixes[i - 1].lat)},
                          map_pos{static_cast<float>(fixes[i].lon), static_cast<float>(fixes[i].lat)});
  EXPECT_GE(km, 3.0);
  EXPECT_GE(fixes.back().tod - fixes.front().tod, 300);
}

// Every fix lies on a road a car may use; a moving one heads along it, and along a
// one-way road only in its direction.
TEST_F(DemoDrive, FollowsTheRoadsInTheirAllowedDirection) {
  int roundabout_passes = 0;
  bool on_roundabout = false;
  std::set<std::string> names;
  for (const drive_fix& f : fixes) {
    road_hit hit = road_at(f);
    ASSERT_LE(hit.dist, ON_ROAD_M) << "off the roads: " << f.line;
    names.insert(hit.name);
    if (f.kmh > 3.0) {
      EXPECT_TRUE(hit.along) << "not along an allowed road (" << hit.name << "): " << f.line;
    }
    if (hit.roundabout && !on_roundabout) roundabout_passes++;
    on_roundabout = hit.roundabout;
  }
  EXPECT_EQ(roundabout_passes, 1) << "once through the Torkreisel";
  for (const char* n : {"Goethestraße", "Marktstraße", "Hauptstraße", "Eichhofener Straße"})
    EXPECT_TRUE(names.count(n)) << "the drive passes " << n;
}

// Town speeds in the town, up to 100 outside, no jumps in speed, and one stop on the
// way, at a junction: roads of two names meet where it stands.
TEST_F(DemoDrive, RealisticSpeedsAndOneStopAtAJunction) {
  double top = 0;
  for (size_t i = 0; i < fixes.size(); i++) {
    const drive_fix& f = fixes[i];
    top = std::fmax(top, f.kmh);
    EXPECT_LE(f.kmh, 100.5) << f.line;
    double from_centre = map_getdistance(map_pos{11.183f, 48.736f}, map_pos{static_cast<float>(f.lon), static_cast<float>(f.lat)});
    if (from_centre < 1.2) {
      EXPECT_LE(f.kmh, 50.5) << "in town: " << f.line;
    }
    if (i) {
      EXPECT_LE(std::fabs(f.kmh - fixes[i - 1].kmh), 6.0) << "more than 1.7 m/s² at " << f.line;
    }
  }
  EXPECT_GE(top, 90.0) << "fast outside the town";

  std::vector<size_t> stops;  // first fix of each standing after the start
  for (size_t i = 1; i < fixes.size(); i++)
    if (fixes[i].kmh < 0.5 && fixes[i - 1].kmh >= 0.5) stops.push_back(i);
  ASSERT_EQ(stops.size(), 2u) << "one stop on the way, and the end";
  size_t s = stops[0], n = 0;
  while (s + n < fixes.size() && fixes[s + n].kmh < 0.5) n++;
  EXPECT_GE(n, 8u) << "standing at the junction";
  EXPECT_LT(s + n, fixes.size() - 10) << "the drive goes on";
  const drive_fix& at = fixes[s];
  std::set<std::string> here;
  const int ilon = map_geo2igeo(static_cast<float>(at.lon)), ilat = map_geo2igeo(static_cast<float>(at.lat));
  map_hash* mh = map_hash_geti(ilon, ilat, 1);
  ASSERT_NE(mh, nullptr);
  map_pos p{static_cast<float>(at.lon), static_cast<float>(at.lat)};
  for (map_way* w = mh->ways; w; w = w->next)
    for (int i = 0; i < w->p_cnt; i++)
      if (drivable(w) && map_getdistance(p, w->p[i]) < 0.005) here.insert(w->name);
  EXPECT_GE(here.size(), 2u) << "a junction: " << at.line;
}

TEST_F(DemoDrive, GeneratorWritesTheSameBytes) {
  if (system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not installed";
  std::string out = dir->slash() + "again.nmea";
  std::string cmd = "python3 " + SRC + "/demo/make_demo_nmea.py " + out + " 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_TRUE(test_read_text(out) == text) << "demo/varnel-demo.nmea is not what demo/make_demo_nmea.py writes";
}

}  // namespace
