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
        out[w.first + i].push_back({w.first + i + 1, s, -1, -1});
        if (!w.ow) out[w.first + i + 1].push_back({w.first + i, s, -1, -1});
      }
      if (w.ring) {
        out[w.first + n - 1].push_back({w.first, 0, -1, -1});
        if (!w.ow) out[w.first].push_back({w.first + n - 1, 0, -1, -1});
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
        out[ways[t].first + nd.d_pnr].push_back({w.first + nd.pnr, s, t, wi});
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
    std::vector<double> dist(out.size(), INFINITY);
    using qe = std::pair<double, int>;
    std::priority_queue<qe, std::vector<qe>, std::greater<qe>> q;
    auto push = [&](int v, double t) {
      if (t < dist[v]) {
        dist[v] = t;
        q.push({t, v});
      }
    };
    const double sp = seg_s(wp, a.seg), sd = seg_s(wd, b.seg);
    push(wp.first + a.seg + 1, (1 - a.f) * sp);
    if (!wp.ow) push(wp.first + a.seg, a.f * sp);
    double best = INFINITY;
    if (P == D && a.seg == b.seg && (!wp.ow || a.f <= b.f)) best = std::fabs(b.f - a.f) * sp;
    auto open = [&](const edge& e) {
      if (e.from_way < 0) return true;
      return (ways[e.from_way].use == ROUTE_CAR_THROUGH || e.from_way == P) &&
             (ways[e.to_way].use == ROUTE_CAR_THROUGH || e.to_way == D);
    };
    while (!q.empty()) {
      auto [t, v] = q.top();
      q.pop();
      if (t > dist[v]) continue;
      if (t >= best) break;
      if (v == wd.first + b.seg) best = std::min(best, t + b.f * sd);
      if (v == wd.first + b.seg + 1 && !wd.ow) best = std::min(best, t + (1 - b.f) * sd);
      for (const edge& e : out[v])
        if (open(e)) push(e.to, t + e.s);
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
