// config.cfg as the program writes and reads it, with the keys the shell adds.
#include "platform/config_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config.h"
#include "draw/view.h"
#include "gps/gps.h"
#include "tests/core/test_dir.h"

namespace {

// Checks how the configuration text is written and read back, by running config_save and
// config_load on a config.cfg in a temporary directory. SetUp copies the current paths, points
// configpath and logpath at that directory and gives the view and GPS globals known values. Data
// travels through those globals: a test sets them and compares the saved text, or writes text,
// loads it and compares the globals. TearDown puts the copied paths back and resets the map host
// and port, because the globals outlive the test.
struct ConfigFile : ::testing::Test {
  test_dir dir;
  char old_data[CONFIG_PATHLEN], old_log[CONFIG_PATHLEN], old_config[CONFIG_PATHLEN];
  void SetUp() override {
    shell_config_register();
    // The copies are taken before the redirection below; the other way round TearDown would
    // restore the temporary directory.
    snprintf(old_data, sizeof(old_data), "%s", datapath);
    snprintf(old_log, sizeof(old_log), "%s", logpath);
    snprintf(old_config, sizeof(old_config), "%s", configpath);
    snprintf(configpath, sizeof(configpath), "%s", dir.slash().c_str());
    snprintf(logpath, sizeof(logpath), "%s", dir.slash().c_str());
    view_lon = 11.183f;
    view_lat = 48.736f;
    draw_setscalef(0.001f);
    view_flags = 0;
    gpsflags = GPSFLAG_LOG;
  }
  void TearDown() override {
    snprintf(datapath, sizeof(datapath), "%s", old_data);
    snprintf(logpath, sizeof(logpath), "%s", old_log);
    snprintf(configpath, sizeof(configpath), "%s", old_config);
    snprintf(map_host, sizeof(map_host), "localhost");
    snprintf(map_port, sizeof(map_port), "80");
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a following config_load opens it.
  void write(const std::string& text) { std::ofstream(dir.slash() + "config.cfg") << text; }
  std::string saved() { return test_read_text(dir.slash() + "config.cfg"); }
};

// The saved file is the one every earlier version wrote: same keys, same order,
// same number formats, so old files, diffs and hand edits keep working; newer keys
// come after them.
TEST_F(ConfigFile, SavedTextIsUnchanged) {
  snprintf(datapath, sizeof(datapath), "/srv/map/");
  snprintf(logpath, sizeof(logpath), "/var/log/varnel/");
  view_lon = 9.521234f;
  view_lat = -47.25f;
  draw_setscalef(0.25f);
  gpsflags = 0;
  gps_set_device("gpsd:localhost:2947");
  view_flags = DRAW_GPSFOLLOW | DRAW_DEBUG;
  snprintf(map_host, sizeof(map_host), "maps.example");
  snprintf(map_port, sizeof(map_port), "8080");
  config_save();
  EXPECT_EQ(saved(),
            "# config file for varnel\n"
            "\n"
            "datapath=/srv/map/\n"
            "logpath=/var/log/varnel/\n"
            "view_lon=9.521234\n"
            "view_lat=-47.250000\n"
            "view_scale=0.250000\n"
            "gpsf_log=0\n"
            "gps_device=gpsd:localhost:2947\n"
            "debug=1\n"
            "map_host=maps.example\n"
            "map_port=8080\n"
            "window_w=240\n"
            "window_h=320\n"
            "voice=on\n"
            "voice_language=en\n");

  view_flags = DRAW_GPSFOLLOW;
  gpsflags = GPSFLAG_LOG;
  gps_set_device("serial:com1,38400");
  config_save();
  std::string text = saved();
  // One search string over three lines checks the order as well as the values: a key between them,
  // or a debug=1 caused by the follow bit left in view_flags, would break the match.
  EXPECT_NE(text.find("\ngpsf_log=1\ngps_device=serial:com1,38400\ndebug=0\n"), std::string::npos) << text;
}

TEST_F(ConfigFile, KeysAreTrimmedAndLowerCased) {
  write("# comment\n   View_Scale   =   0.01   \nfree text without equals\ndebug=\ndatapath=/x/map/\n");
  config_load();
  EXPECT_FLOAT_EQ(view_scale, 0.01f);
  EXPECT_EQ(view_flags & DRAW_DEBUG, 0);  // empty value ignored
  EXPECT_STREQ(datapath, "/x/map/");
}

TEST_F(ConfigFile, DebugAndLogFlags) {
  // debug=0.5 has to count as on, so the value must not be cut to the integer 0. The first case
  // has no gpsf_log line and expects the log bit that SetUp left.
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
    // Resets the flags and the view, since a bit loaded by the previous case would otherwise carry
    // over.
    SetUp();
    write(c.text);
    config_load();
    EXPECT_EQ(view_flags & DRAW_DEBUG, c.debug) << c.text;
    EXPECT_EQ(gpsflags & GPSFLAG_LOG, c.log) << c.text;
  }
}

TEST_F(ConfigFile, HeaderOnlyChangesNothing) {
  write("# config file for varnel\n\n");
  config_load();
  EXPECT_FLOAT_EQ(view_lon, 11.183f);
  EXPECT_FLOAT_EQ(view_scale, 0.001f);
}

TEST_F(ConfigFile, SaveLoadRoundTrip) {
  view_lon = 9.521234f;
  view_lat = 47.141592f;
  draw_setscalef(0.25f);
  gpsflags = 0;
  snprintf(map_host, sizeof(map_host), "maps.example");
  config_save();
  EXPECT_EQ(saved().rfind("# config file for varnel\n\ndatapath=", 0), 0u);
  EXPECT_NE(saved().find("view_scale=0.250000\n"), std::string::npos);
  EXPECT_FALSE(std::ifstream(dir.slash() + "config.cfg.tmp").good());

  // Everything compared below is first given another value; otherwise the checks would pass even
  // if config_load did nothing.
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
}

// The file is only rewritten at exit, so a centre the program cannot use would come
// back at every start: non-finite values read as the defaults, huge ones wrapped.
// A device string cut to its buffer could name another port or file: one that does
// not fit is refused whole, from the file (the default is taken) and when set.
TEST_F(ConfigFile, OverlongGpsDeviceIsRefusedNotCut) {
  // The prefix has 6 characters, so the lengths are 255 and 256: with the terminating null the
  // first fills 256 bytes and the second needs one more.
  const std::string fits = "file:/" + std::string(249, 'a'), too_long = "file:/" + std::string(250, 'a');
  write("gps_device=" + fits + "\n");
  config_load();
  EXPECT_EQ(std::string(gps_get_device()), fits);
  write("gps_device=" + too_long + "\n");
  config_load();
  EXPECT_STREQ(gps_get_device(), "serial:com1,38400");
  gps_set_device(too_long.c_str());
  EXPECT_STREQ(gps_get_device(), "serial:com1,38400");
}

TEST_F(ConfigFile, HostileViewCentre) {
  enum { DEFAULT, IN_RANGE, EXACT };
  // Out-of-range numbers move by whole turns of 360: 540 becomes 180, -190 becomes 170 and 181.5
  // becomes -178.5. 1e400 is too large for a float and is expected to act like inf, while text
  // that is no number reads as 0 rather than as the default.
  struct {
    const char* value;
    int read_as;
    float want;  // for EXACT
  } cases[] = {
      {"inf", DEFAULT, 0},     {"-inf", DEFAULT, 0},      {"nan", DEFAULT, 0},       {"1e400", DEFAULT, 0},
      {"1e10", IN_RANGE, 0},   {"-1e30", IN_RANGE, 0},    {"3e38", IN_RANGE, 0},     {"540", EXACT, 180.0f},
      {"-190", EXACT, 170.0f}, {"181.5", EXACT, -178.5f}, {"45.5", EXACT, 45.5f},    {"abc", EXACT, 0.0f},
  };
  for (const auto& c : cases) {
    // Two different start values, so the in-range comparison of latitude with longitude fails if
    // the load sets neither.
    view_lon = 1.0f;
    view_lat = 2.0f;
    write(std::string("view_lon=") + c.value + "\nview_lat=" + c.value + "\n");
    config_load();
    switch (c.read_as) {
      case DEFAULT:
        EXPECT_EQ(view_lon, VIEW_LON_START) << c.value;
        EXPECT_EQ(view_lat, VIEW_LAT_START) << c.value;
        break;
      case IN_RANGE:
        EXPECT_TRUE(view_lon >= -180.0f && view_lon <= 180.0f) << c.value << " read as " << view_lon;
        EXPECT_EQ(view_lat, view_lon) << c.value;
        break;
      default:
        EXPECT_EQ(view_lon, c.want) << c.value;
        EXPECT_EQ(view_lat, c.want) << c.value;
    }
  }
}

TEST_F(ConfigFile, FailedSaveKeepsOldFile) {
  write("view_lon=1.5\n");
  // The directory is never created, so the save has nowhere to write. The view_lon in memory is
  // still 11.183 from SetUp; reading 1.5 afterwards shows that the old file survived.
  snprintf(configpath, sizeof(configpath), "%s", (dir.slash() + "missing/").c_str());
  config_save();  // cannot create the temporary file: nothing else happens
  snprintf(configpath, sizeof(configpath), "%s", dir.slash().c_str());
  config_load();
  EXPECT_FLOAT_EQ(view_lon, 1.5f);
}

}  // namespace
