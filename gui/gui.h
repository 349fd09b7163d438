// The widget toolkit: one on-map window at a time, drawn over the map as the last
// step of every frame and offered every pointer and key event first. Windows are
// static records of their modules, stacked through parent; only currentwin is drawn
// and gets events. Invariant: the stack has no cycle (a window is never its own
// ancestor), so gui_close always reaches the bottom.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/geo.h"

struct image;
struct color;

enum { EGUI_NONE = 0, EGUI_KEYPRESSED = 1, EGUI_KEYRELEASED = 2, EGUI_MOUSEMOVE = 3, EGUI_MOUSEPRESSED = 4, EGUI_MOUSERELEASED = 5 };

// Key values: X11 keysyms for the special keys; a typed character arrives as its
// Unicode code point, or as 0x1000000 + code point (the X11 form) for code points
// whose value would read as a special key (0xff00 to 0xffff).
constexpr uint32_t GUI_KEY_BACKSPACE = 0xff08;
constexpr uint32_t GUI_KEY_RETURN = 0xff0d;
constexpr uint32_t GUI_KEY_ESCAPE = 0xff1b;
constexpr uint32_t GUI_KEY_LEFT = 0xff51;
constexpr uint32_t GUI_KEY_RIGHT = 0xff53;
constexpr uint32_t GUI_KEY_UNICODE = 0x1000000;

struct GUIEvent {
  int event;        // EGUI_*
  uint32_t keyval;  // see the key values above
  iPoint mousepos;  // window pixels when handed in
  int mousebtn;
};

// Placement bits of GUIWindow.style.
constexpr int WGUI_S_HRIGHT = 1;
constexpr int WGUI_S_HLEFT = 2;
constexpr int WGUI_S_HCENTER = 3;
constexpr int WGUI_S_VTOP = 4;
constexpr int WGUI_S_VBOTTOM = 8;
constexpr int WGUI_S_VCENTER = 12;
constexpr int WGUI_S_NOFRAME = 16;
// A strip that leaves the window below it in use: that one is drawn too, and takes
// the pointer events outside the strip (the player over the button bar).
constexpr int WGUI_S_SHOWBELOW = 32;

constexpr int GUI_TEXTLEN = 256;
constexpr int GUI_MAXBUTTONS = 16;
constexpr int GUI_MAXENTRYS = 8;
constexpr int GUI_MAXCHECKBOXES = 16;
constexpr int GUI_MAXLABELS = 16;
constexpr int GUI_MAXLISTS = 4;
constexpr int GUI_LISTROW = 16;  // pixels per list row

// Widget positions are relative to the window; a slot is in use while id != 0.
struct GUIButton {
  int x, y, w, h;
  int id;
  char caption[GUI_TEXTLEN];
  struct color* col;      // fill
  struct color* textcol;  // caption
  void (*callback_clicked)(int x, int y);    // press position relative to the button
  void (*callback_draw)(GUIButton* button);  // replaces the standard drawing when set
};

struct GUIList {
  int x, y, w, h;
  int id;
  char** data;   // rows, ending with a null pointer; owned by the window module
  int vs;        // first visible row (clamped when drawn)
  int selected;  // -1 for none; may lie past the last row (callbacks check it)
  void (*callback_selectitem)(int nr);
};

struct GUILabel {
  int x, y;
  int id;
  char text[GUI_TEXTLEN];
  struct color* textcol;
};

// text is UTF-8; curpos counts characters, not bytes.
struct GUIEntry {
  int x, y, w, h;
  int id;
  char text[GUI_TEXTLEN];
  int curpos;
  int overwrite;              // kept, unused
  void (*callback_enter)();   // Return
  void (*callback_changed)();  // after every change of the text
};

struct GUICheckbox {
  int x, y, w, h;
  int id;
  char text[GUI_TEXTLEN];
  int checked;
  void (*callback_changed)();  // after each toggle
};

struct GUIWindow {
  void (*callback_close)();  // run by gui_close before the window leaves the stack
  GUIWindow* parent;         // the window below this one
  image* screen;             // the window's own image, made at its first draw
  int screen_changed;        // rebuild the image at the next draw
  char title[GUI_TEXTLEN];
  int x, y;                  // on img_screen, recomputed from style at every draw
  int w, h;
  int style;                 // WGUI_S_*
  GUIButton buttons[GUI_MAXBUTTONS];
  GUIEntry entrys[GUI_MAXENTRYS];
  GUICheckbox checkboxes[GUI_MAXCHECKBOXES];
  GUILabel labels[GUI_MAXLABELS];
  GUIList lists[GUI_MAXLISTS];
  void* focus;               // the entry or list with the focus, or null
};

extern GUIWindow* currentwin;  // the window on top, null when none
extern time_t lastupdate;      // second of the last rebuild of a window image
extern int event_called;       // 1 while gui_event dispatches (nested events are swallowed)

// Pushes win and draws a frame. Showing the window that is already current only
// redraws it; a window further down the stack is taken out there and put on top.
void gui_show(GUIWindow* win);
// Pops the current window (its callback_close first) and draws a frame. Logged and
// ignored when no window is current.
void gui_close();
// Resets a record for (re)use; keeps callback_close, parent, x, y, style.
void guiwindow_new(GUIWindow* win, int w, int h);
// Clears a record after use and frees its image; keeps lists, focus and colours.
void guiwindow_close(GUIWindow* win);
// Draws the current window onto img_screen (opens the button bar when none is shown).
// Windows keep their design sizes in w, h and the widgets; they are drawn and hit at
// gui_scale() pixels per unit, while x, y are their place in pixels.
void gui_draw();
// The whole-step scale of the windows for the map image (draw_uiscale_for).
int gui_scale();
// Puts the toolkit into the map overlay (the window drawn last, live rebuilds).
// The shell calls it at start; tests that draw frames with windows call it too.
void gui_register_hooks();
// 1 when the toolkit took the event, 0 when it belongs to the map.
int gui_event(GUIEvent event);
// The wheel at screen pixel (x, y), delta as the shell gets it (120 a notch, smooth
// deltas add up): over a list of the current window its rows scroll (up for a
// positive delta). 1 when the point lies on the window (the map does not zoom).
int gui_wheel(int x, int y, int delta);
// 1 while an entry of the current window has the focus (keys type there first).
int gui_entry_focused();

// Lays out a button: rectangle (window pixels), id, caption (cut to fit) and press
// callback; its drawing callback and colours stay as they are. This can't fail.
void gui_button_set(GUIButton* button, int id, int x, int y, int w, int h, const char* caption,
                    void (*clicked)(int x, int y));

// Widget drawing into currentwin->screen.
void gui_button_draw(GUIButton* button);
void gui_label_draw(GUILabel* label);
void gui_entry_draw(GUIEntry* entry);
void gui_list_draw(GUIList* list);
void gui_checkbox_draw(GUICheckbox* checkbox);
// Widget events; positions already relative to the window.
void gui_entry_event(GUIEntry* entry, GUIEvent* event);
void gui_list_event(GUIList* list, GUIEvent* event);
void gui_checkbox_event(GUICheckbox* checkbox, GUIEvent* event);

// The entry's text as drawn, with the cursor bar at curpos (which it clamps to the
// text's end when beyond it or negative); buf holds at least GUI_TEXTLEN + 2 bytes.
void gui_entry_cursortext(GUIEntry* entry, char* buf, int len);

// UTF-8 helpers of the entry: the byte offset of character n of text (its length
// when text is shorter), and the number of characters.
int gui_utf8_offset(const char* text, int n);
int gui_utf8_length(const char* text);
