// Way splitting at block borders and area clipping.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/geo.h"
#include "map/import/geometry.h"
#include "tests/import/thinning.h"

namespace {

bool in_cell(map_pos p, map_hashpos c) {
  map_hashpos q = map_pos2ipos(p);
  return q.ilon == c.ilon && q.ilat == c.ilat;
}

struct split_result {
  std::vector<map_pos> out;
  std::vector<imp_piece> pieces;
  std::vector<imp_occ> occ;
};

split_result split(std::vector<map_pos> pts, int max_pieces = 65536) {
  split_result r;
  r.occ.resize(pts.size());
  imp_split_way(pts.data(), static_cast<int>(pts.size()), r.out, r.pieces, r.occ.data(), max_pieces);
  return r;
}

// What every split must give: pieces filed by their first point, all points but
// the last inside the piece's block, consecutive pieces sharing the border point,
// and every input point found once inside its own block.
void expect_sound(const std::vector<map_pos>& in, const split_result& r) {
  for (size_t k = 0; k < r.pieces.size(); k++) {
    const imp_piece& p = r.pieces[k];
    ASSERT_GE(p.cnt, 1u);
    EXPECT_TRUE(in_cell(r.out[p.first], p.pos)) << "piece " << k;
    for (uint32_t i = 0; i + 1 < p.cnt; i++) EXPECT_TRUE(in_cell(r.out[p.first + i], p.pos)) << k << "/" << i;
    if (k + 1 < r.pieces.size()) {
      EXPECT_GE(p.cnt, 2u);
      const map_pos last = r.out[p.first + p.cnt - 1], next = r.out[r.pieces[k + 1].first];
      // At the 180th meridian the two sides' points lie a turn apart.
      if (std::fabs(last.lon - next.lon) > 359) EXPECT_NEAR(std::fabs(last.lon - next.lon), 360, 1e-4f);
      else EXPECT_EQ(last.lon, next.lon);
      EXPECT_EQ(last.lat, next.lat);
    }
  }
  for (size_t i = 0; i < in.size(); i++) {
    const imp_occ o = r.occ[i];
    ASSERT_LT(o.piece, r.pieces.size());
    const map_pos q = r.out[r.pieces[o.piece].first + static_cast<uint32_t>(o.idx)];
    EXPECT_EQ(q.lon, in[i].lon) << i;
    EXPECT_EQ(q.lat, in[i].lat) << i;
    EXPECT_TRUE(in_cell(q, r.pieces[o.piece].pos)) << i;
  }
}

}  // namespace

TEST(ImportSplit, WayInsideOneBlockStaysWhole) {
  std::vector<map_pos> in = {{11.1801f, 48.7301f}, {11.1805f, 48.7303f}, {11.1809f, 48.7302f}};
  split_result r = split(in);
  ASSERT_EQ(r.pieces.size(), 1u);
  EXPECT_EQ(r.pieces[0].cnt, 3u);
  expect_sound(in, r);
}

TEST(ImportSplit, Crossings) {
  const std::vector<std::vector<map_pos>> cases = {
      // east across two borders in one segment
      {{11.176f, 48.730f}, {11.201f, 48.731f}},
      // west and back east, points near borders
      {{11.1874f, 48.730f}, {11.1876f, 48.7301f}, {11.1870f, 48.7302f}, {11.1890f, 48.7303f}},
      // diagonally through a block corner (11.1875, 48.7375)
      {{11.1870f, 48.7370f}, {11.1880f, 48.7380f}},
      // north-south, with a point exactly on a border
      {{11.181f, 48.736f}, {11.181f, 48.7375f}, {11.181f, 48.752f}, {11.182f, 48.721f}},
      // a closed loop around a block corner
      {{11.186f, 48.736f}, {11.189f, 48.736f}, {11.189f, 48.739f}, {11.186f, 48.739f}, {11.186f, 48.736f}},
      // repeated points
      {{11.186f, 48.736f}, {11.186f, 48.736f}, {11.190f, 48.736f}},
      // a long segment over many blocks
      {{10.95f, 48.70f}, {11.35f, 48.81f}},
  };
  for (size_t c = 0; c < cases.size(); c++) {
    SCOPED_TRACE(c);
    split_result r = split(cases[c]);
    expect_sound(cases[c], r);
  }
  EXPECT_EQ(split(cases[0]).pieces.size(), 3u);
  EXPECT_LE(split(cases[2]).pieces.size(), 3u);  // at most a sliver of the diagonal neighbour
  EXPECT_EQ(split(cases[6]).pieces.size(),
            static_cast<size_t>(map_geo2igeo(11.35f) - map_geo2igeo(10.95f) + map_geo2igeo(48.81f) - map_geo2igeo(48.70f) + 1));
}

