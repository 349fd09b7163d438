// The GPS overlay on an offscreen 240 x 320 frame: when a fix moves the view and by
// how much, which fixes draw a frame, the road under the position, and what the
// overlay draws (arrow, speed line, track, satellite panel, a failed NMEA log).
#include "draw/gps_overlay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "core/config.h"
#include "core/hooks.h"
#include "draw/overlay.h"
#include "draw/pointer.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "draw/view.h"
#include "gps/gps.h"
#include "gps/track.h"
#include "map/block_cache.h"
#include "tests/draw/gfx_app.h"
#include "tests/map/map_test_util.h"

namespace {

constexpr float LON = 11.183f;
constexpr float LAT = 48.736f;
constexpr float SCALE = 0.005f;
constexpr int W = 240, H = 320;

int frames = 0;

// Geographic position of the pixel dx east, dy south of the screen centre. A third
// of a pixel outwards, so the cut towards zero lands on (dx, dy) itself.
map_pos at(float dx, float dy) {
  dx += dx < 0 ? -0.3f : dx > 0 ? 0.3f : 0.0f;
  dy += dy < 0 ? -0.3f : dy > 0 ? 0.3f : 0.0f;
  float lat = view_lat - map_km2lat(dy * view_scale);
  return {view_lon + map_km2lon(dx * view_scale, lat), lat};
}

gps_data fix(map_pos p, float speed = 0, float direction = 0, char valid = 1, char quality = 1) {
  gps_data g{};
  g.lon = p.lon;
  g.lat = p.lat;
  g.speed = speed;
  g.direction = direction;
  g.valid = valid;
  g.quality = quality;
  return g;
}

struct GpsOverlay : map_env {
  void SetUp() override {
    map_env::SetUp();
    test_gui_app();
    config_draw_init();
    gfx_window_resize(W, H);
    view_lon = LON;
    view_lat = LAT;
    draw_setscalef(SCALE);
    view_flags = DRAW_GPSFOLLOW;
    mousebtn = 0;
    mousepos = {0, 0};
    select_enabled = 0;
    gpsstatus = 0;
    drawgps_data = gps_data{};
    drawgps_on_way_id = 0;
    drawgps_on_way_sid = 0;
    drawgps_on_way_name[0] = 0;
    drawgps_bottom_inset = 0;
    frames = 0;
    overlay.gui_draw = [] { frames++; };
    draw();  // the frame sets the screen size the follow rules use
    frames = 0;
  }
  void TearDown() override {
    overlay.gui_draw = nullptr;
    gpsstatus = 0;
    view_flags = DRAW_GPSFOLLOW;
    if (gpsroute) gpsroute_free(gpsroute);
    map_env::TearDown();
  }
  static uint32_t px(int x, int y) { return gfx_img_pixel(img_screen, x, y); }
  static uint32_t rgb(int c, int shade) { return rgb_of(color[c][shade]); }
  // Where (lon, lat) lies on the screen now, as an offset from the centre.
  static iPoint offset(map_pos p) { return draw_geo2screen(view_lon, view_lat, p.lon, p.lat); }
};

// The view moves only once the position has left the middle half: x from 60 to 180
// and y from 80 to 240 keep it still on a 240 x 320 screen.
TEST_F(GpsOverlay, FollowOnlyOutsideTheMiddleHalf) {
  struct {
    int x, y;
    bool moves;
  } cases[] = {
      {170, 160, false}, {180, 160, false}, {181, 160, true}, {60, 160, false}, {59, 160, true},
      {120, 80, false},  {120, 79, true},   {120, 240, false}, {120, 241, true}, {180, 240, false},
  };
  for (auto& c : cases) {
    view_lon = LON;
    view_lat = LAT;
    map_pos p = at(static_cast<float>(c.x - W / 2), static_cast<float>(c.y - H / 2));
    ASSERT_EQ(offset(p).x, c.x - W / 2);
    ASSERT_EQ(offset(p).y, c.y - H / 2);
    gps_data g = fix(p);
    drawgps_set_pos(&g);
    if (c.moves) {
      EXPECT_EQ(view_lon, p.lon) << c.x << "," << c.y << ": standing still, the position becomes the centre";
      EXPECT_EQ(view_lat, p.lat) << c.x << "," << c.y;
    } else {
      EXPECT_EQ(view_lon, LON) << c.x << "," << c.y;
      EXPECT_EQ(view_lat, LAT) << c.x << "," << c.y;
    }
  }
}

TEST_F(GpsOverlay, NoMoveWhileThePointerIsPressedOrFollowIsOff) {
  struct {
    int btn, flags;
  } cases[] = {{1, DRAW_GPSFOLLOW}, {0, 0}};
  for (auto& c : cases) {
    mousebtn = c.btn;
    view_flags = c.flags;
    map_pos p = at(115, -150);
    gps_data g = fix(p, 60, 45);
    drawgps_set_pos(&g);
    EXPECT_EQ(view_lon, LON) << "btn " << c.btn;
    EXPECT_EQ(view_lat, LAT);
    EXPECT_EQ(drawgps_data.lon, p.lon) << "the position is taken all the same";
    EXPECT_TRUE(view_flags & DRAW_GPSPOS);
  }
  mousebtn = 0;
}

// The view centre lies ahead of the position along the heading: f = (speed - 20) / 70
// of 30 % of the screen, at most the full 30 %.
TEST_F(GpsOverlay, LookAheadBySpeedAndHeading) {
  struct {
    float speed, direction;
    int dx, dy;  // the position's offset from the new centre
  } cases[] = {
      {55, 90, -36, 0},  // east: the centre 36 px east of the position
      {55, 0, 0, 48},    // north: 48 px north
      {55, 270, 36, 0}, {55, 180, 0, -48},
      {90, 90, -72, 0}, {200, 90, -72, 0},  // limited to the full look-ahead
      {20, 90, 0, 0},   {10, 0, 0, 0},      // slow: the position is the centre
  };
  for (auto& c : cases) {
    view_lon = LON;
    view_lat = LAT;
    map_pos p = at(0, 200);  // below the screen
    gps_data g = fix(p, c.speed, c.direction);
    drawgps_set_pos(&g);
    iPoint o = offset(p);
    EXPECT_NEAR(o.x, c.dx, 1) << c.speed << " km/h heading " << c.direction;
    EXPECT_NEAR(o.y, c.dy, 1) << c.speed << " km/h heading " << c.direction;
    EXPECT_EQ(drawgps_data.speed, c.speed);
    EXPECT_EQ(drawgps_data.direction, c.direction);
  }
}

// An invalid fix updates only the satellite state; frames come with a fix quality,
// and without one only in debug mode (the second call, then every 102nd).
TEST_F(GpsOverlay, InvalidFixesAndTheFramesTheyDraw) {
  gps_data first = fix(at(10, 10), 30, 90);
  drawgps_set_pos(&first);
  EXPECT_EQ(frames, 1);
  gps_data none = fix(at(115, 150), 80, 180, 0, 0);
  none.numofsatelites = 3;
  none.hdop = 9.5f;
  none.sat[4].quality = 17;
  view_flags = DRAW_GPSFOLLOW | DRAW_GPSPOS;
  float vlon = view_lon, vlat = view_lat;
  for (int i = 0; i < 5; i++) drawgps_set_pos(&none);
  EXPECT_EQ(frames, 1) << "no quality, no debug: no frame";
  EXPECT_EQ(view_lon, vlon);
  EXPECT_EQ(view_lat, vlat);
  EXPECT_EQ(drawgps_data.lon, first.lon) << "position, speed and heading stay";
  EXPECT_EQ(drawgps_data.speed, 30);
  EXPECT_EQ(drawgps_data.direction, 90);
  EXPECT_EQ(drawgps_data.numofsatelites, 3) << "the satellite state is taken";
  EXPECT_EQ(drawgps_data.hdop, 9.5f);
  EXPECT_EQ(drawgps_data.sat[4].quality, 17);
  EXPECT_EQ(drawgps_data.quality, 0);

  drawgps_set_pos(&first);  // a quality frame sets the countdown to 100
  frames = 0;
  view_flags |= DRAW_DEBUG;
  for (int i = 1; i <= 101; i++) drawgps_set_pos(&none);
  EXPECT_EQ(frames, 0);
  drawgps_set_pos(&none);
  EXPECT_EQ(frames, 1) << "the 102nd call without a fix draws";
  gps_data valid_no_quality = fix(at(0, 0), 0, 0, 1, 0);
  view_flags &= ~DRAW_DEBUG;
  frames = 0;
  drawgps_set_pos(&valid_no_quality);
  EXPECT_EQ(frames, 0);
  drawgps_set_pos(nullptr);
  EXPECT_EQ(frames, 0);
}

// The road under the position names the speed line. The name is that of the way
// found: an unnamed road does not show the name of a farther one in its block.
TEST_F(GpsOverlay, TheWayUnderThePosition) {
  test_way far(7, 0, {at(-100, 60), at(100, 60)}, "Bahnhofstraße");
  test_way near(8, 2, {at(-100, 0), at(100, 0)}, "Hauptstraße");
  test_way unnamed(9, 1, {at(-100, -60), at(100, -60)}, "", "B 13");
  test_way bare(10, 0, {at(-100, -120), at(100, -120)}, "", "");
  add_way(far);
  add_way(near);
  add_way(unnamed);
  add_way(bare);
  struct {
    int dy;
    uint64_t id;
    uint16_t sid;
    const char* name;
  } cases[] = {{2, 8, 2, "Hauptstraße"}, {-58, 9, 1, "B 13"}, {-121, 10, 0, ""}, {55, 7, 0, "Bahnhofstraße"}};
  for (auto& c : cases) {
    view_lon = LON;
    view_lat = LAT;
    view_flags = 0;
    gps_data g = fix(at(3, static_cast<float>(c.dy)));
    drawgps_set_pos(&g);
    EXPECT_EQ(drawgps_on_way_id, c.id) << c.dy;
    EXPECT_EQ(drawgps_on_way_sid, c.sid) << c.dy;
    EXPECT_STREQ(drawgps_on_way_name, c.name) << c.dy;
  }
  gps_data nowhere = fix({LON + 1.0f, LAT});  // no block there: the last way stays
  drawgps_set_pos(&nowhere);
  EXPECT_EQ(drawgps_on_way_id, 7u);
  EXPECT_STREQ(drawgps_on_way_name, "Bahnhofstraße");
}

// The route hears of every fix, valid or not, with the position shown and the way
// under it.
TEST_F(GpsOverlay, EveryFixReachesTheRoute) {
  struct call {
    map_pos pos;
    int valid;
    uint64_t id;
    uint16_t sid;
  };
  static std::vector<call> calls;
  calls.clear();
  overlay.route_fix = [](map_pos pos, int valid, uint64_t id, uint16_t sid) { calls.push_back({pos, valid, id, sid}); };
  test_way road(8, 3, {at(-100, 0), at(100, 0)}, "Hauptstraße");
  add_way(road);
  view_flags = 0;
  gps_data on = fix(at(5, 1)), lost = fix(at(50, 50), 0, 0, 0, 0);
  drawgps_set_pos(&on);
  drawgps_set_pos(&lost);
  overlay.route_fix = nullptr;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].valid, 1);
  EXPECT_EQ(calls[0].id, 8u);
  EXPECT_EQ(calls[0].sid, 3);
  EXPECT_EQ(calls[0].pos.lon, on.lon);
  EXPECT_EQ(calls[1].valid, 0);
  EXPECT_EQ(calls[1].pos.lon, on.lon) << "an invalid fix leaves the position shown as it was";
  EXPECT_EQ(calls[1].id, 8u);
}

