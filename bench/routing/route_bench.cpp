// Quality and speed of the route search on an imported real extract: random pairs
// of road positions that a plain Dijkstra over the same junction graph connects;
// the length of the route found against the shortest, and the search time against
// Dijkstra's. Usage: route_bench [EXTRACT.osm.pbf] [PAIRS] [SEED]
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "gps/gps.h"
#include "map/block_cache.h"
#include "map/import/import.h"
#include "map/way_query.h"
#include "routing/route.h"

namespace {

using clk = std::chrono::steady_clock;

// One way of the map as the benchmark keeps it.
struct bway {
  uint64_t id;
  uint16_t sid;
  uint8_t type;
  bool oneway;
  std::vector<map_pos> p;
  std::vector<map_waynode> n;
  int first;  // graph vertex of point 0
};

struct edge {
  int to;
  float km;
};

std::vector<bway> ways;
std::vector<std::vector<edge>> graph;

bool routable(int type) {
  return type == MWAY_highway || type == MWAY_tertiary || type == MWAY_residential || type == MWAY_unknown_way ||
         type == MWAY_unknown;
}

int find_way(uint64_t id, uint16_t sid) {
  static std::vector<std::pair<std::pair<uint64_t, uint16_t>, int>> index;
  if (index.empty()) {
    for (int i = 0; i < static_cast<int>(ways.size()); i++) index.push_back({{ways[i].id, ways[i].sid}, i});
    std::sort(index.begin(), index.end());
  }
  auto it = std::lower_bound(index.begin(), index.end(), std::pair{std::pair{id, sid}, -1});
  return it != index.end() && it->first == std::pair{id, sid} ? it->second : -1;
}

// Every way of every block of the map files of datapath.
void load_ways() {
  DIR* d = opendir(datapath);
  if (!d) return;
  while (dirent* e = readdir(d)) {
    int lon, lat;
    if (sscanf(e->d_name, "mlon%dlat%d.mapdata", &lon, &lat) != 2) continue;
    for (int ilon = lon * 80; ilon < lon * 80 + 80; ilon++)
      for (int ilat = lat * 80; ilat < lat * 80 + 80; ilat++) {
        map_hash* mh = map_hash_geti(ilon, ilat, 1);
        for (map_way* w = mh ? mh->ways : nullptr; w; w = w->next) {
          if (!routable(w->type) || w->p_cnt < 1) continue;
          bway b{w->id, w->subid, w->type, (w->flags & 5) == 1, {w->p, w->p + w->p_cnt}, {w->n, w->n + w->n_cnt}, 0};
          ways.push_back(std::move(b));
        }
      }
  }
  closedir(d);
}

// Vertices are the points of the routable ways; edges run along the ways (forward
// only on one-way ways) and across the junctions, from the junction's point to the
// point it names (the link between the pieces of a split way runs along the last
// segment of the earlier piece, and a one-way way is not left backwards that way).
void build_graph() {
  int v = 0;
  for (auto& w : ways) {
    w.first = v;
    v += static_cast<int>(w.p.size());
  }
  graph.assign(static_cast<size_t>(v), {});
  for (auto& w : ways) {
    for (size_t i = 0; i + 1 < w.p.size(); i++) {
      float km = map_getdistance(w.p[i], w.p[i + 1]);
      graph[w.first + i].push_back({static_cast<int>(w.first + i + 1), km});
      if (!w.oneway) graph[w.first + i + 1].push_back({static_cast<int>(w.first + i), km});
    }
    for (const auto& n : w.n) {
      int t = find_way(n.d_id, n.d_subid);
      if (t < 0 || n.pnr < 0 || n.pnr >= static_cast<int>(w.p.size()) || n.d_pnr < 0 ||
          n.d_pnr >= static_cast<int>(ways[t].p.size()))
        continue;
      if (n.d_id == w.id && w.oneway && n.d_subid < w.sid) continue;
      graph[w.first + n.pnr].push_back({ways[t].first + n.d_pnr, map_getdistance(w.p[n.pnr], n.d)});
    }
  }
}

// A position in the middle of segment seg of way w.
struct place {
  int way;
  int seg;
  map_pos pos;
};

// Shortest travel from place a to place b, -1 when b cannot be reached.
double dijkstra(const place& a, const place& b) {
  const bway& wa = ways[a.way];
  const bway& wb = ways[b.way];
  std::vector<double> dist(graph.size(), INFINITY);
  using qe = std::pair<double, int>;
  std::priority_queue<qe, std::vector<qe>, std::greater<qe>> q;
  auto push = [&](int v, double d) {
    if (d < dist[v]) {
      dist[v] = d;
      q.push({d, v});
    }
  };
  push(wa.first + a.seg + 1, map_getdistance(a.pos, wa.p[a.seg + 1]));
  if (!wa.oneway) push(wa.first + a.seg, map_getdistance(a.pos, wa.p[a.seg]));
  const int t0 = wb.first + b.seg, t1 = wb.first + b.seg + 1;
  const double h0 = map_getdistance(wb.p[b.seg], b.pos), h1 = map_getdistance(wb.p[b.seg + 1], b.pos);
  double best = INFINITY;
  while (!q.empty()) {
    auto [d, v] = q.top();
    q.pop();
    if (d > dist[v]) continue;
    if (d >= best) break;
    if (v == t0) best = std::min(best, d + h0);
    if (v == t1 && !wb.oneway) best = std::min(best, d + h1);
    for (const edge& e : graph[v]) push(e.to, d + e.km);
  }
  return std::isfinite(best) ? best : -1;
}

// The program's search from a to b: 1 and the length when it finds a route. *prep:
// when the ways under a and b were found (as the overlay and route_start find them)
// and the loop began.
int search(const place& a, const place& b, double* km, int* expanded, clk::time_point* prep) {
  uint64_t id = 0;
  uint16_t sid = 0;
  map_way_findclosest(a.pos, nullptr, 0, nullptr, 0, &id, &sid);
  rtdata* r = route_new(b.pos);
  route_gps_fix(a.pos, 1, id, sid);
  gps_data fix{};
  fix.lon = a.pos.lon;
  fix.lat = a.pos.lat;
  fix.valid = 1;
  *prep = clk::now();
  while (r->state != ROUTING_NONE && r->state != ROUTING_ABORT && r->state != ROUTING_ONWAY)
    route_loop_pass(r, 1, &fix);
  *km = r->length;
  *expanded = r->hops.cnt;
  return r->state == ROUTING_ONWAY;
}

// A random place on a routable way with at least one segment, one that the block's
// nearest-way query gives back (so the search starts and ends on that way).
place random_place(std::mt19937& rng) {
  for (;;) {
    int w = std::uniform_int_distribution<int>(0, static_cast<int>(ways.size()) - 1)(rng);
    const bway& b = ways[w];
    if (b.p.size() < 2) continue;
    int seg = std::uniform_int_distribution<int>(0, static_cast<int>(b.p.size()) - 2)(rng);
    map_pos m{(b.p[seg].lon + b.p[seg + 1].lon) / 2, (b.p[seg].lat + b.p[seg + 1].lat) / 2};
    uint64_t id = 0;
    uint16_t sid = 0;
    map_way_findclosest(m, nullptr, 0, nullptr, 0, &id, &sid);
    if (id == b.id && sid == b.sid) return {w, seg, m};
  }
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  double at = q * (static_cast<double>(v.size()) - 1);
  size_t lo = static_cast<size_t>(std::floor(at)), hi = static_cast<size_t>(std::ceil(at));
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

}  // namespace

int main(int argc, char** argv) {
  std::string extract = argc > 1 ? argv[1] : std::string(VARNEL_SHARED_DATA) + "/osm/liechtenstein.osm.pbf";
  const int pairs = argc > 2 ? atoi(argv[2]) : 100;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(atoi(argv[3])) : 12345;
  if (access(extract.c_str(), R_OK) != 0) {
    fprintf(stderr, "route_bench: %s is not there; nothing measured\n", extract.c_str());
    return 0;
  }
  // The store's and the search's log would dominate the time.
  FILE* out = fdopen(dup(2), "w");
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  snprintf(logpath, sizeof logpath, "/dev/null/");

  char tmpl[] = "/tmp/varnel-route-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  imp_quiet = true;
  const char* in[] = {extract.c_str()};
  if (import_build(in, 1, dir.c_str()) != 0) {
    fprintf(out, "route_bench: import of %s failed\n", extract.c_str());
    return 1;
  }
  snprintf(datapath, sizeof datapath, "%s/varnel/map/", dir.c_str());
  map_clear();
  auto g0 = clk::now();
  load_ways();
  build_graph();
  const double t_graph = std::chrono::duration<double, std::milli>(clk::now() - g0).count();

  std::mt19937 rng(seed);
  std::vector<double> ratio, t_search, t_dijkstra, t_rel, shortest, t_loop, t_loop_rel;
  int tried = 0, not_found = 0, shorter = 0;
  long expanded_sum = 0;
  while (static_cast<int>(ratio.size()) + not_found < pairs && tried < pairs * 100) {
    tried++;
    place a = random_place(rng), b = random_place(rng);
    if (a.way == b.way) continue;
    auto t0 = clk::now();
    double best = dijkstra(a, b);
    auto t1 = clk::now();
    if (best <= 0) continue;  // not connected
    double km = 0;
    int expanded = 0;
    auto t2 = clk::now();
    clk::time_point tp;
    int found = search(a, b, &km, &expanded, &tp);
    auto t3 = clk::now();
    if (!found) {
      not_found++;
      fprintf(out, "  not found: %.6f %.6f -> %.6f %.6f (shortest %.3f km)\n", a.pos.lon, a.pos.lat, b.pos.lon,
              b.pos.lat, best);
      continue;
    }
    if (km / best > 1.5)
      fprintf(out, "  long: %.6f %.6f -> %.6f %.6f: %.3f km, shortest %.3f km\n", a.pos.lon, a.pos.lat, b.pos.lon,
              b.pos.lat, km, best);
    double ts = std::chrono::duration<double, std::milli>(t3 - t2).count();
    double td = std::chrono::duration<double, std::milli>(t1 - t0).count();
    ratio.push_back(km / best);
    if (km < best - 1e-4) shorter++;
    t_search.push_back(ts);
    t_dijkstra.push_back(td);
    t_rel.push_back(ts / td);
    const double tl = std::chrono::duration<double, std::milli>(t3 - tp).count();
    t_loop.push_back(tl);
    t_loop_rel.push_back(tl / td);
    shortest.push_back(best);
    expanded_sum += expanded;
  }
  route_free(route);
  route = nullptr;
  fprintf(out, "extract %s: %zu routable ways, %zu graph vertices (read and built in %.0f ms), seed %u\n",
          extract.c_str(), ways.size(), graph.size(), t_graph, seed);
  fprintf(out, "pairs connected by Dijkstra: %d, routes found: %zu, not found: %d\n",
          static_cast<int>(ratio.size()) + not_found, ratio.size(), not_found);
  fprintf(out, "shortest path km: median %.2f, p95 %.2f\n", quantile(shortest, 0.5), quantile(shortest, 0.95));
  fprintf(out, "length ratio route/shortest: median %.3f, p95 %.3f, max %.3f (%d shorter than the shortest)\n",
          quantile(ratio, 0.5), quantile(ratio, 0.95), quantile(ratio, 1), shorter);
  fprintf(out, "search ms: median %.3f, p95 %.3f; Dijkstra ms: median %.3f, p95 %.3f\n", quantile(t_search, 0.5),
          quantile(t_search, 0.95), quantile(t_dijkstra, 0.5), quantile(t_dijkstra, 0.95));
  fprintf(out, "time ratio search/Dijkstra: median %.3f, p95 %.3f; ways expanded per search: %.0f\n",
          quantile(t_rel, 0.5), quantile(t_rel, 0.95),
          ratio.empty() ? 0.0 : static_cast<double>(expanded_sum) / static_cast<double>(ratio.size()));
  // The search above includes finding the ways under the two places, which Dijkstra
  // is given; the loop alone is the part that compares with Dijkstra's search.
  fprintf(out, "loop ms (without the two way lookups): median %.3f, p95 %.3f; ratio to Dijkstra: median %.3f, p95 %.3f\n",
          quantile(t_loop, 0.5), quantile(t_loop, 0.95), quantile(t_loop_rel, 0.5), quantile(t_loop_rel, 0.95));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
