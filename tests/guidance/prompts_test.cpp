// The spoken prompts along the demo drive with its end as the destination, through a
// stand-in that records each text with the second of the drive it was said at; and
// one text through the real speech-dispatcher where it works.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "gps/nmea.h"
#include "guidance/guidance.h"
#include "map/block_cache.h"
#include "map/import/import.h"
#include "map/way_query.h"
#include "routing/route.h"
#include "tests/core/test_dir.h"
#include "tests/core/test_run.h"

namespace {

const std::string SRC = VARNEL_SOURCE_DIR;

struct said_text {
  int t;
  std::string text;
  float kmh;
};
std::vector<said_text> said;
int now_t = 0;
float now_kmh = 0;

struct DemoPrompts : ::testing::Test {
  test_dir dir;
  void SetUp() override {
    snprintf(logpath, sizeof logpath, "%s", dir.slash().c_str());
    std::string osm = SRC + "/demo/varnel-demo.osm";
    const char* in[] = {osm.c_str()};
    imp_quiet = true;
    ASSERT_EQ(import_build(in, 1, dir.path.c_str()), 0);
    snprintf(datapath, sizeof datapath, "%svarnel/map/", dir.slash().c_str());
    if (mhash)
      map_clear();
    else
      map_init();
    said.clear();
    guidance_clear();
    guidance_voice = 1;
    guidance_say = [](const char* t) { said.push_back({now_t, t, now_kmh}); };
  }
  void TearDown() override {
    guidance_say = guidance_speechd_say;
    guidance_clear();
    route_free(route);
    route = nullptr;
    map_clear();
  }
  static std::vector<gps_data> drive() {
    std::ifstream f(SRC + "/demo/varnel-demo.nmea");
    std::vector<gps_data> v;
    gps_data g{};
    for (std::string line; std::getline(f, line);) {
      if (line.rfind("$GPRMC,", 0) != 0) continue;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (gps_convert_line(line.c_str(), &g) == 1) v.push_back(g);
    }
    return v;
  }
};

// Plays the drive fix by fix as the program takes it: the way under the fix to
// routing, the search's passes, then guidance with the fix's speed.
void play(const std::vector<gps_data>& fixes, map_pos dest) {
  rtdata* r = nullptr;
  for (size_t t = 0; t < fixes.size(); t++) {
    gps_data fix = fixes[t];
    const map_pos p{fix.lon, fix.lat};
    uint64_t id = 0;
    uint16_t sid = 0;
    map_way_findclosest(p, nullptr, 0, nullptr, 0, &id, &sid);
    now_t = static_cast<int>(t);
    now_kmh = fix.speed;
    route_gps_fix(p, 1, id, sid);
    if (!r) r = route_new(dest);
    for (int i = 0; i < 200000 && r->state != ROUTING_ONWAY && r->state != ROUTING_ABORT && r->state != ROUTING_NONE;
         i++)
      route_loop_pass(r, 1, &fix);
    route_loop_pass(r, 1, &fix);
    guidance_update(fix.speed);
  }
}

TEST_F(DemoPrompts, EachPromptOnceAtDistancesThatGrowWithSpeedAndArrivedAtTheEnd) {
  const std::vector<gps_data> fixes = drive();
  ASSERT_GT(fixes.size(), 300u);
  const map_pos dest{fixes.back().lon, fixes.back().lat};
  const int made = guidance.generation;
  play(fixes, dest);
  // The drive leaves the quickest route more than once: each search again made new
  // steps, and none of them said "Head ..." again.
  EXPECT_GE(guidance.generation - made, 2);
  for (const said_text& s : said) printf("%4d s %3.0f km/h  %s\n", s.t, s.kmh, s.text.c_str());
  ASSERT_GE(said.size(), 5u);
  EXPECT_EQ(said.front().text.rfind("Head ", 0), 0u) << said.front().text;
  EXPECT_EQ(said.back().text, "You have arrived");
  EXPECT_GE(said.back().t, static_cast<int>(fixes.size()) - 30) << "arrived at the end of the drive";
  int arrived = 0, town = 0, fast = 0;
  std::map<std::string, int> last_said;
  for (const said_text& s : said) {
    arrived += s.text == "You have arrived";
    // No text twice in a row of a minute: each prompt is said once.
    auto it = last_said.find(s.text);
    if (it != last_said.end()) EXPECT_GT(s.t - it->second, 60) << s.text;
    last_said[s.text] = s.t;
    // "In N metres": N within the far distance of the speed it was said at.
    int m = 0;
    if (sscanf(s.text.c_str(), "In %d metres", &m) == 1) {
      float far_m, near_m;
      gd_prompt_distances(s.kmh, &far_m, &near_m);
      EXPECT_LE(m, far_m + 50) << s.text << " at " << s.kmh << " km/h";
      town += s.kmh < 60 && m > 100 && m <= 200;
      fast += s.kmh >= 60 && m > 200;
    }
  }
  EXPECT_EQ(arrived, 1);
  int heads = 0;
  for (const said_text& s : said) heads += s.text.rfind("Head ", 0) == 0;
  EXPECT_EQ(heads, 1);
  EXPECT_GE(town, 1) << "a prompt at 200 m in town";
  EXPECT_GE(fast, 1) << "a prompt farther ahead at speed (the B 13 and B 300)";
}

TEST(prompt_distances, GrowWithSpeed) {
  float f1, n1, f2, n2, f3, n3;
  gd_prompt_distances(30, &f1, &n1);
  gd_prompt_distances(80, &f2, &n2);
  gd_prompt_distances(120, &f3, &n3);
  EXPECT_EQ(f1, 200);
  EXPECT_EQ(n1, 30);
  EXPECT_LT(f1, f2);
  EXPECT_LT(f2, f3);
  EXPECT_LT(n1, n2);
  EXPECT_LT(n2, n3);
  EXPECT_EQ(f3, 2000);
  EXPECT_EQ(n3, 400);
}

// The pids of running speech-dispatcher daemons (the name as the kernel keeps it).
std::set<std::string> daemons() {
  std::set<std::string> s;
  std::istringstream in(test_run_line("pgrep -x speech-dispatch").out);
  for (std::string l; std::getline(in, l);) s.insert(l);
  return s;
}

TEST(speech_dispatcher, TakesAPromptWithoutWaitingForTheSound) {
  test_dir dir;
  snprintf(logpath, sizeof logpath, "%s", dir.slash().c_str());
  d_print_init();
  const std::set<std::string> before = daemons();
  auto log = [&dir] {
    std::ifstream f(dir.slash() + "logfile.txt");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  if (test_run_line("timeout 10 spd-say 'speech test' >/dev/null 2>&1; echo $?").out != "0\n") {
    // Without the service the prompts go nowhere, and the log says so once.
    guidance_speechd_say("In 200 metres, turn left onto Carrer Major");
    guidance_speechd_say("You have arrived");
    const std::string l = log();
    const size_t at = l.find("guidance: no voice");
    EXPECT_NE(at, std::string::npos) << l;
    EXPECT_EQ(l.find("guidance: no voice", at + 1), std::string::npos) << "said once";
    for (const std::string& pid : daemons())
      if (!before.count(pid)) test_run_line("kill " + pid);
    GTEST_SKIP() << "spd-say does not work here (no speech-dispatcher, or no sound for it): the real voice is not tried";
  }
  // The voice can make the sound (written to a file: this machine may have no audio).
  EXPECT_EQ(test_run_line("espeak-ng -w " + dir.slash() + "p.wav 'You have arrived' && test -s " + dir.slash() +
                          "p.wav && echo ok")
                .out,
            "ok\n");
  guidance_speechd_say("In 200 metres, turn left onto Carrer Major");
  guidance_speechd_say("You have arrived");
  guidance_speechd_close();
  EXPECT_EQ(log().find("no voice"), std::string::npos) << log();
  EXPECT_EQ(log().find("did not take"), std::string::npos) << log();
  for (const std::string& pid : daemons())  // the daemon this test started, by its pid
    if (!before.count(pid)) test_run_line("kill " + pid);
}

}  // namespace
