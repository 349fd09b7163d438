// Shared fixture of the map tests: a fresh data directory per test with the map
// store started on it, and small builders for records.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "core/config.h"
#include "core/log.h"
#include "map/block_cache.h"
#include "map/block_codec.h"
#include "map/block_store.h"
#include "map/map_file.h"
#include "map/records.h"
#include "tests/core/test_dir.h"

struct map_env : ::testing::Test {
  test_dir dir;
  void SetUp() override {
    snprintf(datapath, sizeof datapath, "%s", dir.slash().c_str());
    snprintf(logpath, sizeof logpath, "%s", dir.slash().c_str());
    if (mhash)
      map_clear();
    else
      map_init();
  }
  void TearDown() override { map_clear(); }
  std::string file(const char* name) const { return dir.slash() + name; }
};

// A way with its own storage for points and nodes.
struct test_way {
  map_way w{};
  std::vector<map_pos> pts;
  std::vector<map_waynode> nodes;
  test_way(uint64_t id, uint16_t subid, std::vector<map_pos> p, const char* name = "", const char* ref = "",
           std::vector<map_waynode> n = {})
      : pts(std::move(p)), nodes(std::move(n)) {
    w.id = id;
    w.subid = subid;
    snprintf(w.name, sizeof w.name, "%s", name);
    snprintf(w.ref, sizeof w.ref, "%s", ref);
    w.p = pts.data();
    w.p_cnt = static_cast<int>(pts.size());
    w.n = nodes.data();
    w.n_cnt = static_cast<int>(nodes.size());
  }
  const map_way* get() const { return &w; }
};

struct test_area {
  map_area a{};
  std::vector<map_pos> pts;
  test_area(uint64_t id, uint8_t type, std::vector<map_pos> p) : pts(std::move(p)) {
    a.id = id;
    a.type = type;
    a.p = pts.data();
    a.p_cnt = static_cast<int>(pts.size());
  }
  const map_area* get() const { return &a; }
};

inline map_poi test_poi(uint64_t id, float lon, float lat, const char* name, const char* additional = nullptr) {
  map_poi p{};
  p.id = id;
  p.lon = lon;
  p.lat = lat;
  p.type = MAP_POI_parking;
  p.name = const_cast<char*>(name);
  p.additional = const_cast<char*>(additional);
  return p;
}

inline map_place test_place(uint64_t id, float lon, float lat, const char* name) {
  map_place p{};
  p.id = id;
  p.lon = lon;
  p.lat = lat;
  p.type = MAP_PLACE_town;
  p.population = 1234;
  p.name = const_cast<char*>(name);
  return p;
}

// A position inside grid cell (ilon, ilat), fx and fy its fraction of the cell.
inline map_pos cell_pos(int ilon, int ilat, float fx = 0.5f, float fy = 0.5f) {
  return {map_igeo2geo(ilon) + fx / MAP_HASH_DEGFACTOR, map_igeo2geo(ilat) + fy / MAP_HASH_DEGFACTOR};
}

// A built block of one cell, not entered anywhere, unchanged.
inline map_hash* test_block(int ilon, int ilat, int memsize = 64) {
  map_hash* mh = map_hash_alloc(memsize);
  mh->pos = {ilon, ilat};
  return mh;
}

// The cached block of the cell around p, created empty (64 KB) when missing.
inline map_hash* block_of(map_pos p) {
  int ilon = map_geo2igeo(p.lon), ilat = map_geo2igeo(p.lat);
  map_hash* mh = map_hash_geti(ilon, ilat, 0);
  if (mh) return mh;
  mh = map_hash_alloc(1 << 16);
  mh->pos = {ilon, ilat};
  map_hash_add(mh);
  return mh;
}

// Puts a way into the cached block of its first point, as built here: never written back.
inline void add_way(const test_way& tw) {
  map_hash* mh = block_of(tw.pts[0]);
  map_way_add_to_hash(mh, tw.get());
  mh->status = 0;
}

// The stored bytes of a block of cell (ilon, ilat) holding one POI at pos.
inline std::string stored_block(int ilon, int ilat, map_pos pos) {
  map_hash* mh = test_block(ilon, ilat, 4096);
  map_poi p = test_poi(7, pos.lon, pos.lat, "here");
  map_poi_add_to_hash(mh, &p);
  int n = 0;
  char* d = map_ls_hash2data(mh, &n);
  std::string out(d, static_cast<size_t>(n));
  ml_free(mh);
  return out;
}

inline void put_entry(std::string& b, int at, uint64_t pos, uint32_t size) {
  for (int i = 0; i < 8; i++) b[at + i] = static_cast<char>(pos >> (8 * i));
  for (int i = 0; i < 4; i++) b[at + 8 + i] = static_cast<char>(size >> (8 * i));
}

// A whole map file of the cell of grid position (ilon, ilat) with that one block.
inline std::string one_block_map(int ilon, int ilat) {
  std::string blk = stored_block(ilon, ilat, cell_pos(ilon, ilat));
  std::string m = std::string(MAP_LS_HEADERSIZE, '\0') + blk;
  put_entry(m, map_ls_slot(ilon, ilat) * MAP_LS_ENTRYSIZE, MAP_LS_HEADERSIZE, static_cast<uint32_t>(blk.size()));
  return m;
}

// Names in dir that a rewrite's temporary file carries (".NAME.XXXXXX" of the file
// replacement); empty when none was left behind.
inline std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] == '.' && strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

inline std::vector<unsigned char> read_file(const std::string& fn) {
  std::ifstream f(fn, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& fn, const std::vector<unsigned char>& b) {
  std::ofstream f(fn, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline uint64_t le64(const std::vector<unsigned char>& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | b[at + i];
  return v;
}
inline uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Builds a file whose free list already holds `count` entries, with three live
// blocks (slots 3, 100 and 6399 of mlon0lat0, POIs named live0..live2), each
// behind a superseded copy of itself; their stored bytes go to *live.
inline void file_with_full_free_list(const std::string& fn, uint64_t count, std::vector<std::vector<unsigned char>>* live) {
  std::vector<unsigned char> b(MAP_LS_HEADERSIZE, 0);
  const int nrs[] = {3, 100, 6399};
  for (int k = 0; k < 3; k++) {
    map_hash* mh = test_block(0 + nrs[k] / 80, 0 + nrs[k] % 80, 4096);
    map_pos at = cell_pos(mh->pos.ilon, mh->pos.ilat);
    std::string name = "live" + std::to_string(k);
    map_poi p = test_poi(k, at.lon, at.lat, name.c_str());
    map_poi_add_to_hash(mh, &p);
    int size = 0;
    char* d = map_ls_hash2data(mh, &size);
    // a superseded copy first, then the live one
    uint64_t pos = b.size();
    b.insert(b.end(), d, d + size);
    b.insert(b.end(), d, d + size);
    live->push_back(std::vector<unsigned char>(d, d + size));
    for (int i = 0; i < 8; i++) b[12 * nrs[k] + i] = static_cast<unsigned char>((pos + size) >> (8 * i));
    for (int i = 0; i < 4; i++) b[12 * nrs[k] + 8 + i] = static_cast<unsigned char>(uint32_t(size) >> (8 * i));
    ml_free(mh);
  }
  for (int i = 0; i < 8; i++) b[76800 + i] = static_cast<unsigned char>(count >> (8 * i));
  b[76808] = 1;  // byte total well below the file length
  write_file(fn, b);
}
