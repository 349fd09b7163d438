// draw_map of the densest view of the real extracts (imported on first use with
// varnel-map into the build tree) at five scales, the names of two views of
// Liechtenstein, a dense synthetic town, and a frame that only pans inside the
// cached map image.
// Run pinned to one core: taskset -c 2 build/bench/draw/draw_bench
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "core/config.h"
#include "core/log.h"
#include "draw/labels.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "draw/view.h"
#include "map/block_cache.h"
#include "map/records.h"

namespace {

// Every extract of the shared data: .osm.pbf, or .osm.xml for the one street.
const char* extracts[] = {"monaco", "liechtenstein", "liechtenstein-2013-08-03", "munchen", "lauf-200115",
                          "Laufamholzstrasse"};

// The imported map directory of an extract ("" when it cannot be had).
std::string extract_dir(const std::string& name) {
  std::string out = std::string(VARNEL_BINARY_DIR) + "/bench/draw/maps/" + name;
  std::string mapdir = out + "/varnel/map/";
  struct stat st;
  if (stat(mapdir.c_str(), &st) == 0) return mapdir;
  std::string input = std::string(VARNEL_SHARED_DATA) + "/osm/" + name + ".osm.pbf";
  if (stat(input.c_str(), &st) != 0) input = std::string(VARNEL_SHARED_DATA) + "/osm/" + name + ".osm.xml";
  if (stat(input.c_str(), &st) != 0) return "";
  std::string cmd = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-map/varnel-map build '" + input + "' -o '" + out +
                    "' >/dev/null 2>&1";
  if (system(cmd.c_str()) != 0) return "";
  return stat(mapdir.c_str(), &st) == 0 ? mapdir : "";
}

// Centre of the 3x3 cells with the most points inside the extract's one-degree file.
map_pos densest_view(const std::string& mapdir, long* points) {
  snprintf(datapath, sizeof(datapath), "%s", mapdir.c_str());
  map_clear();
  // The file name gives the one-degree cell: mlon<ilon/80>lat<ilat/80>.mapdata.
  std::vector<std::vector<long>> dens(80, std::vector<long>(80, 0));
  int flon = -1, flat = -1;
  if (DIR* d = opendir(mapdir.c_str())) {
    while (dirent* e = readdir(d))
      if (sscanf(e->d_name, "mlon%dlat%d.mapdata", &flon, &flat) == 2) break;
    closedir(d);
  }
  if (flon < 0) return {0, 0};
  for (int x = 0; x < 80; x++)
    for (int y = 0; y < 80; y++) {
      map_hash* mh = map_hash_geti(flon * 80 + x, flat * 80 + y, 1);
      if (!mh) continue;
      long n = 0;
      for (map_way* w = mh->ways; w; w = w->next) n += w->p_cnt;
      for (map_area* a = mh->areas; a; a = a->next) n += a->p_cnt;
      dens[x][y] = n;
    }
  long best = -1;
  int bx = 0, by = 0;
  for (int x = 1; x < 79; x++)
    for (int y = 1; y < 79; y++) {
      long s = 0;
      for (int i = -1; i <= 1; i++)
        for (int j = -1; j <= 1; j++) s += dens[x + i][y + j];
      if (s > best) best = s, bx = x, by = y;
    }
  *points = best;
  return {map_igeo2geo(flon * 80 + bx) + 0.5f / 80, map_igeo2geo(flat * 80 + by) + 0.5f / 80};
}

// Sets the view and draws one frame, so the images exist and the blocks are cached.
void prepare(map_pos centre, float scale) {
  gfx_window_resize(240, 320);
  view_lon = centre.lon;
  view_lat = centre.lat;
  draw_setscalef(scale);
  draw_redrawmap();
}

void BM_draw_map_extract(benchmark::State& state, const char* name, float scale) {
  std::string dir = extract_dir(name);
  if (dir.empty()) {
    state.SkipWithError("extract not available (../shared/data/osm or varnel-map missing)");
    return;
  }
  long points = 0;
  map_pos c = densest_view(dir, &points);
  prepare(c, scale);
  long long label_ns = 0;
  for (auto _ : state) {
    draw_map();
    label_ns += draw_map_label_ns;
  }
  state.counters["points_3x3"] = static_cast<double>(points);
  state.counters["labels"] = static_cast<double>(labels_placed_cnt);
  // The share of draw_map spent on labels, and their time per drawing.
  state.counters["label_ms"] = benchmark::Counter(static_cast<double>(label_ns) / 1e6, benchmark::Counter::kAvgIterations);
}

// A full frame after a change of view: the map drawn again, the copy, the overlay
// and the copy to the window, as a zoom step costs it.
void BM_full_redraw(benchmark::State& state, const char* name, float scale) {
  std::string dir = extract_dir(name);
  if (dir.empty()) {
    state.SkipWithError("extract not available (../shared/data/osm or varnel-map missing)");
    return;
  }
  long points = 0;
  map_pos c = densest_view(dir, &points);
  prepare(c, scale);
  for (auto _ : state) draw_redrawmap();
}

// The names a view shows: the overview of Liechtenstein (the whole country in
// the handheld's window) and its valley, at the two middle scales.
void BM_names(benchmark::State& state, map_pos centre, float scale) {
  std::string dir = extract_dir("liechtenstein");
  if (dir.empty()) {
    state.SkipWithError("extract not available");
    return;
  }
  snprintf(datapath, sizeof(datapath), "%s", dir.c_str());
  map_clear();
  prepare(centre, scale);
  for (auto _ : state) draw_map();
  int kinds[LABEL_icon + 1] = {};
  for (int i = 0; i < labels_placed_cnt; i++) kinds[labels_placed[i].kind]++;
  state.counters["names"] = static_cast<double>(labels_placed_cnt);
  state.counters["towns"] = static_cast<double>(kinds[LABEL_town]);
  state.counters["rivers"] = static_cast<double>(kinds[LABEL_river]);
}

// What the first pass of draw_map pays the block cache alone at scale 0.2: one
// lookup with loading for each cell of the range (most of them without a file).
void BM_block_range_lookups(benchmark::State& state, const char* name) {
  std::string dir = extract_dir(name);
  if (dir.empty()) {
    state.SkipWithError("extract not available");
    return;
  }
  long points = 0;
  map_pos c = densest_view(dir, &points);
  prepare(c, 0.2f);
  const float reach_lat = 480 * 0.2f, reach_lon = 640 * 0.2f;
  float lat_s = c.lat - map_km2lat(reach_lat), lat_n = c.lat + map_km2lat(reach_lat);
  int ilon0 = map_geo2igeo(c.lon - map_km2lon(reach_lon, lat_s)), ilon1 = map_geo2igeo(c.lon + map_km2lon(reach_lon, lat_n));
  int ilat0 = map_geo2igeo(lat_s), ilat1 = map_geo2igeo(lat_n);
  long found = 0;
  for (auto _ : state)
    for (int x = ilon0; x <= ilon1; x++)
      for (int y = ilat0; y <= ilat1; y++) found += map_hash_geti(x, y, 1) != nullptr;
  state.counters["cells"] = static_cast<double>((ilon1 - ilon0 + 1) * (ilat1 - ilat0 + 1));
  benchmark::DoNotOptimize(found);
}

// The same with an empty cache: every block is read from its file and decoded.
void BM_draw_map_cold(benchmark::State& state, const char* name, float scale) {
  std::string dir = extract_dir(name);
  if (dir.empty()) {
    state.SkipWithError("extract not available (../shared/data/osm or varnel-map missing)");
    return;
  }
  long points = 0;
  map_pos c = densest_view(dir, &points);
  prepare(c, scale);
  for (auto _ : state) {
    state.PauseTiming();
    map_clear();
    state.ResumeTiming();
    draw_map();
  }
}

// A dense synthetic town: per block a grid of 12 by 12 streets (every fourth a
// one-way), 400 buildings, a park and a few labels, over 9 by 9 blocks.
void build_synthetic() {
  map_clear();
  const float lon0 = 11.1f, lat0 = 48.7f, cell = 1.0f / 80;
  uint64_t id = 1;
  for (int bx = 0; bx < 9; bx++)
    for (int by = 0; by < 9; by++) {
      float west = lon0 + bx * cell, south = lat0 + by * cell;
      for (int k = 0; k < 12; k++) {
        for (int dir = 0; dir < 2; dir++) {
          map_pos pts[13];
          for (int i = 0; i < 13; i++) {
            float a = (k + 0.5f) / 12 * cell, b = i / 12.5f * cell;
            pts[i] = dir ? map_pos{west + a, south + b} : map_pos{west + b, south + a};
          }
          map_way w{};
          w.id = id++;
          w.type = static_cast<uint8_t>(k % 4 == 0 ? MWAY_tertiary : MWAY_residential);
          w.flags = k % 4 == 1 ? MWAY_F_ONEWAY : 0;
          w.p = pts;
          w.p_cnt = 13;
          map_way_add(&w, 0);
        }
      }
      for (int k = 0; k < 400; k++) {
        float x = west + (k % 20 + 0.2f) / 20 * cell, y = south + (k / 20 + 0.2f) / 20 * cell, d = cell / 60;
        map_pos pts[5] = {{x, y}, {x + d, y}, {x + d, y + d}, {x, y + d}, {x, y}};
        map_area a{};
        a.id = id++;
        a.type = MAREA_building;
        a.p = pts;
        a.p_cnt = 5;
        map_area_add(&a, 0);
      }
      map_pos park[12];
      for (int i = 0; i < 12; i++) park[i] = {west + cell * (0.3f + 0.1f * (i % 3)), south + cell * (0.3f + 0.03f * i)};
      map_area a{};
      a.id = id++;
      a.type = MAREA_greenfield;
      a.p = park;
      a.p_cnt = 12;
      map_area_add(&a, 0);
      map_place pl{};
      pl.id = id++;
      pl.type = MAP_PLACE_suburb;
      pl.lon = west + cell / 2;
      pl.lat = south + cell / 2;
      char name[] = "Vorstadt";
      pl.name = name;
      map_place_add(&pl, 0);
    }
}

void BM_draw_map_synthetic(benchmark::State& state, float scale) {
  build_synthetic();
  prepare({11.1f + 4.5f / 80, 48.7f + 4.5f / 80}, scale);
  for (auto _ : state) draw_map();
}

// A frame that pans inside the cached image: one copy into the screen image, the
// (empty) overlay and the copy to the window. The map must not be drawn again.
void BM_pan_frame(benchmark::State& state) {
  build_synthetic();
  map_pos c = {11.1f + 4.5f / 80, 48.7f + 4.5f / 80};
  prepare(c, 0.001f);
  long before = draw_map_count;
  int i = 0;
  for (auto _ : state) {
    view_lon = c.lon + map_km2lon(0.001f * static_cast<float>(i++ % 40), c.lat);
    draw();
  }
  if (draw_map_count != before) state.SkipWithError("the pan redrew the map");
}

// One label with its halo, level and turned, and the text measure alone.
void BM_label(benchmark::State& state, float angle) {
  prepare({11.1f, 48.7f}, 0.001f);
  for (auto _ : state)
    gfx_img_draw_label(img_map, 200.5f, 200.5f, angle, "Laufamholzstraße", &color[COLOR_white][3], &color_bg);
}

// Two texts in turn, so each measure shapes its text afresh.
void BM_text_width(benchmark::State& state) {
  int w = 0, i = 0;
  for (auto _ : state) w += gfx_text_width(i++ & 1 ? "Laufamholzstraße" : "Rathausplatz");
  benchmark::DoNotOptimize(w);
}

// --shots DIR: PNGs of the map image (2x screen) of each extract's densest view at
// each scale, to look at what the benchmark draws.
void write_shots(const char* dir, const float* scales, int nscales) {
  for (const char* name : extracts) {
    std::string mapdir = extract_dir(name);
    if (mapdir.empty()) continue;
    long points = 0;
    map_pos c = densest_view(mapdir, &points);
    for (int i = 0; i < nscales; i++) {
      prepare(c, scales[i]);
      char fn[512];
      snprintf(fn, sizeof(fn), "%s/%s-%g-map.png", dir, name, static_cast<double>(scales[i]));
      gfx_img_save(img_map, fn);
      snprintf(fn, sizeof(fn), "%s/%s-%g-screen.png", dir, name, static_cast<double>(scales[i]));
      gfx_img_save(img_screen, fn);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  snprintf(logpath, sizeof(logpath), "%s/bench/draw/", VARNEL_BINARY_DIR);
  config_draw_init();
  map_init();
  const float scales[] = {0.001f, 0.005f, 0.02f, 0.1f, 0.2f};
  for (const char* name : extracts)
    for (float s : scales)
      benchmark::RegisterBenchmark(("draw_map/" + std::string(name) + "/" + std::to_string(s).substr(0, 5)).c_str(),
                                   BM_draw_map_extract, name, s)
          ->Unit(benchmark::kMillisecond);
  for (const char* name : extracts)
    for (float s : scales)
      benchmark::RegisterBenchmark(("full_redraw/" + std::string(name) + "/" + std::to_string(s).substr(0, 5)).c_str(),
                                   BM_full_redraw, name, s)
          ->Unit(benchmark::kMillisecond);
  for (float s : {0.02f, 0.087f}) {
    const std::string sc = std::to_string(s).substr(0, 5);
    benchmark::RegisterBenchmark(("names/liechtenstein-overview/" + sc).c_str(), BM_names, map_pos{9.55f, 47.14f}, s)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("names/liechtenstein-valley/" + sc).c_str(), BM_names, map_pos{9.5215f, 47.141f}, s)
        ->Unit(benchmark::kMillisecond);
  }
  for (const char* name : extracts)
    benchmark::RegisterBenchmark(("block_range_lookups/" + std::string(name) + "/0.200").c_str(), BM_block_range_lookups,
                                 name)
        ->Unit(benchmark::kMillisecond);
  for (const char* name : extracts)
    for (float s : {0.003f, 0.2f})
      benchmark::RegisterBenchmark(("draw_map_cold/" + std::string(name) + "/" + std::to_string(s).substr(0, 5)).c_str(),
                                   BM_draw_map_cold, name, s)
          ->Unit(benchmark::kMillisecond);
  for (float s : scales)
    benchmark::RegisterBenchmark(("draw_map/synthetic/" + std::to_string(s).substr(0, 5)).c_str(),
                                 BM_draw_map_synthetic, s)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("label/level", BM_label, 0.0f)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("label/turned_30", BM_label, 30.0f)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("text_width", BM_text_width)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("pan_frame", BM_pan_frame)->Unit(benchmark::kMicrosecond);
  // --count NAME SCALE N: N drawings of one view, for instruction counts (perf stat).
  if (argc == 5 && std::string(argv[1]) == "--count") {
    long points = 0;
    std::string dir = extract_dir(argv[2]);
    if (dir.empty()) return 1;
    prepare(densest_view(dir, &points), static_cast<float>(atof(argv[3])));
    for (int i = 0; i < atoi(argv[4]); i++) draw_map();
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--shots") {
    write_shots(argv[2], scales, 5);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf("peak RSS %ld kB\n", ru.ru_maxrss);
  return 0;
}
