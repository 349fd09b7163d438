// The cost of the guidance steps against the route search: random pairs of road
// places on an imported extract, each searched as the tool searches, then its
// steps made; the time of the steps as a share of the search's own (goal: at most
// 10 %). Usage: steps_bench EXTRACT [PAIRS] [SEED]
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
#include "guidance/guidance.h"
#include "map/block_cache.h"
#include "map/import/import.h"
#include "routing/route.h"
#include "bench/common/extract_bench.h"
#include "tests/routing/route_reference.h"

namespace {

using bench::clk;
using bench::ms_since;
using bench::quantile;

// The vectors are parallel: index i is the same route in each, and only routes counted in found
// have an entry. Pairs without a route are pairs - found - failed.
struct figures {
  int pairs = 0, found = 0, failed = 0;
  std::vector<double> t_search, t_steps, share, steps, km;
};

// One generator serves all pairs, so a pair depends on the seed and on the draws before it. The
// same steps struct goes to every gd_build and is freed once, after the loop.
void measure(const ref_graph& g, int pairs, unsigned seed, figures* f) {
  std::mt19937 rng(seed);
  gd_steps steps{};
  for (int k = 0; k < pairs; k++) {
    const map_pos from = g.random_place(rng), to = g.random_place(rng);
    const auto t0 = clk::now();
    rtdata* r = route_new(to);
    gps_data fix{};
    fix.lon = from.lon;
    fix.lat = from.lat;
    fix.valid = 1;
    // The fix stays at the start place while passes repeat; ROUTING_ONWAY is the one end state
    // that counts as a route, the other two give up.
    while (r->state != ROUTING_NONE && r->state != ROUTING_ABORT && r->state != ROUTING_ONWAY)
      route_loop_pass(r, 1, &fix);
    const double ts = ms_since(t0);
    f->pairs++;
    if (r->state != ROUTING_ONWAY) continue;
    const auto t1 = clk::now();
    const int ok = gd_build(r, &steps);
    const double tg = ms_since(t1);
    if (!ok) {
      f->failed++;
      continue;
    }
    f->found++;
    f->t_search.push_back(ts);
    f->t_steps.push_back(tg);
    // A search time of 0 gives share 0 instead of a division by zero; 0.3 ms of steps after a 6 ms
    // search gives 0.05.
    f->share.push_back(ts > 0 ? tg / ts : 0);
    f->steps.push_back(steps.cnt);
    f->km.push_back(r->length);
  }
  gd_steps_free(&steps);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: steps_bench EXTRACT [PAIRS] [SEED]\n");
    return 2;
  }
  const std::string extract = argv[1];
  const int pairs = argc > 2 ? atoi(argv[2]) : 1000;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(atoi(argv[3])) : 23;
  // Checked before the import, which sends stderr to /dev/null and would swallow this message. A
  // missing extract still exits with 0.
  if (access(extract.c_str(), R_OK) != 0) {
    fprintf(stderr, "steps_bench: %s is not there; nothing measured\n", extract.c_str());
    return 0;
  }
  FILE* out;
  std::string dir;
  if (bench::import_extract("steps-bench", extract, &out, &dir)) return 1;
  ref_graph g;
  g.load();
  figures f;
  measure(g, pairs, seed, &f);
  route_free(route);
  route = nullptr;
  fprintf(out, "extract %s, seed %u: %d pairs, %d routes found, %d whose steps could not be made\n", extract.c_str(),
          seed, f.pairs, f.found, f.failed);
  fprintf(out, "route km: median %.2f, max %.2f; steps a route: median %.0f, max %.0f\n", quantile(f.km, 0.5),
          quantile(f.km, 1), quantile(f.steps, 0.5), quantile(f.steps, 1));
  fprintf(out, "search ms: median %.3f, p95 %.3f; steps ms: median %.4f, p95 %.4f, max %.4f\n",
          quantile(f.t_search, 0.5), quantile(f.t_search, 0.95), quantile(f.t_steps, 0.5),
          quantile(f.t_steps, 0.95), quantile(f.t_steps, 1));
  // The overall ratio weights routes by their time, unlike the median of shares: searches of 1 and
  // 9 ms with steps of 0.2 and 0.3 ms have shares 0.2 and 0.033, but 0.5 / 10 = 0.05 together.
  double sum_s = 0, sum_g = 0;
  for (size_t i = 0; i < f.t_search.size(); i++) sum_s += f.t_search[i], sum_g += f.t_steps[i];
  fprintf(out, "steps time / search time: median %.3f, p95 %.3f, max %.3f, all routes together %.3f (goal <= 0.10)\n",
          quantile(f.share, 0.5), quantile(f.share, 0.95), quantile(f.share, 1), sum_s > 0 ? sum_g / sum_s : 0);
  // With an error_code, a failed removal does not throw, and the exit status stays 0.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
