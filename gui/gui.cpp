// The widget toolkit. Each window has an image of its own that is rebuilt only when
// something marked it changed, or every two seconds for live content, and copied
// onto the frame at every draw. event_called keeps widget callbacks from nesting:
// a callback that pumps messages sees further events inside the window swallowed.
#include "gui/gui.h"

#include "core/hooks.h"
#include "draw/overlay.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/config.h"
#include "core/log.h"
#include "draw/primitives.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/view.h"
#include "gui/buttons.h"
#include "gui/search.h"

GUIWindow* currentwin = nullptr;
time_t lastupdate = 0;
int event_called = 0;

namespace {

// A 1-pixel line style in one colour (border and body alike).
line_style pen(struct color& c) { return line_style{c, c, 1.0f}; }

void fill_rect(image* img, int x1, int y1, int x2, int y2, struct color& fill, struct color& border) {
  draw_polygonstart();
  draw_polygonadd(x1, y1);
  draw_polygonadd(x2, y1);
  draw_polygonadd(x2, y2);
  draw_polygonadd(x1, y2);
  draw_polygonfinish(img, pen(border), fill, 1);
}

bool inside(int px, int py, int x, int y, int w, int h) { return x <= px && px <= x + w && y <= py && py <= y + h; }

// Code points an entry accepts: printable, not a surrogate, within Unicode.
bool typeable(uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return false;
  if (cp >= 0xd800 && cp < 0xe000) return false;
  return cp <= 0x10ffff;
}

// UTF-8 of cp into out (4 bytes room); returns the number of bytes.
int utf8_encode(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xc0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3f));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xe0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (cp & 0x3f));
    return 3;
  }
  out[0] = static_cast<char>(0xf0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
  out[3] = static_cast<char>(0x80 | (cp & 0x3f));
  return 4;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// Appends the character of key value k to the entry when it is one and fits whole.
bool entry_append(GUIEntry* entry, uint32_t k) {
  uint32_t cp = k >= GUI_KEY_UNICODE ? k - GUI_KEY_UNICODE : k;
  if (!typeable(cp)) return false;
  char enc[4];
  int n = utf8_encode(cp, enc);
  size_t len = strlen(entry->text);
  if (len + static_cast<size_t>(n) > GUI_TEXTLEN - 1) return false;
  memcpy(entry->text + len, enc, static_cast<size_t>(n));
  entry->text[len + static_cast<size_t>(n)] = 0;
  return true;
}

// Removes the last character (all of its bytes); false on an empty text.
bool entry_backspace(GUIEntry* entry) {
  size_t len = strlen(entry->text);
  if (len == 0) return false;
  size_t i = len - 1;
  while (i > 0 && continuation(entry->text[i])) i--;
  entry->text[i] = 0;
  int chars = gui_utf8_length(entry->text);
  if (entry->curpos > chars) entry->curpos = chars;
  return true;
}

void window_rebuild(GUIWindow* win, time_t now) {
  lastupdate = now;
  if (win->style & WGUI_S_NOFRAME) {
    gfx_img_clear(win->screen, &color[COLOR_white][0]);
  } else {
    fill_rect(win->screen, 0, 0, win->w - 1, win->h - 1, color[COLOR_white][0], color[COLOR_white][3]);
    gfx_img_draw_text(win->screen, 4, 0, win->title, &color[COLOR_white][3]);
  }
  for (GUIButton& b : win->buttons) {
    if (!b.id) continue;
    if (b.callback_draw)
      b.callback_draw(&b);
    else
      gui_button_draw(&b);
  }
  for (GUILabel& l : win->labels)
    if (l.id) gui_label_draw(&l);
  for (GUIEntry& e : win->entrys)
    if (e.id) gui_entry_draw(&e);
  for (GUIList& l : win->lists)
    if (l.id) gui_list_draw(&l);
  for (GUICheckbox& c : win->checkboxes)
    if (c.id) gui_checkbox_draw(&c);
  win->screen_changed = 0;
}

// The window's place on an image of W by H pixels, its size counted at scale s.
void window_place(GUIWindow* win, int W, int H, int s) {
  const int w = win->w * s, h = win->h * s;
  switch (win->style & WGUI_S_HCENTER) {
    case WGUI_S_HRIGHT: win->x = W - w; break;
    case WGUI_S_HLEFT: win->x = 0; break;
    case WGUI_S_HCENTER: win->x = W / 2 - w / 2; break;
    default: break;
  }
  switch (win->style & WGUI_S_VCENTER) {
    case WGUI_S_VTOP: win->y = 0; break;
    case WGUI_S_VBOTTOM: win->y = H - h; break;
    case WGUI_S_VCENTER: win->y = H / 2 - h / 2; break;
    default: break;
  }
}

// Rebuilds (when due) and copies one window onto img_screen. Its image is made
// anew when the scale changed, so texts and lines stay sharp at every size.
void window_show(GUIWindow* win, time_t now, bool due) {
  const int s = gui_scale();
  if (win->screen && gfx_img_scale(win->screen) != s) {
    gfx_img_free(win->screen);
    win->screen = nullptr;
  }
  if (!win->screen) {
    win->screen = gfx_img_alloc(win->w * s, win->h * s);
    if (!win->screen) return;  // no size yet, or no memory (logged by the surface)
    gfx_img_set_scale(win->screen, s);
    win->screen_changed = 1;
  }
  if (win->screen_changed || due) {
    GUIWindow* top = currentwin;  // the widgets draw into currentwin: the one being built
    currentwin = win;
    window_rebuild(win, now);
    currentwin = top;
  }
  window_place(win, img_screen->width, img_screen->height, s);
  gfx_img_draw_img(img_screen, win->x, win->y, win->w * s, win->h * s, win->screen, 0, 0);
}

// Screen pixels to the window's own units (floor, so a point left of or above
// the window stays outside it).
iPoint window_units(GUIWindow* win, iPoint p) {
  const int s = gui_scale();
  auto down = [s](int v) { return v >= 0 ? v / s : -((-v + s - 1) / s); };
  return iPoint{down(p.x - win->x), down(p.y - win->y)};
}

bool outside(GUIWindow* win, iPoint p) { return p.x < 0 || p.x > win->w || p.y < 0 || p.y > win->h; }

// The widget of the window that the focus pointer names, by kind.
GUIEntry* focus_entry(GUIWindow* win) {
  for (GUIEntry& e : win->entrys)
    if (win->focus == &e) return &e;
  return nullptr;
}

GUIList* focus_list(GUIWindow* win) {
  for (GUIList& l : win->lists)
    if (win->focus == &l) return &l;
  return nullptr;
}

// Steps 1 to 4 of the dispatch, in order; 1 when a widget took the event.
int dispatch(GUIWindow* win, GUIEvent* ev) {
  const int px = ev->mousepos.x, py = ev->mousepos.y;
  for (GUIButton& b : win->buttons) {
    if (!b.id || !b.callback_clicked || ev->event != EGUI_MOUSEPRESSED || !inside(px, py, b.x, b.y, b.w, b.h)) continue;
    d_printf("GUI BUTTON PRESSED: %d:%s", b.id, b.caption);
    b.callback_clicked(px - b.x, py - b.y);
    if (currentwin) currentwin->screen_changed = 1;  // the callback may have replaced the window
    return 1;
  }
  for (GUICheckbox& c : win->checkboxes) {
    if (!c.id || ev->event != EGUI_MOUSEPRESSED || !inside(px, py, c.x, c.y, c.w, c.h)) continue;
    gui_checkbox_event(&c, ev);
    return 1;
  }
  for (GUIEntry& e : win->entrys) {
    if (!e.id || !inside(px, py, e.x, e.y, e.w, e.h)) continue;
    gui_entry_event(&e, ev);
    return 1;
  }
  for (GUIList& l : win->lists) {
    if (!l.id || !inside(px, py, l.x, l.y, l.w, l.h)) continue;
    gui_list_event(&l, ev);
    return 1;
  }
  if (GUIEntry* e = focus_entry(win)) {
    gui_entry_event(e, ev);
    return 1;
  }
  if (GUIList* l = focus_list(win)) {
    gui_list_event(l, ev);
    return 1;
  }
  return 0;
}

// Empties the texts, ids and callbacks of a window's buttons, labels, entries and
// check boxes, its title and its drawing: what opening and closing a window share.
void clear_window(GUIWindow* win) {
  for (GUIButton& b : win->buttons) {
    b.caption[0] = 0;
    b.id = 0;
    b.callback_clicked = nullptr;
    b.callback_draw = nullptr;
  }
  for (GUILabel& l : win->labels) {
    l.text[0] = 0;
    l.textcol = &color[COLOR_white][2];
    l.id = 0;
  }
  for (GUIEntry& e : win->entrys) {
    e.text[0] = 0;
    e.id = 0;
    e.callback_enter = nullptr;
    e.callback_changed = nullptr;
  }
  for (GUICheckbox& c : win->checkboxes) {
    c.text[0] = 0;
    c.id = 0;
    c.callback_changed = nullptr;
  }
  win->title[0] = 0;
  gfx_img_free(win->screen);
  win->screen = nullptr;
  win->screen_changed = 1;
}

// Dispatches an event inside win (at p, in its units); 1: it is consumed.
int gui_event_in(GUIWindow* win, GUIEvent event, iPoint p) {
  if (event_called) return 1;
  event.mousepos = p;
  event_called = 1;
  dispatch(win, &event);
  event_called = 0;
  return 1;  // every event inside the window is consumed, taken by a widget or not
}

}  // namespace