// Heading 0 points straight up: the tip 12 px above the position; the nine nested
// triangles fill the arrowhead and the white outline sits inside.
TEST_F(GpsOverlay, ArrowPointsAlongTheHeading) {
  struct {
    float direction;
    int tipx, tipy, beyondx, beyondy;
  } cases[] = {
      {0, 120, 148, 120, 146}, {90, 132, 160, 134, 160}, {180, 120, 172, 120, 174}, {270, 108, 160, 106, 160},
  };
  for (auto& c : cases) {
    view_lon = LON;
    view_lat = LAT;
    view_flags = 0;
    gps_data g = fix({LON, LAT}, 0, c.direction);
    drawgps_set_pos(&g);
    draw();
    EXPECT_EQ(px(c.tipx, c.tipy), rgb(COLOR_bluegray, 3)) << "tip for heading " << c.direction;
    EXPECT_NE(px(c.beyondx, c.beyondy), rgb(COLOR_bluegray, 3)) << "nothing beyond the tip";
  }
  drawgps_data.direction = 0;
  draw();
  EXPECT_EQ(px(120, 152), rgb(COLOR_white, 3)) << "the white outline's tip, 8 px up";
  EXPECT_EQ(px(120, 156), rgb(COLOR_bluegray, 3)) << "the filled body";
  EXPECT_GT(count_pixels(img_screen, 110, 146, 130, 166, rgb(COLOR_bluegray, 3)), 40);
  test_shot(img_screen, "gps_arrow");
}

