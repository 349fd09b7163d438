// The favourites on the map: a pink cross at each with its name beside it, right
// of the cross or, when that meets a name drawn before, left of it (else the cross
// stands alone). The overlay reaches it through overlay.draw_favorites, drawn over
// the route and under the GPS.
#include <array>

#include "core/config.h"
#include "core/view_state.h"
#include "draw/labels.h"
#include "draw/primitives.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/view.h"
#include "gui/favorites.h"

namespace {

struct name_box {
  int x, y, w, h;
};

// The names drawn in this frame; beyond the last the crosses stand alone.
std::array<name_box, 128> placed;
int placed_cnt = 0;

bool meets(const name_box& a) {
  for (int i = 0; i < placed_cnt; i++) {
    const name_box& b = placed[static_cast<size_t>(i)];
    if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) return true;
  }
  return false;
}

// The name of the favourite whose cross is at (x, y), beside it.
void mark_name(int x, int y, const char* name) {
  const int tw = gfx_text_width(name), th = gfx_text_height();
  if (tw <= 0 || th <= 0 || placed_cnt == static_cast<int>(placed.size())) return;
  struct color& pink = color[COLOR_pink][3];
  for (int side : {1, -1}) {
    const name_box b = {side > 0 ? x + 8 : x - 8 - tw - 2, y - th / 2 - 1, tw + 2, th + 2};
    if (meets(b)) continue;
    placed[static_cast<size_t>(placed_cnt++)] = b;
    gfx_img_draw_label(img_screen, static_cast<float>(b.x) + b.w / 2.0f, static_cast<float>(y), 0.0f, name, &pink,
                       label_halo(pink));
    return;
  }
}

}  // namespace

void draw_gui_favorites() {
  if (!img_screen) return;
  struct color& pink = color[COLOR_pink][3];
  const line_style ls{pink, pink, 2.0f};
  placed_cnt = 0;
  for (int i = 0; i < favorites_cnt; i++) {
    iPoint o = draw_geo2screen(view_lon, view_lat, favorites[i].pos.lon, favorites[i].pos.lat);
    int x = draw_screensize.x / 2 + o.x, y = draw_screensize.y / 2 + o.y;
    // the edges themselves still count, so a favourite at x = width gets its cross
    if (x < 0 || x > img_screen->width || y < 0 || y > img_screen->height) continue;
    draw_line(img_screen, x - 5, y - 5, x + 5, y + 5, ls);
    draw_line(img_screen, x + 5, y - 5, x - 5, y + 5, ls);
    if (favorites[i].name[0]) mark_name(x, y, favorites[i].name);
  }
}
