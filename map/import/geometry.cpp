// Way splitting and polygon clipping at block borders. Crossings are computed in
// grid units (degrees + 180, times 80) where block borders are whole numbers; the
// float positions that come out are nudged so the block test of the map store
// (map_pos2ipos) agrees with the side the geometry says they belong to.
#include "map/import/geometry.h"

#include <algorithm>
#include <cmath>

namespace {

bool same_cell(map_hashpos a, map_hashpos b) { return a.ilon == b.ilon && a.ilat == b.ilat; }
bool same_pos(map_pos a, map_pos b) { return a.lon == b.lon && a.lat == b.lat; }

struct crossing {
  double t;
  int dx, dy;
};

}  // namespace

bool imp_nudge_into(map_pos& p, map_hashpos c) {
  for (int i = 0; i < 64; i++) {
    map_hashpos q = map_pos2ipos(p);
    if (same_cell(q, c)) return true;
    if (q.ilon < c.ilon) p.lon = std::nextafter(p.lon, 1e9f);
    else if (q.ilon > c.ilon) p.lon = std::nextafter(p.lon, -1e9f);
    if (q.ilat < c.ilat) p.lat = std::nextafter(p.lat, 1e9f);
    else if (q.ilat > c.ilat) p.lat = std::nextafter(p.lat, -1e9f);
  }
  return same_cell(map_pos2ipos(p), c);
}

namespace {

// The state of one imp_split_way: the piece being filled and where it lies.
struct way_splitter {
  std::vector<map_pos>& out;
  std::vector<imp_piece>& pieces;
  int max_pieces;
  uint32_t base;          // first piece of this way
  map_hashpos cur;        // block of the piece being filled
  bool has_orig = true;   // the current piece holds an input point
  std::vector<crossing> cr;

  uint32_t count() const { return static_cast<uint32_t>(pieces.size()) - base; }

  // Ends the current piece at border point x and starts the next one there, in
  // block c; at the 180th meridian the two sides' points differ (x_next). False
  // at the piece limit.
  bool start_piece(map_pos x, map_hashpos c) { return start_piece(x, x, c); }
  bool start_piece(map_pos x, map_pos x_next, map_hashpos c) {
    imp_piece& pc = pieces.back();
    if (same_pos(x, x_next) && pc.cnt == 1 && !has_orig && count() >= 2 && same_pos(out[pc.first], x)) {
      // Two crossings at the same float position (next to a block corner): the
      // empty piece between them moves on to the next block instead of standing alone.
      pc.pos = c;
      out[pc.first] = x;
      out[pc.first - 1] = x;  // the previous piece's border point
      return true;
    }
    if (static_cast<int>(count()) >= max_pieces) return false;
    out.push_back(x);
    pc.cnt++;
    pieces.push_back({static_cast<uint32_t>(out.size()), 1, c});
    out.push_back(x_next);
    has_orig = false;
    cur = c;
    return true;
  }

  // A segment a-b that crosses the 180th meridian ends the piece at the meridian
  // on a's side and goes on from the other side: *from is where the rest of the
  // segment starts. False at the piece limit.
  bool cross_meridian(map_pos a, map_pos b, map_pos* from) {
    const bool east = a.lon > 0;
    const double blon = b.lon + (east ? 360.0 : -360.0);  // b, continued past the meridian
    const double edge = east ? 180.0 : -180.0;
    const double t = (edge - a.lon) / (blon - a.lon);
    const float lat = static_cast<float>(a.lat + t * (static_cast<double>(b.lat) - a.lat));
    map_pos ma = meridian_point(east, lat), mb = meridian_point(!east, lat);
    const map_hashpos ca = map_pos2ipos(ma);
    if (!same_cell(ca, cur) && !cross(a, ma, ca)) return false;
    if (!start_piece(ma, mb, map_pos2ipos(mb))) return false;
    *from = mb;
    return true;
  }

  // The point of the meridian at lat on the east side (lon 180 is column 0 of
  // the grid: the largest float of the last column) or the west side (lon -180).
  static map_pos meridian_point(bool east, float lat) {
    map_pos p{east ? 180.0f : -180.0f, lat};
    while (east && map_pos2ipos(p).ilon != IMP_GRID_COLS - 1) p.lon = std::nextafter(p.lon, 0.0f);
    return p;
  }