TEST_F(GpsOverlay, SpeedLineWithTheRoadName) {
  test_way road(8, 0, {at(-100, 0), at(100, 0)}, "Hauptstraße");
  add_way(road);
  view_flags = 0;
  gps_data g = fix(at(0, 0), 48.6f, 90);
  drawgps_set_pos(&g);
  draw();
  test_shot(img_screen, "gps_speed_line");
  const uint32_t green = rgb(COLOR_green, 2);
  EXPECT_GT(count_pixels(img_screen, 0, H - 16, 200, H - 1, green), 20) << "the speed line";
  EXPECT_GT(count_other(img_screen, 0, H - 16, 200, H - 1, 0), 150);
  EXPECT_EQ(count_pixels(img_screen, 0, H - 48, 200, H - 33, green), 0);
  drawgps_bottom_inset = 32;  // the player window is open: the line stands above it
  draw();
  EXPECT_GT(count_pixels(img_screen, 0, H - 48, 200, H - 33, green), 20);
  drawgps_bottom_inset = 0;
  draw_del_flag(DRAW_GPSPOS);  // the GPS stopped
  draw();
  EXPECT_EQ(count_pixels(img_screen, 0, H - 16, 200, H - 1, green), 0) << "no speed line";
  EXPECT_EQ(count_pixels(img_screen, 100, 140, 140, 180, rgb(COLOR_bluegray, 3)), 0) << "no arrow";
}

