// A small map built in memory for the drawing tests: blocks of the cache filled with
// ways, areas, places and points of interest around a fixture centre.
#pragma once

#include <cstdio>
#include <vector>

#include "core/geo.h"
#include "map/block_cache.h"
#include "map/block_store.h"
#include "map/records.h"
#include "tests/map/map_test_util.h"

constexpr float LON = 11.183f;  // fixture centre
constexpr float LAT = 48.736f;

// Geographic position of a pixel offset (dx east, dy south) from the fixture
// centre at a scale.
inline map_pos at(float dx, float dy, float scale) {
  float lat = LAT - map_km2lat(dy * scale);
  return {LON + map_km2lon(dx * scale, lat), lat};
}

inline uint64_t next_id = 1;

inline void add_way(int type, int flags, std::vector<map_pos> pts, std::vector<map_waynode> nodes = {}, uint64_t id = 0,
                    const char* name = "") {
  map_way w{};
  snprintf(w.name, sizeof w.name, "%s", name);
  w.id = id ? id : next_id++;
  w.type = static_cast<uint8_t>(type);
  w.flags = static_cast<uint8_t>(flags);
  w.p = pts.data();
  w.p_cnt = static_cast<int>(pts.size());
  w.n = nodes.data();
  w.n_cnt = static_cast<int>(nodes.size());
  map_hash* mh = block_of(pts[0]);
  map_way_add_to_hash(mh, &w);
  mh->status = 0;  // built here, never written back
}

inline void add_area(int type, std::vector<map_pos> pts) {
  map_area a{};
  a.id = next_id++;
  a.type = static_cast<uint8_t>(type);
  a.p = pts.data();
  a.p_cnt = static_cast<int>(pts.size());
  map_hash* mh = block_of(pts[0]);
  map_area_add_to_hash(mh, &a);
  mh->status = 0;
}

inline void add_place(int type, const char* name, map_pos p, uint32_t population = 0) {
  map_place pl{};
  pl.population = population;
  pl.id = next_id++;
  pl.type = static_cast<uint8_t>(type);
  pl.lon = p.lon;
  pl.lat = p.lat;
  pl.name = const_cast<char*>(name);
  map_hash* mh = block_of(p);
  map_place_add_to_hash(mh, &pl);
  mh->status = 0;
}

inline void add_poi(int type, const char* name, map_pos p) {
  map_poi poi{};
  poi.id = next_id++;
  poi.type = static_cast<uint8_t>(type);
  poi.lon = p.lon;
  poi.lat = p.lat;
  poi.name = const_cast<char*>(name);
  map_hash* mh = block_of(p);
  map_poi_add_to_hash(mh, &poi);
  mh->status = 0;
}