int gui_utf8_length(const char* text) {
  int n = 0;
  for (const char* p = text; *p; p++)
    if (!continuation(*p)) n++;
  return n;
}

int gui_utf8_offset(const char* text, int n) {
  int i = 0;
  for (int c = 0; text[i]; i++) {
    if (!continuation(text[i]) && c++ == n) return i;
  }
  return i;
}

void gui_show(GUIWindow* win) {
  if (!win) return;
  if (win == currentwin) {  // never its own parent: only redraw
    win->screen_changed = 1;
    draw();
    return;
  }
  for (GUIWindow** link = &currentwin; *link; link = &(*link)->parent) {
    if (*link == win) {  // further down: take it out there, it goes on top
      d_printf("GUI show: %p moved to the top", static_cast<void*>(win));
      *link = win->parent;
      break;
    }
  }
  win->parent = currentwin;
  currentwin = win;
  draw();
}

void gui_close() {
  GUIWindow* win = currentwin;
  if (!win) {
    d_printf("GUI close: no window is shown");
    return;
  }
  d_printf("GUI close: %p", static_cast<void*>(win));
  GUIWindow* parent = win->parent;
  if (win->callback_close) win->callback_close();
  currentwin = parent;
  draw();
}

void guiwindow_new(GUIWindow* win, int w, int h) {
  clear_window(win);  // a reset record has no drawing: freed only on misuse
  for (GUIButton& b : win->buttons) {
    b.col = &color[COLOR_white][2];
    b.textcol = &color[COLOR_white][3];
  }
  for (GUIList& l : win->lists) {
    l.id = 0;
    l.selected = -1;
    l.callback_selectitem = nullptr;
  }
  win->w = w;
  win->h = h;
  win->focus = nullptr;
  d_printf("guiwindow_new %p width:%d height:%d", static_cast<void*>(win), w, h);
}

