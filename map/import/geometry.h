// Cutting ways and areas at the block grid of 1/80 degree. A way piece lies in the
// block of its first point and every point of it but the last lies in that block;
// the last point of a piece is the border point the next piece starts with.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/geo.h"

struct imp_piece {
  uint32_t first;   // into the output point array
  uint32_t cnt;
  map_hashpos pos;  // the block; equals map_pos2ipos of the first point
};

// Where an input point of a way ended up: its piece and its index there. Every
// input point has exactly one such place inside its own block.
struct imp_occ {
  uint32_t piece;
  int32_t idx;
};

// Splits the polyline pts[0..n) (n >= 1) into pieces, appending their points to
// out and the pieces to pieces (piece indices relative to the first one added)
// and setting occ[0..n). At most max_pieces pieces; beyond that the rest of the
// line is dropped and the occurrences of dropped points get piece UINT32_MAX.
void imp_split_way(const map_pos* pts, int n, std::vector<map_pos>& out, std::vector<imp_piece>& pieces,
                   imp_occ* occ, int max_pieces);

// Moves p by a few float steps until it lies in block c; false when it cannot.
bool imp_nudge_into(map_pos& p, map_hashpos c);

// One ring of a polygon in grid units: u = (lon + 180) * 80, v = (lat + 180) * 80.
struct imp_gpt {
  double u, v;
};
using imp_ring = std::vector<imp_gpt>;

// Clips the rings (outer and inner alike: the fill is even-odd) to every block
// they touch and calls emit(ilon, ilat, rings) with the non-empty clipped rings of
// each block, blocks in no particular order. An emit that returns bool stops the
// clipping by returning false. Rings may reach past the 180th meridian (u beyond
// 28800 or below 0, see imp_unwrap_rings): their blocks there come back into the
// grid with the rings moved by a whole turn.
template <typename F>
void imp_clip_rings(const std::vector<imp_ring>& rings, F&& emit);

// Grid columns around the world: u in [0, IMP_GRID_COLS) is lon -180 .. 180.
constexpr int IMP_GRID_COLS = 360 * MAP_HASH_DEGFACTOR;

// Makes the rings of one area continuous across the 180th meridian: each point
// is moved by whole turns (IMP_GRID_COLS in u) to lie within half a turn of the
// one before it, and each ring as a whole to lie near the first ring.
void imp_unwrap_rings(std::vector<imp_ring>& rings);

// The rings of one block joined into a single outline for an even-odd fill: the
// first ring, then every other ring entered from and left back to the first
// ring's start, so the joining segments are drawn twice and cancel. The first
// point is moved into the block (ilon, ilat). Empty when nothing is left.
void imp_rings_outline(const std::vector<imp_ring>& rings, int ilon, int ilat, std::vector<map_pos>& out);

// --- implementation of the template ---
void imp_clip_half(const imp_ring& in, bool along_u, double c, bool keep_low, imp_ring& out);
double imp_ring_area2(const imp_ring& r);

// Moves the rings of a block past the 180th meridian back into the grid (by
// whole turns); ilon with them.
void imp_wrap_block(int& ilon, std::vector<imp_ring>& rings);

// false when emit asked to stop.
template <typename F>
bool imp_clip_range(std::vector<imp_ring>& rings, int x0, int x1, int y0, int y1, F& emit) {
  if (rings.empty()) return true;
  if (x1 - x0 <= 1 && y1 - y0 <= 1) {
    if (x0 < 0 || x0 >= IMP_GRID_COLS) imp_wrap_block(x0, rings);
    if constexpr (std::is_same_v<decltype(emit(x0, y0, rings)), bool>) return emit(x0, y0, rings);
    emit(x0, y0, rings);
    return true;
  }
  bool along_u = (x1 - x0) >= (y1 - y0);
  int m = along_u ? (x0 + x1) / 2 : (y0 + y1) / 2;
  for (int side = 0; side < 2; side++) {
    std::vector<imp_ring> part;
    for (const imp_ring& r : rings) {
      imp_ring o;
      imp_clip_half(r, along_u, m, side == 0, o);
      if (o.size() >= 3 && imp_ring_area2(o) > 1e-12) part.push_back(std::move(o));
    }
    const bool go = along_u ? (side == 0 ? imp_clip_range(part, x0, m, y0, y1, emit)
                                         : imp_clip_range(part, m, x1, y0, y1, emit))
                            : (side == 0 ? imp_clip_range(part, x0, x1, y0, m, emit)
                                         : imp_clip_range(part, x0, x1, m, y1, emit));
    if (!go) return false;
  }
  return true;
}

template <typename F>
void imp_clip_rings(const std::vector<imp_ring>& rings, F&& emit) {
  double u0 = 1e30, u1 = -1e30, v0 = 1e30, v1 = -1e30;
  for (const imp_ring& r : rings)
    for (const imp_gpt& p : r) {
      if (p.u < u0) u0 = p.u;
      if (p.u > u1) u1 = p.u;
      if (p.v < v0) v0 = p.v;
      if (p.v > v1) v1 = p.v;
    }
  if (u0 > u1) return;
  std::vector<imp_ring> work;
  for (const imp_ring& r : rings)
    if (r.size() >= 3) work.push_back(r);
  int x0 = static_cast<int>(std::floor(u0)), x1 = static_cast<int>(std::floor(u1)) + 1;
  int y0 = static_cast<int>(std::floor(v0)), y1 = static_cast<int>(std::floor(v1)) + 1;
  imp_clip_range(work, x0, x1, y0, y1, emit);
}
