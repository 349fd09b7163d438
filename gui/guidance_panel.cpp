// The next-manoeuvre panel below the button bar (a drawn arrow, the distance as
// people say it, the street) and the box with the distance left and the time of
// arrival above the speed line. White on black, so both stay legible over any map.
// Drawn anew in every frame from the guidance state; sizes grow with the window.
#include "gui/guidance_panel.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/config.h"
#include "draw/gps_overlay.h"
#include "draw/primitives.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/view.h"
#include "guidance/guidance.h"
#include "gui/steps_window.h"
#include "routing/route.h"

// Paints the live guidance state onto img_screen as vector arrows and text, holding nothing
// between frames. Drawing and tapping ask the same panel_shown and the same rectangle, so a tap
// counts only where the panel belongs. The pictograms are built from line and arrow around a
// centre with half size u, so one number scales them all. Screen y grows downwards, hence the
// minus before the cosines. The arrival box adds the seconds left to this replaceable clock.
time_t (*gui_panel_clock)() = [] { return time(nullptr); };

namespace {

// Returned by reference because the text calls take the address of the palette entry.
struct color& ink() { return color[COLOR_white][3]; }
struct color& paper() { return color[COLOR_white][0]; }
struct color& dim() { return color[COLOR_white][2]; }

line_style pen(struct color& c, float w) { return line_style{c, c, w}; }

void line(image* img, float x1, float y1, float x2, float y2, struct color& c, float w) {
  gfx_img_draw_line(img, static_cast<int>(std::lround(x1)), static_cast<int>(std::lround(y1)),
                    static_cast<int>(std::lround(x2)), static_cast<int>(std::lround(y2)), pen(c, w));
}

// A shaft from (x1, y1) to (x2, y2) with a filled head at its end.
void arrow(image* img, float x1, float y1, float x2, float y2, float u, struct color& c) {
  const float dx = x2 - x1, dy = y2 - y1, l = std::sqrt(dx * dx + dy * dy);
  // Equal ends give no direction, and the division below would be by zero.
  if (l <= 0) return;
  const float ux = dx / l, uy = dy / l, h = u * 0.45f;
  // The shaft stops 0.8 of the head's length short of the tip: a thick line run to the end would
  // blunt the point, and one stopped a full length short would only just touch the head.
  line(img, x1, y1, x2 - ux * h * 0.8f, y2 - uy * h * 0.8f, c, u * 0.22f);
  // The tip, then two corners h back and 0.7 h to either side along the perpendicular (-uy, ux).
  // With u = 20, h is 9, so an arrow pointing up has its corners 9 below the tip and 6.3 left and
  // right, before rounding.
  const iPoint head[3] = {
      {static_cast<int>(std::lround(x2)), static_cast<int>(std::lround(y2))},
      {static_cast<int>(std::lround(x2 - ux * h - uy * h * 0.7f)), static_cast<int>(std::lround(y2 - uy * h + ux * h * 0.7f))},
      {static_cast<int>(std::lround(x2 - ux * h + uy * h * 0.7f)), static_cast<int>(std::lround(y2 - uy * h - ux * h * 0.7f))}};
  gfx_img_draw_polygon(img, head, 3, pen(c, 1), c);
}

// A shaft up to the middle, then the arrow off at angle degrees (0 straight on,
// positive to the right).
void turn_arrow(image* img, float cx, float cy, float u, float angle, struct color& c) {
  // At 90 degrees the sine is 1 and the cosine 0, so the tip lies 0.9 u to the right of the
  // centre; at -45 it lies up and to the left.
  const float a = angle * static_cast<float>(MAP_PI) / 180;
  line(img, cx, cy + u, cx, cy, c, u * 0.22f);
  arrow(img, cx, cy, cx + std::sin(a) * u * 0.9f, cy - std::cos(a) * u * 0.9f, u, c);
}

void ring(image* img, float cx, float cy, float r, struct color& c, float w) {
  // Sixteen chords of 22.5 degrees stand in for the circle.
  for (int k = 0; k < 16; k++) {
    const float a = static_cast<float>(k * MAP_PI / 8), b = static_cast<float>((k + 1) * MAP_PI / 8);
    line(img, cx + r * std::cos(a), cy + r * std::sin(a), cx + r * std::cos(b), cy + r * std::sin(b), c, w);
  }
}

void roundabout(image* img, float cx, float cy, float u, int exit) {
  const float r = u * 0.42f;
  ring(img, cx, cy, r, ink(), u * 0.12f);
  line(img, cx, cy + u, cx, cy + r, ink(), u * 0.22f);
  // Exits spread anticlockwise from the right: 1st right, 2nd ahead, 3rd left.
  static const float heading[5] = {0, 90, 0, -90, -135};  // by exit, 0: none
  // The table index is clamped but the number drawn below is not: exit 6 gets the arrow of exit 4
  // and the figure 6. An exit of 0 or less points straight ahead without a figure.
  const float a = heading[exit < 0 ? 0 : exit > 4 ? 4 : exit] * static_cast<float>(MAP_PI) / 180;
  const float sx = std::sin(a), sy = -std::cos(a);
  // Starts on the ring, not at the centre, which leaves the middle free for the exit number.
  arrow(img, cx + sx * r, cy + sy * r, cx + sx * u, cy + sy * u, u, ink());
  if (exit > 0) {
    char n[8];
    snprintf(n, sizeof n, "%d", exit);
    gfx_img_draw_text(img, static_cast<int>(cx) - gfx_text_width(n) / 2, static_cast<int>(cy) - gfx_text_height() / 2,
                      n, &ink());
  }
}

}  // namespace

