// Map store speed: decoding against a plain copy of the same bytes, loading per
// block (file just opened and warm), cache lookups, and saving.
// Run: build/bench/map/map_bench 2>/dev/null   (the store logs to stderr)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "core/config.h"
#include "map/block_cache.h"
#include "map/block_codec.h"
#include "map/block_store.h"
#include "map/map_file.h"
#include "map/records.h"

namespace {

constexpr int LON0 = 15471, LAT0 = 18600;

struct bench_dir {
  std::string path;
  bench_dir() {
    char tmpl[] = "/tmp/varnel-bench-XXXXXX";
    path = mkdtemp(tmpl);
    snprintf(datapath, sizeof datapath, "%s/", path.c_str());
    snprintf(logpath, sizeof logpath, "%s/", path.c_str());
    if (!mhash) map_init();
  }
  ~bench_dir() {
    map_clear();
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

map_pos in_cell(int ilon, int ilat, float fx, float fy) {
  return {map_igeo2geo(ilon) + fx / MAP_HASH_DEGFACTOR, map_igeo2geo(ilat) + fy / MAP_HASH_DEGFACTOR};
}

// A dense city block: 600 streets of 4 to 24 points with names and junctions,
// 300 building and land-use outlines, 80 POIs and a few places.
map_hash* city_block(int ilon, int ilat, int scale = 1) {
  unsigned rng = 12345u + static_cast<unsigned>(ilon * 31 + ilat);
  auto next = [&] { return rng = rng * 1103515245u + 12345u, (rng >> 8) & 0xffff; };
  map_hash* mh = map_hash_alloc(8 << 20);
  mh->pos = {ilon, ilat};
  std::vector<map_pos> pts;
  std::vector<map_waynode> nodes;
  for (int i = 0; i < 600 / scale; i++) {
    pts.clear();
    nodes.clear();
    int n = 4 + static_cast<int>(next() % 21);
    for (int k = 0; k < n; k++) pts.push_back(in_cell(ilon, ilat, (1 + next() % 998) / 1000.0f, (1 + next() % 998) / 1000.0f));
    for (int k = 0; k < 2; k++) nodes.push_back({static_cast<int>(next() % n), pts[0], next(), 0, 1});
    map_way w{};
    w.id = 100000 + i;
    w.type = static_cast<uint8_t>(next() % MWAY_MAX);
    snprintf(w.name, sizeof w.name, "%s %d", i % 3 ? "Friedrichstrasse" : "Unter den Linden", i);
    if (i % 4 == 0) snprintf(w.ref, sizeof w.ref, "B %d", i % 97);
    w.p = pts.data();
    w.p_cnt = n;
    w.n = nodes.data();
    w.n_cnt = 2;
    map_way_add_to_hash(mh, &w);
  }
  for (int i = 0; i < 300 / scale; i++) {
    pts.clear();
    int n = 5 + static_cast<int>(next() % 12);
    for (int k = 0; k < n; k++) pts.push_back(in_cell(ilon, ilat, (1 + next() % 998) / 1000.0f, (1 + next() % 998) / 1000.0f));
    map_area a{};
    a.id = 200000 + i;
    a.type = static_cast<uint8_t>(next() % MAREA_MAX);
    a.p = pts.data();
    a.p_cnt = n;
    map_area_add_to_hash(mh, &a);
  }
  for (int i = 0; i < 80 / scale; i++) {
    map_pos p = in_cell(ilon, ilat, (1 + next() % 998) / 1000.0f, (1 + next() % 998) / 1000.0f);
    map_poi poi{};
    poi.lon = p.lon;
    poi.lat = p.lat;
    poi.id = 300000 + i;
    poi.type = static_cast<uint8_t>(next() % MAP_POI_unknown);
    poi.name = const_cast<char*>("Restaurant zur Post");
    poi.additional = const_cast<char*>("Mo-Fr 11-23");
    map_poi_add_to_hash(mh, &poi);
  }
  for (int i = 0; i < 4; i++) {
    map_place pl{};
    map_pos p = in_cell(ilon, ilat, 0.1f + 0.2f * i, 0.5f);
    pl.lon = p.lon;
    pl.lat = p.lat;
    pl.id = 400000 + i;
    pl.population = 3000000;
    pl.country = const_cast<char*>("DE");
    pl.state = const_cast<char*>("Berlin");
    pl.name = const_cast<char*>("Mitte");
    pl.postalcode = const_cast<char*>("10117");
    map_place_add_to_hash(mh, &pl);
  }
  return mh;
}

std::vector<char> stored_city() {
  map_hash* mh = city_block(LON0, LAT0);
  int n = 0;
  char* d = map_ls_hash2data(mh, &n);
  std::vector<char> v(d, d + n);
  ml_free(mh);
  return v;
}

void BM_decode_city_block(benchmark::State& state) {
  bench_dir dir;
  std::vector<char> bytes = stored_city();
  for (auto _ : state) {
    map_hash* mh = map_ls_data2hash(bytes.data(), static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(mh);
    ml_free(mh);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.counters["stored_bytes"] = static_cast<double>(bytes.size());
  map_hash* mh = map_ls_data2hash(bytes.data(), static_cast<int>(bytes.size()));
  state.counters["block_bytes"] = static_cast<double>(mh->free - reinterpret_cast<char*>(mh));
  state.counters["block_alloc"] = static_cast<double>(sizeof(map_hash) + static_cast<size_t>(mh->datasize));
  ml_free(mh);
  state.SetLabel("one hand-made city block, stored bytes to block");
}
BENCHMARK(BM_decode_city_block);

void BM_memcpy_city_block(benchmark::State& state) {
  bench_dir dir;
  std::vector<char> bytes = stored_city();
  std::vector<char> out(bytes.size());
  for (auto _ : state) {
    memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.SetLabel("a plain copy of the same stored bytes");
}
BENCHMARK(BM_memcpy_city_block);

// The ratio of the two above, with decoding and the copy timed in turns inside
// one loop: on a shared machine a change of load then hits both alike, where two
// separate benchmarks may run under different load. Both work on the same hot
// stored bytes, and the decoder's block is the one freed in the turn before, as
// in BM_decode_city_block.
void BM_decode_to_memcpy_ratio(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  bench_dir dir;
  std::vector<char> bytes = stored_city();
  std::vector<char> out(bytes.size());
  clock::duration copy{}, decode{};
  for (auto _ : state) {
    auto t0 = clock::now();
    memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
    auto t1 = clock::now();
    map_hash* mh = map_ls_data2hash(bytes.data(), static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(mh);
    ml_free(mh);
    auto t2 = clock::now();
    copy += t1 - t0;
    decode += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["memcpy_ns"] = std::chrono::duration<double, std::nano>(copy).count() / n;
  state.counters["decode_ns"] = std::chrono::duration<double, std::nano>(decode).count() / n;
  state.counters["ratio"] = static_cast<double>(decode.count()) / static_cast<double>(copy.count());
}
BENCHMARK(BM_decode_to_memcpy_ratio);

// Decoding as the loader meets it: the cache keeps the blocks it loaded, so a
// new block lands in memory not written just before. Here the last 32 blocks
// stay alive (about 13 MB allocated, far more than a core's cache), so every
// decode writes to memory that has left the cache; the allocator hands back
// freed blocks, so no fresh pages are faulted in once the ring is full.
void BM_decode_city_block_kept(benchmark::State& state) {
  bench_dir dir;
  std::vector<char> bytes = stored_city();
  constexpr int KEPT = 32;
  map_hash* kept[KEPT] = {};
  int at = 0;
  for (auto _ : state) {
    ml_free(kept[at]);
    kept[at] = map_ls_data2hash(bytes.data(), static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(kept[at]);
    at = (at + 1) % KEPT;
  }
  for (map_hash* mh : kept) ml_free(mh);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.SetLabel("decode into a kept block");
}
BENCHMARK(BM_decode_city_block_kept);

// A file of 64 smaller city blocks, written through the save path.
void write_city_file() {
  for (int k = 0; k < 64; k++) {
    map_hash* mh = city_block(LON0 + k / 8, LAT0 + k % 8, 8);
    mh->status |= MHASH_CHANGED;
    map_save_hash(mh);
    ml_free(mh);
  }
  map_save_all();
}

void BM_load_hash_cold(benchmark::State& state) {
  bench_dir dir;
  write_city_file();
  for (auto _ : state) {
    state.PauseTiming();
    map_clear();  // the next load opens the file and reads its index
    state.ResumeTiming();
    for (int k = 0; k < 64; k++) {
      map_hash* mh = map_load_hash(LON0 + k / 8, LAT0 + k % 8);
      benchmark::DoNotOptimize(mh);
      ml_free(mh);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 64);
  state.SetLabel("64 blocks of one file, the file opened anew");
}
BENCHMARK(BM_load_hash_cold)->Unit(benchmark::kMicrosecond);

void BM_load_hash_warm(benchmark::State& state) {
  bench_dir dir;
  write_city_file();
  for (auto _ : state) {
    for (int k = 0; k < 64; k++) {
      map_hash* mh = map_load_hash(LON0 + k / 8, LAT0 + k % 8);
      benchmark::DoNotOptimize(mh);
      ml_free(mh);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 64);
  state.SetLabel("64 blocks of one open file");
}
BENCHMARK(BM_load_hash_warm)->Unit(benchmark::kMicrosecond);

void fill_cache() {
  for (int i = 0; i < MAP_HASH_MAX; i++) {
    map_hash* mh = map_hash_alloc(0);
    mh->pos = {LON0 + i % 64, LAT0 + i / 64};
    map_hash_add(mh);
  }
}

void BM_geti_hit_at_cursor(benchmark::State& state) {
  bench_dir dir;
  fill_cache();
  map_hash* at = mhash[mhash_pos];
  for (auto _ : state) benchmark::DoNotOptimize(map_hash_geti(at->pos.ilon, at->pos.ilat, 1));
  state.SetLabel("cache hit, the newest block");
}
BENCHMARK(BM_geti_hit_at_cursor);

void BM_geti_hit_oldest(benchmark::State& state) {
  bench_dir dir;
  fill_cache();
  map_hash* old = mhash[(mhash_pos + MAP_HASH_MAX - 1) % MAP_HASH_MAX];
  for (auto _ : state) benchmark::DoNotOptimize(map_hash_geti(old->pos.ilon, old->pos.ilat, 1));
  state.SetLabel("cache hit, the oldest block");
}
BENCHMARK(BM_geti_hit_oldest);

void BM_geti_miss_full_cache(benchmark::State& state) {
  bench_dir dir;
  fill_cache();
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(map_hash_geti(LON0 + 200 + (i++ & 63), LAT0, 0));
  state.SetLabel("miss in a full cache, file exists, no block");
}
BENCHMARK(BM_geti_miss_full_cache);

// The renderer's case at coarse scales: loading asked for, the file known missing.
void BM_geti_miss_full_cache_no_file(benchmark::State& state) {
  bench_dir dir;
  fill_cache();
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(map_hash_geti(LON0 + 800 + (i++ & 1023), LAT0, 1));
  state.SetLabel("miss in a full cache, no file for the cell");
}
BENCHMARK(BM_geti_miss_full_cache_no_file);

void BM_save_all(benchmark::State& state) {
  bench_dir dir;
  const int n = static_cast<int>(state.range(0));
  std::vector<std::vector<char>> stored;
  for (int k = 0; k < n; k++) {
    map_hash* mh = city_block(LON0 + k % 80, LAT0 + k / 80, 16);
    int size = 0;
    char* d = map_ls_hash2data(mh, &size);
    stored.emplace_back(d, d + size);
    ml_free(mh);
  }
  for (auto _ : state) {
    state.PauseTiming();
    map_clear();
    std::filesystem::remove(dir.path + "/mlon193lat232.mapdata");
    for (int k = 0; k < n; k++) {
      map_hash* mh = map_ls_data2hash(stored[k].data(), static_cast<int>(stored[k].size()));
      mh->pos = {LON0 + k % 80, LAT0 + k / 80};
      mh->status |= MHASH_CHANGED;
      map_hash_add(mh);
    }
    state.ResumeTiming();
    map_save_all();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.SetLabel("changed blocks saved into one new file");
}
BENCHMARK(BM_save_all)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace
