// Joins the block cache to the map files: load on a miss, write back a changed
// block, save everything, and defragment files. Blocks read from files start
// unchanged; only blocks changed by the add operations are ever written.
#pragma once

#include "map/block_cache.h"

// The block of (ilon, ilat) from its map file, pos set and unchanged; null when the
// file or block is missing or the stored block is damaged (logged).
map_hash* map_load_hash(int ilon, int ilat);
// Forgets the loader's remembered file name; part of the reset of the map store
// (map_clear). Can't fail.
void map_store_reset();
// Writes mh when its changed mark is set and clears the mark; 1 when written.
int map_save_hash(map_hash* mh);
// Writes every changed block of the cache, then closes every open map file. 0 when
// every save and close since the previous map_save_all succeeded (evictions
// included); -1 when one failed (each logged; the files keep their old contents).
int map_save_all();
// Defragments every .mapdata file of datapath. Returns the number of files left as
// they were (skipped or failed, each logged); an unreadable directory counts 1.
int map_defrag();
// Rewrites one file without its superseded regions; resets the map store first.
// 0 when rewritten; 1 when skipped, untouched (missing, unopenable, damaged or
// read-only); -1 when the rewrite failed: the file stays as it was, no temporary
// file is left. The reason of a skip or failure is in map_ls_lasterr.
int map_defragfile(const char* fn);
