// The sea from the coastline. Coastline ways are joined end to start into chains;
// every chain is cut to the bounds, and a piece that ends inside them (the extract
// cut it there) is carried straight on to the nearest edge. Going round the bounds
// clockwise from where a piece leaves them to where the next one enters closes the
// sea on the pieces' right. Closed chains inside the bounds are islands (land on
// their left, so counter-clockwise) or enclosed sea; the sea area is filled
// even-odd, so an island inside the sea is a hole in it.
#include "map/import/coastline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "core/log.h"
#include "map/records.h"

namespace {

struct pt {
  double x, y;  // lon, lat
};
using line = std::vector<pt>;

bool same(pt a, pt b) { return a.x == b.x && a.y == b.y; }

// Twice the signed area: positive when the ring runs counter-clockwise.
double area2(const line& r) {
  double s = 0;
  for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) s += (r[j].x - r[i].x) * (r[j].y + r[i].y);
  return s;
}

bool inside_ring(const line& r, pt p) {
  bool in = false;
  for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
    if ((r[i].y > p.y) != (r[j].y > p.y) && p.x < (r[j].x - r[i].x) * (p.y - r[i].y) / (r[j].y - r[i].y) + r[i].x)
      in = !in;
  return in;
}

// The coastline ways (each once) as lines, joined where one ends and the next starts.
std::vector<line> coast_chains(const imp_data& d) {
  std::vector<imp_coast> coasts = d.coasts;
  std::sort(coasts.begin(), coasts.end(), [](const imp_coast& a, const imp_coast& b) { return a.id < b.id; });
  coasts.erase(std::unique(coasts.begin(), coasts.end(), [](const imp_coast& a, const imp_coast& b) { return a.id == b.id; }),
               coasts.end());
  std::vector<line> lines;
  for (const imp_coast& c : coasts) {
    const imp_ringref& r = d.rings[c.ring];
    line l;
    for (uint32_t i = r.first; i < r.first + r.cnt; i++) l.push_back({d.ring_pts[i].lon, d.ring_pts[i].lat});
    if (l.size() >= 2) lines.push_back(std::move(l));
  }
  std::map<std::pair<double, double>, size_t> by_start;
  for (size_t i = 0; i < lines.size(); i++) by_start.emplace(std::make_pair(lines[i][0].x, lines[i][0].y), i);
  std::vector<bool> used(lines.size(), false);
  std::vector<line> chains;
  // A chain is grown forwards from each line not taken yet.
  for (size_t i = 0; i < lines.size(); i++) {
    if (used[i]) continue;
    used[i] = true;
    line c = lines[i];
    for (;;) {
      if (same(c.front(), c.back())) break;
      auto it = by_start.find({c.back().x, c.back().y});
      if (it == by_start.end() || used[it->second]) break;
      used[it->second] = true;
      c.insert(c.end(), lines[it->second].begin() + 1, lines[it->second].end());
    }
    chains.push_back(std::move(c));
  }
  // Chains whose end is another chain's start (grown from the middle) are joined.
  for (bool joined = true; joined;) {
    joined = false;
    for (size_t a = 0; a < chains.size() && !joined; a++) {
      if (chains[a].empty() || same(chains[a].front(), chains[a].back())) continue;
      for (size_t b = 0; b < chains.size() && !joined; b++) {
        if (a == b || chains[b].empty() || !same(chains[a].back(), chains[b].front())) continue;
        chains[a].insert(chains[a].end(), chains[b].begin() + 1, chains[b].end());
        chains[b].clear();
        joined = true;
      }
    }
  }
  chains.erase(std::remove_if(chains.begin(), chains.end(), [](const line& l) { return l.size() < 2; }), chains.end());
  return chains;
}

struct box {
  double w, s, e, n;
  bool contains(pt p) const { return p.x >= w && p.x <= e && p.y >= s && p.y <= n; }
};

