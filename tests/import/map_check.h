// Reads a built map tree back through the map store's own loader and checks what
// the viewer and the router rely on: ways filed by their first point, junctions
// that resolve (block of d, way key, point d_pnr at d) and come back, no
// self-links, pieces of a split way numbered 0..n-1 and joined at a shared border
// point, and every place of the blocks in the place index (beside the streets').
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cmath>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/config.h"
#include "map/block_cache.h"
#include "map/block_store.h"
#include "map/records.h"
#include "map/search_find.h"
#include "map/search_index.h"

// Whether (lon, lat) lies inside area a by the even-odd rule (its outline closes
// from the last point back to the first).
inline bool even_odd(const map_area* a, double lon, double lat) {
  bool in = false;
  for (int i = 0, j = a->p_cnt - 1; i < a->p_cnt; j = i++) {
    const double xi = a->p[i].lon, yi = a->p[i].lat, xj = a->p[j].lon, yj = a->p[j].lat;
    if ((yi > lat) != (yj > lat) && lon < (xj - xi) * (lat - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

struct map_summary {
  std::vector<std::string> problems;
  int files = 0, blocks = 0, way_records = 0, nodes = 0;
  std::map<uint64_t, int> way_pieces;              // way id -> pieces
  std::map<uint64_t, int> way_type;                // way id -> type
  std::map<uint64_t, int> area_type;               // area id -> type
  std::map<int, int> poi_types, place_types;       // type -> count
  std::set<uint64_t> place_ids, index_ids;
  std::set<uint64_t> street_ids;                   // index records of streets (way ids)
  int area_records = 0;
};

inline bool same_pt(map_pos a, map_pos b) { return a.lon == b.lon && a.lat == b.lat; }

// Consecutive pieces meet at one point, or at the 180th meridian at its two sides.
inline bool pieces_meet(map_pos end, map_pos start) {
  return same_pt(end, start) || (end.lat == start.lat && std::fabs(std::fabs(end.lon - start.lon) - 360) < 1e-3f);
}

// All blocks of mapdir (ending in '/'), in file and slot order.
inline std::vector<map_hashpos> map_blocks_of(const std::string& mapdir, int* files) {
  std::vector<map_hashpos> out;
  DIR* d = opendir(mapdir.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 8 && n.substr(n.size() - 8) == ".mapdata") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    int flon = 0, flat = 0;
    if (sscanf(n.c_str(), "mlon%dlat%d.mapdata", &flon, &flat) != 2) continue;
    (*files)++;
    std::ifstream f(mapdir + n, std::ios::binary);
    std::vector<char> idx(6400 * 12);
    f.read(idx.data(), static_cast<std::streamsize>(idx.size()));
    for (int nr = 0; nr < 6400; nr++)
      if (get_u64(idx.data() + nr * 12)) out.push_back({flon * 80 + nr / 80, flat * 80 + nr % 80});
  }
  return out;
}

inline map_summary map_check(const std::string& mapdir) {
  map_summary s;
  snprintf(datapath, sizeof datapath, "%s", mapdir.c_str());
  if (mhash) map_clear();
  else map_init();
  auto bad = [&](const std::string& m) {
    if (s.problems.size() < 20) s.problems.push_back(m);
  };
  std::vector<map_hashpos> blocks = map_blocks_of(mapdir, &s.files);
  std::map<std::pair<uint64_t, int>, std::pair<map_pos, map_pos>> ends;  // piece -> first, last point
  std::map<std::pair<uint64_t, int>, std::vector<map_waynode>> first_nodes;
  for (map_hashpos bp : blocks) {
    map_hash* mh = map_hash_geti(bp.ilon, bp.ilat, 1);
    if (!mh) {
      bad("block " + std::to_string(bp.ilon) + "," + std::to_string(bp.ilat) + " does not load");
      continue;
    }
    s.blocks++;
    for (map_way* w = mh->ways; w; w = w->next) {
      s.way_records++;
      s.way_pieces[w->id]++;
      s.way_type[w->id] = w->type;
      char key[64];
      snprintf(key, sizeof key, "%llu:%d", static_cast<unsigned long long>(w->id), w->subid);
      if (w->p_cnt < 1) {
        bad(std::string("way without points ") + key);
        continue;
      }
      map_hashpos c = map_pos2ipos(w->p[0]);
      if (c.ilon != bp.ilon || c.ilat != bp.ilat) bad(std::string("way not in the block of its first point ") + key);
      ends[{w->id, w->subid}] = {w->p[0], w->p[w->p_cnt - 1]};
      for (int i = 0; i < w->n_cnt; i++) {
        const map_waynode& n = w->n[i];
        s.nodes++;
        if (n.pnr < 0 || n.pnr >= w->p_cnt) bad(std::string("junction index out of range ") + key);
        if (n.d_id == w->id && n.d_subid == w->subid) bad(std::string("self-link ") + key);
        if (n.pnr == 0) first_nodes[{w->id, w->subid}].push_back(n);
      }
    }
    for (map_area* a = mh->areas; a; a = a->next) {
      s.area_records++;
      s.area_type[a->id] = a->type;
      if (a->p_cnt < 3) bad("area with fewer than 3 points");
    }
    for (map_poi* p = mh->pois; p; p = p->next) s.poi_types[p->type]++;
    for (map_place* p = mh->places; p; p = p->next) {
      s.place_types[p->type]++;
      s.place_ids.insert(p->id);
    }
  }
  // Junctions resolve the way the viewer resolves them, and come back. (With more
  // blocks than the cache holds, a lookup could evict the block being walked.)
  if (blocks.size() > MAP_HASH_MAX / 2) bad("map too large for the junction check");
  else for (map_hashpos bp : blocks) {
    map_hash* mh = map_hash_geti(bp.ilon, bp.ilat, 1);
    if (!mh) continue;
    for (map_way* w = mh->ways; w; w = w->next) {
      for (int i = 0; i < w->n_cnt; i++) {
        const map_waynode n = w->n[i];
        char key[96];
        snprintf(key, sizeof key, "%llu:%d -> %llu:%d", static_cast<unsigned long long>(w->id), w->subid,
                 static_cast<unsigned long long>(n.d_id), n.d_subid);
        map_hash* other_blk = map_hash_get(n.d.lon, n.d.lat, 1);
        map_way* o = other_blk ? map_way_find(other_blk, n.d_id, n.d_subid) : nullptr;
        if (!o) {
          bad(std::string("junction names a way not in the block of d: ") + key);
          continue;
        }
        if (n.d_pnr < 0 || n.d_pnr >= o->p_cnt || !same_pt(o->p[n.d_pnr], n.d)) {
          bad(std::string("junction d is not the other way's point d_pnr: ") + key);
          continue;
        }
        bool back = false;
        for (int k = 0; k < o->n_cnt && !back; k++)
          back = o->n[k].d_id == w->id && o->n[k].d_subid == w->subid && o->n[k].pnr == n.d_pnr &&
                 o->n[k].d_pnr == n.pnr;
        if (!back) bad(std::string("junction without its counterpart: ") + key);
        // The lookup above may have evicted mh's neighbours, never mh itself
        // (a few thousand blocks at most), so w stays valid.
      }
    }
  }
  // Pieces: numbered 0..n-1, consecutive ones share the border point and are linked.
  for (const auto& [id, cnt] : s.way_pieces) {
    for (int k = 0; k < cnt; k++) {
      auto it = ends.find({id, k});
      if (it == ends.end()) {
        bad("way " + std::to_string(id) + " lacks piece " + std::to_string(k));
        break;
      }
      if (k == 0) continue;
      auto prev = ends.find({id, k - 1});
      if (prev != ends.end() && !pieces_meet(prev->second.second, it->second.first))
        bad("pieces " + std::to_string(id) + ":" + std::to_string(k - 1) + "/" + std::to_string(k) + " do not meet");
      bool linked = false;
      for (const map_waynode& n : first_nodes[{id, k}]) linked |= n.d_id == id && n.d_subid == k - 1;
      if (!linked) bad("piece " + std::to_string(id) + ":" + std::to_string(k) + " not linked to the one before");
    }
  }
  // The place index.
  std::ifstream idx(mapdir + "search.mapidx", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(idx)), std::istreambuf_iterator<char>());
  size_t pos = 0;
  std::string prev_name;
  bool first = true;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    if (nl == std::string::npos) {
      bad("index record without line break");
      break;
    }
    if (nl - pos + 1 > 127) bad("index record longer than 127 bytes");
    std::string rec = all.substr(pos, nl - pos + 1);
    map_search_data sd = map_search_line2data(rec.c_str());
    pos = nl + 1;
    if (!first && map_search_cmp(prev_name.c_str(), sd.name) > 0)
      bad("place index not in name order: '" + prev_name + "' before '" + sd.name + "'");
    prev_name = sd.name;
    first = false;
    if (map_search_kind(sd.id) != MAP_SEARCH_K_PLACE) {
      // a street (the name of a way, its place behind), a house or a POI
      if (map_search_kind(sd.id) == MAP_SEARCH_K_STREET) s.street_ids.insert(map_search_id(0, sd.id));
      continue;
    }
    s.index_ids.insert(sd.id);
  }
  if (s.index_ids != s.place_ids) bad("place index and places of the blocks differ");
  map_clear();
  return s;
}
