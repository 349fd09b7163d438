// The widget toolkit on its own: event routing and focus, the nesting guard, entry
// editing in UTF-8, lists, check boxes, the window stack and the window image.
// No window size is set, so the frames the toolkit asks for draw nothing; the
// cases call gui_draw themselves onto a 240 x 320 screen image.
#include "gui/gui.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "tests/draw/gfx_app.h"

namespace {

// Fills widget slots of a window record by hand, sends events through gui_event and checks the
// record, the callback counters and the return value, which is 1 when the toolkit took the event
// and 0 when it is left to the map. A press works buttons and check boxes; a release gives lists
// and entries the focus and selects rows; keys go to the widget with the focus. The image cases
// make the window current and call gui_draw. Widgets have to be set up after guiwindow_new,
// because it resets part of them.
GUIWindow win, other;  // static records, as the window modules keep them

// Callbacks are plain function pointers and cannot carry a case's state, so they report through
// these globals, which SetUp resets.
int clicks;
iPoint clicked_at;
int closes;
int enters;
int changes;
int selections;
int selected_nr;

struct Toolkit : ::testing::Test {
  void SetUp() override {
    test_gui_app();
    gui_register_hooks();
    config_draw_init();
    draw_setsize(0, 0);
    // Allocated once and kept, so it still shows what an earlier case drew; a case that relies on
    // the background has to clear it first.
    if (!img_screen) img_screen = gfx_img_alloc(240, 320);
    currentwin = nullptr;
    // A guard left set by a failed case would swallow the first events of the next one.
    event_called = 0;
    // Makes the last image look ages old, so the first gui_draw of a case builds a new one.
    lastupdate = 0;
    clicks = closes = enters = changes = selections = 0;
    // Neither a row number nor the -1 of an empty selection, so a callback that never ran can be
    // told apart.
    selected_nr = -100;
    for (GUIWindow* w : {&win, &other}) {
      // Must come before the record is overwritten: it releases the window's image, whose pointer
      // the assignment would lose.
      guiwindow_close(w);
      *w = GUIWindow{};
      guiwindow_new(w, 100, 80);
      // With style 0 the toolkit leaves this position alone. The window then takes events from x
      // 20 to 120 and y 30 to 110, both ends included.
      w->x = 20;
      w->y = 30;
    }
  }
  void TearDown() override {
    currentwin = nullptr;
    guiwindow_close(&win);
    guiwindow_close(&other);
  }
  static GUIEvent at(int kind, int x, int y) { return GUIEvent{kind, 0, iPoint{x, y}, kind == EGUI_MOUSEMOVE ? 0 : 1}; }
  // Keys are sent as releases, which is when an entry handles them. Their position lies outside
  // win, so they are taken only through the focus.
  static GUIEvent key(uint32_t k) { return GUIEvent{EGUI_KEYRELEASED, k, iPoint{0, 0}, 0}; }
  // Screen position of a window-relative point of win.
  static int sx(int x) { return win.x + x; }
  static int sy(int y) { return win.y + y; }
  // The id is slot + 1 because 0 marks a slot as unused.
  static GUIButton& button(GUIWindow& w, int slot, int x, int y, int bw, int bh, void (*cb)(int, int)) {
    GUIButton& b = w.buttons[slot];
    b.x = x, b.y = y, b.w = bw, b.h = bh, b.id = slot + 1;
    snprintf(b.caption, sizeof(b.caption), "B%d", slot);
    b.callback_clicked = cb;
    return b;
  }
  // curpos counts characters, not bytes: the end of "Straße" is 6 although the text takes 7 bytes.
  static GUIEntry& entry(const char* text, int curpos) {
    GUIEntry& e = win.entrys[0];
    e.x = 5, e.y = 50, e.w = 90, e.h = 20, e.id = 1;
    snprintf(e.text, sizeof(e.text), "%s", text);
    e.curpos = curpos;
    return e;
  }
  // data is an array of row texts closed by a null pointer. The list keeps the pointer and not a
  // copy, so the rows have to live as long as the case uses them.
  static GUIList& list(char** data, int h) {
    GUIList& l = win.lists[0];
    l.x = 5, l.y = 5, l.w = 80, l.h = h, l.id = 1;
    l.data = data;
    l.vs = 0;
    l.callback_selectitem = [](int nr) {
      selections++;
      selected_nr = nr;
    };
    return l;
  }
  // Waits for the clock to turn to a new second. A time read right afterwards stays current for
  // nearly a second, so an age of one second cannot turn into two in the middle of a case.
  static void fresh_second() {
    time_t t = time(nullptr);
    while (time(nullptr) == t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// The toolkit passes the position relative to the button: a press at (15, 12) on a button placed
// at (10, 10) arrives as (5, 2).
void count_click(int x, int y) {
  clicks++;
  clicked_at = iPoint{x, y};
}

TEST_F(Toolkit, APressOnAButtonCallsItAndItsReleaseIsSwallowed) {
  button(win, 0, 10, 10, 30, 20, count_click);
  gui_show(&win);
  EXPECT_EQ(gui_event(at(EGUI_MOUSEPRESSED, sx(15), sy(12))), 1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(clicked_at.x, 5);
  EXPECT_EQ(clicked_at.y, 2);
  EXPECT_EQ(gui_event(at(EGUI_MOUSERELEASED, sx(15), sy(12))), 1) << "the release belongs to the window";
  EXPECT_EQ(gui_event(at(EGUI_MOUSEMOVE, sx(15), sy(12))), 1);
  EXPECT_EQ(clicks, 1) << "only the press calls the button";
  // The button covers x 10 to 40 and y 10 to 30, so this is its last corner and x 41 the first
  // miss.
  EXPECT_EQ(gui_event(at(EGUI_MOUSEPRESSED, sx(40), sy(30))), 1);
  EXPECT_EQ(clicks, 2) << "the button's bounds are inclusive";
  EXPECT_EQ(gui_event(at(EGUI_MOUSEPRESSED, sx(41), sy(30))), 1) << "inside the window, beside the button";
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(event_called, 0);
}

// Each edge is tried on both sides. The far ones belong to the window: 20 + 100 = 120 and 30 + 80
// = 110 are taken, 121 and 111 are not.
TEST_F(Toolkit, EventsInsideTheWindowAreTakenOutsideGoToTheMap) {
  gui_show(&win);
  struct {
    int x, y, taken;
  } cases[] = {
      {19, 50, 0}, {20, 50, 1}, {120, 50, 1}, {121, 50, 0}, {50, 29, 0}, {50, 30, 1}, {50, 110, 1}, {50, 111, 0},
  };
  for (auto& c : cases)
    for (int kind : {EGUI_MOUSEPRESSED, EGUI_MOUSERELEASED, EGUI_MOUSEMOVE})
      EXPECT_EQ(gui_event(at(kind, c.x, c.y)), c.taken) << c.x << "," << c.y << " kind " << kind;
  EXPECT_EQ(gui_event(key('a')), 0) << "a key at (0,0), outside, without focus";
  currentwin = nullptr;
  EXPECT_EQ(gui_event(at(EGUI_MOUSEPRESSED, 50, 50)), 0) << "no window at all";
}

TEST_F(Toolkit, FocusComesWithTheReleaseAndThenTakesEveryEvent) {
  char a[] = "one";
  char* rows[] = {a, nullptr};
  GUIList& l = list(rows, 40);
  gui_show(&win);
  gui_event(at(EGUI_MOUSEPRESSED, sx(20), sy(10)));
  EXPECT_EQ(win.focus, nullptr) << "a press on a list does nothing";
  EXPECT_EQ(l.selected, -1);
  gui_event(at(EGUI_MOUSERELEASED, sx(20), sy(10)));
  EXPECT_EQ(win.focus, &l);
  EXPECT_EQ(l.selected, 0);
  // (230, 310) is far outside the window and would go to the map if the list had no focus. The
  // release comes last, so the selection count below also covers it.
  for (int kind : {EGUI_MOUSEPRESSED, EGUI_MOUSEMOVE, EGUI_MOUSERELEASED})
    EXPECT_EQ(gui_event(at(kind, 230, 310)), 1) << "the map gets no pointer input while a list has the focus";
  EXPECT_EQ(selections, 1) << "a release far outside the list selects nothing";
}

TEST_F(Toolkit, KeysGoToTheFocusedEntry) {
  GUIEntry& e = entry("", 0);
  win.entrys[0].callback_enter = [] { enters++; };
  gui_show(&win);
  // Press and release are sent apart to show that the press alone leaves the focus empty.
  gui_event(at(EGUI_MOUSEPRESSED, sx(10), sy(60)));
  EXPECT_EQ(win.focus, nullptr);
  gui_event(at(EGUI_MOUSERELEASED, sx(10), sy(60)));
  ASSERT_EQ(win.focus, &e);
  EXPECT_EQ(gui_event(key('x')), 1);
  EXPECT_STREQ(e.text, "x");
  EXPECT_EQ(gui_event(key(GUI_KEY_RETURN)), 1);
  EXPECT_EQ(enters, 1);
  win.callback_close = [] { closes++; };
  EXPECT_EQ(gui_event(key(GUI_KEY_ESCAPE)), 1);
  EXPECT_EQ(closes, 1) << "Escape in an entry closes the whole window";
  EXPECT_EQ(currentwin, nullptr);
}

// A button whose callback pumps messages: events reach the toolkit again while it runs.
int nested_inside, nested_outside, guard_after_outside;
// The press inside goes first because the move outside clears the guard; sent after it, the press
// would no longer meet a guarded toolkit. The results are stored here and checked by the case once
// the outer event has returned.
void pumping_click(int, int) {
  clicks++;
  nested_inside = gui_event(Toolkit::at(EGUI_MOUSEPRESSED, Toolkit::sx(70), Toolkit::sy(15)));
  nested_outside = gui_event(Toolkit::at(EGUI_MOUSEMOVE, 2, 2));
  guard_after_outside = event_called;
}

TEST_F(Toolkit, AnEventWhileACallbackPumpsIsSwallowed) {
  button(win, 0, 10, 10, 30, 20, pumping_click);
  button(win, 1, 60, 10, 30, 20, count_click);
  gui_show(&win);
  // Values that none of the checks expects, so a callback that never ran cannot pass.
  nested_inside = nested_outside = guard_after_outside = -1;
  EXPECT_EQ(gui_event(at(EGUI_MOUSEPRESSED, sx(15), sy(15))), 1);
  EXPECT_EQ(clicks, 1) << "the nested press on the other button is not dispatched";
  EXPECT_EQ(nested_inside, 1) << "but consumed";
  EXPECT_EQ(nested_outside, 0) << "a nested event outside the window goes to the map";
  EXPECT_EQ(guard_after_outside, 0) << "and releases the guard";
  EXPECT_EQ(event_called, 0);
}

// QString holds UTF-16, where a character beyond the first 65536 takes two units. toUcs4 joins
// them, so each character becomes one key.
std::vector<uint32_t> codepoints(const char* s) {
  std::vector<uint32_t> out;
  QString q = QString::fromUtf8(s);
  for (uint c : q.toUcs4()) out.push_back(c);
  return out;
}

// Typed characters are appended at the end wherever the cursor is: "abc" at 0 plus d gives "abcd"
// with the cursor at 1. BackSpace removes the last character with all its bytes. Cursor keys,
// control codes, a lone surrogate and a value past the end of Unicode change nothing.
TEST_F(Toolkit, EntryEditingInUtf8) {
  const uint32_t BS = GUI_KEY_BACKSPACE;
  struct {
    const char* text;
    int curpos;
    std::vector<uint32_t> keys;
    const char* want;
    int want_curpos;
  } cases[] = {
      {"", 0, codepoints("Straße"), "Straße", 6},
      {"Île", 3, {BS}, "Îl", 2},
      {"Île", 3, {BS, BS}, "Î", 1},
      {"Straße", 6, {BS, BS}, "Stra", 4},
      {"", 0, {0x1f697, 'x'}, "\xf0\x9f\x9a\x97x", 2},
      {"abc", 0, {'d'}, "abcd", 1},
      {"", 0, {GUI_KEY_UNICODE + 0xff21}, "\xef\xbc\xa1", 1},
      {"ab", 2, {GUI_KEY_LEFT, GUI_KEY_RIGHT, 0xff52, 0xffff, 0, 0x1f, 0x7f, 0x9b, 0xd800, 0x110000}, "ab", 2},
      {"", 0, {BS}, "", 0},
      {"abc", 1, {BS}, "ab", 1},
      {"ab", 2, {BS, 'c'}, "ac", 2},
  };
  for (auto& c : cases) {
    GUIEntry& e = entry(c.text, c.curpos);
    // The focus is set directly, so that the rows test the editing alone and need no tap.
    win.focus = &e;
    currentwin = &win;
    for (uint32_t k : c.keys) gui_event(key(k));
    EXPECT_STREQ(e.text, c.want) << "from '" << c.text << "'";
    EXPECT_EQ(e.curpos, c.want_curpos) << "from '" << c.text << "'";
  }
}

TEST_F(Toolkit, EntryNeverHoldsHalfACharacter) {
  std::string full(253, 'a');
  // 253 bytes and the two of é make 255, the most the entry holds besides the closing zero. In
  // characters that is 254, hence the cursor.
  GUIEntry& e = entry((full + "é").c_str(), 254);
  win.focus = &e;
  currentwin = &win;
  gui_event(key(U'ü'));
  EXPECT_EQ(strlen(e.text), 255u) << "a two-byte character does not fit in the last byte";
  gui_event(key(GUI_KEY_BACKSPACE));
  EXPECT_EQ(std::string(e.text), full) << "BackSpace takes both bytes";
  // After the BackSpace exactly two bytes are free, which is just enough for ü.
  gui_event(key(U'ü'));
  EXPECT_EQ(std::string(e.text), full + "ü");
  // Even a one-byte character is refused now.
  gui_event(key('z'));
  EXPECT_EQ(strlen(e.text), 255u);
}

TEST_F(Toolkit, EntryCursorBar) {
  struct {
    const char* text;
    int curpos;
    const char* shown;
    int curpos_after;
  } cases[] = {
      {"abc", 0, "|abc", 0},       {"abc", 2, "ab|c", 2},   {"abc", 3, "abc|", 3},
      {"abc", 7, "abc|", 3},       {"abc", -1, "abc|", 3},  {"", 0, "|", 0},
      {"", 4, "|", 0},             {"Straße", 5, "Straß|e", 5},
  };
  // The bar makes the text one byte longer than the entry can hold, and the closing zero needs its
  // place too.
  char buf[GUI_TEXTLEN + 2];
  for (auto& c : cases) {
    GUIEntry& e = entry(c.text, c.curpos);
    gui_entry_cursortext(&e, buf, sizeof(buf));
    EXPECT_STREQ(buf, c.shown) << c.text << " at " << c.curpos;
    // The call also corrects the entry itself: a cursor beyond the end or below zero is moved to
    // the end, 7 and -1 both becoming 3 for "abc".
    EXPECT_EQ(e.curpos, c.curpos_after);
  }
  GUIEntry& e = entry(std::string(255, 'x').c_str(), 255);
  gui_entry_cursortext(&e, buf, sizeof(buf));
  EXPECT_EQ(strlen(buf), 256u) << "a full entry still shows its bar";
}

TEST_F(Toolkit, ListScrollingAndSelection) {
  char a[] = "a", b[] = "b", c[] = "c";
  char* three[] = {a, b, c, nullptr};
  GUIList& l = list(three, 130);  // 8 visible rows
  currentwin = &win;
  // Takes positions relative to the list, whose corner is at (5, 5) in the window.
  auto release = [](int rx, int ry) { gui_event(at(EGUI_MOUSERELEASED, sx(5 + rx), sy(5 + ry))); };
  for (int i = 0; i < 4; i++) {
    release(78, 128);  // down arrow
    gui_draw();
    EXPECT_EQ(l.vs, 0) << "three rows fit: the arrows cannot scroll";
  }
  release(78, 2);  // up arrow at the top
  gui_draw();
  EXPECT_EQ(l.vs, 0);
  EXPECT_EQ(selections, 0) << "the arrows select nothing";

  // The expected rows agree with (ry - 5) / 16 in whole numbers: 20 gives 0, 21 gives 1, 90 gives
  // 5 and 128 gives 7. The last one is level with the down arrow but left of it, so it selects.
  struct {
    int rx, ry, selected;
  } rows[] = {{10, 0, 0}, {10, 4, 0}, {10, 20, 0}, {10, 21, 1}, {10, 40, 2}, {10, 90, 5}, {60, 128, 7}};
  for (auto& r : rows) {
    release(r.rx, r.ry);
    EXPECT_EQ(l.selected, r.selected) << "release at " << r.rx << "," << r.ry;
    EXPECT_EQ(selected_nr, r.selected) << "the callback gets it, also past the end";
  }

  std::vector<std::string> names;
  for (int i = 0; i < 20; i++) names.push_back("row " + std::to_string(i));
  // The pointers are collected only after names is complete, because a growing vector moves its
  // strings and would leave earlier pointers dangling.
  std::vector<char*> many;
  for (auto& n : names) many.push_back(n.data());
  many.push_back(nullptr);
  l.data = many.data();
  for (int i = 0; i < 3; i++) release(79, 129);
  EXPECT_EQ(l.vs, 3);
  // This release is on the second visible row, 1, and three rows are scrolled away: 3 + 1 = 4.
  release(10, 21);
  EXPECT_EQ(l.selected, 4) << "rows count from the first visible one";
  // Together with the first three this asks for 18 steps. Drawing brings the value back to 12, the
  // 20 rows less the 8 that are visible.
  for (int i = 0; i < 15; i++) release(79, 129);
  gui_draw();
  EXPECT_EQ(l.vs, 12) << "the last page stays full";
}

TEST_F(Toolkit, ListDrawsTheSelectedRowInRed) {
  char a[] = "AAAA", b[] = "BBBB";
  char* rows[] = {a, b, nullptr};
  GUIList& l = list(rows, 64);
  l.selected = 1;
  currentwin = &win;
  gui_draw();
  uint32_t red = rgb_of(color[COLOR_red][3]);
  // The two rectangles are 16 px apart, one row height: the first covers the unselected row 0, the
  // second the selected row 1.
  EXPECT_EQ(count_pixels(img_screen, sx(10), sy(10), sx(60), sy(20), red), 0);
  EXPECT_GT(count_pixels(img_screen, sx(10), sy(26), sx(60), sy(36), red), 10);
  EXPECT_EQ(gfx_img_pixel(img_screen, sx(85 - 5), sy(5)), rgb_of(color[COLOR_white][3])) << "up arrow tip";
  EXPECT_EQ(gfx_img_pixel(img_screen, sx(85 - 5), sy(69)), rgb_of(color[COLOR_white][3])) << "down arrow tip";
}

TEST_F(Toolkit, CheckBoxToggledByAPressAndDrawnFilledWhenChecked) {
  GUICheckbox& c = win.checkboxes[0];
  c.x = 10, c.y = 40, c.w = 80, c.h = 14, c.id = 1;
  snprintf(c.text, sizeof(c.text), "Log");
  c.callback_changed = [] { changes++; };
  currentwin = &win;
  uint32_t white = rgb_of(color[COLOR_white][3]);
  gui_draw();
  // The box is a square as high as the widget, 14 px, so (17, 47) is its middle and x 10 its left
  // outline.
  EXPECT_EQ(gfx_img_pixel(img_screen, sx(17), sy(47)), 0u) << "empty box";
  EXPECT_EQ(gfx_img_pixel(img_screen, sx(10), sy(47)), white) << "box outline";
  gui_event(at(EGUI_MOUSERELEASED, sx(15), sy(45)));
  EXPECT_EQ(c.checked, 0) << "a release does not toggle";
  gui_event(at(EGUI_MOUSEPRESSED, sx(15), sy(45)));
  EXPECT_EQ(c.checked, 1);
  EXPECT_EQ(changes, 1);
  // This draw follows the last one within two seconds, so the filled box appears only if the
  // toggle marked the image as changed.
  gui_draw();
  EXPECT_EQ(gfx_img_pixel(img_screen, sx(17), sy(47)), white) << "filled box";
  gui_event(at(EGUI_MOUSEPRESSED, sx(85), sy(50)));
  EXPECT_EQ(c.checked, 0) << "the text belongs to the box too";
}

// currentwin is the top of the stack and each parent link leads to the window below. Only win has
// a close callback, so closing other leaves the count at 1.
TEST_F(Toolkit, WindowStack) {
  win.callback_close = [] { closes++; };
  gui_show(&win);
  gui_show(&other);
  EXPECT_EQ(currentwin, &other);
  EXPECT_EQ(other.parent, &win);
  gui_show(&other);
  EXPECT_EQ(other.parent, &win) << "showing the current window only redraws it";
  EXPECT_EQ(other.screen_changed, 1);
  gui_show(&win);
  EXPECT_EQ(currentwin, &win) << "a window further down comes to the top";
  EXPECT_EQ(win.parent, &other);
  EXPECT_EQ(other.parent, nullptr) << "and leaves its old place, so the stack has no cycle";
  gui_close();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(currentwin, &other);
  gui_close();
  EXPECT_EQ(currentwin, nullptr);
  gui_close();  // nothing to close
  EXPECT_EQ(closes, 1);
}

// The free space is 240 - 100 = 140 across and 320 - 80 = 240 down; centring takes half of it, 70
// and 120. Style 7 is centred at the top, 11 centred at the bottom and 15 centred both ways. A
// direction without a style bit keeps its own coordinate.
TEST_F(Toolkit, WindowPlacement) {
  struct {
    int style, x, y;
  } cases[] = {
      {7, 70, 0},   {11, 70, 240}, {15, 70, 120}, {WGUI_S_HRIGHT | WGUI_S_VTOP, 140, 0},
      {WGUI_S_HLEFT | WGUI_S_VBOTTOM, 0, 240}, {0, 13, 17}, {WGUI_S_VTOP, 13, 0},
  };
  currentwin = &win;
  for (auto& c : cases) {
    win.style = c.style;
    // Drawing writes the placed position back into the record, so each row has to start again from
    // the same one.
    win.x = 13, win.y = 17;
    gui_draw();
    EXPECT_EQ(win.x, c.x) << "style " << c.style;
    EXPECT_EQ(win.y, c.y) << "style " << c.style;
  }
}

TEST_F(Toolkit, FrameAndPlainBackground) {
  currentwin = &win;
  win.style = 15;
  uint32_t white = rgb_of(color[COLOR_white][3]);
  // Green stands for the map, so a pixel the window does not cover can be told from its black
  // background.
  gfx_img_clear(img_screen, &color[COLOR_green][3]);
  gui_draw();
  EXPECT_EQ(gfx_img_pixel(img_screen, 70, 120), white) << "frame corner";
  EXPECT_EQ(gfx_img_pixel(img_screen, 169, 199), white) << "frame corner (w-1, h-1)";
  EXPECT_EQ(gfx_img_pixel(img_screen, 120, 160), 0u) << "black inside";
  EXPECT_EQ(gfx_img_pixel(img_screen, 170, 200), rgb_of(color[COLOR_green][3])) << "the map beyond the window";
  win.style = 15 | WGUI_S_NOFRAME;
  // A style changed by hand is not noticed; without this the image with the frame would be used
  // again.
  win.screen_changed = 1;
  gui_draw();
  EXPECT_EQ(gfx_img_pixel(img_screen, 70, 120), 0u) << "no frame";
}

int draws;
// The toolkit calls this while it builds the window image, so each call counts one rebuild.
void count_draw(GUIButton* b) { draws++; }

TEST_F(Toolkit, TheWindowImageIsRebuiltWhenChangedOrEveryTwoSeconds) {
  button(win, 0, 0, 0, 10, 10, nullptr).callback_draw = count_draw;
  currentwin = &win;
  fresh_second();
  draws = 0;
  time_t now = time(nullptr);
  // An image one second old is kept and one two seconds old is rebuilt. A time in the future, as
  // after the clock was set back, also forces a rebuild; otherwise the image would stay stale
  // until the clock caught up.
  struct {
    time_t lastupdate;
    int changed;
    int rebuilt;
  } cases[] = {
      {now, 1, 1}, {now, 0, 0}, {now - 1, 0, 0}, {now - 2, 0, 1}, {now + 5, 0, 1}, {now, 1, 1},
  };
  for (auto& c : cases) {
    lastupdate = c.lastupdate;
    win.screen_changed = c.changed;
    int before = draws;
    gui_draw();
    EXPECT_EQ(draws - before, c.rebuilt) << "lastupdate now" << (c.lastupdate - now) << " changed " << c.changed;
    EXPECT_EQ(win.screen_changed, 0);
  }
}

// Closing releases the image and empties buttons and entry texts, but keeps colours, focus and
// lists. guiwindow_new then resets those, except for the list's rows and scroll position and the
// entry's cursor. A window that is opened again must set these itself if it wants other values.
TEST_F(Toolkit, ResetAndClearOfAWindowRecord) {
  char a[] = "a";
  char* rows[] = {a, nullptr};
  GUIList& l = list(rows, 40);
  l.selected = 0;
  GUIEntry& e = entry("text", 3);
  win.focus = &e;
  win.buttons[0].id = 1;
  win.buttons[0].col = &color[COLOR_red][2];
  currentwin = &win;
  gui_draw();
  ASSERT_NE(win.screen, nullptr);
  // Set after the drawing, which would have pulled the scroll position of a one-row list back to
  // 0.
  l.vs = 2;
  guiwindow_close(&win);
  EXPECT_EQ(win.screen, nullptr);
  EXPECT_EQ(win.w, 0);
  EXPECT_EQ(win.buttons[0].id, 0);
  EXPECT_EQ(win.buttons[0].col, &color[COLOR_red][2]) << "colours are kept";
  EXPECT_EQ(win.entrys[0].text[0], 0);
  EXPECT_EQ(win.focus, &e) << "focus and lists stay";
  EXPECT_EQ(l.id, 1);
  guiwindow_new(&win, 50, 60);
  EXPECT_EQ(win.focus, nullptr);
  EXPECT_EQ(l.id, 0);
  EXPECT_EQ(l.selected, -1);
  EXPECT_EQ(l.vs, 2) << "the scroll position and the rows stay";
  EXPECT_EQ(l.data, rows);
  EXPECT_EQ(e.curpos, 3);
  EXPECT_EQ(win.buttons[0].col, &color[COLOR_white][2]);
  EXPECT_EQ(win.w, 50);
  // The new window counts as changed, so its first draw builds an image.
  EXPECT_EQ(win.screen_changed, 1);
  currentwin = nullptr;
}

}  // namespace
