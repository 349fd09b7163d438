// Map records: ways, areas, POIs and places, packed with their variable parts
// into the data area of one block. Every pointer of a record points into the same
// block, so a block is self-contained and released as one piece.
#pragma once

#include <cstdint>

#include "core/geo.h"

enum _map_waytype {
  MWAY_highway = 0,
  MWAY_tertiary,
  MWAY_railway,
  MWAY_residential,
  MWAY_cycleway,
  MWAY_footway,
  MWAY_service,
  MWAY_unknown_railway,
  MWAY_unknown_way,
  MWAY_unknown,
  MWAY_MAX
};

enum _map_areatype {
  MAREA_residential = 0,
  MAREA_industrial,
  MAREA_water,
  MAREA_commercial,
  MAREA_greenfield,
  MAREA_farm,
  MAREA_wood,
  MAREA_land,
  MAREA_military,
  MAREA_building,
  MAREA_campsite,
  MAREA_unknown,
  MAREA_ignore,
  MAREA_MAX
};

enum _map_poitype {
  MAP_POI_gasstation = 0,
  MAP_POI_parking,
  MAP_POI_trainstation,
  MAP_POI_busstop,
  MAP_POI_restaurant,
  MAP_POI_hotel,
  MAP_POI_campsite,
  MAP_POI_unknown,
  MAP_POI_MAX
};

enum _map_placetype {
  MAP_PLACE_city = 0,
  MAP_PLACE_town,
  MAP_PLACE_village,
  MAP_PLACE_hamlet,
  MAP_PLACE_suburb,
  MAP_PLACE_unknown,
  MAP_PLACE_MAX
};

constexpr int MAP_W_NAMELEN = 64;
// Records start at multiples of this inside a block's data area: the widest field
// of every record (64-bit ids, pointers) wants it.
constexpr int MAP_REC_ALIGN = 8;

// Way flag bits.
constexpr uint8_t MWAY_F_ONEWAY = 0x01;       // arrows; direction in routing
constexpr uint8_t MWAY_F_OUTLINE = 0x02;      // drawn as outline only
constexpr uint8_t MWAY_F_NOONEWAY = 0x04;     // lifts the one-way treatment in routing
constexpr uint8_t MWAY_F_NOCAR = 0x08;        // motor vehicles may not use it (routing: only at the ends)
constexpr uint8_t MWAY_F_PRIO0 = 0x10;        // routing priority 0

// Bits 5-7 hold the finer road class c (1-7) inside the way type; 0 is no class (maps
// built before it existed). Its meaning depends on the type: the MWAY_C_* below.
constexpr int MWAY_CLASS_SHIFT = 5;
constexpr uint8_t MWAY_F_CLASSMASK = 0xe0;
constexpr int MWAY_CLASS(uint8_t flags) { return (flags >> MWAY_CLASS_SHIFT) & 7; }
constexpr uint8_t MWAY_F_CLASS(int c) { return static_cast<uint8_t>((c & 7) << MWAY_CLASS_SHIFT); }

enum {
  MWAY_C_NONE = 0,
  // MWAY_highway
  MWAY_C_MOTORWAY = 1,
  MWAY_C_TRUNK = 2,
  MWAY_C_PRIMARY = 3,
  MWAY_C_SECONDARY = 4,
  MWAY_C_MOTORWAY_LINK = 5,
  MWAY_C_TRUNK_LINK = 6,
  MWAY_C_LINK = 7,  // primary_link, secondary_link
  // MWAY_tertiary
  MWAY_C_TERTIARY = 1,
  MWAY_C_TERTIARY_LINK = 2,
  // MWAY_residential
  MWAY_C_RESIDENTIAL = 1,
  MWAY_C_UNCLASSIFIED = 2,
  MWAY_C_LIVING_STREET = 3,
  MWAY_C_ROAD = 4,
  // MWAY_service
  MWAY_C_SERVICE = 1,
  // MWAY_footway
  MWAY_C_FOOTWAY = 1,
  MWAY_C_PATH = 2,
  MWAY_C_PEDESTRIAN = 3,
  MWAY_C_STEPS = 4,
  // MWAY_unknown_way
  MWAY_C_TRACK = 1,
  MWAY_C_BRIDLEWAY = 2,
  MWAY_C_CONSTRUCTION = 3,
  MWAY_C_OTHER_HIGHWAY = 4,
  // MWAY_unknown (waterway lines)
  MWAY_C_RIVER = 1,
  MWAY_C_CANAL = 2,
  MWAY_C_STREAM = 3,
};

struct map_waynode {
  int pnr;            // point of this way
  map_pos d;          // position of the connection
  uint64_t d_id;      // other way
  uint16_t d_subid;
  int d_pnr;          // point of the other way
};

struct map_way {
  char status;        // unused
  uint64_t id;
  uint16_t subid;
  uint8_t type;       // _map_waytype
  uint8_t flags;
  char name[MAP_W_NAMELEN];
  char ref[MAP_W_NAMELEN];
  map_waynode* n;
  int n_cnt;
  map_pos* p;
  int p_cnt;
  map_way* next;
  // The variable part (points, nodes) follows the record: map_rec_data(way).
};

struct map_area {
  char status;
  uint64_t id;
  uint8_t type;       // _map_areatype
  uint8_t flags;
  map_pos* p;
  int p_cnt;
  map_area* prev;
  map_area* next;
};

struct map_poi {
  float lon, lat;
  uint64_t id;
  uint8_t type;       // _map_poitype
  char* name;
  char* additional;
  map_poi* next;
};

struct map_place {
  float lon, lat;
  uint64_t id;
  uint8_t type;       // _map_placetype
  uint32_t population;
  char* country;
  char* state;
  char* district;
  char* name;
  char* postalcode;
  map_place* next;
};

