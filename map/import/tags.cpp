// The tag tables of the import. Each table is a list of (key, value, type) rows
// tried in order; the first row whose key has that value (or any value for "*")
// decides. Keep doc/import.md in step with these rows.
#include "map/import/tags.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/bytes.h"
#include "map/records.h"

namespace {

using tag_row = imp_tag_row;

// A missing tag arrives as null and equals nothing, so callers pass a getter's result straight in;
// `!is(v, "no")` is therefore true for an absent tag as well.
bool is(const char* v, const char* s) { return v && !strcmp(v, s); }

// A table of rows with the distinct keys it asks for, so that each key is looked
// up in an object's tags once however many rows name it.
struct tag_table {
  // `lookup` keeps one bit per key in an `unsigned`, so this limit must not grow past the bits of
  // that type.
  static constexpr int MAXKEYS = 16;
  // Borrowed, not copied: the row array has to outlive the table, which the static arrays below
  // do.
  const tag_row* rows;
  int n;
  std::vector<uint8_t> key_of;  // row -> index into keys
  // Only the first `nkeys` entries are set; `key_of` never points past them.
  const char* keys[MAXKEYS];
  int nkeys = 0;

  // Takes the array by reference so that its length comes from the type and can't disagree with
  // the rows.
  template <int N>
  explicit tag_table(const tag_row (&r)[N]) : rows(r), n(N), key_of(N) {
    for (int i = 0; i < N; i++) {
      // Keys are numbered by first appearance. In `area_rows`, "building" gets 0, "natural" 1,
      // "waterway" 2 and "landuse" 3, and each later row of such a key reuses its number.
      int k = 0;
      while (k < nkeys && strcmp(keys[k], r[i].key) != 0) k++;
      if (k == nkeys) {
        if (nkeys == MAXKEYS) std::abort();  // a table of too many keys stops every test at start
        keys[nkeys++] = r[i].key;
      }
      key_of[static_cast<size_t>(i)] = static_cast<uint8_t>(k);
    }
  }
};

// Returns the type of the first matching row or -1. `*matched` is written only on a match and gets
// the getter's own string, so it lives no longer than the object's tags.
int lookup(const imp_tags& t, const tag_table& tab, const char** matched = nullptr) {
  const char* vals[tag_table::MAXKEYS];
  // Bit k says that `vals[k]` has been asked for. It is needed beside the value, because null is a
  // valid answer (key absent) and an unset `vals[k]` is uninitialised.
  unsigned fetched = 0;
  for (int i = 0; i < tab.n; i++) {
    const int k = tab.key_of[static_cast<size_t>(i)];
    if (!(fetched & (1u << k))) {
      vals[k] = t(tab.keys[k]);
      fetched |= 1u << k;
    }
    const char* v = vals[k];
    if (!v) continue;
    const tag_row& row = tab.rows[i];
    // Values compare whole and case-sensitively, so a list such as "cafe;bar" matches neither row.
    // A "*" row skips "no": building=no with landuse=forest passes the building row and ends as
    // MAREA_wood.
    if (!strcmp(row.value, "*") ? strcmp(v, "no") != 0 : !strcmp(v, row.value)) {
      if (matched) *matched = v;
      return row.type;
    }
  }
  return -1;
}

// All highway rows stand before the railway rows, so a street with tram tracks
// (highway=residential, railway=tram) becomes MWAY_residential. `class_rows` repeats these types;
// a highway value moved to another type here must move there too, or `way_class` no longer finds
// its class.
const tag_row way_rows[] = {
    {"highway", "motorway", MWAY_highway},        {"highway", "motorway_link", MWAY_highway},
    {"highway", "trunk", MWAY_highway},           {"highway", "trunk_link", MWAY_highway},
    {"highway", "primary", MWAY_highway},         {"highway", "primary_link", MWAY_highway},
    {"highway", "secondary", MWAY_highway},       {"highway", "secondary_link", MWAY_highway},
    {"highway", "tertiary", MWAY_tertiary},       {"highway", "tertiary_link", MWAY_tertiary},
    {"highway", "residential", MWAY_residential}, {"highway", "unclassified", MWAY_residential},
    {"highway", "living_street", MWAY_residential}, {"highway", "road", MWAY_residential},
    {"highway", "cycleway", MWAY_cycleway},       {"highway", "footway", MWAY_footway},
    {"highway", "path", MWAY_footway},            {"highway", "pedestrian", MWAY_footway},
    {"highway", "steps", MWAY_footway},           {"highway", "service", MWAY_service},
    {"railway", "rail", MWAY_railway},
    {"railway", "light_rail", MWAY_unknown_railway}, {"railway", "tram", MWAY_unknown_railway},
    {"railway", "subway", MWAY_unknown_railway},  {"railway", "narrow_gauge", MWAY_unknown_railway},
    {"railway", "funicular", MWAY_unknown_railway}, {"railway", "monorail", MWAY_unknown_railway},
    {"railway", "preserved", MWAY_unknown_railway}, {"railway", "miniature", MWAY_unknown_railway},
    {"railway", "disused", MWAY_unknown_railway},
};

// highway values that are not roads (features, plans, areas of their own).
const char* const highway_not_way[] = {"proposed", "abandoned", "razed", "platform", "rest_area", "services",
                                       "elevator", "bus_stop", "emergency_bay", "no", "dismantled", "disused",
                                       "turning_circle", "crossing", "traffic_signals", "street_lamp"};

// Order settles objects with several tags: building comes first, so a school with building=yes is
// MAREA_building, and a landuse=forest that is also leisure=park is MAREA_wood.
const tag_row area_rows[] = {
    {"building", "*", MAREA_building},
    {"natural", "water", MAREA_water},            {"waterway", "riverbank", MAREA_water},
    {"waterway", "dock", MAREA_water},            {"landuse", "reservoir", MAREA_water},
    {"landuse", "basin", MAREA_water},            {"leisure", "swimming_pool", MAREA_water},
    {"natural", "wood", MAREA_wood},              {"landuse", "forest", MAREA_wood},
    {"landuse", "residential", MAREA_residential},
    {"landuse", "industrial", MAREA_industrial},  {"landuse", "railway", MAREA_industrial},
    {"landuse", "garages", MAREA_industrial},     {"man_made", "works", MAREA_industrial},
    {"landuse", "commercial", MAREA_commercial},  {"landuse", "retail", MAREA_commercial},
    {"landuse", "farmland", MAREA_farm},          {"landuse", "farmyard", MAREA_farm},
    {"landuse", "farm", MAREA_farm},              {"landuse", "orchard", MAREA_farm},
    {"landuse", "vineyard", MAREA_farm},
    {"landuse", "grass", MAREA_greenfield},       {"landuse", "meadow", MAREA_greenfield},
    {"landuse", "greenfield", MAREA_greenfield},  {"landuse", "village_green", MAREA_greenfield},
    {"landuse", "recreation_ground", MAREA_greenfield}, {"landuse", "allotments", MAREA_greenfield},
    {"landuse", "cemetery", MAREA_greenfield},    {"landuse", "plant_nursery", MAREA_greenfield},
    {"amenity", "grave_yard", MAREA_greenfield},
    {"leisure", "park", MAREA_greenfield},        {"leisure", "garden", MAREA_greenfield},
    {"leisure", "pitch", MAREA_greenfield},       {"leisure", "playground", MAREA_greenfield},
    {"leisure", "golf_course", MAREA_greenfield}, {"leisure", "sports_centre", MAREA_greenfield},
    {"leisure", "stadium", MAREA_greenfield},     {"leisure", "common", MAREA_greenfield},
    {"natural", "grassland", MAREA_greenfield},   {"natural", "heath", MAREA_greenfield},
    {"natural", "scrub", MAREA_greenfield},       {"natural", "fell", MAREA_greenfield},
    {"landuse", "military", MAREA_military},      {"military", "*", MAREA_military},
    {"tourism", "camp_site", MAREA_campsite},     {"tourism", "caravan_site", MAREA_campsite},
    {"landuse", "brownfield", MAREA_land},        {"landuse", "construction", MAREA_land},
    {"landuse", "quarry", MAREA_land},            {"landuse", "landfill", MAREA_land},
    {"natural", "bare_rock", MAREA_land},         {"natural", "scree", MAREA_land},
    {"natural", "sand", MAREA_land},              {"natural", "beach", MAREA_land},
    {"natural", "shingle", MAREA_land},           {"natural", "glacier", MAREA_land},
    {"natural", "wetland", MAREA_land},           {"amenity", "parking", MAREA_land},
    {"amenity", "school", MAREA_unknown},         {"amenity", "university", MAREA_unknown},
    {"amenity", "college", MAREA_unknown},        {"amenity", "kindergarten", MAREA_unknown},
    {"amenity", "hospital", MAREA_unknown},
};

// A place with two trades gets the earlier row: amenity=restaurant with tourism=hotel is a
// restaurant.
const tag_row poi_rows[] = {
    {"amenity", "fuel", MAP_POI_gasstation},
    {"amenity", "parking", MAP_POI_parking},
    {"railway", "station", MAP_POI_trainstation}, {"railway", "halt", MAP_POI_trainstation},
    {"highway", "bus_stop", MAP_POI_busstop},     {"amenity", "bus_station", MAP_POI_busstop},
    {"railway", "tram_stop", MAP_POI_busstop},
    {"amenity", "restaurant", MAP_POI_restaurant}, {"amenity", "fast_food", MAP_POI_restaurant},
    {"amenity", "cafe", MAP_POI_restaurant},      {"amenity", "pub", MAP_POI_restaurant},
    {"amenity", "bar", MAP_POI_restaurant},       {"amenity", "biergarten", MAP_POI_restaurant},
    {"amenity", "food_court", MAP_POI_restaurant}, {"amenity", "ice_cream", MAP_POI_restaurant},
    {"tourism", "hotel", MAP_POI_hotel},          {"tourism", "motel", MAP_POI_hotel},
    {"tourism", "guest_house", MAP_POI_hotel},    {"tourism", "hostel", MAP_POI_hotel},
    {"tourism", "apartment", MAP_POI_hotel},      {"tourism", "chalet", MAP_POI_hotel},
    {"tourism", "alpine_hut", MAP_POI_hotel},     {"tourism", "wilderness_hut", MAP_POI_hotel},
    {"tourism", "camp_site", MAP_POI_campsite},   {"tourism", "caravan_site", MAP_POI_campsite},
};

// Named objects with one of these keys become POIs of unknown type.
const char* const poi_unknown_keys[] = {"amenity", "shop", "tourism", "leisure", "historic", "office", "craft"};

// The "*" row has to stay last, since it would take every place value from the rows behind it.
const tag_row place_rows[] = {
    {"place", "city", MAP_PLACE_city},       {"place", "town", MAP_PLACE_town},
    {"place", "village", MAP_PLACE_village}, {"place", "hamlet", MAP_PLACE_hamlet},
    {"place", "suburb", MAP_PLACE_suburb},   {"place", "*", MAP_PLACE_unknown},
};

// Built at run time during static initialisation, so static initialisers in other source files
// must not call the lookups: their order relative to this line is not defined.
const tag_table way_table{way_rows}, area_table{area_rows}, poi_table{poi_rows}, place_table{place_rows};

}  // namespace

