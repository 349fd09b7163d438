// The scan converter against a brute-force reference on random polygons and
// segments, far-away coordinates included.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "draw/raster.h"

namespace {

// Every round checks all W * H = 1920 pixels against the reference, so the raster is kept small. W
// and H differ, so mixed-up axes would show.
constexpr int W = 48, H = 40;

// Pixels start at 0 and set() reads 0 as untouched, so a test must draw in a nonzero colour. The
// raster from r() points into pix and is usable only while the store lives.
struct store {
  std::vector<uint32_t> pix = std::vector<uint32_t>(W * H, 0);
  raster r() { return {pix.data(), W, H, W}; }
  bool set(int x, int y) const { return pix[y * W + x] != 0; }
};

// Even-odd test of a pixel centre with the half-open row rule the filler uses.
bool inside(const std::vector<iPoint>& p, double x, double y) {
  bool in = false;
  for (size_t i = 0; i < p.size(); i++) {
    iPoint a = p[i], b = p[(i + 1) % p.size()];
    if (a.y == b.y) continue;
    if (a.y > b.y) std::swap(a, b);
    // The lower end is left out, so a vertex shared by two edges counts once: of edges 0 to 5 and
    // 5 to 9, row 5 meets only the second.
    if (y < a.y || y >= b.y) continue;
    double xc = a.x + (y - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y);
    // A crossing exactly at x counts: in a square from 2 to 6, x = 2 has one crossing and is
    // inside, x = 6 has two and is outside.
    if (xc <= x) in = !in;
  }
  return in;
}

double seg_dist(double px, double py, iPoint a, iPoint b) {
  double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
  // The clamp keeps the nearest point on the segment. A segment of zero length takes t = 0, which
  // avoids the division and gives the distance to a.
  double t = l2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / l2, 0.0, 1.0) : 0.0;
  return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

TEST(Raster, RandomPolygonsMatchTheEvenOddReference) {
  std::mt19937 rng(4711);
  std::uniform_int_distribution<int> cx(-10, W + 10), cy(-10, H + 10), cnt(3, 12);
  for (int round = 0; round < 300; round++) {
    std::vector<iPoint> p(cnt(rng));
    for (auto& q : p) q = {cx(rng), cy(rng)};
    store s;
    raster_polygon(s.r(), p.data(), static_cast<int>(p.size()), 0x123456);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        bool in = inside(p, x, y);
        double d = 1e9;
        for (size_t i = 0; i < p.size(); i++) d = std::min(d, seg_dist(x, y, p[i], p[(i + 1) % p.size()]));
        if (in) {
          ASSERT_TRUE(s.set(x, y)) << "round " << round << " pixel " << x << "," << y;
        } else if (s.set(x, y)) {
          ASSERT_LE(d, 1.0) << "round " << round << " pixel " << x << "," << y;  // only the outline
        }
      }
  }
}

TEST(Raster, LinesCoverTheirBand) {
  std::mt19937 rng(815);
  std::uniform_int_distribution<int> cx(-20, W + 20), cy(-20, H + 20), wd(1, 9);
  for (int round = 0; round < 300; round++) {
    iPoint a = {cx(rng), cy(rng)}, b = {cx(rng), cy(rng)};
    int w = wd(rng);
    store s;
    raster_line(s.r(), a.x, a.y, b.x, b.y, w, 0xFFFFFF);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        double d = seg_dist(x, y, a, b);
        // Inside the band well away from its edge: drawn; far outside it: not.
        if (d < w / 2.0 - 0.75) ASSERT_TRUE(s.set(x, y)) << round;
        // A square end has its corners at w / 2 times the root of 2 from the end point, hence
        // 1.4143. For w = 9 pixels nearer than 3.75 must be set and those beyond 7.36 must not;
        // between them either is accepted.
        if (d > w / 2.0 * 1.4143 + 1.0) ASSERT_FALSE(s.set(x, y)) << round;
      }
  }
}

TEST(Raster, FarCoordinatesAndDegenerateShapes) {
  store s;
  // The sides are 2000000000 long, which still fits a 32-bit int, while products of such lengths
  // do not.
  iPoint huge[4] = {{-1000000000, -1000000000}, {1000000000, -1000000000}, {1000000000, 1000000000},
                    {-1000000000, 1000000000}};
  raster_polygon(s.r(), huge, 4, 0x0000FF);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) ASSERT_TRUE(s.set(x, y));
  store t;
  raster_line(t.r(), -1000000000, 20, 1000000000, 20, 3, 0xFF0000);
  for (int x = 0; x < W; x++) ASSERT_TRUE(t.set(x, 20) && t.set(x, 19) && !t.set(x, 22));
  store u;
  iPoint one[1] = {{5, 5}}, two[2] = {{1, 1}, {9, 1}};
  raster_polygon(u.r(), one, 1, 0x00FF00);
  raster_polygon(u.r(), two, 2, 0x00FF00);
  raster_polygon(u.r(), one, 0, 0x00FF00);
  EXPECT_TRUE(u.set(5, 5));
  EXPECT_TRUE(u.set(1, 1) && u.set(9, 1) && !u.set(10, 1));
  raster_line(u.r(), 30, 30, 30, 30, 5, 0x00FF00);  // a point: a square of the width
  // Width 5 around 30 covers 28 to 32 on both axes.
  EXPECT_TRUE(u.set(28, 28) && u.set(32, 32) && !u.set(33, 30));
  // With no pixels to look at, these two calls only have to return.
  raster zero = {nullptr, 0, 0, 0};
  raster_line(zero, 0, 0, 5, 5, 3, 1);
  raster_polygon(zero, huge, 4, 1);
}

}  // namespace