  // The block borders between a and b (in block cb) in the order the segment
  // meets them; a corner crossed exactly counts once.
  void find_crossings(map_pos a, map_pos b, map_hashpos cb) {
    const double ua = (a.lon + 180.0) * MAP_HASH_DEGFACTOR, ub = (b.lon + 180.0) * MAP_HASH_DEGFACTOR;
    const double va = (a.lat + 180.0) * MAP_HASH_DEGFACTOR, vb = (b.lat + 180.0) * MAP_HASH_DEGFACTOR;
    cr.clear();
    auto add_lines = [&](int from, int to, double s, double e, bool lon) {
      int step = to > from ? 1 : -1;
      for (int k = from; k != to; k += step) {
        double line = step > 0 ? k + 1 : k;  // border between k and k + step
        double t = e != s ? (line - s) / (e - s) : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        cr.push_back({t, lon ? step : 0, lon ? 0 : step});
      }
    };
    add_lines(cur.ilon, cb.ilon, ua, ub, true);
    add_lines(cur.ilat, cb.ilat, va, vb, false);
    std::stable_sort(cr.begin(), cr.end(), [](const crossing& x, const crossing& y) { return x.t < y.t; });
  }

  // A piece for every block the segment a-b enters; b's own block last. False at
  // the piece limit.
  bool cross(map_pos a, map_pos b, map_hashpos cb) {
    find_crossings(a, b, cb);
    for (size_t k = 0; k < cr.size(); k++) {
      cur.ilon += cr[k].dx;
      cur.ilat += cr[k].dy;
      if (k + 1 < cr.size() && cr[k + 1].t - cr[k].t < 1e-12) continue;  // through a corner
      const double t = cr[k].t;
      map_pos x{static_cast<float>(a.lon + t * (static_cast<double>(b.lon) - a.lon)),
                static_cast<float>(a.lat + t * (static_cast<double>(b.lat) - a.lat))};
      if (!imp_nudge_into(x, cur)) cur = map_pos2ipos(x);  // the store files a piece by its first point
      if (!start_piece(x, cur)) return false;
    }
    if (!same_cell(cur, cb)) {
      // Rounding disagreed with b's own block: b starts the next piece itself.
      if (!start_piece(b, cb)) return false;
      cur = cb;
    }
    return true;
  }

  // Input point b joins the current piece (once: a border point equal to it is it).
  imp_occ take(map_pos b) {
    imp_piece& pc = pieces.back();
    if (!same_pos(out.back(), b) || !same_cell(map_pos2ipos(out.back()), cur)) {
      out.push_back(b);
      pc.cnt++;
    }
    has_orig = true;
    return {count() - 1, static_cast<int32_t>(pc.cnt - 1)};
  }
};

}  // namespace

void imp_split_way(const map_pos* pts, int n, std::vector<map_pos>& out, std::vector<imp_piece>& pieces,
                   imp_occ* occ, int max_pieces) {
  way_splitter s{out, pieces, max_pieces, static_cast<uint32_t>(pieces.size()), map_pos2ipos(pts[0]), true, {}};
  pieces.push_back({static_cast<uint32_t>(out.size()), 1, s.cur});
  out.push_back(pts[0]);
  occ[0] = {0, 0};
  for (int i = 1; i < n; i++) {
    const map_hashpos cb = map_pos2ipos(pts[i]);
    map_pos from = pts[i - 1];
    const bool ok = (std::fabs(pts[i].lon - from.lon) <= 180.0f || s.cross_meridian(pts[i - 1], pts[i], &from)) &&
                    (same_cell(cb, s.cur) || s.cross(from, pts[i], cb));
    if (!ok) {
      for (int j = i; j < n; j++) occ[j] = {UINT32_MAX, -1};
      return;
    }
    occ[i] = s.take(pts[i]);
  }
}

void imp_unwrap_rings(std::vector<imp_ring>& rings) {
  const double turn = IMP_GRID_COLS, half = turn / 2;
  auto near = [&](double u, double ref) {
    while (u - ref > half) u -= turn;
    while (ref - u > half) u += turn;
    return u;
  };
  for (size_t k = 0; k < rings.size(); k++) {
    imp_ring& r = rings[k];
    if (r.empty()) continue;
    if (k > 0 && !rings[0].empty()) r[0].u = near(r[0].u, rings[0][0].u);
    for (size_t i = 1; i < r.size(); i++) r[i].u = near(r[i].u, r[i - 1].u);
  }
}

void imp_wrap_block(int& ilon, std::vector<imp_ring>& rings) {
  const int turns = ilon >= 0 ? ilon / IMP_GRID_COLS : -((-ilon + IMP_GRID_COLS - 1) / IMP_GRID_COLS);
  ilon -= turns * IMP_GRID_COLS;
  for (imp_ring& r : rings)
    for (imp_gpt& g : r) g.u -= static_cast<double>(turns) * IMP_GRID_COLS;
}

