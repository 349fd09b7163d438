// The tracked allocator: every heap block of the system goes through it. A table of
// MEMORYLEAK_MAX entries records each live block; the lowest free entry is always
// the one taken, and a block is found by its address without scanning the table.
#pragma once

#include <cstddef>

constexpr int MEMORYLEAK_MAX = 20000;

struct memoryleak_data {
  int size;             // bytes last requested for the block
  void* ptr;            // the block; null marks a free entry
  char btstr[8][100];   // frame texts; stay empty (no capture per allocation)
  char text[100];       // owner's label (ml_addinfo)
  int btcnt;            // number of frame texts, always 0
};

struct memoryleak_info {
  unsigned long size;   // bytes in live blocks
  unsigned int blocks;  // live blocks
};

extern memoryleak_data memory[MEMORYLEAK_MAX];
extern int memory_used;
extern int memory_size;

// Uninitialised block of size bytes, or null when the platform has none.
// More than 1e9 bytes or a full table is fatal (exit -1).
void* ml_malloc(int size);
// Resizes (null ptr: allocates, size 0: releases). Untracked ptr or failure: fatal.
void* ml_realloc(void* ptr, int size);
// Resizes a tracked block (ptr not null, size above 0) where the caller can do
// without: null when the platform has no room, and ptr then stays as it was. More
// than 1e9 bytes or an untracked ptr is fatal, as in ml_realloc.
void* ml_realloc_try(void* ptr, int size);
// Releases a tracked block; null is ignored, an untracked pointer is fatal.
void ml_free(void* ptr);
// Releases a buffer grown on demand and forgets it: null, capacity 0. Null is ignored.
template <typename T>
void ml_release(T*& buf, int& cap) {
  ml_free(buf);
  buf = nullptr;
  cap = 0;
}
// Labels a tracked block (cut to 99 characters); untracked pointers are ignored.
void ml_addinfo(void* ptr, const char* text);
void ml_get_stats(memoryleak_info* m);
void ml_init();
// Report of all live blocks to the log.
void ml_debug();
// Lowest free entry, or null when the table is full.
memoryleak_data* ml_findfree();
// Entry of ptr, or null.
memoryleak_data* ml_find(void* ptr);
