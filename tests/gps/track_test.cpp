// The track, the NMEA log writer, the GPX export (checked against the GPX 1.1
// schema) and loading a recorded log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "core/hooks.h"
#include "draw/view.h"
#include "gps/gps.h"
#include "gps/gpx.h"
#include "gps/track.h"
#include "tests/gps/gps_fixture.h"

namespace {

using TrackTest = GpsTest;

const char XSD_REL[] = "/gpx/gpx.xsd";

// xmllint's verdict on fn: 0 valid, another value invalid, -1 when it cannot run.
int validate_gpx(const std::string& fn) {
  std::string xsd = std::string(VARNEL_SHARED_DATA) + XSD_REL;
  if (!have_file(xsd) || system("command -v xmllint >/dev/null 2>&1") != 0) return -1;
  std::string cmd = "xmllint --noout --schema '" + xsd + "' '" + fn + "' 2>/dev/null";
  int rc = system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 1;
}

// Room for 1024 at first, then doubling: a long log loads in linear time.
TEST_F(TrackTest, GrowsGeometricallyAndKeepsASpareSlot) {
  gps_route* gr = gpsroute_new();
  EXPECT_EQ(gr->cnt, 0);
  EXPECT_EQ(gr->data, nullptr);
  gpsroute_addpos(gr, 1, 2, 3, 4);
  EXPECT_EQ(gr->max, 1024);
  for (int i = 1; i < 1023; i++) gpsroute_addpos(gr, static_cast<float>(i), 0, 0, i);
  EXPECT_EQ(gr->max, 1024);
  gpsroute_addpos(gr, 1023, 0, 0, 1023);  // the 1024th point
  EXPECT_EQ(gr->max, 2048);
  EXPECT_EQ(gr->cnt, 1024);
  EXPECT_EQ(gr->data[0].time, 4);
  EXPECT_FLOAT_EQ(gr->data[0].speed, 3);
  EXPECT_FLOAT_EQ(gr->data[1023].lon, 1023);
  const struct {
    int points, max;
  } steps[] = {{2047, 2048}, {2048, 4096}, {4095, 4096}, {4096, 8192}, {100000, 131072}};
  for (const auto& st : steps) {
    while (gr->cnt < st.points) gpsroute_addpos(gr, static_cast<float>(gr->cnt), 0, 0, gr->cnt);
    EXPECT_EQ(gr->max, st.max) << st.points << " points";
  }
  for (int i = 1; i < gr->cnt; i += 997) EXPECT_FLOAT_EQ(gr->data[i].lon, static_cast<float>(i)) << i;
  memoryleak_data* m = ml_find(gr->data);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->text, "gpsroute");
  for (int i = 0; i < 1500; i++) gpsroute_addpoi(gr, 0, 0, std::string(200, 'n').c_str());
  EXPECT_EQ(gr->pmax, 2048);
  EXPECT_EQ(strlen(gr->pdata[0].name), 127u);
  EXPECT_STREQ(ml_find(gr->pdata)->text, "gpspoiroute");
  gpsroute_addpos(nullptr, 0, 0, 0, 0);
  gpsroute_free(gr);
  gpsroute_free(nullptr);
}

// Waypoint names sit in chunks that never move: every name still reads back after
// the records and the chunks grew many times, and after the track was emptied and
// filled again (the largest chunk kept). Lengths around a chunk's end, and a name
// cut to the record's limit, land whole.
TEST_F(TrackTest, WaypointNamesSurviveGrowthAndClearing) {
  gps_route* gr = gpsroute_new();
  auto name = [](int i) { return std::to_string(i) + std::string(static_cast<size_t>(i % 150), 'x'); };
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < 20000; i++) gpsroute_addpoi(gr, static_cast<float>(i), static_cast<float>(round), name(i).c_str());
    gpsroute_addpoi_n(gr, 1, 2, "abc", 2);  // a length shorter than the text
    gpsroute_addpoi(gr, 1, 2, nullptr);
    ASSERT_EQ(gr->pcnt, 20002) << round;
    for (int i = 0; i < 20000; i++) {
      std::string want = name(i).substr(0, GPS_POINAMELEN - 1);
      ASSERT_EQ(gr->pdata[i].name, want) << round << " " << i;
      ASSERT_EQ(gr->pdata[i].lat, static_cast<float>(round)) << i;
    }
    EXPECT_STREQ(gr->pdata[20000].name, "ab");
    EXPECT_STREQ(gr->pdata[20001].name, "");
    gpsroute_clear(gr);
    EXPECT_EQ(gr->pcnt, 0);
    EXPECT_EQ(gr->cnt, 0);
  }
  gpsroute_free(gr);
}

TEST_F(TrackTest, FreeingTheSystemTrackClearsIt) {
  gpsroute = gpsroute_new();
  gpsroute_free(gpsroute);
  EXPECT_EQ(gpsroute, nullptr);
}

