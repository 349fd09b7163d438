// One place search in a sorted index of 1,000,000 records, in process (the
// comparison with look -f, process against process, is in run.sh).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "map/search_find.h"
#include "map/search_index.h"

namespace {

std::vector<std::string> names;

// The index is made once, below the build tree, and sorted by the real sort.
void make_index() {
  if (!names.empty()) return;
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 2);  // the log measures nothing here
  std::string dir = std::string(VARNEL_BINARY_DIR) + "/bench-net-search";
  mkdir(dir.c_str(), 0755);
  snprintf(datapath, sizeof datapath, "%s/", dir.c_str());
  snprintf(logpath, sizeof logpath, "/dev/null/");
  char fn[128];
  map_search_get_filename(fn, sizeof fn);
  unlink(fn);
  std::mt19937 rnd(42);
  const char* stems[] = {"Haupt", "Bahnhof", "Schul", "Kirch", "Linden", "Garten", "Berg", "Wald", "Dorf", "Eichen"};
  const char* tails[] = {"strasse", "weg", "gasse", "platz", "ring", "allee", "hausen", "bach"};
  for (int i = 0; i < 1000000; i++) {
    std::string n = std::string(stems[rnd() % 10]) + tails[rnd() % 8] + " " + std::to_string(rnd() % 2000);
    map_search_add("DE", n.c_str(), 1000000 + i, 11.0f, 48.0f);
    if (i % 1000 == 0) names.push_back(n);
  }
  map_search_sort();
}

void BM_map_search(benchmark::State& state) {
  make_index();
  map_search_data d[32];
  size_t i = 0;
  for (auto _ : state) {
    const std::string& n = names[i++ % names.size()];
    benchmark::DoNotOptimize(map_search(n.substr(0, n.size() - 2).c_str(), d, 32));
  }
  state.SetLabel("prefix search, sorted index of 1,000,000 records, 32 results");
}
BENCHMARK(BM_map_search);

// The search the window runs: folded, later words from the side file, nearest first.
void BM_map_search_find(benchmark::State& state) {
  make_index();
  static map_search_hit h[200];
  const map_pos near{11.0f, 48.0f};
  size_t i = 0;
  for (auto _ : state) {
    const std::string& n = names[i++ % names.size()];
    benchmark::DoNotOptimize(map_search_find(n.substr(0, n.size() - 2).c_str(), state.range(0) ? &near : nullptr, h,
                                             static_cast<int>(state.range(1))));
  }
}
BENCHMARK(BM_map_search_find)->Args({0, 32})->Args({1, 200});

}  // namespace