// After the GPS stops, the recorded track and its named points are drawn, and the
// arrow is not; while it runs the track is not.
TEST_F(GpsOverlay, TrackAfterTheGpsStops) {
  gpsroute = gpsroute_new();
  map_pos a = at(-80, 40), b = at(0, 40), c = at(0, -60);
  gpsroute_addpos(gpsroute, a.lon, a.lat, 30, 1);
  gpsroute_addpos(gpsroute, b.lon, b.lat, 30, 2);
  gpsroute_addpos(gpsroute, c.lon, c.lat, 30, 3);
  map_pos poi = at(60, -100);
  gpsroute_addpoi(gpsroute, poi.lon, poi.lat, "Rast");
  const uint32_t red = rgb(COLOR_red, 3);
  drawgps_data.lon = LON;
  drawgps_data.lat = LAT;
  for (int running : {1, 0}) {
    gpsstatus = running;
    view_flags = running ? DRAW_GPSPOS : 0;
    draw();
    int track = count_pixels(img_screen, 40, 200, 120, 200, red) + count_pixels(img_screen, 120, 100, 120, 200, red);
    int arrow = count_pixels(img_screen, 100, 140, 140, 180, rgb(COLOR_bluegray, 3));
    if (running) {
      EXPECT_EQ(track, 0) << "no track while the GPS runs";
      EXPECT_GT(arrow, 0);
    } else {
      EXPECT_GT(track, 150) << "both segments";
      EXPECT_EQ(arrow, 0) << "no arrow once stopped";
      EXPECT_EQ(px(175, 55), rgb(COLOR_red, 1)) << "the named point's X";
      EXPECT_EQ(px(185, 55), rgb(COLOR_red, 1));
      EXPECT_GT(count_pixels(img_screen, 170, 66, 210, 80, rgb(COLOR_redgray, 3)), 10) << "its name";
    }
  }
  test_shot(img_screen, "gps_track");
}

