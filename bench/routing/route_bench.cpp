// Quality and speed of the route search on an imported extract: random pairs of
// road positions, the route found against the quickest drive a plain in-memory
// Dijkstra finds over the same legal graph (tests/routing/route_reference.h), and
// the search's time against the Dijkstra's. It prints what it measured, and last a
// line "pair LON LAT LON LAT" with the connected pair of the longest drive, for
// run.sh to time one varnel-map route process against routino on it.
// Usage: route_bench EXTRACT [PAIRS] [SEED]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "gps/gps.h"
#include "map/block_cache.h"
#include "map/import/import.h"
#include "routing/route.h"
#include "bench/common/extract_bench.h"
#include "tests/routing/route_reference.h"

namespace {

using bench::clk;
using bench::ms_since;
using bench::quantile;

// The search as the tool runs it: the destination looked up, then the loop with a
// fix at the position. Returns the time of all of it; *loop_ms that of the loop.
rtdata* search(map_pos from, map_pos to, double* loop_ms) {
  rtdata* r = route_new(to);
  gps_data fix{};
  fix.lon = from.lon;
  fix.lat = from.lat;
  fix.valid = 1;
  const auto t = clk::now();
  while (r->state != ROUTING_NONE && r->state != ROUTING_ABORT && r->state != ROUTING_ONWAY)
    route_loop_pass(r, 1, &fix);
  *loop_ms = ms_since(t);
  return r;
}

struct figures {
  int pairs = 0, connected = 0, found = 0, found_unconnected = 0;
  std::vector<double> ratio, rel, rel_loop, t_search, t_dijkstra, hops;
  double longest = -1;
  map_pos lfrom{}, lto{};
};

void measure(const ref_graph& g, int pairs, unsigned seed, FILE* out, figures* f) {
  std::mt19937 rng(seed);
  for (int k = 0; k < pairs; k++) {
    const map_pos from = g.random_place(rng), to = g.random_place(rng);
    double loop_ms = 0;
    const auto t0 = clk::now();
    rtdata* r = search(from, to, &loop_ms);
    const double ts = ms_since(t0);
    f->pairs++;
    if (!r->start_end.id || !r->dest_end.id) continue;
    const auto t1 = clk::now();
    const double best = g.quickest(r->start_end, r->dest_end);
    const double td = ms_since(t1);
    const bool found = r->state == ROUTING_ONWAY;
    if (best < 0) {
      f->found_unconnected += found;
      continue;
    }
    f->connected++;
    if (!found) {
      fprintf(out, "  not found: %.6f %.6f -> %.6f %.6f (quickest %.1f s)\n", from.lon, from.lat, to.lon, to.lat, best);
      continue;
    }
    f->found++;
    f->ratio.push_back(best > 0 ? r->duration / best : 1.0);
    f->t_search.push_back(ts);
    f->t_dijkstra.push_back(td);
    f->rel.push_back(ts / td);
    f->rel_loop.push_back(loop_ms / td);
    f->hops.push_back(r->hops.cnt);
    if (best > f->longest) f->longest = best, f->lfrom = from, f->lto = to;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: route_bench EXTRACT [PAIRS] [SEED]\n");
    return 2;
  }
  const std::string extract = argv[1];
  const int pairs = argc > 2 ? atoi(argv[2]) : 1000;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(atoi(argv[3])) : 19;
  if (access(extract.c_str(), R_OK) != 0) {
    fprintf(stderr, "route_bench: %s is not there; nothing measured\n", extract.c_str());
    return 0;
  }
  FILE* out;
  std::string dir;
  if (bench::import_extract("route-bench", extract, &out, &dir)) return 1;
  const auto g0 = clk::now();
  ref_graph g;
  g.load();
  const double t_graph = ms_since(g0);
  figures f;
  measure(g, pairs, seed, out, &f);
  route_free(route);
  route = nullptr;
  fprintf(out, "extract %s: %zu ways a car may use, %zu graph vertices (read and built in %.0f ms), seed %u\n",
          extract.c_str(), g.ways.size(), g.out.size(), t_graph, seed);
  fprintf(out, "random pairs %d; connected by the reference Dijkstra %d; found %d (goal: all); found but not "
          "connected %d\n", f.pairs, f.connected, f.found, f.found_unconnected);
  fprintf(out, "route time / quickest time: median %.4f, max %.4f (goal 1.000 both)\n", quantile(f.ratio, 0.5),
          quantile(f.ratio, 1));
  fprintf(out, "search ms (destination lookup + loop): median %.3f, p95 %.3f; Dijkstra ms: median %.3f, p95 %.3f\n",
          quantile(f.t_search, 0.5), quantile(f.t_search, 0.95), quantile(f.t_dijkstra, 0.5),
          quantile(f.t_dijkstra, 0.95));
  fprintf(out, "search time / Dijkstra time: median %.3f, p95 %.3f (goal <= 1, <= 2); the loop alone: median %.3f, "
          "p95 %.3f; expansions per search: median %.0f\n",
          quantile(f.rel, 0.5), quantile(f.rel, 0.95), quantile(f.rel_loop, 0.5), quantile(f.rel_loop, 0.95),
          quantile(f.hops, 0.5));
  if (f.longest >= 0)
    fprintf(out, "pair %.6f %.6f %.6f %.6f (%.0f s)\n", f.lfrom.lon, f.lfrom.lat, f.lto.lon, f.lto.lat, f.longest);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
