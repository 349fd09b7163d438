// Device colours for the style tables.
#include "core/color.h"

// Packs the high bytes: channels 65535, 32768, 0 give 255, 128, 0, so col is 0x0080FF. Pen and
// brush start empty.
int color_alloc(struct color* c, uint16_t r, uint16_t g, uint16_t b) {
  c->r = r;
  c->g = g;
  c->b = b;
  c->col = static_cast<uint32_t>(r >> 8) | (static_cast<uint32_t>(g >> 8) << 8) | (static_cast<uint32_t>(b >> 8) << 16);
  c->brush = nullptr;
  c->pen = nullptr;
  c->alloc = 1;
  return 1;
}
