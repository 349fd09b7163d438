// The favourites on the map: a pink cross at each, names not drawn. The overlay
// reaches it through overlay.draw_favorites, drawn over the route and under the GPS.
#include "core/config.h"
#include "core/view_state.h"
#include "draw/primitives.h"
#include "draw/renderer.h"
#include "draw/view.h"
#include "gui/favorites.h"

void draw_gui_favorites() {
  if (!img_screen) return;
  struct color& pink = color[COLOR_pink][3];
  const line_style ls{pink, pink, 2.0f};
  for (int i = 0; i < favorites_cnt; i++) {
    iPoint o = draw_geo2screen(view_lon, view_lat, favorites[i].pos.lon, favorites[i].pos.lat);
    int x = draw_screensize.x / 2 + o.x, y = draw_screensize.y / 2 + o.y;
    // the edges themselves still count, so a favourite at x = width gets its cross
    if (x < 0 || x > img_screen->width || y < 0 || y > img_screen->height) continue;
    draw_line(img_screen, x - 5, y - 5, x + 5, y + 5, ls);
    draw_line(img_screen, x + 5, y - 5, x - 5, y + 5, ls);
  }
}