// Position on the bounds, clockwise from the north-west corner: 0..1 the north
// edge, 1..2 the east, 2..3 the south, 3..4 the west.
double perimeter_at(const box& b, pt p) {
  const double dn = std::fabs(p.y - b.n), de = std::fabs(p.x - b.e), ds = std::fabs(p.y - b.s), dw = std::fabs(p.x - b.w);
  const double m = std::min({dn, de, ds, dw});
  if (m == dn) return (p.x - b.w) / (b.e - b.w);
  if (m == de) return 1 + (b.n - p.y) / (b.n - b.s);
  if (m == ds) return 2 + (b.e - p.x) / (b.e - b.w);
  return 3 + (p.y - b.s) / (b.n - b.s);
}

pt corner(const box& b, int k) {
  switch (k & 3) {
    case 0: return {b.w, b.n};
    case 1: return {b.e, b.n};
    case 2: return {b.e, b.s};
    default: return {b.w, b.s};
  }
}

// The nearest point on the bounds and its distance.
pt to_edge(const box& b, pt p, double* dist) {
  const double dn = b.n - p.y, de = b.e - p.x, ds = p.y - b.s, dw = p.x - b.w;
  const double m = std::min({dn, de, ds, dw});
  *dist = m;
  if (m == dn) return {p.x, b.n};
  if (m == de) return {b.e, p.y};
  if (m == ds) return {p.x, b.s};
  return {b.w, p.y};
}

// Where the segment a-b crosses the bounds' edge, for a inside and b outside.
pt leave_at(const box& b, pt a, pt c) {
  double t = 1;
  if (c.x > b.e) t = std::min(t, (b.e - a.x) / (c.x - a.x));
  if (c.x < b.w) t = std::min(t, (b.w - a.x) / (c.x - a.x));
  if (c.y > b.n) t = std::min(t, (b.n - a.y) / (c.y - a.y));
  if (c.y < b.s) t = std::min(t, (b.s - a.y) / (c.y - a.y));
  return {a.x + (c.x - a.x) * t, a.y + (c.y - a.y) * t};
}

// The parts of a chain inside the bounds. A part that starts or ends inside them
// is carried on to the nearest edge when it is close to it; *broken is set when a
// part ends too far inside to be a cut of the extract.
void cut_to_bounds(const box& b, const line& c, std::vector<line>& pieces, bool* broken) {
  line cur;
  bool cut_in = false;  // the current part entered across an edge
  auto finish = [&](bool cut_out) {
    if (cur.size() >= 2) {
      double d1 = 0, d2 = 0;
      if (!cut_in) {
        pt e = to_edge(b, cur.front(), &d1);
        if (d1 > 0) cur.insert(cur.begin(), e);
      }
      if (!cut_out) {
        pt e = to_edge(b, cur.back(), &d2);
        if (d2 > 0) cur.push_back(e);
      }
      if (d1 > IMP_COAST_END_SLACK || d2 > IMP_COAST_END_SLACK)
        *broken = true;
      else
        pieces.push_back(cur);
    }
    cur.clear();
  };
  for (size_t i = 0; i < c.size(); i++) {
    const bool in = b.contains(c[i]);
    if (in) {
      if (cur.empty() && i > 0) {  // entering: from the crossing point
        cur.push_back(leave_at(b, c[i], c[i - 1]));
        cut_in = true;
      } else if (cur.empty()) {
        cut_in = false;
      }
      cur.push_back(c[i]);
    } else if (!cur.empty()) {
      cur.push_back(leave_at(b, cur.back(), c[i]));
      finish(true);
    }
  }
  finish(false);
}

// Sea rings from the pieces that cross the bounds: from each piece's exit round the
// bounds clockwise to the nearest entry, and so on until the ring closes.
std::vector<line> sea_rings(const box& b, const std::vector<line>& pieces) {
  std::vector<double> t_in(pieces.size()), t_out(pieces.size());
  for (size_t i = 0; i < pieces.size(); i++) {
    t_in[i] = perimeter_at(b, pieces[i].front());
    t_out[i] = perimeter_at(b, pieces[i].back());
  }
  std::vector<bool> used(pieces.size(), false);
  std::vector<line> rings;
  for (size_t start = 0; start < pieces.size(); start++) {
    if (used[start]) continue;
    line ring;
    size_t p = start;
    for (size_t guard = 0; guard <= pieces.size(); guard++) {
      used[p] = true;
      ring.insert(ring.end(), pieces[p].begin(), pieces[p].end());
      const double from = t_out[p];
      size_t next = start;
      double best = 5;
      for (size_t q = 0; q < pieces.size(); q++) {
        if (used[q] && q != start) continue;
        double dt = t_in[q] - from;
        if (dt < 0) dt += 4;
        if (dt < best) best = dt, next = q;
      }
      for (int k = static_cast<int>(std::floor(from)) + 1; k < from + best; k++) ring.push_back(corner(b, k));
      if (next == start) break;
      p = next;
    }
    if (ring.size() >= 3) rings.push_back(std::move(ring));
  }
  return rings;
}

}  // namespace

