// Street records of the place index. A street is every named way of a road type
// (railways are no streets); it lies in the city, town, village or hamlet whose
// centre is nearest measured in that place's own size, within twice that size
// (a street farther from every place gets an empty place name). All ways of one
// name in one place make one record, at the middle point of its longest way, with
// that way's id. The records come in name and place order, so the same input
// always gives the same index.
//
// Addresses (addr:street and addr:housenumber on a node or a closed way, such as
// a building) become records "street number" and the POIs of the search's kinds
// records of their name, both with the place they lie in as the second field and
// their kind in the id's top byte, so that "Carrer Major 12" or "fuel" finds them.
#include "map/import/streets.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "map/records.h"
#include "map/search_find.h"
#include "map/search_index.h"

namespace {

constexpr double STREET_CELL = 0.25;  // degrees of the place grid

// The size of a place in km: its street lies within twice this from its centre.
double place_radius(uint8_t type) {
  switch (type) {
    case MAP_PLACE_city: return 8.0;
    case MAP_PLACE_town: return 4.0;
    case MAP_PLACE_village: return 2.0;
    case MAP_PLACE_hamlet: return 1.0;
    default: return 0.0;  // suburbs and the rest do not name a street's place
  }
}
constexpr double STREET_MAXREACH = 2 * 8.0;

// Railways and waterway lines carry no street names.
bool is_street(uint8_t type) {
  return type != MWAY_railway && type != MWAY_unknown_railway && type != MWAY_unknown && type < MWAY_MAX;
}

long long cell_key(int x, int y) { return (static_cast<long long>(x) << 32) ^ static_cast<unsigned>(y); }

struct place_grid {
  const imp_data& d;
  std::unordered_map<long long, std::vector<uint32_t>> cells;

  explicit place_grid(const imp_data& data) : d(data) {
    for (uint32_t i = 0; i < d.places.size(); i++)
      if (place_radius(d.places[i].type) > 0 && *d.str(d.places[i].name))
        cells[cell_key(cell(d.places[i].lon), cell(d.places[i].lat))].push_back(i);
  }
  static int cell(double deg) { return static_cast<int>(std::floor(deg / STREET_CELL)); }

  // Name of the place the point lies in, "" when none.
  const char* place_of(map_pos p) const {
    double best = 2.0;
    int best_i = -1;
    const double c = std::cos(p.lat * MAP_PI / 180.0);
    const int dy = 1 + static_cast<int>(STREET_MAXREACH / 111.0 / STREET_CELL);
    const int dx = c < 0.05 ? 1 + static_cast<int>(360 / STREET_CELL)
                            : 1 + static_cast<int>(STREET_MAXREACH / (111.0 * c) / STREET_CELL);
    const int cx = cell(p.lon), cy = cell(p.lat);
    for (int y = cy - dy; y <= cy + dy; y++)
      for (int x = cx - dx; x <= cx + dx; x++) {
        auto it = cells.find(cell_key(x, y));
        if (it == cells.end()) continue;
        for (uint32_t i : it->second) {
          const imp_place& pl = d.places[i];
          double score = map_getdistance(p, {pl.lon, pl.lat}) / place_radius(pl.type);
          // ties go to the lower id, so the choice never depends on the grid's order
          if (score < best || (score == best && best_i >= 0 && pl.id < d.places[best_i].id)) {
            best = score;
            best_i = static_cast<int>(i);
          }
        }
      }
    return best_i < 0 ? "" : d.str(d.places[best_i].name);
  }
};

struct street_pick {
  uint32_t way;  // the longest way of the street in its place
};

int poi_kind(const imp_tags& t) {
  int k = map_search_poi_kind("amenity", t("amenity"));
  return k >= 0 ? k : map_search_poi_kind("amenity", t("healthcare"));  // healthcare=pharmacy, =hospital
}

const char* first_of(const imp_tags& t, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (const char* v = t(k)) return v;
  return nullptr;
}

uint32_t text_of(imp_data& d, const char* s) {
  char buf[128];
  imp_utf8_copy(buf, s, sizeof buf);
  return d.add_text(buf);
}

// The addresses and POIs: once each (overlapping inputs bring some twice), in id order.
int write_finds(const imp_data& d, const place_grid& grid) {
  std::vector<const imp_find*> f;
  for (const imp_find& x : d.finds) f.push_back(&x);
  auto key = [](const imp_find* x) { return std::make_pair(x->id, x->kind); };
  std::sort(f.begin(), f.end(), [&](const imp_find* a, const imp_find* b) { return key(a) < key(b); });
  f.erase(std::unique(f.begin(), f.end(), [&](const imp_find* a, const imp_find* b) { return key(a) == key(b); }),
          f.end());
  for (const imp_find* x : f) {
    std::string name = x->kind == MAP_SEARCH_K_HOUSE ? std::string(d.str(x->street)) + " " + d.str(x->name)
                                                     : std::string(d.str(x->name));
    if (name.empty()) {  // a POI without a name is found by its kind: "Fuel"
      name = map_search_kind_name(x->kind);
      name[0] = static_cast<char>(toupper(static_cast<unsigned char>(name[0])));
    }
    // node and way ids apart, as in the POIs of the blocks
    const uint64_t id = (x->id & IMP_WAY_POI ? uint64_t{1} << 55 : 0) | (x->id & ~IMP_WAY_POI);
    map_search_add(grid.place_of({x->lon, x->lat}), name.c_str(), map_search_id(x->kind, id), x->lon, x->lat);
  }
  return static_cast<int>(f.size());
}

}  // namespace

bool imp_find_wanted(const imp_tags& t) {
  return (t("addr:housenumber") && (t("addr:street") || t("addr:place"))) || poi_kind(t) >= 0;
}

void imp_stage_find(imp_data& d, const imp_tags& t, uint64_t id, float lon, float lat) {
  const char* number = t("addr:housenumber");
  const char* street = first_of(t, {"addr:street", "addr:place"});  // a hamlet's houses may have no street
  if (number && street && *number && *street)
    d.finds.push_back({id, lon, lat, text_of(d, number), text_of(d, street), MAP_SEARCH_K_HOUSE});
  const int kind = poi_kind(t);
  const char* name = first_of(t, {"name", "brand", "operator"});
  if (kind >= 0) d.finds.push_back({id, lon, lat, text_of(d, name), 0, static_cast<uint8_t>(kind)});
}

int imp_write_street_index(const imp_data& d) {
  place_grid grid(d);
  std::map<std::pair<std::string, std::string>, street_pick> streets;
  for (uint32_t w = 0; w < d.ways.size(); w++) {
    const imp_way& iw = d.ways[w];
    if (!is_street(iw.type) || !*d.str(iw.name) || iw.cnt == 0) continue;
    const map_pos mid = d.way_pts[iw.first + iw.cnt / 2];
    auto key = std::make_pair(std::string(d.str(iw.name)), std::string(grid.place_of(mid)));
    auto it = streets.find(key);
    if (it == streets.end()) {
      streets.emplace(std::move(key), street_pick{w});
      continue;
    }
    const imp_way& old = d.ways[it->second.way];
    if (iw.cnt > old.cnt || (iw.cnt == old.cnt && iw.id < old.id)) it->second.way = w;
  }
  for (const auto& [key, pick] : streets) {
    const imp_way& iw = d.ways[pick.way];
    const map_pos mid = d.way_pts[iw.first + iw.cnt / 2];
    map_search_add(key.second.c_str(), key.first.c_str(), map_search_id(MAP_SEARCH_K_STREET, iw.id), mid.lon, mid.lat);
  }
  return static_cast<int>(streets.size()) + write_finds(d, grid);
}
