// A plain Dijkstra over the same legal graph the route search drives, built from
// every way of the map files in datapath, for the tests and the benchmark to measure
// the search against: vertices are the points of the ways a car may use, edges run
// along them (forward only on one-way ways, through the closing point of closed
// ways) and across their junctions, with the times of route_speed_kmh.
#pragma once

#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <queue>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/config.h"
#include "map/block_cache.h"
#include "routing/route.h"

struct ref_graph {
  struct rway {
    uint64_t id;
    uint16_t sid;
    int use;
    bool ow, ring;
    float kmh;
    std::vector<map_pos> p;
    std::vector<map_waynode> n;
    int first;  // vertex of point 0
  };
  struct edge {
    int to;
    double s;
    int from_way, to_way;  // -1: along a way (always open)
    bool at_point;         // a turn at one point (no link between two pieces)
    int dir;               // along a way: 1 forward, 2 backward (no turning round between junctions); else 0
  };
  std::vector<rway> ways;
  std::vector<int> way_of;  // vertex -> way
  std::vector<std::vector<edge>> out;
  std::map<std::pair<uint64_t, uint16_t>, int> index;

  int find(uint64_t id, uint16_t sid) const {
    auto it = index.find({id, sid});
    return it == index.end() ? -1 : it->second;
  }

  void load() {
    DIR* d = opendir(datapath);
    if (!d) return;
    while (dirent* e = readdir(d)) {
      int lon, lat;
      if (sscanf(e->d_name, "mlon%dlat%d.mapdata", &lon, &lat) != 2) continue;
      for (int ilon = lon * 80; ilon < lon * 80 + 80; ilon++)
        for (int ilat = lat * 80; ilat < lat * 80 + 80; ilat++) {
          const map_hash* mh = map_hash_geti(ilon, ilat, 1);
          for (const map_way* w = mh ? mh->ways : nullptr; w; w = w->next) {
            if (w->p_cnt < 1 || route_car_use(w) == ROUTE_CAR_NEVER) continue;
            index[{w->id, w->subid}] = static_cast<int>(ways.size());
            ways.push_back(rway{w->id, w->subid, route_car_use(w), route_oneway(w), route_closed(w),
                                route_speed_kmh(w), {w->p, w->p + w->p_cnt}, {w->n, w->n + w->n_cnt}, 0});
          }
        }
    }
    closedir(d);
    build();
  }

  void build() {
    route_turns_forget();  // another map may have been read in the same cells before
    int v = 0;
    for (auto& w : ways) {
      w.first = v;
      v += static_cast<int>(w.p.size());
    }
    out.assign(static_cast<size_t>(v), {});
    way_of.assign(static_cast<size_t>(v), 0);
    for (int wi = 0; wi < static_cast<int>(ways.size()); wi++) {
      const rway& w = ways[wi];
      const int n = static_cast<int>(w.p.size());
      for (int i = 0; i < n; i++) way_of[w.first + i] = wi;
      for (int i = 0; i + 1 < n; i++) {
        const double s = map_getdistance(w.p[i], w.p[i + 1]) * 3600.0 / w.kmh;
        out[w.first + i].push_back({w.first + i + 1, s, -1, -1, false, 1});
        if (!w.ow) out[w.first + i + 1].push_back({w.first + i, s, -1, -1, false, 2});
      }
      if (w.ring) {
        out[w.first + n - 1].push_back({w.first, 0, -1, -1, false, 1});
        if (!w.ow) out[w.first].push_back({w.first + n - 1, 0, -1, -1, false, 2});
      }
      // A junction of w at point k names the point x of way t: a car at t's x may
      // drive onto w at k (the link between two pieces of a one-way only forward).
      for (const auto& nd : w.n) {
        const int t = find(nd.d_id, nd.d_subid);
        if (t < 0 || t == wi || nd.pnr < 0 || nd.pnr >= n || nd.d_pnr < 0 ||
            nd.d_pnr >= static_cast<int>(ways[t].p.size()))
          continue;
        const bool link = memcmp(&nd.d, &w.p[nd.pnr], sizeof(map_pos)) != 0;
        if (link && w.ow && ways[t].id == w.id && ways[t].sid > w.sid) continue;
        if (!link && !route_turn_allowed(w.p[nd.pnr], ways[t].id, w.id)) continue;
        const double s = link ? map_getdistance(w.p[nd.pnr], nd.d) * 3600.0 / w.kmh : 0;
        out[ways[t].first + nd.d_pnr].push_back({w.first + nd.pnr, s, t, wi, !link, 0});
      }
    }
  }

