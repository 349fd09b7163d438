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

// The finer road styles: one entry per way type (0 to 9, the map's MWAY_* order) and
// road class (1 to 7, bits 5-7 of a way's flags). Ways of class 0 (maps built before
// the classes) keep the way type's line style; the classes refine it. width is in
// pixels at scale 0.005 and scales like the type's; a style without casing draws no
// outline (waterways). Every body colour stands out 4.5:1 from the background.
constexpr int COLOR_WAYTYPES = 10;
constexpr int COLOR_CLASSES = 8;
struct class_style {
  struct color c;       // body
  struct color casing;  // outline drawn under the body, two pixels wider
  float width;
  int has_casing;
  int defined;          // 0: no such class for this type (the type's style applies)
};
extern class_style draw_classstyle[COLOR_WAYTYPES][COLOR_CLASSES];
// Fills draw_classstyle. Can't fail.
void color_classes_init();
