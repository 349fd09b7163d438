// Drawing primitives of the view. The cull test keeps far-away segments of the
// loaded blocks from reaching the surface at all.
#include "draw/primitives.h"

// The cull test takes its bounds from the image drawn into, so the same call works for images of
// different sizes.
void draw_line(image* img, int x1, int y1, int x2, int y2, line_style style) {
  if (!draw_line_visible(img->width, img->height, x1, y1, x2, y2)) return;
  gfx_img_draw_line(img, x1, y1, x2, y2, style);
}

void draw_lineway(image* img, int x1, int y1, int x2, int y2, line_style style) {
  line_style ls = style;
  ls.width = draw_lineway_width(style.width);
  draw_line(img, x1, y1, x2, y2, ls);
}

// Each side starts at the corner where the one before ended, so the outline closes even when x1 >
// x2 or y1 > y2.
void draw_rectangle(image* img, int x1, int y1, int x2, int y2, line_style style) {
  gfx_img_draw_line(img, x1, y1, x2, y1, style);
  gfx_img_draw_line(img, x2, y1, x2, y2, style);
  gfx_img_draw_line(img, x2, y2, x1, y2, style);
  gfx_img_draw_line(img, x1, y2, x1, y1, style);
}

void draw_polygonfinish(image* img, line_style ls, struct color c, int border) {
  if (_polycnt > 0) {
    gfx_img_draw_polygon(img, _polypoints, _polycnt, ls, c);
    if (border) {
      // Joins neighbouring points only: 4 points give 3 segments here, and the line after the loop
      // closes the ring from the last point to the first.
      for (int i = 1; i < _polycnt; i++)
        gfx_img_draw_line(img, _polypoints[i - 1].x, _polypoints[i - 1].y, _polypoints[i].x, _polypoints[i].y, ls);
      gfx_img_draw_line(img, _polypoints[_polycnt - 1].x, _polypoints[_polycnt - 1].y, _polypoints[0].x,
                        _polypoints[0].y, ls);
    }
  }
  _polycnt = 0;
}

// The eight shifted copies must come first, since the text in c goes over them; the shift stays
// one pixel at every scale.
void draw_text_halo(image* img, int x, int y, const char* text, struct color* c, int scale) {
  static const iPoint around[] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  for (const iPoint& d : around) gfx_img_draw_text_scaled(img, x + d.x, y + d.y, text, &color[COLOR_white][0], scale);
  gfx_img_draw_text_scaled(img, x, y, text, c, scale);
}