// The rows belong to the static tables and must not be freed. A `table` value other than the first
// three enumerators selects the place rows.
const imp_tag_row* imp_tag_rows(imp_tag_table table, int* n) {
  const tag_table& t = table == IMP_TAGS_WAY    ? way_table
                       : table == IMP_TAGS_AREA ? area_table
                       : table == IMP_TAGS_POI  ? poi_table
                                                : place_table;
  *n = t.n;
  return t.rows;
}

// The table is tried before the exclusions below, so highway=proposed with railway=rail is still a
// railway. area=yes turns down every kind of way: a pedestrian square tagged so gives -1 here.
int imp_way_type(const imp_tags& t) {
  const char* area = t("area");
  int type = lookup(t, way_table);
  if (type >= 0) return is(area, "yes") ? -1 : type;
  const char* hw = t("highway");
  if (is(area, "yes")) return -1;
  // A waterway counts only when no highway tag is present. The test relies on MWAY_C_NONE being
  // zero and the three waterway classes not being zero.
  if (!hw) return imp_waterway_class(t) ? MWAY_unknown : -1;
  for (const char* s : highway_not_way)
    if (!strcmp(hw, s)) return -1;
  return MWAY_unknown_way;  // track, bridleway, construction, ...
}

// Other waterway values, such as ditch or drain, give MWAY_C_NONE, which also keeps them from
// being imported as ways.
int imp_waterway_class(const imp_tags& t) {
  const char* w = t("waterway");
  if (is(w, "river")) return MWAY_C_RIVER;
  if (is(w, "canal")) return MWAY_C_CANAL;
  if (is(w, "stream")) return MWAY_C_STREAM;
  return MWAY_C_NONE;
}