void guiwindow_close(GUIWindow* win) {
  clear_window(win);
  win->w = 0;
  win->h = 0;
}

int gui_scale() { return img_screen ? draw_uiscale_for(img_screen->width, img_screen->height) : draw_uiscale(); }

void gui_draw() {
  time_t now = time(nullptr);
  if (!currentwin) gui_buttons_show();  // its own frame is refused: one is in progress
  GUIWindow* win = currentwin;
  if (!win || !img_screen) return;
  const bool due = lastupdate < now - 1 || now < lastupdate;  // live content, or the clock went back
  if ((win->style & WGUI_S_SHOWBELOW) && win->parent) window_show(win->parent, now, due);
  window_show(win, now, due);
}

int gui_event(GUIEvent event) {
  GUIWindow* win = currentwin;
  if (!win) {
    gui_search_map_event(event);
    return 0;
  }
  const GUIEvent on_screen = event;
  const iPoint screen = event.mousepos;
  event.mousepos = window_units(win, screen);
  if (!win->focus && outside(win, event.mousepos)) {
    GUIWindow* below = win->parent;
    // A strip such as the player leaves the window below it usable where it is not.
    if ((win->style & WGUI_S_SHOWBELOW) && below && !below->focus && !outside(below, window_units(below, screen))) {
      int r = gui_event_in(below, event, window_units(below, screen));
      below->screen_changed = 1;
      return r;
    }
    event_called = 0;
    gui_search_map_event(on_screen);  // the map's
    return 0;
  }
  return gui_event_in(win, event, event.mousepos);
}

