#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config.h"
#include "draw/view.h"
#include "gps/gps.h"
#include "tests/core/test_dir.h"

namespace {

struct ConfigTest : ::testing::Test {
  test_dir dir;
  void SetUp() override {
    snprintf(configpath, sizeof(configpath), "%s", dir.slash().c_str());
    snprintf(logpath, sizeof(logpath), "%s", dir.slash().c_str());
    view_lon = 11.183f;
    view_lat = 48.736f;
    draw_setscalef(0.001f);
    view_flags = 0;
    gpsflags = GPSFLAG_LOG;
  }
  void write(const std::string& text) { std::ofstream(dir.slash() + "config.cfg") << text; }
};

TEST_F(ConfigTest, KeysAreTrimmedAndLowerCased) {
  write("# comment\n   View_Scale   =   0.01   \nfree text without equals\ndebug=\ndatapath=/x/map/\n");
  config_load();
  EXPECT_FLOAT_EQ(view_scale, 0.01f);
  EXPECT_EQ(view_flags & DRAW_DEBUG, 0);  // empty value ignored
  EXPECT_STREQ(datapath, "/x/map/");
  snprintf(datapath, sizeof(datapath), "map/");
}

TEST_F(ConfigTest, DebugAndLogFlags) {
  struct {
    const char* text;
    int debug;
    int log;
  } cases[] = {
      {"debug=0.5\n", DRAW_DEBUG, GPSFLAG_LOG},
      {"debug=0\ngpsf_log=0\n", 0, 0},
      {"gpsf_log=1\n", 0, GPSFLAG_LOG},
  };
  for (const auto& c : cases) {
    SetUp();
    write(c.text);
    config_load();
    EXPECT_EQ(view_flags & DRAW_DEBUG, c.debug) << c.text;
    EXPECT_EQ(gpsflags & GPSFLAG_LOG, c.log) << c.text;
  }
}

TEST_F(ConfigTest, HeaderOnlyChangesNothing) {
  write("# config file for varnel\n\n");
  config_load();
  EXPECT_FLOAT_EQ(view_lon, 11.183f);
  EXPECT_FLOAT_EQ(view_scale, 0.001f);
}

TEST_F(ConfigTest, SaveLoadRoundTrip) {
  view_lon = 9.521234f;
  view_lat = 47.141592f;
  draw_setscalef(0.25f);
  gpsflags = 0;
  snprintf(map_host, sizeof(map_host), "maps.example");
  config_save();
  std::ifstream f(dir.slash() + "config.cfg");
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str().rfind("# config file for varnel\n\ndatapath=", 0), 0u);
  EXPECT_NE(s.str().find("view_scale=0.250000\n"), std::string::npos);
  EXPECT_FALSE(std::ifstream(dir.slash() + "config.cfg.tmp").good());

  view_lon = view_lat = 0;
  draw_setscalef(0.001f);
  gpsflags = GPSFLAG_LOG;
  snprintf(map_host, sizeof(map_host), "localhost");
  config_load();
  EXPECT_NEAR(view_lon, 9.521234, 1e-5);  // six decimals, float precision
  EXPECT_NEAR(view_lat, 47.141592, 1e-5);
  EXPECT_FLOAT_EQ(view_scale, 0.25f);
  EXPECT_EQ(gpsflags & GPSFLAG_LOG, 0);
  EXPECT_STREQ(map_host, "maps.example");
  snprintf(map_host, sizeof(map_host), "localhost");
}

TEST_F(ConfigTest, FailedSaveKeepsOldFile) {
  write("view_lon=1.5\n");
  snprintf(configpath, sizeof(configpath), "%s", (dir.slash() + "missing/").c_str());
  config_save();  // cannot create the temporary file: nothing else happens
  snprintf(configpath, sizeof(configpath), "%s", dir.slash().c_str());
  config_load();
  EXPECT_FLOAT_EQ(view_lon, 1.5f);
}

TEST(Styles, BuiltInValues) {
  config_draw_init();
  EXPECT_EQ(color[COLOR_white][1].r, 16382);
  EXPECT_EQ(color[COLOR_white][2].g, 32766);
  EXPECT_EQ(color[COLOR_white][0].b, 0);
  EXPECT_EQ(color[COLOR_red][0].r, 16383);
  EXPECT_EQ(color[COLOR_brown][1].g, 16384);
  EXPECT_EQ(color[COLOR_greengray][0].r, 10240);
  EXPECT_EQ(color[COLOR_red][3].col, 0x0000FFu);
  EXPECT_EQ(draw_linestyle[0].c.b, 32768);
  EXPECT_FLOAT_EQ(draw_linestyle[0].width, 4.0f);
  EXPECT_FLOAT_EQ(draw_linestyle[3].width, 2.0f);
  EXPECT_EQ(draw_linestyle[5].borderc.r, 32768);
  EXPECT_EQ(color_polygon[2].b, 65535);
  EXPECT_EQ(color_fg.g, 32768);
  EXPECT_EQ(color_bg.col, 0u);
  for (int i = 0; i < DRAW_TYPE_MAX; i++) EXPECT_EQ(draw_type[i], i <= 12 ? 1 : 0);
}

TEST(Config, DocumentsFolderFollowsHome) {
  test_dir dir;
  std::string home = dir.slash() + "home";
  const char* old = getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  char out[128];
  ASSERT_EQ(config_documents_folder(out, sizeof(out)), 1);
  EXPECT_EQ(std::string(out), home + "/Documents");
  setenv("HOME", saved.c_str(), 1);
}

}  // namespace