TEST(ImportSplit, WaysAcrossTheMeridianEndOnOneSideAndGoOnFromTheOther) {
  // Pieces: the blocks each side of the meridian that the line passes, not a lap
  // around the world.
  const struct {
    std::vector<map_pos> in;
    size_t pieces;
  } cases[] = {
      {{{179.99f, -17.01f}, {-179.99f, -17.012f}}, 2},                     // east to west
      {{{-179.99f, 65.005f}, {179.98f, 65.005f}, {179.97f, 65.006f}}, 4},  // west to east, then 2 columns on
      {{{179.9f, -17.0f}, {-179.9f, -17.1f}, {179.9f, -17.2f}}, 51},       // there and back, 8 columns and rows a leg
      {{{179.99f, 65.005f}, {-180.0f, 65.005f}}, 2},                       // ending on the meridian
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.in[0].lon) + " " + std::to_string(c.in[1].lon));
    split_result r = split(c.in);
    expect_sound(c.in, r);
    EXPECT_EQ(r.pieces.size(), c.pieces);
    for (const imp_piece& p : r.pieces) EXPECT_TRUE(p.pos.ilon <= 8 || p.pos.ilon >= IMP_GRID_COLS - 9) << p.pos.ilon;
  }
  // The crossing point of the first case, on both sides: halfway in latitude.
  split_result r = split(cases[0].in);
  ASSERT_EQ(r.pieces.size(), 2u);
  const map_pos east = r.out[r.pieces[0].first + 1], west = r.out[r.pieces[1].first];
  EXPECT_NEAR(east.lon, 180.0, 1e-4);
  EXPECT_EQ(west.lon, -180.0f);
  EXPECT_NEAR(west.lat, -17.011, 1e-5);
  EXPECT_EQ(r.pieces[0].pos.ilon, IMP_GRID_COLS - 1);
  EXPECT_EQ(r.pieces[1].pos.ilon, 0);
}

TEST(ImportSplit, PieceLimitDropsTheRest) {
  std::vector<map_pos> in = {{11.176f, 48.730f}, {11.201f, 48.731f}, {11.202f, 48.731f}};
  split_result r = split(in, 2);
  EXPECT_EQ(r.pieces.size(), 2u);
  EXPECT_EQ(r.occ[0].piece, 0u);
  EXPECT_EQ(r.occ[1].piece, UINT32_MAX);
  EXPECT_EQ(r.occ[2].piece, UINT32_MAX);
}

namespace {

imp_ring square(double u0, double v0, double u1, double v1) { return {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}}; }