int gui_wheel(int x, int y, int delta) {
  static int rest = 0;
  GUIWindow* win = currentwin;
  if (!win) return 0;
  const iPoint p = window_units(win, iPoint{x, y});
  if (!win->focus && outside(win, p)) return 0;
  for (GUIList& l : win->lists) {
    if (!l.id || !inside(p.x, p.y, l.x, l.y, l.w, l.h)) continue;
    rest += delta;
    const int rows = rest / 120;
    rest -= rows * 120;
    if (rows) {
      l.vs -= rows;  // the next draw clamps it
      win->screen_changed = 1;
      draw();
    }
    break;
  }
  return 1;
}

int gui_entry_focused() { return currentwin && focus_entry(currentwin) ? 1 : 0; }

void gui_button_set(GUIButton* b, int id, int x, int y, int w, int h, const char* caption,
                    void (*clicked)(int x, int y)) {
  b->x = x;
  b->y = y;
  b->w = w;
  b->h = h;
  b->id = id;
  snprintf(b->caption, sizeof(b->caption), "%s", caption);
  b->callback_clicked = clicked;
}

void gui_button_draw(GUIButton* b) {
  image* img = currentwin->screen;
  struct color* fill = b->col ? b->col : &color[COLOR_white][2];
  fill_rect(img, b->x, b->y, b->x + b->w, b->y + b->h, *fill, color[COLOR_white][3]);
  gfx_img_draw_text(img, b->x + 2, b->y + 2, b->caption, b->textcol ? b->textcol : &color[COLOR_white][3]);
}

void gui_label_draw(GUILabel* l) {
  gfx_img_draw_text(currentwin->screen, l->x, l->y, l->text, l->textcol ? l->textcol : &color[COLOR_white][2]);
}

void gui_entry_draw(GUIEntry* e) {
  image* img = currentwin->screen;
  line_style ls = pen(currentwin->focus == e ? color[COLOR_white][3] : color[COLOR_white][2]);
  gfx_img_draw_line(img, e->x, e->y + e->h, e->x + e->w, e->y + e->h, ls);
  gfx_img_draw_line(img, e->x, e->y + e->h, e->x, e->y + e->h - 2, ls);
  gfx_img_draw_line(img, e->x + e->w, e->y + e->h, e->x + e->w, e->y + e->h - 2, ls);
  char buf[GUI_TEXTLEN + 2];
  gui_entry_cursortext(e, buf, sizeof(buf));
  gfx_img_draw_text(img, e->x + 2, e->y, buf, &color[COLOR_white][3]);
}

// The whole text and the bar, never cut inside a character.
void gui_entry_cursortext(GUIEntry* e, char* buf, int size) {
  const size_t n = static_cast<size_t>(size);
  int len = gui_utf8_length(e->text);
  if (e->curpos < 0 || e->curpos >= len) {
    e->curpos = len;
    snprintf(buf, n, "%s|", e->text);
  } else if (e->curpos == 0) {
    snprintf(buf, n, "|%s", e->text);
  } else {
    int off = gui_utf8_offset(e->text, e->curpos);
    snprintf(buf, n, "%.*s|%s", off, e->text, e->text + off);
  }
}

