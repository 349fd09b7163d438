// View state, transforms, visibility bands, the cull test, way widths and the
// polygon collector: everything of the view that needs no display.
#include <gtest/gtest.h>

#include <cmath>

#include "core/config.h"
#include "core/geo.h"
#include "draw/surface.h"
#include "draw/view.h"
#include "map/records.h"

namespace {

struct ViewTest : ::testing::Test {
  void SetUp() override {
    config_draw_init();
    view_lon = 11.183f;
    view_lat = 48.736f;
    draw_setscalef(0.001f);
    view_flags = DRAW_GPSFOLLOW;
    draw_setsize(240, 320);
  }
};

TEST_F(ViewTest, DeviceColoursOfTheStyleTables) {
  struct {
    const struct color* c;
    uint32_t col;
  } cases[] = {
      {&color[COLOR_white][3], 0xFFFFFF},  {&color[COLOR_white][1], 0x3F3F3F},
      {&color[COLOR_red][2], 0x0000BF},    {&color[COLOR_bluegray][2], 0xBF7878},
      {&color_bg, 0x000000},               {&color_fg, 0x808080},
      {&draw_linestyle[MWAY_highway].c, 0x80FFFF},
      {&draw_linestyle[MWAY_residential].c, 0xA0A0A0},
      {&draw_linestyle[MWAY_footway].borderc, 0x808080},
      {&color_polygon[MAREA_water], 0xFF4040},
      {&color_polygon[MAREA_wood], 0x006000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.c->col, c.col) << std::hex << c.col;
  EXPECT_FLOAT_EQ(draw_linestyle[MWAY_highway].width, 4.0f);
  EXPECT_FLOAT_EQ(draw_linestyle[MWAY_tertiary].width, 3.0f);
  EXPECT_FLOAT_EQ(draw_linestyle[MWAY_residential].width, 2.0f);
  EXPECT_FLOAT_EQ(draw_linestyle[MWAY_railway].width, 0.0f);

  struct color c = {};
  color_alloc(&c, 65535, 32768, 0);
  EXPECT_EQ(c.col, 0x0080FFu);  // red 0xFF, green 0x80, blue 0
  EXPECT_EQ(c.alloc, 1);
}

TEST_F(ViewTest, GeoToScreen) {
  iPoint p = draw_geo2screen(11.0f, 48.0f, 11.0f, 48.0f);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  p = draw_geo2screen(11.0f, 48.0f, 11.0f, 48.001f);  // north: -111.18 truncated
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, -111);
  p = draw_geo2screen(11.0f, 60.0f, 11.001f, 60.0f);  // east at 60 degrees
  EXPECT_EQ(p.x, 55);
  EXPECT_EQ(p.y, 0);
  p = draw_geo2screen(11.0f, 48.0f, 10.999f, 47.999f);  // south-west: x < 0, y > 0
  EXPECT_LT(p.x, 0);
  EXPECT_EQ(p.y, 111);
  // A damaged coordinate lands far outside, not in undefined behaviour.
  p = draw_geo2screen(11.0f, 48.0f, NAN, NAN);
  EXPECT_LE(std::abs(static_cast<long long>(p.x)), 1000000000LL);
}

TEST_F(ViewTest, ScreenToGeo) {
  float lon = 0, lat = 0;
  draw_screen2geo(120, 160, &lon, &lat);
  EXPECT_FLOAT_EQ(lon, view_lon);
  EXPECT_FLOAT_EQ(lat, view_lat);
  // 100 pixels right and up at 1 m/px: 0.1 km east and north.
  draw_screen2geo(220, 60, &lon, &lat);
  EXPECT_NEAR(map_lat2km(lat - view_lat), 0.1, 1e-3);
  EXPECT_NEAR(map_lon2km(lon - view_lon, lat), 0.1, 1e-3);
  // Round trip through geo2screen.
  iPoint p = draw_geo2screen(view_lon, view_lat, lon, lat);
  EXPECT_NEAR(p.x, 100, 1);
  EXPECT_NEAR(p.y, -100, 1);
}

TEST_F(ViewTest, ScaleStepsAndClamping) {
  struct {
    float from;
    int step;
    float to;
  } cases[] = {
      {0.0015f, -1, 0.001f}, {0.001f, -1, 0.001f}, {0.4f, 1, 0.5f}, {0.01f, 0, 0.015f}, {0.5f, 1, 0.5f},
  };
  for (const auto& c : cases) {
    draw_setscalef(c.from);
    draw_setscale(c.step);
    EXPECT_FLOAT_EQ(view_scale, c.to) << c.from << " step " << c.step;
  }
  draw_setscalef(0.0f);
  EXPECT_FLOAT_EQ(view_scale, 0.001f);
  draw_setscalef(NAN);  // from a broken config value
  EXPECT_FLOAT_EQ(view_scale, 0.001f);
  draw_setscalef(7.0f);
  EXPECT_FLOAT_EQ(view_scale, 0.5f);
}

TEST_F(ViewTest, VisibilityBands) {
  auto visible = [] {
    std::vector<int> v;
    for (int i = 0; i < DRAW_TYPE_MAX; i++)
      if (draw_type[i]) v.push_back(i);
    return v;
  };
  draw_setscalef(0.05f);
  EXPECT_EQ(visible(), (std::vector<int>{0, 1, 10, 11, 12, 14}));
  draw_setscalef(0.1f);
  EXPECT_EQ(visible(), (std::vector<int>{0, 10, 12, 14, 16}));
  draw_setscalef(0.0099f);
  EXPECT_EQ(visible().size(), 23u);
  draw_setscalef(0.01f);
  EXPECT_EQ(visible().size(), 6u);
  draw_setscalef(0.5f);
  EXPECT_EQ(visible().size(), 5u);
}

TEST_F(ViewTest, Flags) {
  view_flags = DRAW_GPSPOS | DRAW_GPSFOLLOW | 0x10000;
  draw_set_flag(DRAW_DEBUG);
  EXPECT_EQ(view_flags, DRAW_GPSPOS | DRAW_GPSFOLLOW | DRAW_DEBUG | 0x10000);
  draw_del_flag(DRAW_DEBUG);
  EXPECT_EQ(view_flags, DRAW_GPSPOS | DRAW_GPSFOLLOW);  // also drops bits above 16
}

TEST_F(ViewTest, CullTest) {
  struct {
    int x1, y1, x2, y2, drawn;
  } cases[] = {
      {10, 10, 20, 20, 1},      // inside
      {-10, 50, 500, 60, 1},    // spans the width
      {50, -10, 60, 700, 1},    // spans the height
      {500, 60, -10, 50, 1},    // spans, reversed
      {-10, 50, 50, -10, 0},    // cuts only the top-left corner
      {480, 100, 600, 100, 1},  // an end exactly on the border counts as inside
      {-5, 0, -1, 640, 1},      // spanning the height counts even left of the image
      {-5, 10, -1, 630, 0},     // left of the image, not spanning
      {-100, -100, -50, -50, 0},
      {100, 700, 200, 800, 0},
      {0, 640, 0, 640, 1},      // the corner point itself
  };
  for (const auto& c : cases)
    EXPECT_EQ(draw_line_visible(480, 640, c.x1, c.y1, c.x2, c.y2), c.drawn)
        << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
}

TEST_F(ViewTest, WayWidthFollowsScale) {
  struct {
    float scale, style, width;
  } cases[] = {
      {0.001f, 4.0f, 20.0f}, {0.002f, 4.0f, 10.0f}, {0.005f, 4.0f, 4.0f},
      {0.02f, 4.0f, 4.0f},   {0.0099f, 4.0f, 2.0202f}, {0.001f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    draw_setscalef(c.scale);
    EXPECT_NEAR(draw_lineway_width(c.style), c.width, 1e-3) << c.scale;
  }
}

TEST_F(ViewTest, PolygonCollectorDropsBeyondItsSize) {
  draw_polygonstart();
  testing::internal::CaptureStdout();
  for (int i = 0; i < DRAW_POLYMAX + 2; i++) draw_polygonadd(i, -i);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(_polycnt, DRAW_POLYMAX);
  EXPECT_EQ(_polypoints[DRAW_POLYMAX - 1].x, DRAW_POLYMAX - 1);
  // One message per dropped point.
  size_t first = out.find("draw_polygonadd: too many points.");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("draw_polygonadd: too many points.", first + 1), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  draw_polygonstart();
  EXPECT_EQ(_polycnt, 0);
}

}  // namespace
