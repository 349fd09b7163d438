/*
 * Checks the coordinate helpers: degrees to cells of a 0.0125 degree grid and back, kilometre
 * conversions, degree text, small vector functions and bounding boxes. The expected values pin
 * float rounding as well as the formulas. The tests share no state.
 */
#include <gtest/gtest.h>

#include "core/geo.h"

namespace {

struct igeo_case {
  float f;
  int expect;
};

TEST(Geo, GridIndexEdges) {
  // 360 / 0.0125 gives 28800 cells, so indexes end at 28799 and 180 wraps to 0. In float, 13.4 +
  // 180 lands just below 193.4, hence 15471 and not 15472.
  const igeo_case cases[] = {
      {-180.0f, 0}, {180.0f, 0},        {179.99f, 28799}, {13.4f, 15471}, {-0.001f, 14399},
      {0.0f, 14400}, {540.0f, 0},       {1000.0f, 14400}, {90.0f, 21600}, {-90.0f, 7200},
  };
  for (const auto& c : cases) EXPECT_EQ(map_geo2igeo(c.f), c.expect) << "f=" << c.f;
}

TEST(Geo, CellCoversItsCoordinate) {
  // exactly representable steps, plus values whose sum with 180 rounds
  for (int k = 0; k < 960; k++) {
    float x = -180.0f + 0.375f * k;
    int i = map_geo2igeo(x);
    EXPECT_LE(map_igeo2geo(i), x);
    EXPECT_LT(x, map_igeo2geo(i) + 0.0125f);
  }
  for (float x : {13.4f, 11.183f, 48.736f, -0.001f, -122.53242f, 179.99f}) {
    int i = map_geo2igeo(x);
    EXPECT_LE(map_igeo2geo(i), x);
    // Floats between 128 and 256 lie about 1.5e-5 apart, so adding 180 can move a value by half
    // that; 1e-5 absorbs it.
    EXPECT_LT(x, map_igeo2geo(i) + 0.0125f + 1e-5f);
  }
}

TEST(Geo, Kilometres) {
  EXPECT_NEAR(map_lat2km(1), 111.177, 0.001);
  EXPECT_NEAR(map_lon2km(1, 60), 55.59, 0.01);
  EXPECT_NEAR(map_km2lat(map_lat2km(0.3f)), 0.3, 1e-6);
  EXPECT_NEAR(map_km2lon(map_lon2km(0.3f, 48.0f), 48.0f), 0.3, 1e-6);
  map_pos a{11.0f, 48.0f}, b{11.1f, 48.1f};
  EXPECT_EQ(map_getdistance(a, a), 0.0f);
  // only the latitude of the east-west part differs when the points swap
  EXPECT_NE(map_getdistance(a, b), map_getdistance(b, a));
  EXPECT_NEAR(map_getdistance(a, b), map_getdistance(b, a), 0.01);
}

TEST(Geo, DegreeText) {
  float d = 99;
  // Degrees end at the double quote, minutes at the single one: 52 + 30/60 + 36/3600 = 52.51.
  EXPECT_EQ(map_text2geo("52\"30'36", &d), 1);
  EXPECT_FLOAT_EQ(d, 52.51f);
  EXPECT_EQ(map_text2geo("-52\"30", &d), 1);
  EXPECT_FLOAT_EQ(d, -51.5f);
  EXPECT_EQ(map_text2geo("", &d), 1);
  EXPECT_EQ(d, 0.0f);
  // The preset 7 reveals any write to the output when the text is null.
  d = 7;
  EXPECT_EQ(map_text2geo(nullptr, &d), 0);
  EXPECT_EQ(d, 7.0f);
}

TEST(Geo, Vectors) {
  fPoint t = vec_turn90({1, 0});
  EXPECT_NEAR(t.x, 0, 1e-6);
  EXPECT_NEAR(t.y, 1, 1e-6);
  fPoint n = vec_normale({2, 0}, {3, 4});
  EXPECT_FLOAT_EQ(n.x, 3);
  EXPECT_FLOAT_EQ(n.y, 0);
  EXPECT_FLOAT_EQ(vec_len({3, 4}), 5);
  fPoint o = vec_one({0, 2});
  EXPECT_FLOAT_EQ(o.y, 1);
  // Inside out: (2,1), then (2,0), doubled (4,0), mirrored (-4,0).
  fPoint m = vec_mirror(vec_mul(vec_sub(vec_add({1, 1}, {1, 0}), {0, 1}), 2));
  EXPECT_FLOAT_EQ(m.x, -4);
  EXPECT_FLOAT_EQ(m.y, 0);
}

TEST(Geo, BoundsOfPoints) {
  // With a negative x, a maximum started from 0 would give 0 instead of -3.
  const iPoint one[] = {{-3, 7}};
  const iRect a = ipoints_bounds(one, 1);
  EXPECT_EQ(a.x0, -3);
  EXPECT_EQ(a.x1, -3);
  EXPECT_EQ(a.y0, 7);
  EXPECT_EQ(a.y1, 7);
  // Each extreme held by a different point, none of them the first.
  const iPoint some[] = {{0, 0}, {5, -2}, {-4, 1}, {2, 9}};
  const iRect b = ipoints_bounds(some, 4);
  EXPECT_EQ(b.x0, -4);
  EXPECT_EQ(b.x1, 5);
  EXPECT_EQ(b.y0, -2);
  EXPECT_EQ(b.y1, 9);
}

}  // namespace
