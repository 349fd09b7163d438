// The block cache: a ring of 4096 block pointers with an insertion cursor that
// moves downward, so a newly entered block evicts the one entered longest ago.
// A cell index beside the ring answers lookups without scanning the slots.
#pragma once

#include "core/geo.h"
#include "map/records.h"

constexpr int MAP_HASH_MAX = 4096;
constexpr char MHASH_CHANGED = 0x02;

struct map_hash {
  char status;        // bit 0x02: changed, must be written back
  map_hashpos pos;    // grid cell
  int wayscnt;
  map_way* ways;
  int areascnt;
  map_area* areas;
  int poiscnt;
  map_poi* pois;
  int placescnt;
  map_place* places;
  char* free;         // first free byte of the data area
  int datasize;       // bytes in the data area
  // The data area follows the header: map_rec_data(mh).
};

static_assert(sizeof(map_hash) % MAP_REC_ALIGN == 0, "the data area must start aligned");

extern map_hash** mhash;
extern int mhash_max;
extern int mhash_pos;

// Descriptor of the open place-search index (search.mapidx), 0 when closed. It
// lives here because a reset of the map store closes it.
extern int map_search_fd;

// No block's data area grows beyond this; larger sizes are refused as damage.
constexpr int MAP_HASH_MAXDATA = 512 * 1024 * 1024;

void map_init();
void map_clear();
map_hash* map_hash_alloc(int memsize);
// Data size for the given counts: fixed size + MAP_REC_ALIGN per record, point
// and node, one byte per text byte and one header's worth for the whole block.
// -1 for negative counts or a size beyond MAP_HASH_MAXDATA.
int map_hash_calc_size(int ways, int areas, int pois, int places, int pcnt, int ncnt, int ccnt);
map_hash* map_hash_get(float lon, float lat, int loadflags);
map_hash* map_hash_geti(int ilon, int ilat, int loadflags);
int map_hash_add(map_hash* mh);
void map_hash_free(map_hash* mh, int noremove);
map_hash* map_hash_realloc(map_hash* mhorg, int memsize);
void map_hash_copy(map_hash* hd, map_hash* hs);
int map_hash_countways(map_hash* mh);
int map_hash_countareas(map_hash* mh);
int map_hash_getfree_size(map_hash* mh);
char* map_hash_getfree_aligned(map_hash* mh, int align);
void map_way_print(map_way* mw);
void map_debug();