bool imp_is_coastline(const imp_tags& t) {
  const char* v = t("natural");
  return v && !strcmp(v, "coastline");
}

void imp_sea(imp_data& d) {
  if (d.coasts.empty()) return;
  std::vector<line> chains = coast_chains(d);
  box b{d.bounds.west, d.bounds.south, d.bounds.east, d.bounds.north};
  if (!d.bounds.valid) {  // no bounds named: the extent of everything read
    b = {1e9, 1e9, -1e9, -1e9};
    auto grow = [&](map_pos p) {
      b = {std::min(b.w, static_cast<double>(p.lon)), std::min(b.s, static_cast<double>(p.lat)),
           std::max(b.e, static_cast<double>(p.lon)), std::max(b.n, static_cast<double>(p.lat))};
    };
    for (const map_pos& p : d.way_pts) grow(p);
    for (const map_pos& p : d.ring_pts) grow(p);
    for (const imp_poi& p : d.pois) grow({p.lon, p.lat});
    for (const imp_place& p : d.places) grow({p.lon, p.lat});
    imp_warn("import: no bounds in the input, the sea is closed along the extent of the data");
  }
  if (!(b.e > b.w && b.n > b.s)) return;

  std::vector<line> pieces, islands, lakes;
  int broken = 0;
  for (const line& c : chains) {
    if (same(c.front(), c.back()) && c.size() >= 4 && std::all_of(c.begin(), c.end(), [&](pt p) { return b.contains(p); })) {
      (area2(c) > 0 ? islands : lakes).push_back(c);
      continue;
    }
    line open = c;
    if (same(c.front(), c.back())) {  // a closed coast across the bounds: cut from a point outside
      size_t k = 0;
      while (k < c.size() && b.contains(c[k])) k++;
      if (k == c.size()) continue;  // too short to be an island
      open.assign(c.begin() + static_cast<long>(k), c.end() - 1);
      open.insert(open.end(), c.begin(), c.begin() + static_cast<long>(k) + 1);
    }
    bool bad = false;
    cut_to_bounds(b, open, pieces, &bad);
    broken += bad;
  }
  if (broken) imp_warn("import: %d coastline chains end inside the bounds and are left out of the sea", broken);

  std::vector<line> sea = sea_rings(b, pieces);
  // Without a coast across the bounds, islands lie in a sea that fills them.
  if (pieces.empty() && !islands.empty()) sea.push_back({corner(b, 0), corner(b, 1), corner(b, 2), corner(b, 3)});
  for (const line& l : lakes) sea.push_back(l);
  const size_t n_sea = sea.size();
  for (const line& isl : islands) {
    int in = 0;
    for (size_t i = 0; i < n_sea; i++) in += inside_ring(sea[i], isl[0]);
    if (in & 1) sea.push_back(isl);  // a hole in the sea; an island on land stays land
  }
  if (sea.empty()) return;

  imp_area a{};
  a.id = IMP_SEA_ID;
  a.type = MAREA_water;
  a.ring_first = static_cast<uint32_t>(d.rings.size());
  for (const line& r : sea) {
    imp_ringref rr{static_cast<uint32_t>(d.ring_pts.size()), static_cast<uint32_t>(r.size())};
    for (pt p : r) d.ring_pts.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
    d.rings.push_back(rr);
  }
  a.ring_cnt = static_cast<uint32_t>(sea.size());
  d.areas.push_back(a);
}
