// The place index search.mapidx: one text record per place (or street), appended
// raw by the import, sorted on the device and searched by binary search over byte
// offsets. Record layout:
//
//   name NUL country NUL "%lld %f %f" LF      (id, lon, lat; at most 127 bytes)
//
// The two NUL bytes belong to the format: a record is complete only after both.
// Sorted means in name order: the folds of the names (letter case and diacritics
// dropped, map/search_fold.h) compared as unsigned bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "map/block_cache.h"  // map_search_fd, closed by map_clear

constexpr int MAP_SEARCH_RECMAX = 127;  // bytes of one written record
constexpr int MAP_SEARCH_LINE = 2048;   // read window of maps_readpos

struct map_search_data {
  uint64_t id;
  float lon;
  float lat;
  char name[128];
  char country[128];
};

// 1 while the sort holds the file: adding, searching and opening do nothing.
extern int map_search_disabled;
// Why the last map_search_sort failed; "" after a good one.
extern char map_search_error[256];

// "%s/search.mapidx" with datapath, into fn of len bytes.
void map_search_get_filename(char* fn, int len);
// Opens the index (created if missing, 0644; read-only when it may not be
// written) unless disabled or already open.
void map_search_open();
// Closes the index unless disabled; map_search_fd becomes 0.
void map_search_init();
// Parses the record at line: name (127 bytes kept), country, then id, lon, lat.
// The record must hold both NUL bytes and end in a line break or NUL.
map_search_data map_search_line2data(const char* line);
// The same on len bytes that need hold nothing in particular: reads no byte past
// them; missing fields stay empty or 0.
map_search_data map_search_line2data_n(const char* line, size_t len);
// Formats one record into rec (MAP_SEARCH_RECMAX + 1 bytes) and returns its length.
// Null texts are empty; line breaks inside them become blanks so the record stays
// one line; name and country are cut at a UTF-8 boundary to fit 127 bytes.
// Numbers are written with '.' whatever the locale.
int map_search_format(char* rec, const char* country, const char* name, uint64_t id, float lon, float lat);
// Appends one record at the end of the index (opening it if needed). Nothing
// while disabled.
void map_search_add(const char* country, const char* name, uint64_t id, float lon, float lat);

// Name order of two names (each up to its NUL), on their folds (map/search_fold.h):
// <0, 0, >0.
int map_search_cmp(const char* a, const char* b);

// Sorts the index in name order and rewrites it without adjacent records of the
// same id. The sorted records go to a temporary that replaces the index only once
// it is complete (file_replace); on any failure the index stays as it was.
// Progress goes to the status line. Returns 0 on success, -1 on failure (logged,
// reason in map_search_error).
int map_search_sort();
// The same on the index file fn (one that is not open for searching).
int map_search_sort_path(const char* fn);
// The same for a raw index held in memory (a download): the size bytes of buf, a
// NUL behind them, from ml_malloc, are sorted into the index file; buf is changed
// and released by the call. The old index stays on any failure.
int map_search_sort_raw(char* buf, long long size);

// The record that holds the byte at pos (its line break belongs to it), parsed into
// data, its length with the line break in *size. Returns its start offset, or -1
// when nothing can be read there or the record does not lie within the window.
long long maps_readpos(long long pos, map_search_data* data, int* size);

// The offset of the first record whose folded name is not below the folded text
// q (the file's size when there is none); -1 when the open index cannot be read.
long long map_search_lower(const char* q);

// Fills up to datasize entries of data with the records whose name begins with
// name (both folded), in file order from the first such record, and
// returns their number; 0 on failure or while the sort holds the file.
int map_search(const char* name, map_search_data* data, int datasize);