namespace {

// A row applies only when both the highway value and the way type agree. The class has just three
// bits in the way's flags, so it is to be read together with the type.
struct class_row {
  const char* highway;
  int type;
  int cls;
};

// The finer class of a road inside its way type (map/records.h, MWAY_C_*).
const class_row class_rows[] = {
    {"motorway", MWAY_highway, MWAY_C_MOTORWAY},
    {"trunk", MWAY_highway, MWAY_C_TRUNK},
    {"primary", MWAY_highway, MWAY_C_PRIMARY},
    {"secondary", MWAY_highway, MWAY_C_SECONDARY},
    {"motorway_link", MWAY_highway, MWAY_C_MOTORWAY_LINK},
    {"trunk_link", MWAY_highway, MWAY_C_TRUNK_LINK},
    {"primary_link", MWAY_highway, MWAY_C_LINK},
    {"secondary_link", MWAY_highway, MWAY_C_LINK},
    {"tertiary", MWAY_tertiary, MWAY_C_TERTIARY},
    {"tertiary_link", MWAY_tertiary, MWAY_C_TERTIARY_LINK},
    {"residential", MWAY_residential, MWAY_C_RESIDENTIAL},
    {"unclassified", MWAY_residential, MWAY_C_UNCLASSIFIED},
    {"living_street", MWAY_residential, MWAY_C_LIVING_STREET},
    {"road", MWAY_residential, MWAY_C_ROAD},
    {"service", MWAY_service, MWAY_C_SERVICE},
    {"footway", MWAY_footway, MWAY_C_FOOTWAY},
    {"path", MWAY_footway, MWAY_C_PATH},
    {"pedestrian", MWAY_footway, MWAY_C_PEDESTRIAN},
    {"steps", MWAY_footway, MWAY_C_STEPS},
    {"track", MWAY_unknown_way, MWAY_C_TRACK},
    {"bridleway", MWAY_unknown_way, MWAY_C_BRIDLEWAY},
    {"construction", MWAY_unknown_way, MWAY_C_CONSTRUCTION},
};

// The type is compared too because it may come from another tag: with highway=construction and
// railway=rail the type is MWAY_railway, the construction row doesn't apply and the result is
// MWAY_C_NONE.
int way_class(const char* hw, int type) {
  if (!hw) return MWAY_C_NONE;
  for (const class_row& c : class_rows)
    if (c.type == type && !strcmp(hw, c.highway)) return c.cls;
  // highway=raceway, say, has no row anywhere: `imp_way_type` makes it MWAY_unknown_way and it
  // ends here as MWAY_C_OTHER_HIGHWAY. A cycleway has a type of its own but no finer class.
  return type == MWAY_unknown_way ? MWAY_C_OTHER_HIGHWAY : MWAY_C_NONE;
}

// An access value that keeps cars out; a list ("agricultural;forestry") when all of it does.
bool keeps_cars_out(const char* v) {
  static const char* const no[] = {"no", "private", "agricultural", "forestry"};
  bool any = false;
  // Each round takes one part of the list. "agricultural; forestry" yields "agricultural", then
  // "forestry", and returns true; "private;destination" returns false at its second part.
  for (const char* p = v; *p;) {
    while (*p == ' ' || *p == ';') p++;
    const char* e = p;
    while (*e && *e != ';') e++;
    const char* end = e;
    while (end > p && end[-1] == ' ') end--;
    // Blanks and semicolons are already skipped, so an empty part means the end of the string, as
    // after a trailing ';'.
    if (end == p) break;
    bool hit = false;
    // The part is not NUL-terminated, hence the length test: `strncmp` alone would accept "pri" as
    // "private".
    for (const char* n : no)
      if (strlen(n) == static_cast<size_t>(end - p) && !strncmp(p, n, static_cast<size_t>(end - p))) hit = true;
    if (!hit) return false;
    any = true;
    p = e;
  }
  // False for an empty value or one of separators only, so such a tag doesn't close the way.
  return any;
}

}  // namespace