TEST_F(TrackTest, SaveLogAppendsWithCrLf) {
  std::string fn = path("a.nmea");
  gps_save_log(fn.c_str(), "$GPGSA,1");
  gps_save_log(fn.c_str(), "$GPGSA,2");
  EXPECT_EQ(read_file(fn), "$GPGSA,1\r\n$GPGSA,2\r\n");
  gps_save_log(path("no/such/dir.nmea").c_str(), "x");  // skipped quietly
}

TEST_F(TrackTest, StartNamesTheLogFromTheLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  fake_now = 1211034645;  // 2008-05-17 14:30:45 UTC
  gps_set_device("none:");
  gps_start();
  EXPECT_EQ(std::string(logfile), dir.slash() + "2008-05-17-14-3045.nmea");
  unsetenv("TZ");
  tzset();
}

TEST_F(TrackTest, ExportExactLayout) {
  setenv("TZ", "America/New_York", 1);  // the times are UTC whatever the zone
  tzset();
  gps_route* gr = gpsroute_new();
  gpsroute_addpoi(gr, 11.5f, 48.25f, "Fish & <Chips>");
  gpsroute_addpos(gr, 11.5f, 48.25f, 10, 1230768000);  // 2009-01-01 00:00:00 UTC
  gpsroute_addpos(gr, 11.5f, 48.25f, 12, 1230768001);  // repeats: not written
  gpsroute_addpos(gr, 11.6f, 48.25f, 12, 1230768002);  // longitude only differs
  gpsroute_addpos(gr, 11.5f, 48.25f, 12, 1230768003);  // back to the first: written
  std::string fn = path("t.gpx");
  ASSERT_EQ(gpsroute_exportgpx(gr, fn.c_str()), 0);
  EXPECT_EQ(read_file(fn),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
            "  <gpx xmlns=\"http://www.topografix.com/GPX/1/1\" creator=\"varnel - " +
                std::string(GPX_CREATOR_URL) +
                "\" version=\"1.1\">\n"
                "    <wpt lat=\"48.250000\" lon=\"11.500000\">\n"
                "       <name>Fish &amp; &lt;Chips&gt;</name>\n"
                "    </wpt>\n"
                "    <trk><name>noname</name>\n"
                "      <trkseg>\n"
                "        <trkpt lat=\"48.250000\" lon=\"11.500000\"><time>2009-01-01T00:00:00Z</time></trkpt>\n"
                "        <trkpt lat=\"48.250000\" lon=\"11.600000\"><time>2009-01-01T00:00:02Z</time></trkpt>\n"
                "        <trkpt lat=\"48.250000\" lon=\"11.500000\"><time>2009-01-01T00:00:03Z</time></trkpt>\n"
                "      </trkseg>\n"
                "    </trk>\n"
                "  </gpx>\n");
  unsetenv("TZ");
  tzset();
  int v = validate_gpx(fn);
  if (v < 0) GTEST_SKIP() << "xmllint or " << VARNEL_SHARED_DATA << XSD_REL << " absent: schema not checked";
  EXPECT_EQ(v, 0);
  gpsroute_free(gr);
}

// Names are written as XML character data: markup escaped, and every byte that
// would make the file invalid (control bytes, broken UTF-8, UTF-16 surrogates, the
// non-characters U+FFFE and U+FFFF, overlong forms) turned into '?'.
TEST(GpxEscape, NamesBecomeValidCharacterData) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a<b>&c", "a&lt;b&gt;&amp;c"},
      {"Stra\xc3\x9f" "e", "Stra\xc3\x9f" "e"},
      {"\xed\xa0\x80x", "???x"},             // U+D800, a high surrogate
      {"\xed\xbf\xbfx", "???x"},             // U+DFFF, a low surrogate
      {"\xed\x9f\xbf", "\xed\x9f\xbf"},    // U+D7FF, just below them
      {"\xef\xbf\xbe\xef\xbf\xbd", "???\xef\xbf\xbd"},  // U+FFFE, then U+FFFD
      {"\xc0\xaf", "??"},                     // an overlong '/'
      {"\x01tab\tend", "?tab\tend"},
  };
  for (const auto& c : cases) {
    char out[256];
    gpx_escape(c.in.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.out) << c.in;
  }
}