void gui_pictogram(image* img, int kind, int exit, int side, int cx, int cy, int size) {
  const float u = static_cast<float>(size) / 2, x = static_cast<float>(cx), y = static_cast<float>(cy);
  switch (kind) {
    case GD_SLIGHT_LEFT: turn_arrow(img, x, y, u, -45, ink()); break;
    case GD_TURN_LEFT: turn_arrow(img, x, y, u, -90, ink()); break;
    case GD_SHARP_LEFT: turn_arrow(img, x, y, u, -135, ink()); break;
    case GD_SLIGHT_RIGHT: turn_arrow(img, x, y, u, 45, ink()); break;
    case GD_TURN_RIGHT: turn_arrow(img, x, y, u, 90, ink()); break;
    case GD_SHARP_RIGHT: turn_arrow(img, x, y, u, 135, ink()); break;
    case GD_KEEP_LEFT:
    case GD_KEEP_RIGHT: {
      const float s = kind == GD_KEEP_LEFT ? -1.0f : 1.0f;
      // Grey must come first: both arrows share the lower shaft, and the white one has to cover
      // it.
      turn_arrow(img, x, y, u, 30 * -s, dim());  // the branch not taken, grey
      turn_arrow(img, x, y, u, 30 * s, ink());
      break;
    }
    case GD_RAMP: {
      // A side of 0 counts as right here, while GD_ARRIVE draws it centred.
      const float s = side < 0 ? -1.0f : 1.0f;
      line(img, x - s * u * 0.3f, y + u, x - s * u * 0.3f, y - u, dim(), u * 0.22f);
      arrow(img, x - s * u * 0.3f, y + u * 0.3f, x + s * u * 0.6f, y - u * 0.8f, u, ink());
      break;
    }
    case GD_UTURN:
      line(img, x + u * 0.4f, y + u, x + u * 0.4f, y - u * 0.3f, ink(), u * 0.22f);
      // Half a circle in eight chords, from the top of the right shaft over to the left, where the
      // arrow down begins.
      for (int k = 0; k < 8; k++) {
        const float a = static_cast<float>(k * MAP_PI / 8), b = static_cast<float>((k + 1) * MAP_PI / 8);
        line(img, x + u * 0.4f * std::cos(a), y - u * 0.3f - u * 0.4f * std::sin(a), x + u * 0.4f * std::cos(b),
             y - u * 0.3f - u * 0.4f * std::sin(b), ink(), u * 0.22f);
      }
      arrow(img, x - u * 0.4f, y - u * 0.3f, x - u * 0.4f, y + u * 0.6f, u, ink());
      break;
    case GD_ROUNDABOUT: roundabout(img, x, y, u, exit); break;
    case GD_ARRIVE: {
      const float px = x + (side < 0 ? -u * 0.3f : side > 0 ? u * 0.3f : 0);
      line(img, px, y + u, px, y - u * 0.2f, ink(), u * 0.15f);
      // Fills the pin's head with rings one pixel apart; the pen of 1.5 makes neighbouring rings
      // overlap.
      for (float r = u * 0.35f; r > 0; r -= 1) ring(img, px, y - u * 0.45f, r, ink(), 1.5f);
      break;
    }
    default: arrow(img, x, y + u, x, y - u, u, ink()); break;  // depart, continue
  }
}

