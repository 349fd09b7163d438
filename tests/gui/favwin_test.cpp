// The favourites window on an offscreen 240 x 320 frame, driven by pointer and key
// events as the shell passes them, and the favourites' crosses on the map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "core/config.h"
#include "core/hooks.h"
#include "draw/pointer.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "draw/view.h"
#include "gui/buttons.h"
#include "gui/favorites.h"
#include "gui/gui.h"
#include "platform/shell.h"
#include "tests/draw/gfx_app.h"
#include "tests/gui/gui_fixture.h"
#include "tests/map/map_test_util.h"

namespace {

// The temporary stream closes when the statement ends, so the file is complete before a window
// opens and reads it.
void test_write_file(const std::string& fn, const std::string& text) { std::ofstream(fn, std::ios::binary) << text; }

// 220 x 240 centred on 240 x 320.
constexpr int FAV_X = 10, FAV_Y = 40;

// Works the favourites window through taps and key releases at fixed screen positions. The
// configuration path is set before the file name is taken from it, and the first frame opens the
// bar, whose Fav button open() needs.
struct FavWindow : gui_env {
  std::string file;
  void SetUp() override {
    gui_env::SetUp();
    shell_register_overlay();
    snprintf(configpath, sizeof(configpath), "%s", dir.slash().c_str());
    file = fav_getfilename();
    fav_new();
    draw();  // the bar
  }
  void TearDown() override {
    // The current window is cleared first, so that it does not go on pointing at a record that is
    // being closed. The row array is freed before the store that its rows point into is emptied.
    currentwin = nullptr;
    guiwindow_close(&wfav);  // the next case starts with a fresh record
    gui_fav_fl_free();
    fav_new();
    gui_env::TearDown();
  }
  static void button(const char* caption) { tap_button(wfav, FAV_X, FAV_Y, caption); }
  // Focuses the entry (a release on it), clears it and types text (ASCII).
  static void type(const std::string& text) {
    tap(FAV_X + 100, FAV_Y + 190);
    gui_event(GUIEvent{EGUI_KEYRELEASED, GUI_KEY_BACKSPACE, iPoint{0, 0}, 0});
    // Reading the bytes as unsigned char keeps the key codes from turning negative.
    for (unsigned char c : text) gui_event(GUIEvent{EGUI_KEYRELEASED, c, iPoint{0, 0}, 0});
  }
  // A release on list row r (of the visible ones).
  static void row(int r) { tap(FAV_X + 5 + 50, FAV_Y + 45 + 5 + 16 * r + 8); }
  static void open() {
    tap(24 + 160 + 15, 15);  // "Fav" on the bar
    ASSERT_EQ(currentwin, &wfav);
  }
  // Add stores the view centre, so the view is moved before the button is pressed. Typing first
  // clears the entry, so names from earlier calls do not pile up.
  static void add_at(float lon, float lat, const char* name) {
    view_lon = lon;
    view_lat = lat;
    type(name);
    button("Add");
  }
  // Every name is followed by a semicolon, so an empty store gives "" while an entry without a
  // name would still show as ";".
  std::string names() const {
    std::string s;
    for (int i = 0; i < favorites_cnt; i++) s += std::string(favorites[i].name) + ";";
    return s;
  }
};

TEST_F(FavWindow, LayoutAndListRows) {
  // Written before the window opens, since opening is what reads the file.
  test_write_file(file, "1 # 2 :One\n3 # 4 :Two\n");
  open();
  EXPECT_EQ(wfav.parent, &wbutton);
  EXPECT_EQ(wfav.x, FAV_X);
  EXPECT_EQ(wfav.y, FAV_Y);
  EXPECT_EQ(wfav.style, 15);
  EXPECT_STREQ(wfav.title, "Favorites");
  struct {
    int id, x, y;
    const char* caption;
  } want[] = {{FAVWIN_CLOSE, 5, 210, "Close"}, {FAVWIN_ADD, 5, 15, "Add"}, {FAVWIN_DEL, 70, 15, "Del"},
              {FAVWIN_REN, 135, 15, "Ren"}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(wfav.buttons[i].id, want[i].id);
    EXPECT_EQ(wfav.buttons[i].x, want[i].x);
    EXPECT_EQ(wfav.buttons[i].y, want[i].y);
    EXPECT_EQ(wfav.buttons[i].w, 60);
    EXPECT_EQ(wfav.buttons[i].h, 20);
    EXPECT_STREQ(wfav.buttons[i].caption, want[i].caption);
  }
  EXPECT_EQ(fav_list, &wfav.lists[0]);
  EXPECT_EQ(fav_list->id, FAVWIN_LIST);
  EXPECT_EQ(fav_list->h / GUI_LISTROW, 8) << "eight rows at a time";
  EXPECT_EQ(fav_name, &wfav.entrys[0]);
  EXPECT_EQ(fav_name->y, 180);
  ASSERT_NE(fav_list->data, nullptr);
  EXPECT_STREQ(fav_list->data[0], "One");
  EXPECT_STREQ(fav_list->data[1], "Two");
  // A null pointer after the last row ends the list.
  EXPECT_EQ(fav_list->data[2], nullptr);
  // This compares addresses: the rows are not copies of the names. When the store moves or
  // changes, the row array has to be built again.
  EXPECT_EQ(fav_list->data[0], favorites[0].name) << "rows point into the store";
  type("Home");
  draw();
  test_shot(img_screen, "fav-window");
}

TEST_F(FavWindow, AddAndCloseSaveTheViewCentre) {
  open();
  button("Add");
  EXPECT_EQ(favorites_cnt, 0) << "an empty name adds nothing";
  add_at(7.5f, 51.25f, "Home");
  EXPECT_EQ(names(), "Home;");
  EXPECT_STREQ(fav_name->text, "") << "the entry is emptied";
  add_at(8.0f, 50.0f, std::string(40, 'w').c_str());
  EXPECT_EQ(names(), "Home;" + std::string(31, 'w') + ";") << "a typed name is cut to 31";
  EXPECT_STREQ(fav_list->data[1], favorites[1].name);
  button("Close");
  EXPECT_EQ(currentwin, &wbutton);
  EXPECT_EQ(test_read_text(file), "7.500000 # 51.250000 :Home\n8.000000 # 50.000000 :" + std::string(40, 'w') + "\n")
      << "the file keeps the name whole";
  EXPECT_EQ(fl_array, nullptr) << "the rows are freed on close";
  EXPECT_EQ(fav_list->data, nullptr);
  EXPECT_EQ(favorites_cnt, 2) << "the store stays for the map";
}

// The selection rules: a release on a row jumps there and closes the window; the
// row stays selected for the next opening, where Del and Ren act on it.
TEST_F(FavWindow, SelectJumpsAndDelRenActOnTheRowSelectedLast) {
  test_write_file(file, "1 # 2 :One\n3 # 4 :Two\n5 # 6 :Three\n");
  view_flags = DRAW_GPSFOLLOW;
  open();
  button("Del");
  button("Ren");
  EXPECT_EQ(names(), "One;Two;Three;") << "Del and Ren with nothing ever selected do nothing";

  row(1);
  EXPECT_EQ(currentwin, &wbutton) << "the jump closes the window";
  EXPECT_FLOAT_EQ(view_lon, 3);
  EXPECT_FLOAT_EQ(view_lat, 4);
  EXPECT_EQ(view_flags & DRAW_GPSFOLLOW, 0) << "the view stays at the favourite";

  open();
  EXPECT_EQ(fav_list->selected, 1) << "the selection stays";
  button("Ren");
  EXPECT_EQ(names(), "One;Two;Three;") << "Ren without a name does nothing";
  type("Zwei");
  button("Ren");
  EXPECT_EQ(names(), "One;Zwei;Three;");
  EXPECT_EQ(currentwin, &wfav);
  button("Del");
  EXPECT_EQ(names(), "One;Three;");
  EXPECT_EQ(fav_list->selected, 1) << "the index is left as it is";
  button("Close");
  EXPECT_EQ(test_read_text(file), "1 # 2 :One\n5 # 6 :Three\n") << "the lines left stay as they were";

  open();
  fav_list->selected = 2;  // past the end now
  type("Nobody");
  button("Ren");
  EXPECT_EQ(names(), "One;Three;") << "Ren past the end does nothing";
  button("Del");
  EXPECT_EQ(names(), "One;Three;") << "Del past the end does nothing";
}

// The list has room for eight rows and the store holds one. Row 3 is therefore a real place to tap
// without a favourite behind it: the selection moves to 3, but no position is looked up.
TEST_F(FavWindow, ReleaseBelowTheLastRowOnlyEmptiesTheEntry) {
  test_write_file(file, "1 # 2 :One\n");
  open();
  type("typed");
  float lon = view_lon;
  row(3);
  EXPECT_EQ(fav_list->selected, 3);
  EXPECT_EQ(currentwin, &wfav) << "neither closes";
  // Compared exactly, as a view that has not jumped must keep the very same value.
  EXPECT_EQ(view_lon, lon) << "nor jumps";
  EXPECT_STREQ(fav_name->text, "");
}

TEST_F(FavWindow, OpeningReadsTheFileAfreshAndEscapeSaves) {
  favorite f{{1, 1}, "in memory only"};
  fav_add(-1, &f);
  test_write_file(file, "9 # 9 :on disk\n");
  open();
  EXPECT_EQ(names(), "on disk;");
  add_at(2, 3, "more");
  gui_event(GUIEvent{EGUI_KEYRELEASED, GUI_KEY_ESCAPE, iPoint{0, 0}, 0});
  EXPECT_EQ(currentwin, &wbutton);
  EXPECT_EQ(test_read_text(file), "9 # 9 :on disk\n2.000000 # 3.000000 :more\n");
}

// The file is the user's: opening and closing the window without an edit leaves it
// alone; an edit rewrites only what changed, with comments, skipped lines, whole
// names and positions kept as read.
TEST_F(FavWindow, TheFileChangesOnlyWhereTheUserChangedIt) {
  const std::string long_name(49, 'L');
  const std::string text = "# my places\n7,150000 # 51,250000 :Office\n8.5 # 49.990000 :" + long_name +
                           "\r\n7 # 95 :latitude typo\n1 # 2 :One\n";
  test_write_file(file, text);
  open();
  EXPECT_EQ(names(), std::string(31, 'L') + ";One;") << "the window shows the name cut";
  button("Close");
  EXPECT_EQ(test_read_text(file), text) << "no edit, no write";

  open();
  fav_list->selected = 1;
  type("Eins");
  button("Ren");
  add_at(-180, 90, "Corner");
  button("Close");
  EXPECT_EQ(test_read_text(file), "# my places\n7,150000 # 51,250000 :Office\n8.5 # 49.990000 :" + long_name +
                                      "\r\n7 # 95 :latitude typo\n1 # 2 :Eins\n-180.000000 # 90.000000 :Corner\n");
  open();
  fav_list->selected = 0;
  button("Del");
  button("Close");
  EXPECT_EQ(test_read_text(file), "# my places\n7,150000 # 51,250000 :Office\n7 # 95 :latitude typo\n1 # 2 :Eins\n"
                                  "-180.000000 # 90.000000 :Corner\n");
}

// Many favourites: the list scrolls and the rows follow every growth of the store.
TEST_F(FavWindow, RowsFollowTheStoreAcrossGrowth) {
  open();
  // Forty entries take the store past its first 32 places, so the names move in memory while the
  // window is open. Each add also moves the view, which ends at longitude 3.9.
  for (int i = 0; i < 40; i++) add_at(static_cast<float>(i) / 10, 0, ("f" + std::to_string(i)).c_str());
  ASSERT_EQ(favorites_cnt, 40);
  // Forty rows and the closing null pointer need 41 places.
  ASSERT_GE(fl_array_cnt, 41);
  // Any row still pointing into the old storage would differ here, even if its text happened to
  // look right.
  for (int i = 0; i < 40; i++) ASSERT_EQ(fav_list->data[i], favorites[i].name) << i;
  EXPECT_EQ(fav_list->data[40], nullptr);
  // Each tap on the arrow scrolls by one row. After two of them the top row is f2, stored at
  // longitude 2 / 10 = 0.2.
  tap(FAV_X + 5 + 205, FAV_Y + 45 + 128);  // the down arrow
  tap(FAV_X + 5 + 205, FAV_Y + 45 + 128);
  draw();
  row(0);
  EXPECT_FLOAT_EQ(view_lon, 0.2f) << "the first visible row after two scrolls";
}

// The crosses: pink, 2 pixels wide, at every favourite on the screen, the edges
// themselves included, each with its name beside it.
struct FavMarks : FavWindow {
  // A longitude whose pixel column is exactly x (the view's centre row).
  static float lon_at(int x) {
    // The distance in kilometres gives only a first estimate, which may round to a neighbouring
    // column. The loop then moves the longitude by the smallest float step, east if the column is
    // too low and west otherwise, until the drawing code's own conversion gives x.
    float lon = view_lon + map_km2lon((x - 120) * view_scale, view_lat);
    for (int i = 0; i < 1000; i++) {
      int px = 120 + draw_geo2screen(view_lon, view_lat, lon, view_lat).x;
      if (px == x) return lon;
      lon = std::nextafter(lon, px < x ? 1000.0f : -1000.0f);
    }
    // ADD_FAILURE is used because an ASSERT cannot return from a function that has a result. The
    // test is marked as failed and goes on with the last value tried.
    ADD_FAILURE() << "no longitude at column " << x;
    return lon;
  }
  static int pink(int x0, int y0, int x1, int y1) {
    return count_pixels(img_screen, x0, y0, x1, y1, rgb_of(color[COLOR_pink][3]));
  }
};

TEST_F(FavMarks, CrossAtEachFavouriteOnTheScreen) {
  draw();
  // There is no pink before a favourite exists, so each pink pixel counted later belongs to a
  // cross.
  EXPECT_EQ(pink(0, 0, 239, 319), 0);
  favorite f{{view_lon, view_lat}, "centre"};
  fav_add(-1, &f);
  draw();
  // The box reaches 6 pixels to each side of the centre at 120, 160, one more than the arms.
  EXPECT_GT(pink(114, 154, 126, 166), 20) << "a cross at the centre";
  EXPECT_EQ(gfx_img_pixel(img_screen, 120, 160), rgb_of(color[COLOR_pink][3]));
  EXPECT_EQ(gfx_img_pixel(img_screen, 115, 155), rgb_of(color[COLOR_pink][3])) << "the arms reach 5 pixels";
  EXPECT_EQ(pink(0, 0, 239, 100), 0) << "nothing elsewhere";
  test_shot(img_screen, "fav-cross-centre");
}

// Each cross carries its name right of it; a second favourite on the same spot
// has its name left of the cross, a third none (names never overprint).
TEST_F(FavMarks, NamesBesideTheCrosses) {
  const char* names[] = {"Zuhause", "Arbeit", "Dritte"};
  int right = 0, left = 0;
  for (const char* n : names) {
    favorite f{{view_lon, view_lat}, ""};
    snprintf(f.name, sizeof f.name, "%s", n);
    fav_add(-1, &f);
    draw();
    if (n == names[0]) {
      right = pink(127, 150, 239, 170);
      EXPECT_GT(right, 4) << "the first name, right of the cross";
      EXPECT_EQ(pink(0, 150, 112, 170), 0);
    } else if (n == names[1]) {
      left = pink(0, 150, 112, 170);
      EXPECT_GT(left, 4) << "the second name, left of it";
      EXPECT_EQ(pink(127, 150, 239, 170), right);
    }
  }
  EXPECT_EQ(pink(127, 150, 239, 170), right) << "no third name over the first";
  EXPECT_EQ(pink(0, 150, 112, 170), left);
  test_shot(img_screen, "fav-names");
}

TEST_F(FavMarks, TheRightEdgeCountsOnePastItDoesNot) {
  // What decides is the column of the centre, not whether an arm would show. Column 240 is just
  // past the last visible one, 239, and still counts, so its left arms are drawn. At -1 or 241 an
  // arm would reach the screen too, yet nothing may appear.
  struct {
    int x;
    bool drawn;
  } cases[] = {{240, true}, {241, false}, {0, true}, {-1, false}};
  for (auto& c : cases) {
    // Emptied for each case, so that a cross from the case before cannot be counted.
    fav_new();
    favorite f{{lon_at(c.x), view_lat}, "edge"};
    fav_add(-1, &f);
    draw();
    // the visible half of the cross, whichever side of the screen it is on
    int seen = pink(0, 150, 239, 170);
    if (c.drawn)
      EXPECT_GT(seen, 4) << "x " << c.x;
    else
      EXPECT_EQ(seen, 0) << "x " << c.x;
  }
}

}  // namespace
