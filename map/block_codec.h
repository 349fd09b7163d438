// The stored form of one block: a 28-byte header of seven counts, then all ways,
// all areas, all places and all POIs, packed without gaps (little-endian, floats
// IEEE-754 single, texts zero-terminated).
//
//   header   ways u32 | areas u32 | pois u32 | places u32 | ncnt u32 | pcnt u32 | ccnt u32
//   way      id u64, subid u16, type u8, flags u8, name\0, ref\0, n_cnt u32, p_cnt u32,
//            n_cnt x (d.lon f32, d.lat f32, d_id u64, d_subid u16, d_pnr i32, pnr i32),
//            p_cnt x (lon f32, lat f32)
//   area     id u64, type u8, flags u8, p_cnt u32, p_cnt x (lon f32, lat f32)
//   place    lon f32, lat f32, id u64, type u8, population u32,
//            country\0 state\0 district\0 name\0 postalcode\0
//   poi      lon f32, lat f32, id u64, type u8, name\0 additional\0
//
// ccnt counts every text byte with its terminator; the header's stored order puts
// ncnt before pcnt.
#pragma once

#include <cstdint>

#include "map/block_cache.h"

// The header in memory (declared order, not the stored one).
struct map_lshentry {
  uint32_t ways, areas, pois, places;
  uint32_t pcnt, ncnt, ccnt;
};

constexpr int MAP_LSHENTRY_SIZE = 28;

// Encodes mh into lshash_data (valid until the next load or encode), sets *size.
// Records beyond a list's count are left out (logged). Does not change mh.
char* map_ls_hash2data(map_hash* mh, int* size);
// A new block decoded from size stored bytes, pos (0, 0), unchanged; null when the
// bytes do not form a block that matches its header and length (logged).
map_hash* map_ls_data2hash(const char* data, int size);
