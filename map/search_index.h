// The place index search.mapidx: one text record per place, appended raw by the
// import and sorted on the device. Record layout:
//
//   name NUL country NUL "%lld %f %f" LF      (id, lon, lat; at most 127 bytes)
//
// The two NUL bytes belong to the format: a record is complete only after both.
#pragma once

#include <cstdint>

#include "map/block_cache.h"  // map_search_fd, closed by map_clear

constexpr int MAP_SEARCH_RECMAX = 127;  // bytes of one written record

struct map_search_data {
  uint64_t id;
  float lon;
  float lat;
  char name[128];
  char country[128];
};

// 1 while the sort holds the file: adding, searching and opening do nothing.
extern int map_search_disabled;

// "%s/search.mapidx" with datapath, into fn of len bytes.
void map_search_get_filename(char* fn, int len);
// Sorts the index file by name and rewrites it.
void map_search_sort();
// Opens the index (created if missing, 0644) unless disabled or already open.
void map_search_open();
// Closes the index unless disabled; map_search_fd becomes 0.
void map_search_init();
// Parses the record at line: name (127 bytes kept), country, then id, lon, lat.
// The record must hold both NUL bytes.
map_search_data map_search_line2data(const char* line);
// Appends one record at the end of the index (opening it if needed); a null text
// is written empty. Name and country are cut at a UTF-8 character boundary so the
// record stays within 127 bytes. Nothing while disabled.
void map_search_add(const char* country, const char* name, uint64_t id, float lon, float lat);