bool imp_way_nocar(const imp_tags& t) {
  // The most specific key present decides: a car is a motor vehicle is a vehicle.
  for (const char* key : {"motorcar", "motor_vehicle", "vehicle", "access"}) {
    const char* v = t(key);
    // Returns even when the answer is false, so a specific permission beats a general ban:
    // motorcar=yes with access=private leaves the way open to cars.
    if (v) return keeps_cars_out(v);
  }
  return false;
}

// `type` must be what `imp_way_type` gave for the same tags, since it selects how the class is
// found.
uint8_t imp_way_flags(const imp_tags& t, int type, bool* reverse) {
  uint8_t f = 0;
  *reverse = false;
  const char* ow = t("oneway");
  const char* hw = t("highway");
  const char* jn = t("junction");
  // An explicit value wins over the implied rule, so oneway=no keeps a motorway two-way. A value
  // in none of the three lists, such as "reversible", is treated like a missing tag and leaves the
  // implied rule in force.
  if (is(ow, "yes") || is(ow, "true") || is(ow, "1")) {
    f |= MWAY_F_ONEWAY;
  } else if (is(ow, "-1") || is(ow, "reverse")) {
    f |= MWAY_F_ONEWAY;
    *reverse = true;
  } else if (!is(ow, "no") && !is(ow, "false") && !is(ow, "0")) {
    // Implied one-way: roundabouts and motorways unless tagged otherwise.
    if (is(jn, "roundabout") || is(jn, "circular") || is(hw, "motorway")) f |= MWAY_F_ONEWAY;
  }
  const char* tunnel = t("tunnel");
  // Any tunnel value but "no" counts, for example "building_passage".
  if (tunnel && !is(tunnel, "no")) f |= MWAY_F_OUTLINE;
  // Waterways take their class from the waterway tag and leave before the access tags are looked
  // at, so they never carry MWAY_F_NOCAR.
  if (type == MWAY_unknown) return static_cast<uint8_t>(f | MWAY_F_CLASS(imp_waterway_class(t)));
  if (imp_way_nocar(t)) f |= MWAY_F_NOCAR;
  return static_cast<uint8_t>(f | MWAY_F_CLASS(way_class(hw, type)));
}

