// The graphics surface on offscreen images: pen widths and the pen cache,
// even-odd polygons and their point buffer, texts, clipped copies, the window
// image and the frame guard.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <string>

#include "core/config.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "tests/draw/gfx_app.h"

namespace {

struct SurfaceTest : ::testing::Test {
  image* img = nullptr;
  line_style white{};
  void SetUp() override {
    test_gui_app();
    config_draw_init();
    img = gfx_img_alloc(100, 100);
    ASSERT_NE(img, nullptr);
    gfx_img_clear(img, &color_bg);
    white.c = color[COLOR_white][3];
    white.width = 1;
  }
  void TearDown() override { gfx_img_free(img); }
  line_style style(const struct color& c, float w) {
    line_style ls = white;
    ls.c = c;
    ls.width = w;
    return ls;
  }
};

TEST_F(SurfaceTest, AllocRefusesEmptyAndTooLargeSizes) {
  // Sizes are reckoned in 64 bits: 46341 squared times 4 wraps a 32-bit int, 24000
  // squared is the map image of a 12000x12000 window, 16000x15800 that of 8000x7900.
  struct {
    int w, h;
    bool made;
  } cases[] = {{0, 10, false},          {10, -1, false},         {46341, 46341, false}, {24000, 24000, false},
               {16000, 15800, false},   {2147483647, 2, false},  {16385, 8192, false},  {16384, 8192, true},
               {1, 1, true},            {640, 480, true}};
  for (const auto& c : cases) {
    image* i = gfx_img_alloc(c.w, c.h);
    EXPECT_EQ(i != nullptr, c.made) << c.w << "x" << c.h;
    if (i && c.w * c.h < 1000000) {
      EXPECT_EQ(i->width, c.w);
      gfx_img_clear(i, &color[COLOR_red][3]);  // the whole store is there
      EXPECT_EQ(gfx_img_pixel(i, c.w - 1, c.h - 1), 0xFF0000u);
    }
    gfx_img_free(i);
  }
  gfx_img_free(nullptr);
}

TEST_F(SurfaceTest, ClearFillsWithTheColour) {
  gfx_img_clear(img, &color[COLOR_blue][3]);
  EXPECT_EQ(count_pixels(img, 0, 0, 99, 99, 0x0000FF), 100 * 100);
}

TEST_F(SurfaceTest, PenWidthsAreWholePixels) {
  struct {
    float width;
    int pixels;
  } cases[] = {{0.0f, 1}, {0.5f, 1}, {1.0f, 1}, {2.9f, 2}, {4.0f, 4}, {9.0f, 9}, {NAN, 1}};
  for (const auto& c : cases) {
    gfx_img_clear(img, &color_bg);
    gfx_img_draw_line(img, 10, 50, 90, 50, style(color[COLOR_white][3], c.width));
    EXPECT_EQ(count_pixels(img, 50, 0, 50, 99, 0xFFFFFF), c.pixels) << "width " << c.width;
  }
}

TEST_F(SurfaceTest, PenIsKeptWhileColourAndWidthStay) {
  long before = gfx_stats.pen_changes;
  gfx_img_draw_line(img, 0, 0, 10, 10, style(color[COLOR_red][3], 2));
  gfx_img_draw_line(img, 10, 10, 20, 10, style(color[COLOR_red][3], 2));
  EXPECT_EQ(gfx_stats.pen_changes - before, 1);
  gfx_img_draw_line(img, 10, 10, 20, 10, style(color[COLOR_green][3], 2));
  EXPECT_EQ(gfx_stats.pen_changes - before, 2);
  gfx_img_draw_line(img, 10, 10, 20, 10, style(color[COLOR_green][3], 3));
  EXPECT_EQ(gfx_stats.pen_changes - before, 3);
  // Polygons have pens of their own: the line pen stays.
  iPoint tri[3] = {{0, 0}, {10, 0}, {0, 10}};
  gfx_img_draw_polygon(img, tri, 3, white, color[COLOR_blue][3]);
  gfx_img_draw_line(img, 10, 10, 20, 10, style(color[COLOR_green][3], 3));
  EXPECT_EQ(gfx_stats.pen_changes - before, 3);
}

TEST_F(SurfaceTest, BatchedLinesDrawTheSamePixels) {
  image* one = gfx_img_alloc(100, 100);
  gfx_img_clear(one, &color_bg);
  iPoint ends[8] = {{5, 5}, {90, 20}, {90, 20}, {40, 95}, {-300000, 50}, {300000, 60}, {40, 95}, {5, 5}};
  line_style ls = style(color[COLOR_yellow][3], 5);
  long before = gfx_stats.pen_changes;
  gfx_img_draw_lines(img, ends, 4, ls);
  EXPECT_EQ(gfx_stats.pen_changes - before, 1);
  for (int k = 0; k < 4; k++) gfx_img_draw_line(one, ends[2 * k].x, ends[2 * k].y, ends[2 * k + 1].x, ends[2 * k + 1].y, ls);
  int diff = 0;
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 100; x++) diff += gfx_img_pixel(img, x, y) != gfx_img_pixel(one, x, y);
  EXPECT_EQ(diff, 0);
  EXPECT_GT(count_pixels(img, 0, 0, 99, 99, 0xFFFF00), 500);
  gfx_img_draw_lines(img, ends, 0, ls);
  gfx_img_free(one);
}

