// What a sound map file and a sound place index are, judged from their bytes: the
// checks of `varnel-map check`, and the test a download must pass before it may
// take the place of a file the user has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "map/block_cache.h"
#include "map/map_file.h"

// Collects the problems found: each one goes to sink (when set) as one line of
// text; the first is kept for a one-line reason.
struct map_check {
  std::function<void(const char*)> sink;
  int problems = 0;
  char first[256] = "";
  void operator()(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

// The container of a map file of length bytes whose index and free list are given:
// index entries inside the stored blocks and not empty with a size, a free list of
// at most 4095 entries whose byte total matches, no two entries overlapping, and
// every stored byte owned by an entry (so a file is no larger than what its index
// addresses). The slots that name a block go to *live, in slot order.
void map_check_container(map_check& c, const map_lshmap* index, const map_lshmap* freelist, uint64_t length,
                         std::vector<int>* live);
// The records of the decoded block of slot nr, whose cell is mh->pos: type codes
// inside their tables, finite positions, ways and areas with points, everything
// starting inside the cell; with junctions, also that every junction leads to a
// way in the block of its position (read through the block cache).
void map_check_records(map_check& c, int nr, map_hash* mh, bool junctions);
// The records of a place index held in len bytes: name NUL country NUL "ID LON LAT"
// (six decimals) and a line break, at most MAP_SEARCH_RECMAX bytes, texts without
// line breaks, positions on the globe; blank lines pass. Returns the records found.
long long map_check_index(map_check& c, const char* data, size_t len);
