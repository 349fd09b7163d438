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

class_style draw_classstyle[COLOR_WAYTYPES][COLOR_CLASSES];

namespace {

struct class_row {
  int type, cls;               // way type (MWAY_* order) and class
  uint8_t r, g, b;             // body, 8-bit channels
  float width;                 // pixels at scale 0.005
  int casing;                  // 1: drawn with a darker outline
};

// Warm and wide for the big roads, grey for the town's streets, earth and green
// for tracks and paths, blue for water; bright enough on the black map.
const class_row class_rows[] = {
    {0, 1, 232, 96, 112, 5.0f, 1},   // motorway
    {0, 2, 240, 128, 72, 4.5f, 1},   // trunk
    {0, 3, 248, 168, 72, 4.0f, 1},   // primary
    {0, 4, 240, 212, 96, 3.5f, 1},   // secondary
    {0, 5, 232, 96, 112, 2.5f, 1},   // motorway_link
    {0, 6, 240, 128, 72, 2.5f, 1},   // trunk_link
    {0, 7, 248, 168, 72, 2.5f, 1},   // primary_link, secondary_link
    {1, 1, 224, 224, 160, 3.0f, 1},  // tertiary
    {1, 2, 224, 224, 160, 2.0f, 1},  // tertiary_link
    {3, 1, 200, 200, 200, 2.0f, 1},  // residential
    {3, 2, 200, 200, 200, 2.0f, 1},  // unclassified
    {3, 3, 184, 184, 208, 2.0f, 1},  // living_street
    {3, 4, 200, 200, 200, 2.0f, 1},  // road
    {6, 1, 160, 160, 160, 1.0f, 1},  // service
    {5, 1, 176, 144, 176, 0.0f, 0},  // footway
    {5, 2, 136, 176, 136, 0.0f, 0},  // path
    {5, 3, 176, 176, 176, 1.5f, 1},  // pedestrian
    {5, 4, 200, 120, 120, 0.0f, 0},  // steps
    {8, 1, 176, 136, 88, 0.0f, 0},   // track
    {8, 2, 176, 136, 88, 0.0f, 0},   // bridleway
    {8, 3, 176, 176, 176, 1.0f, 0},  // construction
    {8, 4, 176, 136, 88, 0.0f, 0},   // other highway
    {9, 1, 96, 144, 255, 3.0f, 0},   // river
    {9, 2, 96, 144, 255, 2.5f, 0},   // canal
    {9, 3, 112, 160, 240, 0.0f, 0},  // stream
};

}  // namespace

void color_classes_init() {
  for (auto& t : draw_classstyle)
    for (auto& s : t) s = class_style{};
  for (const class_row& r : class_rows) {
    class_style& s = draw_classstyle[r.type][r.cls];
    // 8-bit channels spread to 16 bits (0xff -> 0xffff), casing at 45 % of the body.
    color_alloc(&s.c, static_cast<uint16_t>(r.r * 257), static_cast<uint16_t>(r.g * 257), static_cast<uint16_t>(r.b * 257));
    color_alloc(&s.casing, static_cast<uint16_t>(r.r * 257 * 45 / 100), static_cast<uint16_t>(r.g * 257 * 45 / 100),
                static_cast<uint16_t>(r.b * 257 * 45 / 100));
    s.width = r.width;
    s.has_casing = r.casing;
    s.defined = 1;
  }
}