int imp_area_type(const imp_tags& t) {
  // area=no overrides every row, but area=yes isn't required. Whether the outline is closed is
  // left to the caller.
  if (is(t("area"), "no")) return -1;
  return lookup(t, area_table);
}

int imp_poi_type(const imp_tags& t, const char** additional) {
  const char* v = nullptr;
  int type = lookup(t, poi_table, &v);
  if (type < 0) {
    // An object of a listed kind needs no name, but one of unknown type is kept only when it has
    // one.
    if (!t("name")) return -1;
    for (const char* k : poi_unknown_keys) {
      // The first key with a usable value supplies the description: a named object with
      // shop=bakery and office=company gets "bakery".
      v = t(k);
      if (v && strcmp(v, "no") != 0) {
        type = MAP_POI_unknown;
        break;
      }
    }
    if (type < 0) return -1;
  }
  const char* extra = t("brand");
  // Brand goes before operator, and the matched tag value is the last resort: amenity=fuel with
  // neither gives "fuel". The pointer is the getter's string, and `*additional` stays untouched
  // when the result is -1.
  if (!extra) extra = t("operator");
  *additional = extra ? extra : v;
  return type;
}

int imp_place_type(const imp_tags& t) { return lookup(t, place_table); }

// Reads the leading number and ignores what follows: "12,000" gives 12000 and "about 500" gives 0.
uint32_t imp_population(const char* v) {
  if (!v) return 0;
  uint64_t n = 0;
  bool digit = false;
  for (const char* p = v; *p; p++) {
    if (*p >= '0' && *p <= '9') {
      n = n * 10 + static_cast<uint64_t>(*p - '0');
      // Checked after each digit, so `n` is below 2^32 before every multiplication and can't
      // overflow its 64 bits; larger numbers stick at the 32-bit maximum.
      if (n > 0xffffffffu) return 0xffffffffu;
      digit = true;
    } else if ((*p == ',' || *p == '.' || *p == ' ' || *p == '\'') && digit && p[1] >= '0' && p[1] <= '9') {
      continue;  // thousands separator
    } else {
      // A separator counts only between digits, so "1200 (census)" stops at the blank and gives
      // 1200.
      break;
    }
  }
  return static_cast<uint32_t>(n);
}

