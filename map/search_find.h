// What the search window and `varnel-map index search` ask the place index: the
// records whose folded name begins with the folded text (an exact name first),
// then those where a later word of the name does ("escaldes" finds "les
// Escaldes"), and for a word of the kinds table ("fuel", "farmacia") the POIs of
// that kind first; each group nearest first when a position is given.
//
// Word starts and POI kinds come from a side file beside the index,
// search.mapwords, made from the sorted index at the first search after it
// changed (and by the import): fixed entries of the folded text from a word's
// start (28 bytes) and the record's offset, sorted. Its header names the size,
// time and inode of the index it was made from, so an index replaced in any way
// (a download, a sort, a copy) is never read through an old one. The same first
// search also finds an index that is not in name order and sorts it.
#pragma once

#include <cstdint>

#include "core/geo.h"
#include "map/search_index.h"

// Kinds of record, in the top byte of the id (the OSM id in the bytes below it):
// records of indexes made before read as places.
enum {
  MAP_SEARCH_K_PLACE = 0,
  MAP_SEARCH_K_STREET = 1,
  MAP_SEARCH_K_HOUSE = 2,  // an address: "street number"
  MAP_SEARCH_K_POI = 8,    // 8 + row of the kinds table
};
constexpr int MAP_SEARCH_KIND_SHIFT = 56;
constexpr uint64_t map_search_id(int kind, uint64_t osm_id) {
  return (static_cast<uint64_t>(kind) << MAP_SEARCH_KIND_SHIFT) | (osm_id & ((uint64_t{1} << MAP_SEARCH_KIND_SHIFT) - 1));
}
int map_search_kind(uint64_t id);
// "place", "street", "house", "fuel", ...
const char* map_search_kind_name(int kind);
// The POI kind (MAP_SEARCH_K_POI + row) of an OSM tag key=value, -1 for none.
int map_search_poi_kind(const char* key, const char* value);

// How a result matched, in the order results come.
enum { MAP_SEARCH_M_KIND, MAP_SEARCH_M_EXACT, MAP_SEARCH_M_PREFIX, MAP_SEARCH_M_WORD };

struct map_search_hit {
  map_search_data d;
  int kind;       // MAP_SEARCH_K_*
  int match;      // MAP_SEARCH_M_*
  float dist_km;  // from the given position; -1 without one
  float bearing;  // degrees clockwise from north, from the given position
};

// The place a record lies in: the second field of a street, house or POI; ""
// for a place (whose second field is its country).
const char* map_search_town(const map_search_hit& h);
// "N", "NE", ... for a bearing.
const char* map_search_compass(float bearing);

// Makes sure the index is sorted and its side file current (sorting it, with
// progress in the status line, when it is not in order). 0 when searching can go
// on; -1 when the index cannot be read. Run by the first map_search_find after the
// index was opened.
int map_search_prepare();
// Up to max results for text (see above), nearest to near first in each group
// when near is given, in name order otherwise. 0 for an empty text.
int map_search_find(const char* text, const map_pos* near, map_search_hit* out, int max);