TEST_F(SurfaceTest, WideLinesReachHalfTheirWidthBeyondTheEnds) {
  // Ways are drawn segment by segment; square ends close the joints between them.
  gfx_img_draw_line(img, 30, 50, 70, 50, style(color[COLOR_white][3], 9));
  EXPECT_EQ(gfx_img_pixel(img, 27, 50), 0xFFFFFFu);
  EXPECT_EQ(gfx_img_pixel(img, 27, 47), 0xFFFFFFu);
  EXPECT_EQ(gfx_img_pixel(img, 24, 50), 0u);
  EXPECT_EQ(gfx_img_pixel(img, 50, 44), 0u);
  EXPECT_EQ(gfx_img_pixel(img, 50, 56), 0u);
}

TEST_F(SurfaceTest, PolygonIsFilledEvenOdd) {
  // A pentagram: its centre is crossed twice and stays empty, its tips are filled.
  iPoint star[5] = {{50, 5}, {77, 90}, {5, 35}, {95, 35}, {23, 90}};
  gfx_img_draw_polygon(img, star, 5, white, color[COLOR_green][3]);
  EXPECT_EQ(gfx_img_pixel(img, 50, 52), 0u);
  EXPECT_EQ(gfx_img_pixel(img, 50, 20), 0x00FF00u);
  EXPECT_EQ(gfx_img_pixel(img, 15, 37), 0x00FF00u);
  EXPECT_EQ(gfx_img_pixel(img, 50, 5), 0x00FF00u);  // the outline is the fill colour
  EXPECT_EQ(gfx_img_pixel(img, 2, 2), 0u);
}

TEST_F(SurfaceTest, PolygonBufferGrowsAndIsReused) {
  std::vector<iPoint> pts(3000);
  for (int i = 0; i < 3000; i++) pts[i] = {i % 100, (i * 7) % 100};
  gfx_img_draw_polygon(img, pts.data(), 3000, white, color[COLOR_red][3]);
  EXPECT_GE(gfx_stats.polygon_cap, 3000);
  int cap = gfx_stats.polygon_cap;
  iPoint sq[4] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  gfx_img_draw_polygon(img, sq, 4, white, color[COLOR_red][3]);
  EXPECT_EQ(gfx_stats.polygon_cap, cap);
  gfx_img_draw_polygon(img, sq, 0, white, color[COLOR_red][3]);  // nothing
}

TEST_F(SurfaceTest, FarCoordinatesAreClippedNotLost) {
  gfx_img_draw_line(img, -100000000, 50, 100000000, 50, style(color[COLOR_white][3], 3));
  EXPECT_EQ(count_pixels(img, 0, 50, 99, 50, 0xFFFFFF), 100);
  iPoint big[4] = {{-50000000, -50000000}, {50000000, -50000000}, {50000000, 50000000}, {-50000000, 50000000}};
  gfx_img_draw_polygon(img, big, 4, white, color[COLOR_blue][3]);
  EXPECT_EQ(count_pixels(img, 0, 0, 99, 99, 0x0000FF), 100 * 100);
  // A polygon far outside draws nothing.
  gfx_img_clear(img, &color_bg);
  iPoint away[3] = {{500000, 500000}, {600000, 500000}, {500000, 600000}};
  gfx_img_draw_polygon(img, away, 3, white, color[COLOR_blue][3]);
  EXPECT_EQ(count_other(img, 0, 0, 99, 99, 0), 0);
}

