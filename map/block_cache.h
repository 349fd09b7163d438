// The block cache: a ring of 4096 block pointers with an insertion cursor that
// moves downward, so a newly entered block evicts the one entered longest ago.
// A cell index beside the ring answers lookups without scanning the slots.
// A block is one allocation, plus the way index that its first map_way_find may
// make and the way bounds that its first map_way_findclosest may make: release
// blocks with map_hash_release (or map_hash_free), never ml_free alone.
#pragma once

#include "core/geo.h"
#include "map/records.h"

constexpr int MAP_HASH_MAX = 4096;
constexpr char MHASH_CHANGED = 0x02;

struct map_waybounds;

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
  map_wayidx* wayidx; // (id, subid) -> way, made by map_way_find; owned, null until then
  map_waybounds* waybounds;  // box of each way, made by map_way_findclosest; owned, null until then
  // The data area follows the header: map_rec_data(mh).
};

static_assert(sizeof(map_hash) % MAP_REC_ALIGN == 0, "the data area must start aligned");

extern map_hash** mhash;
extern int mhash_max;
extern int mhash_pos;
// Counts the resets of the store (map_clear): a record read before one may have
// changed in its file since, even where a new block reuses an old block's address.
extern int mhash_gen;

// Descriptor of the open place-search index (search.mapidx), 0 when closed. It
// lives here because a reset of the map store closes it.
extern int map_search_fd;

// No block's data area grows beyond this; larger sizes are refused as damage.
constexpr int MAP_HASH_MAXDATA = 512 * 1024 * 1024;

// Starts the map store: the open-file table (its storage kept when it exists, every
// entry emptied), an empty ring of MAP_HASH_MAX slots with the cursor at 2048 and an
// empty cell index. An allocation failure is fatal (the tracked allocator's exit).
void map_init();
// Releases every cached block without writing it back, closes every map file
// (changed indexes written, failures logged) and the place index, then map_init.
// Changed blocks are lost: callers that must keep them call map_save_all first.
void map_clear();
// A new empty block with a data area of memsize bytes: status 0, pos (0, 0), lists
// empty, no way index, free at the start of the data area. Null for memsize outside
// 0..MAP_HASH_MAXDATA (logged) or when memory runs out; the caller sets pos.
map_hash* map_hash_alloc(int memsize);
// Data size for the given counts: fixed size + MAP_REC_ALIGN per record, point
// and node, one byte per text byte and one header's worth for the whole block.
// -1 for negative counts or a size beyond MAP_HASH_MAXDATA.
int map_hash_calc_size(int ways, int areas, int pois, int places, int pcnt, int ncnt, int ccnt);
// map_hash_geti of the grid cell of (lon, lat); same results.
map_hash* map_hash_get(float lon, float lat, int loadflags);
// The cached block of (ilon, ilat). On a miss with loadflags bit 0 the block is
// loaded from its map file and entered at the next slot, whose oldest block is
// evicted (written back first when changed); the cache stays as it was when the
// load finds nothing. Null when the block is neither cached nor loaded, or before
// map_init.
map_hash* map_hash_geti(int ilon, int ilat, int loadflags);
// Enters a block built in memory at the next slot and takes ownership of it; a
// cached block of the same cell is freed without being written back, the changed
// mark of mh is kept. Returns 1; 0 for a null mh or before map_init (mh stays the
// caller's then).
int map_hash_add(map_hash* mh);
// Writes mh back when its changed mark is set (map_save_hash; a failed write is
// logged and its changes are lost), empties every slot holding mh unless noremove,
// and frees it. A null mh is ignored.
void map_hash_free(map_hash* mh, int noremove);
// Frees mh, its way index and its way bounds without writing it back and without touching the
// cache's slots (the caller has emptied them). A null mh is ignored.
void map_hash_release(map_hash* mh);
// Replaces mhorg by a re-packed copy whose data area holds at least memsize bytes,
// the old data size and whatever re-packing needs; the slots that held mhorg hold
// the copy, mhorg is freed. Never null: an allocation failure is fatal (exit -1).
map_hash* map_hash_realloc(map_hash* mhorg, int memsize);
// Fills the empty block hd with status, pos and re-packed copies of hs's records,
// at most each count of them (a longer list is logged), and marks hd changed.
// hd must have room for them (map_hash_realloc sizes it); short room is fatal.
void map_hash_copy(map_hash* hd, map_hash* hs);
// Ways in mh's list, -1 for a null block. A wayscnt that differs from the list is
// logged and set to the counted number.
int map_hash_countways(map_hash* mh);
// Areas in mh's list, -1 for a null block. areascnt is left as it is.
int map_hash_countareas(map_hash* mh);
// Bytes left in mh's data area behind free. Can't fail; mh must not be null.
int map_hash_getfree_size(map_hash* mh);
// Moves mh->free up to the next multiple of align (unchanged when it is one) and
// returns it. Reserves nothing and checks no room: the caller advances free.
char* map_hash_getfree_aligned(map_hash* mh, int align);
// Home position (0 .. 2 * MAP_HASH_MAX - 1) of a grid cell in the cache's cell
// index; public so tests can build probe chains that wrap around. Can't fail.
int map_hash_cellhome(int ilon, int ilat);
// Debugging dump of one way, its points and its nodes to the log. Can't fail.
void map_way_print(map_way* mw);
// Debugging dump of the occupied cache slots to the log. Can't fail.
void map_debug();
