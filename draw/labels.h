// Label placement for the map image. While draw_map runs, the renderer hands in
// every place, point of interest and named street of the blocks around the view;
// labels_finish then places them by priority (places, streets, points of interest;
// within each the bigger place or the longer road first) and draws those whose box
// meets no label placed before. Invariant: no two placed boxes overlap, and the
// result depends only on the view (the map data, the centre, the scale, the size).
#pragma once

#include <cstdint>

#include "core/config.h"
#include "draw/surface.h"
#include "map/records.h"

// What a label names. Towns are cities, towns and villages, drawn by size; places
// the smaller ones (hamlets, suburbs); an icon is a point of interest's pictogram
// with its name; poi a point of interest of a kind without one.
enum label_kind { LABEL_place = 0, LABEL_street, LABEL_poi, LABEL_town, LABEL_river, LABEL_icon };

// Street names are drawn along the roads below this scale, where roads are drawn
// several pixels wide.
constexpr float LABEL_STREET_SCALE = 0.003f;
// A street name is not repeated within this many pixels, along its road or apart.
constexpr float LABEL_STREET_REPEAT = 200.0f;
// River and canal names are drawn along them below this scale.
constexpr float LABEL_RIVER_SCALE = 0.03f;
// A point of interest's name is drawn below its pictogram below this scale; above
// it the pictogram stands alone.
constexpr float LABEL_POI_NAME_SCALE = 0.003f;

// One placed label, in pixels of the image it was drawn into.
struct label {
  int kind;              // label_kind
  int x, y, w, h;        // box that nothing else may overlap: text, halo, symbol
  float cx, cy, angle;   // centre of the text and its turn (degrees, clockwise)
  const char* text;      // valid until the next labels_start
  struct color* c;       // text colour and its halo
  struct color* halo;
  int font;              // gfx_font of the text
  int icon;              // point-of-interest kind of the pictogram, or -1
};

// The labels of the last drawing, in the order they were placed.
extern label* labels_placed;
extern int labels_placed_cnt;

// Begins the labels of one drawing into img at the given scale.
void labels_start(image* img, float scale);
// The size a place is drawn at, a MAP_PLACE_* value: its type, raised to a town
// from 10,000 inhabitants and to a city from 100,000. Can't fail.
int labels_place_size(const map_place* mp);
// A place's name at its pixel position, in the font of its size.
void labels_add_place(const map_place* mp, iPoint p);
// A point of interest (symbol and name) at its pixel position.
void labels_add_poi(const map_poi* poi, iPoint p);
// A named way, projected to pts (n points); only below LABEL_STREET_SCALE. fill is
// the road's body colour, width its drawn width. Pieces of one name and style that
// meet end to end are labelled as one street.
void labels_add_street(const map_way* mw, const iPoint* pts, int n, struct color* fill, float width);
// A river's or canal's name along it (pts as for a street); below LABEL_RIVER_SCALE.
void labels_add_river(const map_way* mw, const iPoint* pts, int n, struct color* fill, float width);
// Places and draws the labels handed in since labels_start.
void labels_finish();
// Releases the placement's buffers (they grow to the busiest drawing and stay);
// labels_placed is empty afterwards.
void labels_shutdown();

// Relative luminance of a colour (sRGB, 0 black to 1 white) and the contrast ratio
// of two colours (1 to 21). Can't fail.
double label_luminance(const struct color& c);
double label_contrast(const struct color& a, const struct color& b);
// The halo for text of colour c: the background or white, whichever stands out more.
struct color* label_halo(const struct color& c);
