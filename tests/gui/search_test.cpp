// The search window on an offscreen 240 x 320 frame, driven by taps and keys as
// the shell passes them: its layout, a search from the entry, stepping through
// the results with wrap-around, reopening, and "Ref" against a loopback server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config.h"
#include "core/view_state.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "draw/view.h"
#include "gui/buttons.h"
#include "gui/gui.h"
#include "gui/mainmenu.h"
#include "gui/search.h"
#include "map/download.h"
#include "map/search_find.h"
#include "map/search_index.h"
#include "tests/draw/gfx_app.h"
#include "tests/gui/gui_fixture.h"
#include "tests/map/map_test_util.h"
#include "tests/net/net_fixture.h"

namespace {

// tap() adds these to window coordinates: (240 - 220) / 2 gives 10. Layout compares them with the
// window's own x and y, so a moved window shows there as well as in missed taps.
constexpr int WIN_X = 10, WIN_Y = 0;  // 220 px wide, centred at the top of 240

// A case starts with five places in the index, no results and one drawn frame. The helpers send
// input through gui_event and read the outcome from the global wsearch, so what a case leaves in
// globals has to be reset here.
struct SearchWin : gui_env {
  void SetUp() override {
    gui_env::SetUp();
    search_data_cnt = 0;
    search_data_cur = -1;
    map_search_init();
    uint64_t id = 100;
    // The longitude grows with the name's length: Varnelburg lies at 11.10, varnelsee at 11.09,
    // Varnel at 11.06. Seen from the starting view at 11.183 that is the order by distance, and it
    // differs from both the order of adding and the alphabet.
    for (const char* n : {"Varnelburg", "Varnel", "varnelsee", "Aachen", "Zell"})
      map_search_add("DE", n, id++, 11.0f + static_cast<float>(strlen(n)) / 100, 48.5f);
    map_search_init();
    map_search_sort();
    draw();  // the first frame opens the bar
  }
  void TearDown() override {
    // Host and port are globals; without this the loopback server of the "Ref" case would stay set
    // for later cases.
    snprintf(map_host, sizeof map_host, "localhost");
    snprintf(map_port, sizeof map_port, "80");
    map_search_init();
    currentwin = nullptr;
    guiwindow_close(&wsearch);
    gui_env::TearDown();
  }
  static void tap(int x, int y) {
    gui_event(GUIEvent{EGUI_MOUSEPRESSED, 0, iPoint{WIN_X + x, WIN_Y + y}, 1});
    gui_event(GUIEvent{EGUI_MOUSERELEASED, 0, iPoint{WIN_X + x, WIN_Y + y}, 1});
  }
  // Taps the middle of the button as the live window places it. An unknown id is recorded as a
  // failure but does not stop the case.
  static void button(int id) {
    for (GUIButton& b : wsearch.buttons)
      if (b.id == id) return tap(b.x + b.w / 2, b.y + b.h / 2);
    ADD_FAILURE() << "no button " << id;
  }
  static void key(uint32_t k) {
    gui_event(GUIEvent{EGUI_KEYPRESSED, k, iPoint{0, 0}, 0});
    gui_event(GUIEvent{EGUI_KEYRELEASED, k, iPoint{0, 0}, 0});
  }
  static void type(const char* text) {
    tap(20, 15);  // the entry takes the focus
    // The cast keeps a byte above 0x7f from being sign-extended where char is signed: 0xc3 would
    // arrive as key 0xffffffc3.
    for (const char* p = text; *p; p++) key(static_cast<unsigned char>(*p));
  }
  static std::string label() { return wsearch.labels[0].text; }
  static std::string entry() { return wsearch.entrys[0].text; }
};

TEST_F(SearchWin, Layout) {
  gui_search_show();
  ASSERT_EQ(currentwin, &wsearch);
  EXPECT_EQ(wsearch.parent, &wbutton);
  EXPECT_EQ(wsearch.w, 220);
  EXPECT_EQ(wsearch.h, 140);
  EXPECT_EQ(wsearch.style, 7);
  EXPECT_EQ(wsearch.x, WIN_X);
  EXPECT_EQ(wsearch.y, WIN_Y);
  EXPECT_STREQ(wsearch.title, "");
  const GUIEntry& e = wsearch.entrys[0];
  EXPECT_EQ((std::vector<int>{e.id, e.x, e.y, e.w, e.h}), (std::vector<int>{SEARCHWIN_TEXT, 5, 5, 210, 20}));
  EXPECT_EQ(entry(), "");
  const GUILabel& l = wsearch.labels[0];
  EXPECT_EQ((std::vector<int>{l.id, l.x, l.y}), (std::vector<int>{SEARCHWIN_LABEL, 35, 37}));
  EXPECT_EQ(label(), "0/0");
  EXPECT_EQ(l.textcol, &color[COLOR_white][3]);
  const struct {
    int id, x, w;
    const char* caption;
  } want[] = {{SEARCHWIN_PREV, 5, 20, "<"},
              {SEARCHWIN_NEXT, 85, 20, ">"},
              {SEARCHWIN_SEARCH, 110, 50, "Search"},
              {SEARCHWIN_REFRESH, 165, 30, "Ref"},
              {SEARCHWIN_CLOSE, 200, 15, "X"}};
  for (int i = 0; i < 5; i++) {
    const GUIButton& b = wsearch.buttons[i];
    EXPECT_EQ((std::vector<int>{b.id, b.x, b.y, b.w, b.h}), (std::vector<int>{want[i].id, want[i].x, 35, want[i].w, 20}));
    EXPECT_STREQ(b.caption, want[i].caption);
  }
  // An id of 0 in the sixth slot shows that no button follows the five above.
  EXPECT_EQ(wsearch.buttons[5].id, 0);
  test_shot(img_screen, "search_window_empty");
}

TEST_F(SearchWin, ReturnSearchesAndSteppingWrapsAround) {
  gui_search_show();
  type("VARN");
  EXPECT_EQ(entry(), "VARN");
  key(GUI_KEY_RETURN);
  ASSERT_EQ(search_data_cnt, 3);
  EXPECT_EQ(label(), "1 of 3");
  EXPECT_EQ(entry(), "Varnelburg");  // the nearest to the view centre first
  EXPECT_EQ(wsearch.entrys[0].curpos, 10);
  EXPECT_FLOAT_EQ(view_lon, search_data[0].lon);
  EXPECT_FLOAT_EQ(view_lat, 48.5f);
  test_shot(img_screen, "search_window_result");
  // Each row starts from the result the row before left, so their order matters: from 1 to 2, 3,
  // forward to 1, back to 3, then 2.
  const struct {
    int button;
    const char* label;
    const char* name;
  } steps[] = {{SEARCHWIN_NEXT, "2 of 3", "varnelsee"}, {SEARCHWIN_NEXT, "3 of 3", "Varnel"},
               {SEARCHWIN_NEXT, "1 of 3", "Varnelburg"}, {SEARCHWIN_PREV, "3 of 3", "Varnel"},
               {SEARCHWIN_PREV, "2 of 3", "varnelsee"}};
  for (const auto& s : steps) {
    button(s.button);
    EXPECT_EQ(label(), s.label);
    EXPECT_EQ(entry(), s.name);
    EXPECT_FLOAT_EQ(view_lon, search_data[search_data_cur].lon);
  }
  // the found name is in the entry: "Search" now looks for exactly that
  button(SEARCHWIN_SEARCH);
  // The last step left "varnelsee" in the entry, which begins no other name. Had the steps ended
  // on "Varnel", three places would match again.
  EXPECT_EQ(search_data_cnt, 1);
  EXPECT_EQ(label(), "1 of 1");
}

// Records of a damaged index whose position is off the globe are not offered:
// the view never goes there.
TEST_F(SearchWin, ResultsOffTheGlobeAreLeftOut) {
  map_search_init();
  uint64_t id = 200;
  // Longitude, then latitude; each pair breaks just one bound: 129.4 and -91 exceed 90 degrees of
  // latitude, 400 and -180.5 exceed 180 of longitude.
  const float bad[][2] = {{11.1f, 129.4f}, {400.0f, 48.5f}, {11.1f, -91.0f}, {-180.5f, 48.5f}};
  for (const auto& b : bad) map_search_add("DE", "Junkort", id++, b[0], b[1]);
  // The valid record shares the name, so a count of 1 shows that the position decides.
  map_search_add("DE", "Junkort", id++, 11.2f, 48.6f);
  map_search_init();
  map_search_sort();
  gui_search_show();
  type("Junk");
  key(GUI_KEY_RETURN);
  ASSERT_EQ(search_data_cnt, 1);
  EXPECT_EQ(label(), "1 of 1");
  EXPECT_FLOAT_EQ(view_lon, 11.2f);
  EXPECT_FLOAT_EQ(view_lat, 48.6f);
}

// The list: a row per result with its town and distance; a tap on a row jumps
// there. A jump stops following the GPS; the marker stays until a tap on the map.
TEST_F(SearchWin, ListRowsJumpAndTheMarkerStaysUntilATapOnTheMap) {
  map_search_init();
  // The literals are split because a hex escape takes in every hex digit that follows: "\x9fe"
  // would be read as one escape, not as a byte and an "e".
  map_search_add("Nordheim", "Hauptstra\xc3\x9f" "e", map_search_id(MAP_SEARCH_K_STREET, 300), 11.20f, 48.74f);
  map_search_add("S\xc3\xbc" "dheim", "Hauptstra\xc3\x9f" "e", map_search_id(MAP_SEARCH_K_STREET, 301), 11.18f, 48.70f);
  map_search_init();
  map_search_sort();
  view_flags = DRAW_GPSFOLLOW;
  gui_search_show();
  type("hauptstrasse");
  key(GUI_KEY_RETURN);
  ASSERT_EQ(search_data_cnt, 2);
  EXPECT_EQ(view_flags & DRAW_GPSFOLLOW, 0);  // the view stays on the result
  const GUIList& list = wsearch.lists[0];
  ASSERT_NE(list.data, nullptr);
  // From the view at 11.183, 48.736: 0.017 degrees east is about 1.25 km and 0.004 north about
  // 0.44 km, together 1.3 km, mostly east. The second row lies 0.036 degrees south, 4.0 km.
  EXPECT_STREQ(list.data[0], "Hauptstra\xc3\x9f" "e, Nordheim  1.3 km E");
  EXPECT_STREQ(list.data[1], "Hauptstra\xc3\x9f" "e, S\xc3\xbc" "dheim  4.0 km S");
  EXPECT_EQ(list.data[2], nullptr);
  EXPECT_EQ(list.selected, 0);
  EXPECT_EQ(search_mark_on, 1);
  tap(list.x + 20, list.y + 5 + GUI_LISTROW + 4);  // the second row
  EXPECT_EQ(label(), "2 of 2");
  EXPECT_FLOAT_EQ(view_lat, 48.70f);
  EXPECT_FLOAT_EQ(search_mark_pos.lat, 48.70f);
  test_shot(img_screen, "search_window_list");
  button(SEARCHWIN_CLOSE);
  // Screen coordinates, without tap()'s window offset. The release is one pixel off the press and
  // must still count as a tap.
  gui_event(GUIEvent{EGUI_MOUSEPRESSED, 0, iPoint{120, 250}, 1});  // a tap on the map
  gui_event(GUIEvent{EGUI_MOUSERELEASED, 0, iPoint{121, 251}, 1});
  EXPECT_EQ(search_mark_on, 0);
}

TEST_F(SearchWin, NothingFoundShowsZeroAndLeavesTheView) {
  gui_search_show();
  button(SEARCHWIN_NEXT);  // before any search
  EXPECT_EQ(label(), "0");
  button(SEARCHWIN_PREV);
  EXPECT_EQ(label(), "0");
  EXPECT_FLOAT_EQ(view_lon, 11.183f);
  type("Nowhere");
  button(SEARCHWIN_SEARCH);
  EXPECT_EQ(search_data_cnt, 0);
  EXPECT_EQ(label(), "0");
  EXPECT_EQ(entry(), "Nowhere");
  EXPECT_FLOAT_EQ(view_lon, 11.183f);
  EXPECT_FLOAT_EQ(view_lat, 48.736f);
}

TEST_F(SearchWin, ReopenedWindowIsEmptyButKeepsTheResults) {
  gui_search_show();
  type("varnel");
  key(GUI_KEY_RETURN);
  button(SEARCHWIN_NEXT);
  ASSERT_EQ(label(), "2 of 3");
  button(SEARCHWIN_CLOSE);
  EXPECT_EQ(currentwin, &wbutton);
  gui_search_show();
  EXPECT_EQ(entry(), "");
  EXPECT_EQ(label(), "0/0");
  // Closing resets the entry and the label, not the position in the results: the second was
  // current, so this goes to the third.
  button(SEARCHWIN_NEXT);
  EXPECT_EQ(label(), "3 of 3");
  key(GUI_KEY_ESCAPE);  // the entry still has the focus: Escape closes
  EXPECT_EQ(currentwin, &wbutton);
}

TEST_F(SearchWin, MenuOpensItAndRefDownloadsTheViewCentresFile) {
  for (GUIButton& b : wbutton.buttons)
    if (b.id == BTNWIN_MENU) gui_event(GUIEvent{EGUI_MOUSEPRESSED, 0, iPoint{24 + b.x + 5, 10}, 1});
  ASSERT_EQ(currentwin, &wmmenu);
  for (GUIButton& b : wmmenu.buttons)
    if (!strcmp(b.caption, "Search"))
      gui_event(GUIEvent{EGUI_MOUSEPRESSED, 0, iPoint{wmmenu.x + b.x + 5, wmmenu.y + b.y + 5}, 1});
  ASSERT_EQ(currentwin, &wsearch);

  // The indices count 80 blocks to a file in each direction, so these fall in file 191, 228. The
  // view centre gives the same file: 11.183 + 180 is 191.183 and 48.736 + 180 is 228.736.
  const std::string body = one_block_map(191 * 80, 228 * 80 + 17);
  net_test::fault_server srv(
      {{0, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}});
  snprintf(map_host, sizeof map_host, "127.0.0.1");
  snprintf(map_port, sizeof map_port, "%d", srv.port);
  button(SEARCHWIN_REFRESH);
  // Nothing waits between the tap and this check, so the file must be complete when the tap
  // returns, and hold the body without the HTTP header.
  EXPECT_EQ(net_test::slurp(file("mlon191lat228.mapdata")), body);
  EXPECT_EQ(currentwin, &wsearch);
  EXPECT_EQ(app_status, APPSTATUS_nothing);
}

}  // namespace