namespace {

// Step 0 is the departure, so there is something to announce only from 1 on. The count is tested
// as well because guidance_update can set it to 0 and leave next as it was. The arrived flag keeps
// the panel up once the state is no longer ROUTING_ONWAY.
bool panel_shown() {
  return route && guidance.steps.cnt >= 2 && guidance.next > 0 &&
         (route->state == ROUTING_ONWAY || guidance.arrived);
}

// The text cut to fit width pixels, with an ellipsis where it was cut.
void fit(const char* text, int width, char* out, int len) {
  snprintf(out, static_cast<size_t>(len), "%s", text);
  if (gfx_text_width(out) <= width) return;
  // Each round writes the dots at n and beyond, so the bytes before n are still the original text
  // when the next round tests them. The loop ends before 0: the first character stays, even if it
  // is too wide with its dots.
  for (int n = static_cast<int>(strlen(out)); n > 0; n--) {
    if ((out[n] & 0xc0) == 0x80) continue;  // never inside a character
    snprintf(out + n, static_cast<size_t>(len - n), "...");
    if (gfx_text_width(out) <= width) return;
  }
}

// Corners are the last pixels inside: x = 0 and w = 10 end at column 9.
void panel_box(int x, int y, int w, int h) {
  draw_polygonstart();
  draw_polygonadd(x, y);
  draw_polygonadd(x + w - 1, y);
  draw_polygonadd(x + w - 1, y + h - 1);
  draw_polygonadd(x, y + h - 1);
  draw_polygonfinish(img_screen, pen(ink(), 1), paper(), 1);
}

// Distance left and the clock time of arrival, above the speed line.
void eta_box() {
  const int s = draw_uiscale(), W = draw_screensize.x, H = draw_screensize.y - drawgps_bottom_inset;
  char dist[32], text[64];
  gd_distance_text(guidance.remaining_km, 0, dist, sizeof dist);
  const time_t at = gui_panel_clock() + static_cast<time_t>(guidance.remaining_s);
  struct tm tmv;
  localtime_r(&at, &tmv);
  snprintf(text, sizeof text, "%s  %02d:%02d", guidance.remaining_km < 0.02f ? "0 m" : dist, tmv.tm_hour, tmv.tm_min);
  const int tw = gfx_text_width(text) * s, th = gfx_text_height() * s;
  // Right-aligned with a margin of 2 s: at s = 1, W = 800 and a text 92 wide, bw is 100 and bx
  // 698.
  const int bw = tw + 8 * s, bh = th + 4 * s, bx = W - bw - 2 * s, by = H - GUI_PANEL_ETA_ABOVE * s;
  panel_box(bx, by, bw, bh);
  gfx_img_draw_text_scaled(img_screen, bx + 4 * s, by + 2 * s, text, &ink(), s);
}

}  // namespace

void gui_guidance_panel_rect(int* x, int* y, int* w, int* h) {
  // At scale 2 on a screen 800 wide this gives x 4, y 68, w 792 and h 96.
  const int s = draw_uiscale();
  *x = 2 * s;
  *y = GUI_PANEL_TOP * s;
  *w = draw_screensize.x - 4 * s;
  *h = GUI_PANEL_HEIGHT * s;
}

void gui_guidance_panel_draw() {
  if (!img_screen || !panel_shown()) return;
  const int s = draw_uiscale();
  int x, y, w, h;
  gui_guidance_panel_rect(&x, &y, &w, &h);
  panel_box(x, y, w, h);
  const gd_step& n = guidance.steps.step[guidance.next];
  // The arrow takes a square of side h at the left end, with 5 s free above and below it.
  gui_pictogram(img_screen, n.kind, n.exit, n.side, x + h / 2, y + h / 2, h - 10 * s);
  char dist[32], street[2 * MAP_W_NAMELEN + 4], cut[2 * MAP_W_NAMELEN + 8];
  if (guidance.arrived)
    snprintf(dist, sizeof dist, "Arrived");
  else
    gd_distance_text(guidance.to_next_km, 0, dist, sizeof dist);
  gd_street(&n, street, sizeof street);
  const int tx = x + h + 2 * s, tw = w - h - 6 * s;
  gfx_img_draw_text_scaled(img_screen, tx, y + 6 * s, dist, &ink(), s);
  // fit measures unscaled text but the drawing enlarges it s times, so the width is divided first:
  // at s = 2, 684 pixels leave room for 342.
  fit(street, tw / s, cut, sizeof cut);
  gfx_img_draw_text_scaled(img_screen, tx, y + h / 2 + 2 * s, cut, &ink(), s);
  if (!guidance.arrived) eta_box();
}

int gui_guidance_panel_tap(int px, int py) {
  // Asked first because the rectangle is computed even while no panel is shown.
  if (!panel_shown()) return 0;
  int x, y, w, h;
  gui_guidance_panel_rect(&x, &y, &w, &h);
  if (px < x || px >= x + w || py < y || py >= y + h) return 0;
  gui_steps_show();
  return 1;
}
