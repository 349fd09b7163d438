// varnel-map route --steps on a real extract imported with varnel-map build: the
// step lines before the route's line, in their one layout; without --steps the
// output is the route's alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/test_dir.h"
#include "tests/core/test_run.h"

namespace {

const std::string tool = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-map/varnel-map";
const std::string pbf = std::string(VARNEL_SHARED_DATA) + "/osm/liechtenstein.osm.pbf";

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

TEST(route_steps_tool, StepLinesBeforeTheRouteLine) {
  if (access(pbf.c_str(), R_OK) != 0) GTEST_SKIP() << pbf << " is not there";
  test_dir dir;
  ASSERT_EQ(test_run(tool + " build " + pbf + " -o " + dir.slash() + " -q").status, 0);
  const std::string args = " " + dir.slash() + "varnel/map 9.4990 47.0660 9.5209 47.1410";
  const run_result with = test_run(tool + " route --steps" + args, dir.slash() + "err");
  const run_result without = test_run(tool + " route" + args, dir.slash() + "err");
  ASSERT_EQ(with.status, 0) << with.err;
  ASSERT_EQ(without.status, 0) << without.err;
  const auto a = lines(with.out), b = lines(without.out);
  ASSERT_GE(a.size(), 4u);
  EXPECT_EQ(a.back(), b.back());  // the route's line, unchanged
  ASSERT_EQ(b.size(), 2u);        // the summary and the route's line
  const std::regex step(
      "\\{\"step\":([0-9]+),\"maneuver\":\"(depart|continue|slight-left|turn-left|sharp-left|slight-right|"
      "turn-right|sharp-right|keep-left|keep-right|uturn|roundabout|ramp|arrive)\",\"exit\":(null|[0-9]+),"
      "\"name\":\"[^\"]*\",\"ref\":\"[^\"]*\",\"distance_m\":([0-9.]+),\"duration_s\":([0-9.]+),"
      "\"lon\":[0-9.-]+,\"lat\":[0-9.-]+,\"instruction\":\"[^\"]+\"\\}");
  double sum = 0;
  for (size_t i = 1; i + 1 < a.size(); i++) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(a[i], m, step)) << a[i];
    EXPECT_EQ(std::stoul(m[1]), i);
    if (m[3] != "null") EXPECT_EQ(m[2], "roundabout") << a[i];  // (a route that ends on the ring has none)
    sum += std::stod(m[4]);
  }
  EXPECT_NE(a[1].find("\"maneuver\":\"depart\""), std::string::npos);
  EXPECT_NE(a[a.size() - 2].find("\"maneuver\":\"arrive\""), std::string::npos);
  const std::smatch km = [&] {
    std::smatch m;
    std::regex_search(a.back(), m, std::regex("\"length_km\":([0-9.]+)"));
    return m;
  }();
  EXPECT_NEAR(sum / 1000, std::stod(km[1]), 0.002);
}

}  // namespace
