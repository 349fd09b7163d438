// The graphics surface: off-screen images, drawing into them, and the two
// operations that draw straight onto the window (the busy marker). Display-free
// declarations; the Qt side is draw/surface_qt.cpp, the window binding for the
// shell is draw/surface_qt.h. Nothing outside the surface touches the platform
// object inside an image.
#pragma once

#include <cstdint>

#include "core/config.h"
#include "core/geo.h"

struct image {
  void* platform;  // the surface's pixel store and painter; never touched elsewhere
  int width;       // pixels
  int height;
};

// Frame state. dont_draw is the frame guard: 1 between draw_start and draw_stop.
extern char dont_draw;
// Raised by the shell just before a redraw that answers a paint request;
// cleared by draw_stop.
extern int draw_wm_paint;

// The client size in pixels, taken by the frame driver from draw_getsize at every
// frame; the copies to the window are clipped to it, the overlays lay out by it.
extern iPoint draw_screensize;

// Begins a frame: 0 (and nothing changes) while one is in progress, else 1.
int draw_start();
// Ends the frame, tells the shell that the window image changed, clears the
// paint flag and the guard.
void draw_stop();
// The window's client size as last set by the shell; 0, 0 before that.
void draw_getsize(int* x, int* y);
// Sets the client size that draw_getsize reports (the shell's resize path).
void draw_setsize(int x, int y);

// The largest pixel store one image may take; a bigger image is refused.
constexpr long long GFX_IMG_MAXBYTES = 512LL << 20;
// A w by h image with undefined pixels, or null (logged) when w or h is not
// positive, the image would exceed GFX_IMG_MAXBYTES or the platform has no memory.
image* gfx_img_alloc(int w, int h);
// Releases the image; null is ignored.
void gfx_img_free(image* img);
void gfx_img_clear(image* img, struct color* c);
// One segment in style.c, style.width truncated to whole pixels (at least 1).
void gfx_img_draw_line(image* img, int x1, int y1, int x2, int y2, line_style style);
// nseg segments in one call, segment k from ends[2k] to ends[2k + 1]; the same
// pixels as nseg calls of gfx_img_draw_line.
void gfx_img_draw_lines(image* img, const iPoint* ends, int nseg, line_style style);
// Closed polygon filled even-odd and outlined 1 pixel, both in c; style unused.
void gfx_img_draw_polygon(image* img, const iPoint* p, int pcnt, line_style style, struct color c);
// UTF-8 text, top-left corner at (x, y), transparent background, not clipped;
// at most 255 characters. Drawn only while a QGuiApplication exists.
void gfx_img_draw_text(image* img, int x, int y, const char* text, struct color* c);
// Drawing units of an image: with scale s every position, line width and text of
// the drawing calls above counts s pixels (an on-map window drawn sharp at the
// window's scale; its pixel size is s times its design size). 1 for every new
// image; clamped to 1..8. Copies (gfx_img_draw_img) and pixels stay in pixels.
void gfx_img_set_scale(image* img, int scale);
int gfx_img_scale(image* img);
// A text in pixels of img at (x, y) in the font at the given scale (the overlay's
// texts at the scale of the on-map windows).
void gfx_img_draw_text_scaled(image* img, int x, int y, const char* text, struct color* c, int scale);
// The fonts of map labels: the text font, and two bigger bold ones for the names
// of towns and cities.
enum gfx_font { GFX_FONT_TEXT = 0, GFX_FONT_TOWN, GFX_FONT_CITY, GFX_FONT_MAX };
// Metrics of a font: the advance width of text in pixels (cut as drawn) and the
// height of a line. 0 without a QGuiApplication.
int gfx_text_width(const char* text, int font = GFX_FONT_TEXT);
int gfx_text_height(int font = GFX_FONT_TEXT);
// A map label: text centred on (cx, cy), turned by angle degrees (clockwise, as y
// runs down), in c with a 1-pixel halo in halo around every glyph. Clipped to img.
void gfx_img_draw_label(image* img, float cx, float cy, float angle, const char* text, struct color* c,
                        struct color* halo, int font = GFX_FONT_TEXT);
// Pictograms of the point-of-interest kinds (the MAP_POI_* values): a coloured
// rounded square of GFX_ICON_SIZE pixels with a white sign, centred on (cx, cy).
// A kind without a pictogram (MAP_POI_unknown, out of range) draws nothing: 0.
constexpr int GFX_ICON_SIZE = 13;
int gfx_img_draw_icon(image* img, int cx, int cy, int kind);
// Releases the scratch buffers of gfx_img_draw_label (they grow to the largest
// label drawn). Can't fail.
void gfx_label_release();
// Copies the dw by dh rectangle at (sx, sy) of simg to (dx, dy) of dimg, clipped
// to both images.
void gfx_img_draw_img(image* dimg, int dx, int dy, int dw, int dh, image* simg, int sx, int sy);

// The same three onto the window image; the copy is clipped to draw_screensize.
void gfx_draw_img(int dx, int dy, int dw, int dh, image* simg, int sx, int sy);
void gfx_draw_text(const char* text, int x, int y, struct color* c);
// Rectangle with corners (x1, y1) and (x2, y2), filled and outlined in c.
void gfx_draw_rect(int x1, int y1, int x2, int y2, struct color* c);

// The pixel at (x, y) as 0xRRGGBB; 0 outside the image. For tests and tools.
uint32_t gfx_img_pixel(image* img, int x, int y);
// Writes the image as a PNG file; 1 on success, 0 (logged) on failure.
int gfx_img_save(image* img, const char* filename);

// Counters for tests and benchmarks: how often the line pen changed and the
// capacity of the polygon point buffer.
struct gfx_counters {
  long pen_changes;
  int polygon_cap;
};
extern gfx_counters gfx_stats;