TEST_F(SurfaceTest, TextHasItsTopLeftAtThePoint) {
  gfx_img_draw_text(img, 20, 30, "Hg Stra\xc3\x9f" "e", &color[COLOR_white][3]);
  EXPECT_EQ(count_other(img, 0, 0, 99, 29, 0), 0);   // nothing above the top
  EXPECT_EQ(count_other(img, 0, 0, 19, 99, 0), 0);   // nothing left of it
  EXPECT_EQ(count_other(img, 0, 44, 99, 99, 0), 0);  // one small line: below 14 px
  EXPECT_GT(count_pixels(img, 20, 30, 99, 43, 0xFFFFFF), 10);  // full-colour stems
  // Small font: "Hg Straße" fits in 60 pixels.
  EXPECT_EQ(count_other(img, 80, 0, 99, 99, 0), 0);
}

TEST_F(SurfaceTest, LabelsAtAnyTurnStayAroundTheirCentre) {
  // Near a quarter turn one step of the resampling is almost 0: the spans it gives
  // must stay finite and inside the label's box.
  const float angles[] = {0.0f, 1e-6f, 30.0f, 45.0f, 89.99999f, 90.0f, -90.0f, -89.9f, -45.0f};
  for (float a : angles) {
    gfx_img_clear(img, &color_bg);
    gfx_img_draw_label(img, 50.0f, 50.0f, a, "Hauptstrasse", &color[COLOR_white][3], &color_bg);
    int ink = 0, far = 0;
    for (int y = 0; y < 100; y++)
      for (int x = 0; x < 100; x++) {
        if (gfx_img_pixel(img, x, y) == 0) continue;
        ink++;
        far += std::hypot(x - 50.0, y - 50.0) > 45;  // half the text's width, and its halo
      }
    EXPECT_GT(ink, 30) << "angle " << a;
    EXPECT_EQ(far, 0) << "angle " << a;
  }
}

TEST_F(SurfaceTest, ATurnedLabelShowsNothingOfTheLabelBefore) {
  // The halo of a turned label is worked out in scratch rows that reach a pixel
  // beyond the text's own; what an earlier, wider label left there once came out
  // as streaks across the road ("Marktplatz" in the demo town).
  image* other = gfx_img_alloc(300, 60);
  const float angles[] = {30.0f, 60.0f, 87.0f, -70.0f};
  for (float a : angles) {
    gfx_img_draw_label(other, 150.0f, 30.0f, 0.0f, "WWWWWWWWWWWWWWWWWWWWWWWW", &color[COLOR_white][3], &color_bg);
    gfx_img_clear(img, &color[COLOR_red][3]);
    gfx_img_draw_label(img, 50.0f, 50.0f, a, "Marktplatz", &color[COLOR_white][3], &color_bg);
    const double rad = a * M_PI / 180.0, half = gfx_text_height() / 2.0 + 2.5;
    int stray = 0;
    for (int y = 0; y < 100; y++)
      for (int x = 0; x < 100; x++)
        if (gfx_img_pixel(img, x, y) != 0xFF0000)
          stray += std::fabs(-(x + 0.5 - 50) * std::sin(rad) + (y + 0.5 - 50) * std::cos(rad)) > half;
    EXPECT_EQ(stray, 0) << "angle " << a;
  }
  gfx_img_free(other);
}

TEST_F(SurfaceTest, TextsAreCutAndNeverOverrun) {
  std::string longtext(300, 'W');
  gfx_img_draw_text(img, 0, 0, longtext.c_str(), &color[COLOR_white][3]);
  gfx_img_draw_text(img, 0, 50, "\xff\xfe broken utf-8", &color[COLOR_white][3]);
  gfx_img_draw_text(img, 0, 70, "", &color[COLOR_white][3]);
  gfx_img_draw_text(img, 0, 70, nullptr, &color[COLOR_white][3]);
  EXPECT_GT(count_other(img, 0, 50, 99, 65, 0), 0);
}

