// What a frame leaves behind: the view brought into range whatever the centre was,
// and renderer and raster state that their shutdown releases completely.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/allocator.h"
#include "core/config.h"
#include "draw/raster.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "draw/view.h"
#include "map/block_cache.h"
#include "map/records.h"
#include "tests/core/test_dir.h"
#include "tests/draw/gfx_app.h"

namespace {

struct FrameState : ::testing::Test {
  test_dir dir;
  void SetUp() override {
    test_gui_app();
    config_draw_init();
    snprintf(datapath, sizeof(datapath), "%s", dir.slash().c_str());  // nothing to load
    map_init();
    gfx_window_resize(240, 320);
  }
  void TearDown() override {
    map_clear();
    snprintf(datapath, sizeof(datapath), "map/");
    view_lon = VIEW_LON_START;
    view_lat = VIEW_LAT_START;
  }
};

// Once a centre of 1e10 or inf reached config.cfg, every start hung in the loop that
// steps the view by 360 degrees: a float that large no longer changes.
TEST_F(FrameState, HostileCentreIsBroughtIntoRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct {
    float in;
    float out;  // NaN: any value in -180..180
  } cases[] = {
      {1e10f, nan}, {-1e10f, nan}, {1e30f, nan}, {-3e38f, nan}, {inf, 0.0f}, {-inf, 0.0f}, {nan, 0.0f},
      {190.0f, -170.0f}, {-190.0f, 170.0f}, {540.0f, 180.0f}, {-540.0f, -180.0f}, {180.0f, 180.0f}, {7.5f, 7.5f},
  };
  draw_setscalef(0.5f);
  for (const auto& c : cases) {
    view_lon = c.in;
    view_lat = c.in;
    draw();
    for (float v : {view_lon, view_lat}) {
      if (std::isnan(c.out)) {
        EXPECT_TRUE(v >= -180.0f && v <= 180.0f) << c.in << " became " << v;
      } else {
        EXPECT_EQ(v, c.out) << c.in;
      }
    }
  }
}

TEST_F(FrameState, ShutdownReleasesEveryScratchBlock) {
  // A block with an area (the raster's polygon arrays) and a way with junctions
  // (the renderer's sorted stops, drawn at a coarse scale).
  map_pos area[] = {{11.18f, 48.73f}, {11.19f, 48.73f}, {11.19f, 48.74f}};
  map_pos way[] = {{11.18f, 48.735f}, {11.183f, 48.736f}, {11.186f, 48.737f}, {11.189f, 48.738f}};
  map_waynode nodes[2] = {};
  nodes[0].pnr = 2;
  nodes[1].pnr = 1;
  map_hash* mh = map_hash_alloc(1 << 16);
  mh->pos = {map_geo2igeo(11.18f), map_geo2igeo(48.73f)};
  map_hash_add(mh);
  map_area a{};
  a.id = 1;
  a.type = MAREA_water;
  a.p = area;
  a.p_cnt = 3;
  map_area_add_to_hash(mh, &a);
  map_way w{};
  w.id = 2;
  w.type = MWAY_highway;
  w.p = way;
  w.p_cnt = 4;
  w.n = nodes;
  w.n_cnt = 2;
  map_way_add_to_hash(mh, &w);
  mh->status = 0;

  // The map store keeps what it learnt about the (missing) map files; a first round
  // of frames lets it, so that only the renderer's and the raster's blocks differ.
  view_lon = VIEW_LON_START;
  view_lat = VIEW_LAT_START;
  auto frames = [] {
    for (float scale : {0.001f, 0.05f}) {
      draw_setscalef(scale);
      draw();
    }
  };
  frames();
  draw_shutdown();
  raster_shutdown();
  memoryleak_info before{};
  ml_get_stats(&before);
  frames();
  memoryleak_info drawn{};
  ml_get_stats(&drawn);
  EXPECT_GT(drawn.blocks, before.blocks);
  draw_shutdown();
  raster_shutdown();
  memoryleak_info after{};
  ml_get_stats(&after);
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.size, before.size);

  long maps = draw_map_count;
  draw();  // everything is built again
  EXPECT_EQ(draw_map_count, maps + 1);
  ASSERT_NE(img_screen, nullptr);
  EXPECT_EQ(img_screen->width, 240);
}

}  // namespace