int imp_utf8_copy(char* dst, const char* src, int max) {
  // With no room even for the terminator, `dst` is left unwritten.
  if (max <= 0) return 0;
  // One byte is held back for the NUL. A null `src` gives length 0, which also skips the copy
  // below.
  int n = src ? static_cast<int>(utf8_cut(src, static_cast<size_t>(max - 1))) : 0;
  if (n) memcpy(dst, src, static_cast<size_t>(n));
  dst[n] = 0;
  return n;
}

// `max` must be at least 1, because the terminator is written before any size check. " A 1 ;; B 2"
// becomes "A 1;B 2": blanks inside a reference stay.
void imp_ref_copy(char* dst, const char* src, int max) {
  int len = 0;
  dst[0] = 0;
  if (!src) return;
  const char* p = src;
  while (*p) {
    while (*p == ' ' || *p == ';') p++;
    const char* s = p;
    while (*p && *p != ';') p++;
    const char* e = p;
    while (e > s && e[-1] == ' ') e--;
    int n = static_cast<int>(e - s);
    // Only reached at the end of the string, where the loop condition then stops.
    if (n == 0) continue;
    int need = n + (len ? 1 : 0);
    // Ends at the first reference that doesn't fit, even if a later one would: with `max` 8, "A
    // 1;B 27;C" has 3 bytes and needs 5 more, over the 7 available, so the result is "A 1".
    if (len + need > max - 1) {
      // The first reference alone is cut rather than lost.
      if (len == 0) imp_utf8_copy(dst, s, max);
      return;
    }
    if (len) dst[len++] = ';';
    memcpy(dst + len, s, static_cast<size_t>(n));
    len += n;
    // Terminated after every reference, so the early return above leaves a complete string.
    dst[len] = 0;
  }
}