TEST_F(SurfaceTest, CopiesAreClipped) {
  image* src = gfx_img_alloc(40, 30);
  gfx_img_clear(src, &color[COLOR_red][3]);
  struct {
    int dx, dy, dw, dh, sx, sy;
    int red;  // red pixels in the 100x100 destination afterwards
  } cases[] = {
      {0, 0, 40, 30, 0, 0, 1200},
      {90, 95, 40, 30, 0, 0, 10 * 5},   // cut at the destination's right and bottom edge
      {0, 0, 40, 30, 30, 25, 10 * 5},   // cut at the source's edge
      {0, 0, 0, 30, 0, 0, 0},           // zero width
      {0, 0, 40, -3, 0, 0, 0},          // negative height
      {100, 0, 10, 10, 0, 0, 0},        // starts at the right edge
      {-5, -5, 10, 10, 0, 0, 5 * 5},    // negative positions are cut, not passed on
      {0, 0, 10, 10, -5, 0, 5 * 10},
  };
  for (const auto& c : cases) {
    gfx_img_clear(img, &color_bg);
    gfx_img_draw_img(img, c.dx, c.dy, c.dw, c.dh, src, c.sx, c.sy);
    EXPECT_EQ(count_pixels(img, 0, 0, 99, 99, 0xFF0000), c.red) << c.dx << "," << c.dy << " " << c.dw << "x" << c.dh;
  }
  gfx_img_free(src);
}

int changed_calls = 0;
void count_changed() { changed_calls++; }

TEST_F(SurfaceTest, WindowImageAndFrameGuard) {
  gfx_window_resize(240, 320);
  gfx_window_changed = count_changed;
  int w = 0, h = 0;
  draw_getsize(&w, &h);
  EXPECT_EQ(w, 240);
  EXPECT_EQ(h, 320);
  EXPECT_EQ(gfx_window_image().width(), 240);

  changed_calls = 0;
  draw_wm_paint = 1;
  ASSERT_EQ(draw_start(), 1);
  EXPECT_EQ(draw_start(), 0);  // a nested frame is refused ...
  EXPECT_EQ(dont_draw, 1);     // ... and leaves the frame state alone
  EXPECT_EQ(draw_wm_paint, 1);
  draw_screensize = {240, 320};
  gfx_img_clear(img, &color[COLOR_green][3]);
  gfx_draw_img(200, 300, 100, 100, img, 0, 0);  // cut to the screen size
  draw_stop();
  EXPECT_EQ(dont_draw, 0);
  EXPECT_EQ(draw_wm_paint, 0);
  EXPECT_EQ(changed_calls, 1);
  const QImage& win = gfx_window_image();
  EXPECT_EQ(win.pixel(239, 319) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(win.pixel(199, 299) & 0xFFFFFF, 0u);

  // The busy marker draws straight onto the window, inside a frame or not.
  gfx_draw_rect(0, 0, 128, 16, &color[COLOR_red][2]);
  gfx_draw_text("DRAW_MAP..", 0, 0, &color[COLOR_white][3]);
  EXPECT_EQ(changed_calls, 3);
  EXPECT_EQ(win.pixel(127, 15) & 0xFFFFFF, 0xBF0000u);
  EXPECT_EQ(win.pixel(128, 16) & 0xFFFFFF, 0u);
  int text = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 128; x++) text += (win.pixel(x, y) & 0xFFFFFF) == 0xFFFFFFu;
  EXPECT_GT(text, 10);

  gfx_window_changed = nullptr;
}

TEST_F(SurfaceTest, ResizeKeepsThePictureUntilTheNextFrame) {
  // A resize only reports the new size; the window goes on showing its last picture
  // (no black flash) until the next frame copy brings one of the new size.
  gfx_window_resize(240, 320);
  draw_screensize = {240, 320};
  gfx_img_clear(img, &color[COLOR_green][3]);
  gfx_draw_img(0, 0, 240, 320, img, 0, 0);
  ASSERT_EQ(gfx_window_image().pixel(50, 50) & 0xFFFFFF, 0x00FF00u);
  struct {
    int w, h;
  } sizes[] = {{100, 50}, {300, 400}, {240, 320}};
  for (const auto& sz : sizes) {
    gfx_window_resize(240, 320);
    draw_screensize = {240, 320};
    gfx_draw_img(0, 0, 240, 320, img, 0, 0);
    gfx_window_resize(sz.w, sz.h);
    int w = 0, h = 0;
    draw_getsize(&w, &h);
    EXPECT_EQ(w, sz.w);
    EXPECT_EQ(h, sz.h);
    EXPECT_EQ(gfx_window_image().width(), 240) << sz.w << "x" << sz.h;
    EXPECT_EQ(gfx_window_image().height(), 320);
    EXPECT_EQ(gfx_window_image().pixel(50, 40) & 0xFFFFFF, 0x00FF00u);
    draw_screensize = {sz.w, sz.h};
    gfx_draw_img(0, 0, sz.w, sz.h, img, 0, 0);
    EXPECT_EQ(gfx_window_image().width(), sz.w);
    EXPECT_EQ(gfx_window_image().height(), sz.h);
  }
}

}  // namespace