// Debug mode with the GPS running: guide lines, one bar per satellite as long as its
// signal value, and the loop's position and fix quality.
TEST_F(GpsOverlay, SatellitePanelInDebugMode) {
  gps_data* live = gps_getposition();
  gps_data saved = *live;
  memset(live->sat, 0, sizeof(live->sat));
  live->sat[0].quality = 40;
  live->sat[5].quality = 12;
  live->numofsatelites = 7;
  live->quality = 1;
  for (int running : {0, 1}) {
    gpsstatus = running;
    view_flags = DRAW_DEBUG;
    draw();
    const uint32_t bar = rgb(COLOR_white, 3);
    if (!running) {
      EXPECT_NE(px(40, 60), bar) << "no panel while the GPS is stopped";
      continue;
    }
    EXPECT_EQ(px(5, 100), rgb(COLOR_white, 2)) << "guide line";
    EXPECT_EQ(px(30, 100), rgb(COLOR_white, 2));
    EXPECT_EQ(px(45, 60), bar) << "quality 40 reaches past the second guide";
    EXPECT_NE(px(47, 60), bar);
    EXPECT_EQ(px(17, 75), bar) << "satellite 6 at y 75, 12 px long";
    EXPECT_NE(px(19, 75), bar);
    EXPECT_GT(count_pixels(img_screen, 0, 162, 150, 175, rgb(COLOR_green, 3)), 30) << "Sats/Quality/HDOP";
    EXPECT_GT(count_other(img_screen, 0, 40, 70, 52, 0), 40) << "GPS Signal";
  }
  test_shot(img_screen, "gps_satellites");
  *live = saved;
}

// A failed NMEA log stays in sight above the speed line for as long as the run goes
// on (the status box shows only while the program is busy).
TEST_F(GpsOverlay, FailedLogStaysInSightWhileTheGpsRuns) {
  std::string nowhere = file("no-such-dir/run.nmea");
  gps_log_begin(0);  // a new run forgets the failure of the one before
  ASSERT_EQ(gps_log_error(), nullptr);
  EXPECT_EQ(gps_save_log(nowhere.c_str(), "$GPGGA"), -1);
  ASSERT_NE(gps_log_error(), nullptr);
  const uint32_t red = rgb(COLOR_red, 3);
  struct {
    int running, selection, y0;
  } cases[] = {{1, 0, H - 30}, {1, 1, H - 46}, {0, 0, H - 30}};
  for (auto& c : cases) {
    gpsstatus = c.running;
    select_enabled = c.selection;
    select_pos = {LON, LAT};
    view_flags = DRAW_GPSPOS;
    draw();
    int shown = count_pixels(img_screen, 0, c.y0, 200, c.y0 + 12, red);
    if (c.running)
      EXPECT_GT(shown, 40) << "selection " << c.selection;
    else
      EXPECT_EQ(shown, 0) << "gone once the GPS stopped";
  }
  select_enabled = 0;
  gps_log_begin(0);
}

}  // namespace
