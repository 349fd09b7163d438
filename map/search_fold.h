// The folding that both the order of the place index and its search use: letter
// case and diacritics of the whole of Unicode are dropped ("Camí" and "cami",
// "Straße" and "strasse", "Österreich" and "osterreich" fold alike), and
// compatibility forms become their plain letters; a dash reads as a blank
// ("Monte-Carlo" and "monte carlo"). Folding, not transliteration:
// a letter without a decomposition ("ø", "ł") stays what it is.
#pragma once

#include <cstddef>

// Room enough for the fold of any name of the index (127 bytes): a character
// grows at most to a handful of letters.
constexpr size_t MAP_FOLD_MAX = 1024;

// Folds the n bytes at s into out (NUL-terminated, at most cap - 1 bytes, cut at a
// character) and returns the length. Bytes that are no UTF-8 are kept as they are,
// so every name still has its place in the order. With query set, an incomplete
// character at the end (a text cut inside a character) is left out instead: what
// was typed before it still finds its names.
size_t map_fold(const char* s, size_t n, char* out, size_t cap, bool query = false);

// Compares the folds of two NUL-terminated names: <0, 0, >0.
int map_fold_cmp(const char* a, const char* b);