  // A position beside the middle of a random segment of a way a car may drive through.
  template <class rng_t>
  map_pos random_place(rng_t& rng) const {
    for (;;) {
      const auto& w = ways[std::uniform_int_distribution<size_t>(0, ways.size() - 1)(rng)];
      if (w.use != ROUTE_CAR_THROUGH || w.p.size() < 2) continue;
      const size_t s = std::uniform_int_distribution<size_t>(0, w.p.size() - 2)(rng);
      return {(w.p[s].lon + w.p[s + 1].lon) / 2 + 2e-5f, (w.p[s].lat + w.p[s + 1].lat) / 2 - 1e-5f};
    }
  }

  double seg_s(const rway& w, int seg) const { return map_getdistance(w.p[seg], w.p[seg + 1]) * 3600.0 / w.kmh; }

  // The quickest drive in seconds from place a to place b, -1 when there is none.
  double quickest(const rtend& a, const rtend& b) const {
    const int P = find(a.id, a.sid), D = find(b.id, b.sid);
    if (P < 0 || D < 0) return -1;
    const rway &wp = ways[P], &wd = ways[D];
    // A state is a vertex and how the car came to it: tag 0 at the start, 1 / 2
    // driving forward / backward along its way (it turns round only at a junction,
    // as the search does), 3 + the way it came in on when it came by turns at one
    // point, so that stepping through other ways there is checked as the one turn
    // it is, from the way it came in on.
    const int64_t nw = static_cast<int64_t>(ways.size()) + 3;
    std::vector<double> plain(out.size() * 3, INFINITY);
    std::unordered_map<int64_t, double> turned;
    auto dist = [&](int64_t k) -> double& {
      return k % nw < 3 ? plain[k / nw * 3 + k % nw] : turned.try_emplace(k, INFINITY).first->second;
    };
    using qe = std::pair<double, int64_t>;
    std::priority_queue<qe, std::vector<qe>, std::greater<qe>> q;
    auto push = [&](int v, int tag, double t) {
      const int64_t k = v * nw + tag;
      double& d = dist(k);
      if (t < d) {
        d = t;
        q.push({t, k});
      }
    };
    const double sp = seg_s(wp, a.seg), sd = seg_s(wd, b.seg);
    push(wp.first + a.seg + 1, 1, (1 - a.f) * sp);
    if (!wp.ow) push(wp.first + a.seg, 2, a.f * sp);
    double best = INFINITY;
    if (P == D && a.seg == b.seg && (!wp.ow || a.f <= b.f)) best = std::fabs(b.f - a.f) * sp;
    auto open = [&](const edge& e, int tag) {
      if (e.from_way < 0) return tag + e.dir != 3;  // no turning round
      const int prev = tag - 3;
      if (prev >= 0 && !route_turn_allowed(ways[e.to_way].p[e.to - ways[e.to_way].first], ways[prev].id,
                                           ways[e.to_way].id))
        return false;
      return (ways[e.from_way].use == ROUTE_CAR_THROUGH || e.from_way == P) &&
             (ways[e.to_way].use == ROUTE_CAR_THROUGH || e.to_way == D);
    };
    while (!q.empty()) {
      auto [t, k] = q.top();
      q.pop();
      if (t > dist(k)) continue;
      if (t >= best) break;
      const int v = static_cast<int>(k / nw), tag = static_cast<int>(k % nw);
      if (v == wd.first + b.seg) best = std::min(best, t + b.f * sd);
      if (v == wd.first + b.seg + 1 && !wd.ow) best = std::min(best, t + (1 - b.f) * sd);
      for (const edge& e : out[v])
        if (open(e, tag)) push(e.to, e.dir ? e.dir : !e.at_point ? 0 : tag >= 3 ? tag : 3 + e.from_way, t + e.s);
    }
    return std::isfinite(best) ? best : -1;
  }
};

// The time of the route the search built, summed in double along its polyline.
inline double route_time_of(const rtdata* r) {
  double s = 0;
  for (int i = 1; i < r->path.cnt; i++) {
    const rtway& it = r->route.array[r->path.item[i]];
    const map_way* w = route_way_find(it.pos, it.way.id, it.way.sid);
    s += map_getdistance(r->path.p[i - 1], r->path.p[i]) * 3600.0 / (w ? route_speed_kmh(w) : 1);
  }
  return s;
}
