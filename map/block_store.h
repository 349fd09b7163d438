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
// Writes every changed block of the cache, then closes every open map file.
void map_save_all();
// Defragments every .mapdata file of datapath. Can't fail (problems are logged).
void map_defrag();
// Rewrites one file without its superseded regions; resets the map store first.
// A file that is missing or cannot be opened is left untouched (logged).
void map_defragfile(const char* fn);
