// The side file of a map file's turn restrictions (doc/routing.md, "Turn
// restrictions"): written by the import, fetched by the download, read by routing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/geo.h"

// The first line of every side file.
#define MAP_TURNS_HEADER "# varnel turn restrictions 1: no|only FROM_WAY LON LAT TO_WAY\n"

struct map_turn {
  uint64_t from, to;
  map_pos via;
  bool only;
};

// One restriction line ("no|only FROM LON LAT TO"); 1 and *t, or 0.
int map_turn_parse(const char* line, map_turn* t);
// 1 when the bytes are a whole side file: the header line, then lines ending in a
// newline that are comments, empty or restrictions. Else 0 and why into why.
int map_turns_check(const char* data, size_t len, char* why, size_t whylen);
