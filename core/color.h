// Colour records of the style tables: channels plus the device colour the
// graphics surface draws with. Display-free, so the tables exist without a window;
// the surface builds its pen and brush from col on first use.
#pragma once

#include <cstdint>

struct color {
  uint16_t r, g, b;
  int alloc;      // non-zero once the surface's objects exist
  uint32_t col;   // device colour: red bits 0-7, green 8-15, blue 16-23
  void* brush;    // surface's fill object (owned by the graphics surface)
  void* pen;      // surface's 1-pixel line object
};

// Stores the channels and the device colour (high byte of each channel). Returns 1.
int color_alloc(struct color* c, uint16_t r, uint16_t g, uint16_t b);