void gui_list_draw(GUIList* l) {
  image* img = currentwin->screen;
  const int x = l->x, y = l->y, w = l->w, h = l->h;
  line_style ls = pen(currentwin->focus == l ? color[COLOR_white][3] : color[COLOR_white][2]);
  draw_rectangle(img, x, y, x + w, y + h, ls);
  if (!l->data) return;
  int count = 0;
  while (l->data[count]) count++;
  const int rows = h / GUI_LISTROW;
  if (l->vs > count - rows) l->vs = count - rows;
  if (l->vs < 0) l->vs = 0;
  for (int i = l->vs; i < l->vs + rows && i < count; i++) {
    // The selected row in full red: the dark red of the first design all but vanishes
    // on the black window (1.9:1); full red keeps 5:1.
    struct color* c = i == l->selected ? &color[COLOR_red][3] : &color[COLOR_white][3];
    gfx_img_draw_text(img, x + 5, y + 5 + (i - l->vs) * GUI_LISTROW, l->data[i], c);
  }
  line_style arrow = pen(color[COLOR_white][3]);
  for (int k = 0; k <= 5; k++) {
    gfx_img_draw_line(img, x + w - 5, y, x + w - k, y + 5, arrow);
    gfx_img_draw_line(img, x + w - 5 - k, y + 5, x + w - 5, y, arrow);
    gfx_img_draw_line(img, x + w - 5, y + h, x + w - k, y + h - 5, arrow);
    gfx_img_draw_line(img, x + w - 5 - k, y + h - 5, x + w - 5, y + h, arrow);
  }
}

// A box of the widget's height at its left, filled inside when checked, then the text.
void gui_checkbox_draw(GUICheckbox* c) {
  image* img = currentwin->screen;
  const int s = c->h;
  draw_rectangle(img, c->x, c->y, c->x + s, c->y + s, pen(color[COLOR_white][3]));
  if (c->checked && s > 5)
    fill_rect(img, c->x + 3, c->y + 3, c->x + s - 3, c->y + s - 3, color[COLOR_white][3], color[COLOR_white][3]);
  gfx_img_draw_text(img, c->x + s + 4, c->y + (s > 11 ? (s - 11) / 2 : 0), c->text, &color[COLOR_white][3]);
}

void gui_entry_event(GUIEntry* e, GUIEvent* ev) {
  GUIWindow* win = currentwin;
  if (ev->event == EGUI_MOUSERELEASED && inside(ev->mousepos.x, ev->mousepos.y, e->x, e->y, e->w, e->h)) {
    d_printf("gui_entry_event set focus");
    win->focus = e;
  } else if (ev->event == EGUI_KEYRELEASED) {
    const uint32_t k = ev->keyval;
    d_printf("gui_entry_event: curpos:%d len:%d text:%s char:%x", e->curpos, static_cast<int>(strlen(e->text)), e->text,
             k);
    bool changed = false;
    if (k == GUI_KEY_BACKSPACE) {
      changed = entry_backspace(e);
    } else if (k == GUI_KEY_ESCAPE) {
      gui_close();
    } else if (k == GUI_KEY_RETURN) {
      if (e->callback_enter) e->callback_enter();
    } else if (k < GUI_KEY_UNICODE && (k & 0xff00) == 0xff00) {
      // special keys (Left, Right and the rest): no cursor movement here
    } else if (entry_append(e, k)) {
      e->curpos++;
      changed = true;
    }
    if (changed && e->callback_changed) e->callback_changed();
  }
  win->screen_changed = 1;
}

void gui_list_event(GUIList* l, GUIEvent* ev) {
  GUIWindow* win = currentwin;
  const int rx = ev->mousepos.x - l->x, ry = ev->mousepos.y - l->y;
  if (ev->event == EGUI_MOUSERELEASED && 0 <= rx && rx <= l->w && 0 <= ry && ry <= l->h) {
    win->focus = l;
    if (ry < 6 && rx >= l->w - 10) {
      l->vs--;
    } else if (ry < l->h - 5 || rx < l->w - 10) {
      l->selected = (ry - 5) / GUI_LISTROW + l->vs;
      if (l->callback_selectitem) l->callback_selectitem(l->selected);
      d_printf("selected nr: %d", l->selected);
    } else {
      l->vs++;
    }
  }
  win->screen_changed = 1;
  draw();
}

void gui_checkbox_event(GUICheckbox* c, GUIEvent* ev) {
  GUIWindow* win = currentwin;
  if (ev->event == EGUI_MOUSEPRESSED && inside(ev->mousepos.x, ev->mousepos.y, c->x, c->y, c->w, c->h)) {
    c->checked = !c->checked;
    if (c->callback_changed) c->callback_changed();
  }
  win->screen_changed = 1;
}

void gui_register_hooks() {
  overlay.gui_draw = gui_draw;
  overlay.draw_search_mark = gui_search_draw_mark;
  overlay.gui_changed = [] {
    if (currentwin) currentwin->screen_changed = 1;
  };
}