TEST_F(TrackTest, ExportEdgeCases) {
  gps_route* gr = gpsroute_new();
  std::string fn = path("empty.gpx");
  ASSERT_EQ(gpsroute_exportgpx(gr, fn.c_str()), 0);
  std::string text = read_file(fn);
  EXPECT_EQ(text.find("<trkpt"), std::string::npos);
  EXPECT_EQ(text.find("<wpt"), std::string::npos);
  EXPECT_NE(text.find("    <trk><name>noname</name>\n      <trkseg>\n      </trkseg>\n    </trk>\n  </gpx>\n"),
            std::string::npos);
  int v = validate_gpx(fn);
  if (v >= 0) {
    EXPECT_EQ(v, 0) << "an empty track";
  }

  // names that are no XML as they stand: control bytes, broken UTF-8
  gpsroute_addpoi(gr, 1, 2, "a\x01" "b\xff" "c\xc3\xa9" "d\xef\xbf\xbf" "e\xef\xbf\xbd");  // U+FFFF is no XML
  std::string fn2 = path("odd.gpx");
  ASSERT_EQ(gpsroute_exportgpx(gr, fn2.c_str()), 0);
  EXPECT_NE(read_file(fn2).find("<name>a?b?c\xc3\xa9" "d???e\xef\xbf\xbd</name>"), std::string::npos)
      << read_file(fn2);
  v = validate_gpx(fn2);
  if (v >= 0) {
    EXPECT_EQ(v, 0) << "odd names";
  }

  // nothing is written for a null track or an uncreatable file, and an old file stays
  write_file(path("keep.gpx"), "old");
  EXPECT_EQ(gpsroute_exportgpx(nullptr, path("keep.gpx").c_str()), -1);
  EXPECT_EQ(read_file(path("keep.gpx")), "old");
  EXPECT_EQ(gpsroute_exportgpx(gr, path("no/such/dir.gpx").c_str()), -1);
  gpsroute_free(gr);
}

// The schema allows longitudes in [-180, 180): the antimeridian is written as -180.
TEST_F(TrackTest, ExportWritesTheAntimeridianAsMinus180) {
  gps_route* gr = gpsroute_new();
  gpsroute_addpoi(gr, 180.0f, 10.0f, "east edge");
  gpsroute_addpos(gr, 180.0f, 10.0f, 0, 1230768000);
  gpsroute_addpos(gr, -180.0f, 10.5f, 0, 1230768001);
  gpsroute_addpos(gr, 179.999985f, 11.0f, 0, 1230768002);
  std::string fn = path("antimeridian.gpx");
  ASSERT_EQ(gpsroute_exportgpx(gr, fn.c_str()), 0);
  gpsroute_free(gr);
  std::string text = read_file(fn);
  EXPECT_NE(text.find("<wpt lat=\"10.000000\" lon=\"-180.000000\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<trkpt lat=\"10.000000\" lon=\"-180.000000\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<trkpt lat=\"10.500000\" lon=\"-180.000000\">"), std::string::npos) << text;
  EXPECT_NE(text.find("lon=\"179.999985\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"180.000000\""), std::string::npos) << text;
  int v = validate_gpx(fn);
  if (v < 0) GTEST_SKIP() << "xmllint or the GPX schema absent: schema not checked";
  EXPECT_EQ(v, 0);
}