void imp_clip_half(const imp_ring& in, bool along_u, double c, bool keep_low, imp_ring& out) {
  out.clear();
  const size_t n = in.size();
  if (n == 0) return;
  auto coord = [&](const imp_gpt& p) { return along_u ? p.u : p.v; };
  auto inside = [&](const imp_gpt& p) { return keep_low ? coord(p) <= c : coord(p) >= c; };
  auto cut = [&](const imp_gpt& p, const imp_gpt& q) {
    double t = (c - coord(p)) / (coord(q) - coord(p));
    imp_gpt r = along_u ? imp_gpt{c, p.v + t * (q.v - p.v)} : imp_gpt{p.u + t * (q.u - p.u), c};
    return r;
  };
  imp_gpt prev = in[n - 1];
  bool pin = inside(prev);
  for (size_t i = 0; i < n; i++) {
    const imp_gpt& p = in[i];
    bool cin = inside(p);
    if (cin) {
      if (!pin) out.push_back(cut(prev, p));
      out.push_back(p);
    } else if (pin) {
      out.push_back(cut(prev, p));
    }
    prev = p;
    pin = cin;
  }
}

double imp_ring_area2(const imp_ring& r) {
  double a = 0;
  for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) a += r[j].u * r[i].v - r[i].u * r[j].v;
  return std::fabs(a);
}

namespace {

// A point of a joined outline; keep marks the points the renderer's thinning
// must not drop.
struct outline_pt {
  map_pos p;
  bool keep;
};

}  // namespace

void imp_rings_outline(const std::vector<imp_ring>& rings, int ilon, int ilat, std::vector<map_pos>& out) {
  out.clear();
  auto to_pos = [](const imp_gpt& g) {
    return map_pos{static_cast<float>(g.u / MAP_HASH_DEGFACTOR - 180.0),
                   static_cast<float>(g.v / MAP_HASH_DEGFACTOR - 180.0)};
  };
  // Each ring in floats without repeated points; a ring left with fewer than 3
  // covers nothing. Points on the block's border (where clipping cut the area,
  // and the block corners it added) are kept through thinning: dropping one
  // would take a long chord across the area instead of the border, and open a
  // seam against the neighbouring block.
  std::vector<std::vector<outline_pt>> fr;
  for (const imp_ring& r : rings) {
    std::vector<outline_pt> f;
    f.reserve(r.size());
    for (const imp_gpt& g : r) {
      const map_pos p = to_pos(g);
      const bool border = g.u == ilon || g.u == ilon + 1 || g.v == ilat || g.v == ilat + 1;
      if (!f.empty() && same_pos(f.back().p, p)) f.back().keep |= border;
      else f.push_back({p, border});
    }
    while (f.size() > 1 && same_pos(f.back().p, f[0].p)) {
      f[0].keep |= f.back().keep;
      f.pop_back();
    }
    if (f.size() >= 3) fr.push_back(std::move(f));
  }
  if (fr.empty()) return;
  // The store files an area in the block of its first point: the first ring is
  // the first one with a point inside the block, started there; without any,
  // the first point is moved into the block.
  const map_hashpos c{ilon, ilat};
  size_t first = 0, start = 0;
  bool found = false;
  for (size_t k = 0; k < fr.size() && !found; k++)
    for (size_t i = 0; i < fr[k].size() && !found; i++)
      if (same_cell(map_pos2ipos(fr[k][i].p), c)) first = k, start = i, found = true;
  std::rotate(fr.begin(), fr.begin() + static_cast<long>(first), fr.begin() + static_cast<long>(first) + 1);
  std::rotate(fr[0].begin(), fr[0].begin() + static_cast<long>(start), fr[0].end());
  if (!found && !imp_nudge_into(fr[0][0].p, c)) return;

  // The first ring, then each further ring entered from the anchor (the first
  // ring's start) and left back to it: the joining segments are drawn twice and
  // cancel under the even-odd fill.
  const map_pos anchor = fr[0][0].p;
  auto join = [&](auto&& push, auto&& push_kept) {
    for (const outline_pt& q : fr[0]) q.keep ? push_kept(q.p) : push(q.p);
    for (size_t k = 1; k < fr.size(); k++) {
      push_kept(anchor);
      push_kept(fr[k][0].p);
      for (size_t i = 1; i < fr[k].size(); i++) fr[k][i].keep ? push_kept(fr[k][i].p) : push(fr[k][i].p);
      // The last ring's return needs no padding: the last point is always kept
      // and the outline closes back to the anchor by itself.
      if (k + 1 < fr.size()) push_kept(fr[k][0].p);
      else if (!same_pos(fr[k][0].p, anchor)) push(fr[k][0].p);
    }
  };
  auto push = [&](map_pos p) {
    if (out.empty() || !same_pos(out.back(), p)) out.push_back(p);
  };
  join(push, push);
  // The renderer draws outlines of up to 9 points whole. Larger ones it thins to
  // every second or fourth point (plus the first and last). A joining segment
  // that lost one end would no longer be travelled out and back and would sweep
  // a wedge over the area, so every point where the outline jumps between rings
  // and every border point sits at an index divisible by 4, padded with copies
  // of itself.
  if (out.size() <= 9) return;
  out.clear();
  auto push_kept = [&](map_pos p) {
    push(p);
    while ((out.size() - 1) % 4 != 0) out.push_back(p);
  };
  join(push, push_kept);
}
