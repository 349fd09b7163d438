// What the renderer makes of a stored area outline at a given scale: areas of
// more than 9 points keep only every stride-th point (1 below scale 0.01, 2 below
// 0.1, 4 above) plus their first and last; the polygon is filled even-odd. And a
// check that an area drawn from discs keeps its body and its holes that way.
#pragma once

#include <cmath>
#include <vector>

#include "core/geo.h"

inline std::vector<map_pos> thin_outline(const map_pos* p, int cnt, int stride) {
  std::vector<map_pos> out;
  for (int n = 0; n < cnt; n++)
    if (n == 0 || n == cnt - 1 || cnt <= 9 || n % stride == 0) out.push_back(p[n]);
  return out;
}

inline bool even_odd_inside(const std::vector<map_pos>& poly, double lon, double lat) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double xi = poly[i].lon, yi = poly[i].lat, xj = poly[j].lon, yj = poly[j].lat;
    if ((yi > lat) != (yj > lat) && lon < (xj - xi) * (lat - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// A disc in grid units (u = (lon + 180) * 80, v = (lat + 180) * 80), drawn as a
// polygon of n corners.
struct test_disc {
  double u, v, r;
  int n;
};

// Samples the block (ilon, ilat) on a 50 x 50 grid and counts the samples where
// the outline thinned at stride is wrong: empty well inside the outer disc and
// outside the holes, or filled well inside a hole or outside the outer disc.
// "Well inside" allows for the corners thinning cuts off (a polygon of n corners
// keeping every stride-th still surrounds its disc shrunk by cos(pi * stride / n));
// what it does not allow is a joining segment that lost one end sweeping a wedge
// over body or hole, or a chord cut across the block instead of its border.
// in/out count the samples checked on each side.
inline int thinning_misses(const std::vector<map_pos>& outline, int ilon, int ilat, const test_disc& outer,
                           const std::vector<test_disc>& holes, int stride, int* in, int* out) {
  const std::vector<map_pos> th = thin_outline(outline.data(), static_cast<int>(outline.size()), stride);
  const double eps = 0.01;
  int wrong = 0;
  for (int i = 0; i < 50; i++)
    for (int j = 0; j < 50; j++) {
      const double u = ilon + (i + 0.5) / 50, v = ilat + (j + 0.5) / 50;
      auto dist = [&](const test_disc& d) { return std::hypot(u - d.u, v - d.v); };
      auto shrunk = [&](const test_disc& d) { return d.r * std::cos(M_PI * stride / d.n) - eps; };
      bool must_in = dist(outer) < shrunk(outer), must_out = dist(outer) > outer.r + eps;
      for (const test_disc& h : holes) {
        if (dist(h) < h.r + eps) must_in = false;
        if (dist(h) < shrunk(h)) must_out = true;
      }
      if (!must_in && !must_out) continue;
      (must_in ? *in : *out) += 1;
      if (even_odd_inside(th, u / 80 - 180, v / 80 - 180) != must_in) wrong++;
    }
  return wrong;
}
