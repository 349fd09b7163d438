// Turn restrictions: the side file beside each map file (doc/routing.md, "Turn
// restrictions"), read once per route and cell. A missing file is a cell without
// restrictions; a line that does not read is logged and left out. A cell's turns
// are kept sorted by their via point, and the cell last asked for is remembered:
// the search asks at every junction it expands.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "map/map_file.h"
#include "map/turns_file.h"
#include "routing/route.h"

namespace {

struct cell_turns {
  std::vector<rtturn> turns;
};

std::map<std::pair<int, int>, cell_turns>& cells() {
  static std::map<std::pair<int, int>, cell_turns> c;
  return c;
}

bool same_pos(map_pos a, map_pos b) { return a.lon == b.lon && a.lat == b.lat; }
bool before(map_pos a, map_pos b) { return a.lon < b.lon || (a.lon == b.lon && a.lat < b.lat); }

// The cell asked for last; null after route_turns_forget.
const cell_turns* last_cell = nullptr;
int last_ilon = 0, last_ilat = 0;

// The side file's name: the map file's with ".turns" for ".mapdata".
std::string turns_file(int ilon, int ilat) {
  char fn[512];
  map_ls_get_filename(fn, sizeof fn, ilon, ilat);
  std::string s = fn;
  const size_t dot = s.rfind(".mapdata");
  return dot == std::string::npos ? s + ".turns" : s.substr(0, dot) + ".turns";
}

const cell_turns& cell_of(map_pos via) {
  const int ilon = map_geo2igeo(via.lon) / MAP_HASH_DEGFACTOR * MAP_HASH_DEGFACTOR;
  const int ilat = map_geo2igeo(via.lat) / MAP_HASH_DEGFACTOR * MAP_HASH_DEGFACTOR;
  if (last_cell && ilon == last_ilon && ilat == last_ilat) return *last_cell;
  auto [it, fresh] = cells().try_emplace({ilon, ilat});
  last_cell = &it->second;  // a map's elements stay where they are
  last_ilon = ilon;
  last_ilat = ilat;
  if (!fresh) return it->second;
  const std::string fn = turns_file(ilon, ilat);
  FILE* f = fopen(fn.c_str(), "r");
  if (!f) return it->second;
  char line[256];
  int nr = 0;
  while (fgets(line, sizeof line, f)) {
    nr++;
    if (line[0] == '#' || line[0] == '\n') continue;
    rtturn t{};
    if (!route_turn_parse(line, &t)) {
      d_printf("route: %s line %d is not a turn restriction, left out", fn.c_str(), nr);
      continue;
    }
    it->second.turns.push_back(t);
  }
  fclose(f);
  std::stable_sort(it->second.turns.begin(), it->second.turns.end(),
                   [](const rtturn& a, const rtturn& b) { return before(a.via, b.via); });
  return it->second;
}

}  // namespace

int route_turn_parse(const char* line, rtturn* t) {
  map_turn m;
  if (!map_turn_parse(line, &m)) return 0;
  *t = rtturn{m.from, m.to, m.via, m.only};
  return 1;
}

void route_turns_forget() {
  cells().clear();
  last_cell = nullptr;
}

namespace {

// The turns whose via point is via.
std::pair<const rtturn*, const rtturn*> turns_at(map_pos via) {
  const std::vector<rtturn>& v = cell_of(via).turns;
  if (v.empty()) return {nullptr, nullptr};
  auto lo = std::lower_bound(v.begin(), v.end(), via, [](const rtturn& t, map_pos p) { return before(t.via, p); });
  auto hi = lo;
  while (hi != v.end() && same_pos(hi->via, via)) ++hi;
  return {v.data() + (lo - v.begin()), v.data() + (hi - v.begin())};
}

}  // namespace

int route_turn_at(map_pos via) {
  auto [lo, hi] = turns_at(via);
  return lo != hi;
}

int route_turn_allowed(map_pos via, uint64_t from, uint64_t to) {
  if (from == to) return 1;  // along the same way, no turn
  auto [lo, hi] = turns_at(via);
  for (const rtturn* t = lo; t != hi; ++t) {
    if (t->from != from) continue;
    if (t->only ? t->to != to : t->to == to) return 0;
  }
  return 1;
}