// Even-odd point-in-polygon, the fill rule of the renderer.
bool inside(const std::vector<map_pos>& poly, double lon, double lat) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double xi = poly[i].lon, yi = poly[i].lat, xj = poly[j].lon, yj = poly[j].lat;
    if ((yi > lat) != (yj > lat) && lon < (xj - xi) * (lat - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

struct clipped {
  int ilon, ilat;
  std::vector<map_pos> outline;
};

std::vector<clipped> clip(const std::vector<imp_ring>& rings) {
  std::vector<clipped> out;
  imp_clip_rings(rings, [&](int ilon, int ilat, const std::vector<imp_ring>& part) {
    clipped c{ilon, ilat, {}};
    imp_rings_outline(part, ilon, ilat, c.outline);
    if (!c.outline.empty()) out.push_back(c);
  });
  return out;
}

}  // namespace

TEST(ImportClip, LargeAreaReachesEveryBlockItTouches) {
  // 3.5 x 2.5 blocks starting inside block (15000, 18000): 4 x 3 blocks touched.
  const double u0 = 15000.5, v0 = 18000.5;
  std::vector<clipped> parts = clip({square(u0, v0, u0 + 3.5, v0 + 2.5)});
  ASSERT_EQ(parts.size(), 12u);
  for (const clipped& c : parts) {
    EXPECT_TRUE(in_cell(c.outline[0], {c.ilon, c.ilat}));
    // The centre of the covered part of this block is filled.
    const double cu = std::max(c.ilon + 0.0, u0), cu1 = std::min(c.ilon + 1.0, u0 + 3.5);
    const double cv = std::max(c.ilat + 0.0, v0), cv1 = std::min(c.ilat + 1.0, v0 + 2.5);
    EXPECT_TRUE(inside(c.outline, (cu + cu1) / 2 / 80 - 180, (cv + cv1) / 2 / 80 - 180)) << c.ilon << "," << c.ilat;
  }
}

TEST(ImportClip, HolesStayHoles) {
  // A square of 2 x 2 blocks with a hole around the common corner of its 4 blocks.
  const double u0 = 15000.2, v0 = 18000.2;
  std::vector<imp_ring> rings = {square(u0, v0, u0 + 1.6, v0 + 1.6), square(15000.8, 18000.8, 15001.2, 18001.2)};
  std::vector<clipped> parts = clip(rings);
  ASSERT_EQ(parts.size(), 4u);
  for (const clipped& c : parts) {
    SCOPED_TRACE(std::to_string(c.ilon) + "," + std::to_string(c.ilat));
    // A point of the hole inside this block, and a filled point of this block.
    const double hu = c.ilon == 15000 ? 15000.9 : 15001.1, hv = c.ilat == 18000 ? 18000.9 : 18001.1;
    const double fu = c.ilon == 15000 ? 15000.5 : 15001.5, fv = c.ilat == 18000 ? 18000.5 : 18001.5;
    EXPECT_FALSE(inside(c.outline, hu / 80 - 180, hv / 80 - 180));
    EXPECT_TRUE(inside(c.outline, fu / 80 - 180, fv / 80 - 180));
  }
  // A hole entirely inside one block.
  parts = clip({square(15000.1, 18000.1, 15000.9, 18000.9), square(15000.4, 18000.4, 15000.6, 18000.6)});
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_FALSE(inside(parts[0].outline, 15000.5 / 80 - 180, 18000.5 / 80 - 180));
  EXPECT_TRUE(inside(parts[0].outline, 15000.2 / 80 - 180, 18000.5 / 80 - 180));
}

TEST(ImportClip, ConcaveRingAcrossABorder) {
  // A U shape whose two arms cross into the block above: one piece per block,
  // the gap between the arms stays empty.
  imp_ring u = {{15000.1, 18000.5}, {15000.9, 18000.5}, {15000.9, 18001.5}, {15000.7, 18001.5},
                {15000.7, 18000.7}, {15000.3, 18000.7}, {15000.3, 18001.5}, {15000.1, 18001.5}};
  std::vector<clipped> parts = clip({u});
  ASSERT_EQ(parts.size(), 2u);
  for (const clipped& c : parts) {
    if (c.ilat != 18001) continue;
    EXPECT_FALSE(inside(c.outline, 15000.5 / 80 - 180, 18001.2 / 80 - 180));
    EXPECT_TRUE(inside(c.outline, 15000.2 / 80 - 180, 18001.2 / 80 - 180));
    EXPECT_TRUE(inside(c.outline, 15000.8 / 80 - 180, 18001.2 / 80 - 180));
  }
}

TEST(ImportClip, AreasAcrossTheMeridianFallOnItsTwoSides) {
  // A 0.3 degree wood from lon 179.85 to -179.85 (u 28788 .. 28812), lat -17.15 .. -16.85,
  // given with either sign at the meridian, and a hole across it.
  const double v0 = (180 - 17.15) * 80, v1 = (180 - 16.85) * 80;
  const imp_ring wood = {{28788, v0}, {12, v0}, {12, v1}, {28788, v1}};
  const imp_ring touching = {{28788, v0}, {0, v0}, {0, v1}, {28788, v1}};  // east side, meridian nodes at -180
  const imp_ring hole = {{28798, v0 + 10}, {2, v0 + 10}, {2, v0 + 14}, {28798, v0 + 14}};
  const struct {
    const char* name;
    std::vector<imp_ring> rings;
    size_t blocks;
  } cases[] = {{"crossing", {wood}, 24 * 24}, {"touching", {touching}, 12 * 24}, {"with a hole", {wood, hole}, 24 * 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<imp_ring> rings = c.rings;
    imp_unwrap_rings(rings);
    std::vector<clipped> parts = clip(rings);
    EXPECT_EQ(parts.size(), c.blocks);
    for (const clipped& p : parts) {
      ASSERT_TRUE(p.ilon >= IMP_GRID_COLS - 12 || p.ilon < 12) << p.ilon;
      EXPECT_TRUE(in_cell(p.outline[0], {p.ilon, p.ilat}));
      for (const map_pos& q : p.outline) EXPECT_LE(std::fabs(q.lon), 180.0f);
      const double cu = p.ilon + 0.5, cv = p.ilat + 0.5;
      const bool in_hole = c.rings.size() > 1 && (cu > 28798 || cu < 2) && cv > v0 + 10 && cv < v0 + 14;
      EXPECT_EQ(inside(p.outline, cu / 80 - 180, cv / 80 - 180), !in_hole) << p.ilon << "," << p.ilat;
    }
  }
}

TEST(ImportClip, EmitStopsTheClipping) {
  int seen = 0;
  imp_clip_rings({square(15000.5, 18000.5, 15010.5, 18010.5)}, [&](int, int, const std::vector<imp_ring>&) {
    return ++seen < 5;
  });
  EXPECT_EQ(seen, 5);
}

namespace {

imp_ring polygon(const test_disc& d) {
  imp_ring r;
  for (int i = 0; i < d.n; i++) {
    const double a = 2 * M_PI * i / d.n;
    r.push_back({d.u + d.r * std::cos(a), d.v + d.r * std::sin(a)});
  }
  return r;
}

// An outer disc with holes, clipped and joined, must keep body and holes in every
// block it touches at every stride the renderer thins to.
void expect_thinning_keeps_holes(const test_disc& outer, const std::vector<test_disc>& holes) {
  std::vector<imp_ring> rings = {polygon(outer)};
  for (const test_disc& h : holes) rings.push_back(polygon(h));
  std::vector<clipped> parts = clip(rings);
  ASSERT_FALSE(parts.empty());
  for (int stride : {1, 2, 4}) {
    SCOPED_TRACE("stride " + std::to_string(stride));
    int in = 0, out = 0;
    for (const clipped& c : parts) {
      SCOPED_TRACE(std::to_string(c.ilon) + "," + std::to_string(c.ilat));
      EXPECT_TRUE(in_cell(c.outline[0], {c.ilon, c.ilat}));
      EXPECT_EQ(thinning_misses(c.outline, c.ilon, c.ilat, outer, holes, stride, &in, &out), 0)
          << "of 2500 samples, outline of " << c.outline.size() << " points";
    }
    EXPECT_GT(in, 100);
    EXPECT_GT(out, 100);
  }
}

}  // namespace

TEST(ImportClip, ThinnedOutlinesKeepTheirHoles) {
  // Ring sizes over every remainder modulo 4, so no layout passes by luck.
  for (int n0 = 20; n0 < 24; n0++)
    for (int n1 = 12; n1 < 16; n1++) {
      SCOPED_TRACE(std::to_string(n0) + " / " + std::to_string(n1));
      // One hole, and two, inside one block.
      expect_thinning_keeps_holes({15000.5, 18000.5, 0.4, n0}, {{15000.5, 18000.5, 0.15, n1}});
      expect_thinning_keeps_holes({15000.5, 18000.5, 0.4, n0},
                                  {{15000.35, 18000.5, 0.1, n1}, {15000.68, 18000.55, 0.08, n1 + 1}});
      // A disc with a hole around a block corner: four pieces, each with a part of the hole.
      expect_thinning_keeps_holes({15001.0, 18001.0, 0.6, 4 * n0}, {{15001.0, 18001.0, 0.25, 2 * n1}});
    }
}