// Start of a record's variable part: directly behind its fixed part. Every fixed
// part is a multiple of 8 bytes, so arrays placed there are aligned.
template <typename T>
inline char* map_rec_data(T* rec) {
  return reinterpret_cast<char*>(rec + 1);
}
template <typename T>
inline const char* map_rec_data(const T* rec) {
  return reinterpret_cast<const char*>(rec + 1);
}

static_assert(sizeof(map_waynode) % MAP_REC_ALIGN == 0 && alignof(map_waynode) <= MAP_REC_ALIGN);
static_assert(sizeof(map_way) % MAP_REC_ALIGN == 0 && alignof(map_way) <= MAP_REC_ALIGN);
static_assert(sizeof(map_area) % MAP_REC_ALIGN == 0 && alignof(map_area) <= MAP_REC_ALIGN);
static_assert(sizeof(map_poi) % MAP_REC_ALIGN == 0 && alignof(map_poi) <= MAP_REC_ALIGN);
static_assert(sizeof(map_place) % MAP_REC_ALIGN == 0 && alignof(map_place) <= MAP_REC_ALIGN);
// A way's node array follows its points, so a point must keep the nodes aligned.
static_assert(sizeof(map_pos) % MAP_REC_ALIGN == 0);

struct map_hash;

// The way index of a block: open addressing with linear probing over the block's
// way pointers, at most half full, so map_way_find does not walk the way list. It
// holds the first way of each key in list order, which is what the walk finds. The
// list's head and count when the table was last in step reveal a list changed
// other than through the add operations; the table is then made again.
struct map_wayidx {
  map_way* head;     // mh->ways when last in step
  int cnt;           // mh->wayscnt then
  int cap;           // slots, a power of two
  int used;          // keys held
  map_way** slot;    // cap entries, null: empty; in the same allocation, behind the header
};

// Blocks with fewer ways than this get no table: walking them is as quick.
constexpr int MAP_WAYIDX_MIN = 8;

// Home slot of a key in a table of cap slots (a power of two); public so tests can
// build probe chains that collide and wrap around. Can't fail.
int map_way_idxhome(uint64_t id, uint16_t subid, int cap);

// The room a record takes in a block's data area, before alignment: the record
// and its variable part (arrays, or the texts with their terminators). The one
// formula for the add operations, the decoder and the block size checks.
constexpr int64_t map_way_recsize(int64_t p_cnt, int64_t n_cnt) {
  return int64_t(sizeof(map_way)) + p_cnt * int64_t(sizeof(map_pos)) + n_cnt * int64_t(sizeof(map_waynode));
}
constexpr int64_t map_area_recsize(int64_t p_cnt) { return int64_t(sizeof(map_area)) + p_cnt * int64_t(sizeof(map_pos)); }
constexpr int64_t map_poi_recsize(int64_t text_bytes) { return int64_t(sizeof(map_poi)) + text_bytes; }
constexpr int64_t map_place_recsize(int64_t text_bytes) { return int64_t(sizeof(map_place)) + text_bytes; }

// Bytes a record takes in a data area, its variable part included, before the
// alignment of the next record; a null POI or place text counts as empty. Can't fail.
int map_way_getsize(const map_way* way);
int map_area_getsize(const map_area* area);
int map_poi_getsize(const map_poi* poi);
int map_place_getsize(const map_place* place);

// Copy src into dest, whose getsize(src) bytes the caller provides, and point
// dest's arrays and texts into that space (a way's points first, then its nodes;
// a null text becomes empty). next, prev and status are not copied. Can't fail.
void map_way_copy(map_way* dest, const map_way* src);
void map_area_copy(map_area* dest, const map_area* src);
void map_poi_copy(map_poi* dest, const map_poi* src);
void map_place_copy(map_place* dest, const map_place* src);

// The first way of mh's list with this id and subid. Null for a null block
// (silently) or when none matches (logged: callers take it as a way not present).
// The first call on a block of MAP_WAYIDX_MIN ways or more makes its way index
// (mh->wayidx, tracked allocation, freed with the block); without memory for it
// the list is walked.
map_way* map_way_find(map_hash* mh, uint64_t id, uint16_t subid);
// The first area of mh's list with this id; null for a null block or no match,
// without a message.
map_area* map_area_find(map_hash* mh, uint64_t id);

// Put a copy of the record at the end of mh's list, unlinking every record of the
// same key first (its space stays until the block is re-packed), and mark mh
// changed. A way index of mh is kept in step (or dropped, to be made again). Return 1. mh must have room: short room is fatal (exit -1), and so is a
// way whose first point lies outside mh's cell.
int map_way_add_to_hash(map_hash* mh, const map_way* mw);
int map_area_add_to_hash(map_hash* mh, const map_area* ma);
int map_poi_add_to_hash(map_hash* mh, const map_poi* poi);
int map_place_add_to_hash(map_hash* mh, const map_place* place);

// The n areas in turn, as n calls of map_area_add_to_hash; areas whose ids rise
// and lie above every id already in the list (a block being built) take one walk
// of the list together instead of one each. Return n.
int map_area_add_all_to_hash(map_hash* mh, const map_area* areas, int n);

// Put a copy into the cached block of the record's position (a way's or area's
// first point), creating or enlarging that block as needed; loadflags bit 0 loads
// it from its map file first. Return 1; 0 for a way or area without points, which
// changes nothing. Running out of memory is fatal (exit -1).
int map_way_add(const map_way* way, int loadflags);
int map_area_add(const map_area* area, int loadflags);
int map_poi_add(const map_poi* poi, int loadflags);
int map_place_add(const map_place* place, int loadflags);