// The export replaces files only through the core helper: a link stays a link, a
// mode stays, a FIFO nobody reads is refused and stays a FIFO.
TEST_F(TrackTest, ExportKeepsLinksModesAndFifos) {
  gps_route* gr = gpsroute_new();
  gpsroute_addpos(gr, 11.5f, 48.25f, 10, 1230768000);
  write_file(path("real.gpx"), "old");
  chmod(path("real.gpx").c_str(), 0600);
  ASSERT_EQ(symlink("real.gpx", path("link.gpx").c_str()), 0);
  ASSERT_EQ(gpsroute_exportgpx(gr, path("link.gpx").c_str()), 0);
  struct stat st;
  ASSERT_EQ(lstat(path("link.gpx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(read_file(path("real.gpx")).find("<trkpt"), std::string::npos);
  ASSERT_EQ(stat(path("real.gpx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  ASSERT_EQ(mkfifo(path("fifo.gpx").c_str(), 0600), 0);
  EXPECT_EQ(gpsroute_exportgpx(gr, path("fifo.gpx").c_str()), -1);
  ASSERT_EQ(lstat(path("fifo.gpx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  gpsroute_free(gr);
}

struct LoadTest : GpsTest {
  int draws = 0;
  static LoadTest* self;
  void SetUp() override {
    GpsTest::SetUp();
    self = this;
    shell.frame = [] { self->draws++; };
  }
  void TearDown() override {
    shell.frame = nullptr;
    GpsTest::TearDown();
  }
};
LoadTest* LoadTest::self = nullptr;

// A long real drive loads without pacing: the clock never moves, and the track,
// the view centre and the GPX export come from its fixes.
TEST_F(LoadTest, LoadsARecordedDrive) {
  std::string fn = nmea_data("20100411_Geko_Regensburg.txt");
  if (!have_file(fn)) GTEST_SKIP() << "recorded logs not found at " << fn << " (../shared/data is absent)";
  gps_set_device("serial:com1,38400");
  time_t before = fake_now;
  int found = gps_load_log(fn.c_str());
  EXPECT_GT(found, 774);
  EXPECT_EQ(fake_now, before);
  EXPECT_EQ(gps_isrunning(), 0);
  EXPECT_STREQ(gps_get_device(), "serial:com1,38400");
  EXPECT_EQ(draws, 1);
  EXPECT_NEAR(view_lon, (12.0354 + 12.0986) / 2, 0.001);
  EXPECT_NEAR(view_lat, (49.0237 + 49.0445) / 2, 0.001);
  ASSERT_NE(gpsroute, nullptr);
  EXPECT_EQ(gpsroute->cnt, found);
  time_t last = 0;
  for (int i = 0; i < gpsroute->cnt; i++) last = std::max(last, gpsroute->data[i].time);
  EXPECT_EQ(last - before, 1576);  // 16:57:44 to 17:24:00

  std::string gpx = path("drive.gpx");
  ASSERT_EQ(gpsroute_exportgpx(gpsroute, gpx.c_str()), 0);
  int v = validate_gpx(gpx);
  if (v < 0) GTEST_SKIP() << "xmllint or the GPX schema absent: schema not checked";
  EXPECT_EQ(v, 0);
}

// A long load keeps the window alive: messages are pumped, the progress is in the
// status line and cleared at the end, and a load started from the pump is refused.
TEST_F(LoadTest, PumpsMessagesWithProgress) {
  std::string log;
  for (int i = 0; i < 5000; i++) log += "$GPRMC,120000,A,4815.000,N,01130.000,E,1,1,,,\r\n";
  write_file(path("long.nmea"), log);
  static int pumps, nested;
  static std::vector<std::string> statuses;
  static std::string other;
  pumps = 0;
  nested = 0;
  statuses.clear();
  other = path("long.nmea");
  shell.wnd_update = [] {
    pumps++;
    if (gps_load_log(other.c_str()) == -1) nested++;
    return 0;
  };
  shell.wnd_status = [](const char* text, int) { statuses.push_back(text ? text : "(cleared)"); };
  EXPECT_EQ(gps_load_log(path("long.nmea").c_str()), 5000);
  shell.wnd_update = nullptr;
  shell.wnd_status = nullptr;
  EXPECT_GE(pumps, 4);
  EXPECT_EQ(nested, pumps);
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front().rfind("Load Log ", 0), 0u) << statuses.front();
  EXPECT_NE(statuses.front().find("/" + std::to_string(log.size() / 1024) + "kb"), std::string::npos)
      << statuses.front();
  EXPECT_EQ(statuses.back(), "(cleared)");
  EXPECT_EQ(gpsroute->cnt, 5000);
}

// A 50-hour recording, with and without RMC dates, opened by a sentence with an
// impossible time: the times rise across both midnights and the year's end, and
// the impossible time anchors nothing.
TEST_F(LoadTest, FiftyHourLogKeepsRisingTimes) {
  const int step = 10, lines = 50 * 3600 / step;
  for (bool dates : {true, false}) {
    std::string log = "$GPRMC,246000,A,4815.000,N,01130.000,E,1,1,311208,,\r\n";
    int day = 31, month = 12, year = 8;
    for (int i = 0; i < lines; i++) {
      int t = (21 * 3600 + i * step) % 86400;
      if (i > 0 && t == 0) {  // a midnight: 31.12.08, 01.01.09, 02.01.09
        day = month == 12 ? 1 : day + 1;
        if (month == 12) year++;
        month = 1;
      }
      char line[128], date[8] = "";
      if (dates) snprintf(date, sizeof(date), "%02d%02d%02d", day, month, year);
      snprintf(line, sizeof(line), "$GPRMC,%02d%02d%02d,A,4815.%03d,N,01130.000,E,1,1,%s,,\r\n", t / 3600,
               t / 60 % 60, t % 60, i % 1000, date);
      log += line;
      if (i % 1000 == 500) log += "$GPGGA,236100,4815.000,N,01130.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n";
    }
    write_file(path("50h.nmea"), log);
    time_t start = fake_now;
    ASSERT_EQ(gps_load_log(path("50h.nmea").c_str()), lines) << (dates ? "dates" : "no dates");
    ASSERT_EQ(gpsroute->cnt, lines);
    EXPECT_EQ(gpsroute->data[0].time, start);
    int falls = 0;
    for (int i = 1; i < gpsroute->cnt; i++) falls += gpsroute->data[i].time != gpsroute->data[i - 1].time + step;
    EXPECT_EQ(falls, 0) << (dates ? "dates" : "no dates");
    EXPECT_EQ(gpsroute->data[lines - 1].time - start, 50 * 3600 - step);
  }
}

TEST_F(LoadTest, NoValidFixLeavesTheView) {
  view_lon = 1.5f;
  view_lat = 2.5f;
  write_file(path("nofix.nmea"), "$GPRMC,,V,,,,,,,,,,N*53\n$GPGGA,,,,,,0,00,99.99,,,,,,*48\n");
  EXPECT_EQ(gps_load_log(path("nofix.nmea").c_str()), 0);
  EXPECT_FLOAT_EQ(view_lon, 1.5f);
  EXPECT_FLOAT_EQ(view_lat, 2.5f);
  EXPECT_EQ(draws, 0);

  gps_set_device("file:/previous.nmea");
  EXPECT_EQ(gps_load_log(path("missing.nmea").c_str()), -1);
  EXPECT_EQ(gps_load_log("/dev/zero"), -1);  // endless: never loaded
  EXPECT_EQ(gps_load_log(dir.path.c_str()), -1);
  EXPECT_STREQ(gps_get_device(), "file:/previous.nmea");
  EXPECT_EQ(gps_isrunning(), 0);
  EXPECT_FLOAT_EQ(view_lon, 1.5f);
}

// What a track holds, to compare two of them.
struct track_copy {
  std::vector<gps_routedata> points;
  std::vector<std::string> waypoints;  // "lon lat name"
};

track_copy copy_track() {
  track_copy t;
  if (!gpsroute) return t;
  t.points.assign(gpsroute->data, gpsroute->data + gpsroute->cnt);
  for (int i = 0; i < gpsroute->pcnt; i++) {
    const gps_routepoidata& w = gpsroute->pdata[i];
    t.waypoints.push_back(std::to_string(w.lon) + " " + std::to_string(w.lat) + " " + w.name);
  }
  return t;
}

void expect_same_track(const track_copy& a, const track_copy& b, const std::string& what) {
  EXPECT_EQ(a.points.size(), b.points.size()) << what;
  for (size_t i = 0; i < a.points.size() && i < b.points.size(); i++) {
    EXPECT_EQ(a.points[i].time, b.points[i].time) << what << " point " << i;
    EXPECT_EQ(a.points[i].lon, b.points[i].lon) << what << " point " << i;
    EXPECT_EQ(a.points[i].lat, b.points[i].lat) << what << " point " << i;
    EXPECT_EQ(a.points[i].speed, b.points[i].speed) << what << " point " << i;
  }
  EXPECT_EQ(a.waypoints, b.waypoints) << what;
}

// The sentences of a drive: fixes, their repeats while GGA quality is 1, a no-fix
// RMC, a rejected satellite, waypoints; RMC times rise by a second per group.
std::string drive(int groups, const std::string& end) {
  std::string log;
  for (int i = 0; i < groups; i++) {
    char rmc[128], gga[128], poi[64];
    int t = 12 * 3600 + i;
    snprintf(rmc, sizeof(rmc), "$GPRMC,%02d%02d%02d,A,48%02d.%03d,N,011%02d.000,E,%d.5,%d.0,230394,,*6A", t / 3600,
             t / 60 % 60, t % 60, i % 60, i % 1000, i / 60 % 60, i % 40, i % 360);
    snprintf(gga, sizeof(gga), "$GPGGA,%02d%02d%02d,4807.%03d,N,01131.000,E,%d,08,0.9,545.4,M,46.9,M,,*47", t / 3600,
             t / 60 % 60, t % 60, i % 1000, i % 3 ? 1 : 0);
    snprintf(poi, sizeof(poi), "$POI,11.%04d,48.%04d,stop %d", i, i, i);
    for (const char* line : {static_cast<const char*>(rmc), "$GPGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1*39",
                             static_cast<const char*>(gga), "$GPRMC,,V,,,,,,,,,,N*53",
                             "$GPGSV,3,1,12,33,10,100,20*00", i % 7 ? "$GPVTG,84.4,T,,M,22.4,N,41.5,K*4B" : poi})
      log += std::string(line) + end;
  }
  return log;
}

// Waypoints one after the other, as the loader takes them in runs: names of every
// length a line can hold, runs longer than the pump's stride, and a run that
// follows a GPS-quality fix, where each waypoint repeats the fix.
std::string waypoint_runs() {
  std::string log;
  for (int i = 0; i < 3000; i++) {
    if (i == 1500) log += "$GPGGA,120000,4807.000,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\n";
    if (i == 1700) log += "$GPGGA,120001,4807.000,N,01131.000,E,0,08,0.9,545.4,M,46.9,M,,*47\n";
    char head[64];
    snprintf(head, sizeof(head), "$POI,11.%04d,48.%04d,", i, 3000 - i);
    log += head + std::string(static_cast<size_t>(i % 100), static_cast<char>('a' + i % 26)) + "*00\n";
  }
  return log;
}

// Loading reads the file in blocks, not through the GPS loop's line buffer; every
// line end the loop knows (CR LF, LF, CR, NUL), lines across the blocks of a long
// file and a last line without its end must give the track the loop gives.
TEST_F(LoadTest, LoadGivesTheTrackOfPlayback) {
  const struct {
    const char* what;
    std::string log;
  } cases[] = {
      {"CR LF", drive(40, "\r\n")},
      {"LF", drive(40, "\n")},
      {"CR", drive(40, "\r")},
      {"NUL", drive(40, std::string(1, '\0'))},
      {"blocks of a long file", drive(3000, "\r\n")},  // over 1 MB
      {"no last line end", drive(3, "\n") + "$GPRMC,130000,A,4900.000,N,01200.000,E,1,1,,,"},
      // the rest of a line too long for the loop's buffer is no line of its own
      {"an overlong waypoint between fixes", drive(3, "\n") + "$POI,11.0,48.0," + std::string(300, 'n') + "\n" + drive(4, "\n")},
      {"runs of waypoints", waypoint_runs()},
  };
  for (const auto& c : cases) {
    write_file(path("t.nmea"), c.log);
    int found = gps_load_log(path("t.nmea").c_str());
    track_copy loaded = copy_track();
    std::string loaded_poi = gps_getposition()->poi.name;
    EXPECT_EQ(found, static_cast<int>(loaded.points.size())) << c.what;

    gps_file_pacing = 0;
    gps_set_device(("file:" + path("t.nmea")).c_str());
    gps_start();
    while (gps_isrunning() == 1 && (gps_loop() || gps_file_get_state() != GPSF_END || gps_has_line())) {
    }
    gps_stop();
    gps_file_pacing = 1;
    track_copy played = copy_track();
    EXPECT_GT(played.points.size(), 0u) << c.what;
    expect_same_track(loaded, played, c.what);
    EXPECT_EQ(loaded_poi, gps_getposition()->poi.name) << c.what;
  }
}

// The fix of a run does not outlive it: a log whose first lines are no fix gives
// a track of its own points only, after a run elsewhere.
TEST_F(LoadTest, ARunStartsWithoutTheLastRunsFix) {
  const std::string gga = ",08,0.9,545.4,M,46.9,M,,*47\n";
  write_file(path("a.nmea"), "$GPGGA,120000,4807.000,N,01131.000,E,1" + gga);
  write_file(path("b.nmea"), "$GPGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1*39\n$GPGSV,3,1,12,33,10,100,20*00\n"
                             "$GPGGA,130000,4900.000,N,01200.000,E,1" + gga);
  ASSERT_EQ(gps_load_log(path("a.nmea").c_str()), 1);
  ASSERT_EQ(gps_load_log(path("b.nmea").c_str()), 1);
  ASSERT_EQ(gpsroute->cnt, 1);
  EXPECT_NEAR(gpsroute->data[0].lon, 12.0, 1e-4);
  EXPECT_NEAR(gpsroute->data[0].lat, 49.0, 1e-4);
  EXPECT_NEAR(view_lon, 12.0, 1e-4);
}

// What a load leaves: the track, the fixes it counted and the last fix.
struct load_result {
  int found;
  track_copy track;
  gps_data fix;
};

load_result load_with(const std::string& fn, int workers) {
  gps_load_workers = workers;
  load_result r;
  r.found = gps_load_log(fn.c_str());
  gps_load_workers = -1;
  r.track = copy_track();
  r.fix = *gps_getposition();
  return r;
}

// Sentences that are refused, change the fix without a point, cross midnights
// (with and without dates), carry waypoint names or do not fit the line buffer,
// repeated so that every thread gets lines and the file spans several reads.
std::string tricky_log(int groups, bool dates) {
  std::string log;
  for (int i = 0; i < groups; i++) {
    int t = (23 * 3600 + 59 * 60 + i * 7) % 86400;
    char rmc[128], poi[200];
    snprintf(rmc, sizeof(rmc), "$GPRMC,%02d%02d%02d,%c,48%02d.%03d,N,011%02d.%03d,E,%d.%d,%d.5,%s,,*6A", t / 3600,
             t / 60 % 60, t % 60, i % 5 ? 'A' : 'V', i % 60, i % 1000, i / 60 % 60, i % 997, i % 9, i % 10, i % 360,
             dates ? (i * 7 < 60 ? "311299" : "010100") : "");
    snprintf(poi, sizeof(poi), "$POI,11.%04d,48.%04d,%s%d*1F", i % 10000, i % 10000,
             i % 11 ? "stop " : "a name longer than the record holds, cut at its end ......................"
                                "............................................",
             i);
    log += std::string(rmc) + "\r\n";
    switch (i % 13) {
      case 0: log += "$GPRMC,246000,A,4815.000,N,01130.000,E,1,1,311208,,\n"; break;  // impossible time
      case 1: log += "$GPRMC,120000,A,4815.000,X,01130.000,E,1,1,,,\r\n"; break;     // no hemisphere
      case 2: log += "$GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r"; break;
      case 3: log += "$GPGGA,120000,9107.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\n"; break;  // beyond a pole
      case 4: log += "$GPGSV,3,1,12,40,10,100,20*00\n"; break;  // satellite number out of range
      case 5: log += "$GPGSV,3,1,12,33,10,100,20,07,45,200,30*00\n"; break;
      case 6: log += std::string(poi) + "\r\n"; break;
      case 7: log += std::string(GPS_INBUFSIZE + i % 50, 'x') + "\n"; break;  // too long for the loop
      case 8: log += std::string(1, '\0') + "$GPGGA,120000,4807.038,S,01131.000,W,0,08,0.9,545.4,M,46.9,M,,\n"; break;
      case 9: log += "$GPRMC,120000,A,4815.000,N,01130.000,E,1e3,nan,,,\n"; break;
      default: break;
    }
  }
  return log;
}

// However many threads read the lines, the load is that of one thread.
// A log whose threads' ranges (GPS_LOAD_RANGE bytes from the start of the file)
// begin at the awkward places: inside a CR LF on either side, at a NUL, inside a
// line too long that spans ranges, and at the end of a line too long and of the
// longest line taken. Fixes fill the bytes in between.
std::string range_edges_log() {
  std::string log;
  int fixes = 0;
  auto fix = [&] {
    int t = 12 * 3600 + fixes;
    char rmc[128];
    snprintf(rmc, sizeof(rmc), "$GPRMC,%02d%02d%02d,A,4807.%03d,N,01131.000,E,%d.5,90.0,230394,,\r\n", t / 3600,
             t / 60 % 60, t % 60, fixes % 1000, fixes % 9);
    log += rmc;
    fixes++;
  };
  // fixes, then short fillers so that the next line starts at byte at
  auto upto = [&](size_t at) {
    while (log.size() + 300 < at) fix();
    while (log.size() < at) {
      size_t n = std::min<size_t>(at - log.size(), 100);
      log += (std::string("$GPTXT,") + std::string(100, 'x')).substr(0, n - 1) + "\n";
    }
  };
  const size_t R = GPS_LOAD_RANGE;
  upto(R - 1);
  log += "\r\n";  // a range starts at the LF
  upto(2 * R);
  log += "\r\n";  // at the CR
  upto(3 * R);
  log += std::string(1, '\0');
  fix();
  upto(4 * R - 50);
  log += std::string(2 * R + 100, 'y') + "\n";  // over two range starts
  fix();
  upto(7 * R - GPS_INBUFSIZE);
  log += std::string(GPS_INBUFSIZE, 'z') + "\r\n";  // too long, its CR at a range start
  upto(8 * R - (GPS_INBUFSIZE - 1));
  std::string longest = "$GPRMC,130000,A,4900.000,N,01200.000,E,1,1,,,";
  log += longest + std::string(GPS_INBUFSIZE - 1 - longest.size(), ' ') + "\n";  // taken, its LF at a range start
  for (int i = 0; i < 100; i++) fix();
  return log;
}

// Lines so short that a range holds more of them than a thread's batch of sentences.
std::string short_lines_log() {
  std::string log;
  for (int i = 0; i < 30000; i++) {
    log += i % 3 ? "$GPTXT\r" : "\n\n";
    if (i % 50 == 0) log += "$GPRMC,12" + std::to_string(1000 + i % 6000).substr(0, 4) + ",A,4807.038,N,01131.000,E,1.5,9.0,230394,,\n";
  }
  return log;
}

TEST_F(LoadTest, ThreadedLoadIsTheLoadOfOneThread) {
  struct load_case {
    std::string what, fn;
  };
  std::vector<load_case> cases;
  auto add = [&](const std::string& what, const std::string& log) {
    std::string fn = path(("case" + std::to_string(cases.size()) + ".nmea").c_str());
    write_file(fn, log);
    cases.push_back({what, fn});
  };
  add("tricky lines, dates", tricky_log(4000, true));
  add("tricky lines, no dates", tricky_log(4000, false));
  add("no last line end", tricky_log(700, true) + "$GPRMC,130000,A,4900.000,N,01200.000,E,1,1,,,");
  // over one read of the file, with a line too long cut by the read's end
  std::string big = drive(3000, "\r\n");
  big.resize(GPS_LOAD_BULK - 40);
  big += "\n" + std::string(300, 'y') + "\n" + drive(50, "\n");
  add("a long line across reads", big);
  add("awkward range starts", range_edges_log());
  add("short lines", short_lines_log());
  std::string dir = std::string(VARNEL_SHARED_DATA) + "/nmea";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file()) cases.push_back({e.path().filename().string(), e.path().string()});
  if (ec) std::cout << "recorded logs not found at " << dir << ": only the made-up ones are loaded\n";

  for (const auto& c : cases) {
    load_result one = load_with(c.fn, 0);
    for (int workers : {1, 3, 7}) {
      std::string what = c.what + ", " + std::to_string(workers) + " workers";
      load_result many = load_with(c.fn, workers);
      EXPECT_EQ(many.found, one.found) << what;
      expect_same_track(many.track, one.track, what);
      EXPECT_EQ(many.fix.time, one.fix.time) << what;
      EXPECT_EQ(many.fix.lon, one.fix.lon) << what;
      EXPECT_EQ(many.fix.lat, one.fix.lat) << what;
      EXPECT_EQ(many.fix.direction, one.fix.direction) << what;
      EXPECT_EQ(many.fix.quality, one.fix.quality) << what;
      for (int i = 0; i < GPS_MAXSAT; i++)
        EXPECT_TRUE(many.fix.sat[i].deg_elev == one.fix.sat[i].deg_elev &&
                    many.fix.sat[i].deg_north == one.fix.sat[i].deg_north &&
                    many.fix.sat[i].quality == one.fix.sat[i].quality)
            << what << " satellite " << i + 1;
      EXPECT_STREQ(many.fix.poi.name, one.fix.poi.name) << what;
    }
  }
}

// A line the loop's line buffer could not hold (GPS_INBUFSIZE bytes and more) is
// dropped whole, also when it spans blocks of the file and ends like a fix; the
// longest line the loop takes is read.
TEST_F(LoadTest, OverlongLinesAreDroppedWhole) {
  const std::string fix = "$GPRMC,120000,A,4815.000,N,01130.000,E,1,1,,,";
  auto padded = [&](size_t len) { return fix + std::string(len - fix.size(), ' ') + "\n"; };
  std::string log = fix + "\n";
  log += std::string(2 * GPS_FILE_BULK - log.size(), 'x') + fix + "\n";  // the next block begins with its end
  log += padded(GPS_INBUFSIZE - 1) + padded(GPS_INBUFSIZE) + fix + "\n";
  write_file(path("long.nmea"), log);
  EXPECT_EQ(gps_load_log(path("long.nmea").c_str()), 3);
  std::string debug = read_file(path("logfile.txt"));
  EXPECT_NE(debug.find("a line longer than 127 bytes, dropped"), std::string::npos) << debug;
}

// The message pump of a long load may run a timer tick (gps_loop) and the player
// window may pause and resume the file: the load still reads every line once.
TEST_F(LoadTest, WhatThePumpDoesLeavesTheLoadWhole) {
  std::string log;
  for (int i = 0; i < 5000; i++) {
    char line[96];
    snprintf(line, sizeof(line), "$GPRMC,12%02d%02d,A,4815.%03d,N,01130.000,E,1,1,,,\r\n", i / 60 % 60, i % 60,
             i % 1000);
    log += line;
  }
  write_file(path("long.nmea"), log);
  static int pumps, ticks_with_a_fix;
  pumps = ticks_with_a_fix = 0;
  shell.wnd_update = [] {
    pumps++;
    if (gps_data* d = gps_loop()) ticks_with_a_fix += d->valid;  // the shell's timer tick
    if (pumps == 1) gps_file_set_state(GPSF_PAUSE);
    if (pumps == 3) gps_file_set_state(GPSF_RUN);
    return 0;
  };
  EXPECT_EQ(gps_load_log(path("long.nmea").c_str()), 5000);
  shell.wnd_update = nullptr;
  EXPECT_GE(pumps, 6);
  EXPECT_EQ(ticks_with_a_fix, 0);
  ASSERT_EQ(gpsroute->cnt, 5000);
  for (int i = 0; i < gpsroute->cnt; i++)
    ASSERT_EQ(gpsroute->data[i].time, fake_now + i % 3600) << i;  // every fix once, in order
}

// The GPS stopped from the pump (its button, the window closed) closes the file
// under the load: the load ends there with what it had read.
TEST_F(LoadTest, APumpThatStopsTheGpsEndsTheLoad) {
  std::string log;
  for (int i = 0; i < 5000; i++) log += "$GPRMC,120000,A,4815.000,N,01130.000,E,1,1,,,\r\n";
  write_file(path("long.nmea"), log);
  shell.wnd_update = [] {
    gps_stop();
    return 0;
  };
  int found = gps_load_log(path("long.nmea").c_str());
  shell.wnd_update = nullptr;
  EXPECT_EQ(found, 1024);  // the first pump comes after 1024 lines
  EXPECT_EQ(gps_isrunning(), 0);
}

TEST_F(LoadTest, WaypointsSurviveToTheExport) {
  write_file(path("poi.nmea"),
             "$POI,11.5,48.25,Start\r\n"
             "$GPRMC,120000,A,4815.000,N,01130.000,E,1,1,,,\r\n");
  EXPECT_EQ(gps_load_log(path("poi.nmea").c_str()), 1);
  ASSERT_EQ(gpsroute->pcnt, 1);
  std::string gpx = path("poi.gpx");
  ASSERT_EQ(gpsroute_exportgpx(gpsroute, gpx.c_str()), 0);
  std::string text = read_file(gpx);
  EXPECT_NE(text.find("<wpt lat=\"48.250000\" lon=\"11.500000\">"), std::string::npos);
  EXPECT_NE(text.find("<trkpt lat=\"48.250000\" lon=\"11.500000\">"), std::string::npos);
}

}  // namespace
