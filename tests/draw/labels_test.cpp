// Label placement: who wins a collision and why, street names along their roads
// (upright, with room, not repeated nearby, across pieces), the halo's contrast,
// and the same rules over the real extracts at every zoom step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "draw/labels.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "draw/view.h"
#include "map/block_cache.h"
#include "tests/core/test_dir.h"
#include "tests/draw/gfx_app.h"
#include "tests/draw/map_fixture.h"

namespace {

// Gives each test an empty map directory and a 240 x 320 window, so the labels come from what the
// test itself adds or imports. The state behind it is global, hence the clearing and the restored
// datapath in TearDown.
struct LabelsTest : ::testing::Test {
  test_dir dir;
  void SetUp() override {
    test_gui_app();
    config_draw_init();
    snprintf(datapath, sizeof(datapath), "%s", dir.slash().c_str());
    app_status = APPSTATUS_nothing;
    map_init();
    gfx_window_resize(240, 320);
  }
  void TearDown() override {
    map_clear();
    snprintf(datapath, sizeof(datapath), "map/");
  }
  // Draws the map once; labels_placed then describes this frame until the next one. A fixture
  // offset is a pixel offset only if the scale given here equals the one given to at().
  void frame(float scale, float lon = LON, float lat = LAT) {
    view_lon = lon;
    view_lat = lat;
    draw_setscalef(scale);
    draw_redrawmap();
  }
};

// The pointers lead into labels_placed itself, so they are good only until the next frame. A test
// that compares two frames has to copy the labels first.
std::vector<const label*> placed(const char* text) {
  std::vector<const label*> out;
  for (int i = 0; i < labels_placed_cnt; i++)
    if (!strcmp(labels_placed[i].text, text)) out.push_back(&labels_placed[i]);
  return out;
}

// The comparisons are strict, so boxes that merely touch do not overlap: with a.x = 0, a.w = 10
// and b.x = 10, the test 10 < 10 fails.
bool boxes_overlap(const label& a, const label& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The map image pixel of a fixture offset (the view sits on the fixture centre).
iPoint img_px(float dx, float dy, float scale) {
  map_pos p = at(dx, dy, scale);
  iPoint o = draw_geo2screen(LON, LAT, p.lon, p.lat);
  // Labels are placed in pixels of the map image, so the offset counts from the middle of img_map
  // and not from that of the window.
  return {img_map->width / 2 + o.x, img_map->height / 2 + o.y};
}

// One contender of a collision, added at the fixture centre.
struct contender {
  // Selects the add function, and with it how type is read: as a place, road or pictogram type.
  // Only a place uses population.
  enum { PLACE, STREET, POI } what;
  int type;
  uint32_t population;
  const char* text;
};

void add(const contender& c) {
  // Has to match the scale the collision test draws at, or the street's 80 px would come out as
  // another length.
  const float s = 0.001f;
  switch (c.what) {
    case contender::PLACE:
      add_place(c.type, c.text, at(0, 0, s), c.population);
      break;
    case contender::STREET:  // just long enough for its name: one place to put it
      add_way(c.type, 0, {at(-40, 0, s), at(40, 0, s)}, {}, 0, c.text);
      break;
    case contender::POI:
      add_poi(c.type, c.text, at(0, 0, s));
      break;
  }
}

// Both contenders sit on the fixture centre, so there is room for just one. The rows go from rank
// among places, through population at equal rank (9000 beats 800), to a place over a street and a
// street over a pictogram.
TEST_F(LabelsTest, ACollisionIsWonByKindThenRankThenSize) {
  using C = contender;
  struct {
    C winner, loser;
  } const cases[] = {
      {{C::PLACE, MAP_PLACE_city, 0, "Grossstadt"}, {C::PLACE, MAP_PLACE_hamlet, 0, "Weiler"}},
      {{C::PLACE, MAP_PLACE_town, 0, "Marktort"}, {C::PLACE, MAP_PLACE_village, 0, "Dorfmitte"}},
      {{C::PLACE, MAP_PLACE_village, 0, "Unterdorf"}, {C::PLACE, MAP_PLACE_suburb, 0, "Vorstadt"}},
      {{C::PLACE, MAP_PLACE_suburb, 0, "Vorstadt"}, {C::PLACE, MAP_PLACE_hamlet, 0, "Weiler"}},
      {{C::PLACE, MAP_PLACE_town, 9000, "Grossort"}, {C::PLACE, MAP_PLACE_town, 800, "Kleinort"}},
      {{C::PLACE, MAP_PLACE_hamlet, 0, "Weiler"}, {C::STREET, MWAY_residential, 0, "Lange Gasse"}},
      {{C::STREET, MWAY_residential, 0, "Lange Gasse"}, {C::POI, MAP_POI_restaurant, 0, "Gasthof"}},
  };
  for (const auto& c : cases)
    for (bool winner_first : {true, false}) {  // the order the data comes in does not matter
      // Without this the pair of the previous round would still be on the map and compete for the
      // same spot.
      map_clear();
      add(winner_first ? c.winner : c.loser);
      add(winner_first ? c.loser : c.winner);
      frame(0.001f);
      EXPECT_EQ(placed(c.winner.text).size(), 1u) << c.winner.text << " over " << c.loser.text;
      EXPECT_EQ(placed(c.loser.text).size(), 0u) << c.loser.text << " under " << c.winner.text;
    }
}

TEST_F(LabelsTest, LabelsApartAreAllPlacedAndNoneOverlap) {
  // A 5x5 grid of hamlets: 70 px apart every name fits, 12 px apart most must go.
  for (float step : {70.0f, 12.0f}) {
    map_clear();
    // Static storage keeps the texts alive through the frames; the second round writes the same
    // names again.
    static char names[25][16];
    for (int i = 0; i < 25; i++) {
      snprintf(names[i], sizeof names[i], "Ort %02d", i);
      // Column i % 5 and row i / 5 are shifted by 2 to centre the grid: i = 7 gives (0, -1), at 70
      // px the offset (0, -70). The outer columns then lie 140 px out, past the window's half
      // width of 120, so the wide case also relies on a map image larger than the window.
      add_place(MAP_PLACE_hamlet, names[i], at((i % 5 - 2) * step, (i / 5 - 2) * step, 0.001f));
    }
    frame(0.001f);
    if (step > 50)
      EXPECT_EQ(labels_placed_cnt, 25);
    else
      EXPECT_LT(labels_placed_cnt, 12);
    // Keeps the overlap check below from passing merely because nothing was placed.
    EXPECT_GT(labels_placed_cnt, 0);
    for (int i = 0; i < labels_placed_cnt; i++)
      for (int j = i + 1; j < labels_placed_cnt; j++)
        EXPECT_FALSE(boxes_overlap(labels_placed[i], labels_placed[j])) << labels_placed[i].text << " / " << labels_placed[j].text;
  }
}

TEST_F(LabelsTest, StreetNamesFollowTheRoadAndStayUpright) {
  // A straight road through the centre in each direction; its name lies on it,
  // turned with it, never upside down.
  const float s = 0.001f;
  const float dirs[] = {0, 20, 45, 80, 90, 100, 135, 180, 200, 250, 270, 300, 345};
  for (float d : dirs) {
    map_clear();
    const float r = static_cast<float>(d * M_PI / 180.0);
    const float ux = std::cos(r), uy = std::sin(r);
    // The ends lie 150 px either side of the centre, 300 px in all whatever the direction, and
    // exactly one name is expected on that length.
    add_way(MWAY_residential, 0, {at(-150 * ux, -150 * uy, s), at(150 * ux, 150 * uy, s)}, {}, 0, "Uferweg");
    frame(s);
    auto l = placed("Uferweg");
    ASSERT_EQ(l.size(), 1u) << "direction " << d;
    EXPECT_EQ(l[0]->kind, LABEL_street);
    // The range is half open: -90 is allowed and 90 is not, which leaves a vertical road a single
    // valid angle.
    EXPECT_GE(l[0]->angle, -90.0f) << "direction " << d;
    EXPECT_LT(l[0]->angle, 90.0f) << "direction " << d;
    // Opposite directions fold to the same angle: 200 gives 290 mod 180 - 90 = 20, the same as for
    // 20, while 345 gives -15 and 90 gives -90.
    float want = std::fmod(d + 90.0f, 180.0f) - 90.0f;  // the direction folded into [-90, 90)
    EXPECT_NEAR(l[0]->angle, want, 1.5f) << "direction " << d;
    // The centre lies on the road.
    iPoint c = img_px(0, 0, s);
    // The cross product with the unit direction is the distance at right angles to the road, so a
    // name that slid along the road still passes. For direction 0 it is just the difference in y.
    float off = std::fabs((l[0]->cx - c.x) * uy - (l[0]->cy - c.y) * ux);
    EXPECT_LT(off, 1.5f) << "direction " << d;
  }
  test_shot(img_map, "street_345");
}

// Each row builds its own map and gives the least and greatest number of names it may show. The
// roads are laid out in pixels of scale 0.001 even where the row draws at another scale.
TEST_F(LabelsTest, StreetNamesNeedRoomAndKeepTheirDistance) {
  const float s = 0.001f;
  struct {
    const char* what;
    // Only a lambda without captures converts to this plain function pointer, which is why the
    // builders spell out 0.001f instead of using s.
    void (*build)();
    float scale;
    int min_labels, max_labels;
  } const cases[] = {
      {"a road shorter than its name", [] { add_way(MWAY_residential, 0, {at(-20, 0, 0.001f), at(20, 0, 0.001f)}, {}, 0, "Hauptstrasse"); },
       s, 0, 0},
      {"a long road: names 200 px apart",
       [] { add_way(MWAY_residential, 0, {at(0, -300, 0.001f), at(0, 300, 0.001f)}, {}, 0, "Hauptstrasse"); }, s, 2, 3},
      {"four short pieces end to end, read as one street",
       [] {
         // The pieces run from -80 to 80 in steps of 40 px. The first row shows that 40 px is too
         // short for this name, so a label can appear only if the pieces are joined into 160 px.
         for (int k = 0; k < 4; k++)
           add_way(MWAY_residential, 0, {at(-80 + 40 * k, 0, 0.001f), at(-40 + 40 * k, 0, 0.001f)}, {}, 0, "Hauptstrasse");
       },
       s, 1, 1},
      {"pieces running against each other still chain",
       [] {
         // Both ways end at the centre, so joining them means reading one of them backwards.
         add_way(MWAY_residential, 0, {at(-80, 0, 0.001f), at(0, 0, 0.001f)}, {}, 0, "Hauptstrasse");
         add_way(MWAY_residential, 0, {at(80, 0, 0.001f), at(0, 0, 0.001f)}, {}, 0, "Hauptstrasse");
       },
       s, 1, 1},
      {"no street names at the street-name scale and above",
       [] { add_way(MWAY_residential, 0, {at(-300, 0, 0.001f), at(300, 0, 0.001f)}, {}, 0, "Hauptstrasse"); },
       LABEL_STREET_SCALE, 0, 0},
      {"railways carry no street names",
       [] { add_way(MWAY_railway, 0, {at(-300, 0, 0.001f), at(300, 0, 0.001f)}, {}, 0, "Hauptstrasse"); }, s, 0, 0},
  };
  for (const auto& c : cases) {
    map_clear();
    c.build();
    frame(c.scale);
    auto l = placed("Hauptstrasse");
    EXPECT_GE(static_cast<int>(l.size()), c.min_labels) << c.what;
    EXPECT_LE(static_cast<int>(l.size()), c.max_labels) << c.what;
    // Compares the centres of each pair; a row with fewer than two names has nothing to check
    // here.
    for (size_t i = 0; i < l.size(); i++)
      for (size_t j = i + 1; j < l.size(); j++)
        EXPECT_GE(std::hypot(l[i]->cx - l[j]->cx, l[i]->cy - l[j]->cy), LABEL_STREET_REPEAT) << c.what;
  }
}

TEST_F(LabelsTest, HaloContrast) {
  struct {
    struct color a, b;
    double lo, hi;
  } const ratios[] = {
      {color[COLOR_white][3], color_bg, 20.9, 21.0},
      {color[COLOR_red][3], color[COLOR_red][3], 1.0, 1.0},
      // The fault that asked for halos: white names on the pale-yellow main roads.
      {color[COLOR_white][3], draw_linestyle[MWAY_highway].c, 1.0, 1.1},
  };
  for (const auto& r : ratios) {
    EXPECT_GE(label_contrast(r.a, r.b), r.lo);
    // The small margin absorbs rounding where the expected ratio is itself the bound, as with 1.0
    // for two equal colours.
    EXPECT_LE(label_contrast(r.a, r.b), r.hi + 1e-9);
    EXPECT_DOUBLE_EQ(label_contrast(r.a, r.b), label_contrast(r.b, r.a));
  }
  // Compares addresses, not colour values: the halo has to be one of these two shared records, the
  // dark one for light text and the white one for dark text.
  EXPECT_EQ(label_halo(color[COLOR_white][3]), &color_bg);
  EXPECT_EQ(label_halo(color_bg), &color[COLOR_white][3]);

  // Every kind of label on every kind of road: each text stands out from its halo.
  const float s = 0.001f;
  const int places[] = {MAP_PLACE_city, MAP_PLACE_town, MAP_PLACE_village, MAP_PLACE_hamlet, MAP_PLACE_suburb};
  // Slots 0 to 4 hold the places and slot 5 + t the road of type t, so 16 slots suffice for
  // MWAY_MAX up to 11.
  static char names[16][24];
  for (int i = 0; i < 5; i++) {
    snprintf(names[i], sizeof names[i], "Ort%d", i);
    // Places and pictograms keep to the column at x = -200 while the roads start at x = -100, 60
    // px apart. Nothing should be lost to a collision, which is what allows the exact counts at
    // the end.
    add_place(places[i], names[i], at(-200, -280 + 30 * i, s));
  }
  add_poi(MAP_POI_campsite, "Zeltplatz", at(-200, -100, s));
  add_poi(MAP_POI_gasstation, "Tankstelle", at(-200, -50, s));
  for (int t = 0; t < MWAY_MAX; t++) {
    snprintf(names[5 + t], sizeof names[5 + t], "Strasse %d", t);
    add_way(t, 0, {at(-100, -280 + 60 * t, s), at(200, -280 + 60 * t, s)}, {}, 0, names[5 + t]);
  }
  frame(s);
  int streets = 0;
  for (int i = 0; i < labels_placed_cnt; i++) {
    const label& l = labels_placed[i];
    streets += l.kind == LABEL_street;
    EXPECT_GE(label_contrast(*l.c, *l.halo), 4.5) << l.text;
  }
  EXPECT_EQ(streets, MWAY_MAX - 2);  // all but the two railway types
  // The 7 are the five places and two pictograms added above.
  EXPECT_EQ(labels_placed_cnt, 7 + MWAY_MAX - 2);
}

// Every road colour stands out 4.5:1 from the map's background, and so does every
// label from its halo: places and towns of each size, a river, the names of the
// pictograms and of every class of road.
TEST_F(LabelsTest, RoadColoursAndEveryLabelStandOut) {
  int classes = 0;
  // Class 0 is left out, and table entries not marked as defined are passed over because they
  // carry no style to check.
  for (int t = 0; t < MWAY_MAX; t++)
    for (int c = 1; c < COLOR_CLASSES; c++) {
      const class_style& cs = draw_classstyle[t][c];
      if (!cs.defined) continue;
      classes++;
      EXPECT_GE(label_contrast(cs.c, color_bg), 4.5) << "type " << t << " class " << c;
    }
  // An empty style table would otherwise pass without a single comparison.
  EXPECT_GT(classes, 0);
  const float s = 0.001f;
  const int places[] = {MAP_PLACE_city, MAP_PLACE_town, MAP_PLACE_village, MAP_PLACE_hamlet, MAP_PLACE_suburb};
  // One index n runs through places, pictograms and road classes, so their sum has to stay within
  // 64.
  static char names[64][24];
  int n = 0;
  for (int p : places) {
    snprintf(names[n], sizeof names[n], "Ort%d", n);
    add_place(p, names[n], at(-200, -280 + 30 * n, s));
    n++;
  }
  for (int k = 0; k < MAP_POI_unknown; k++) {
    snprintf(names[n], sizeof names[n], "Punkt%d", k);
    // The pictograms fill rows of four, 60 px across and 40 px down: k = 5 lands at (-160, 240).
    // The position depends on k alone, so n++ in the same call cannot disturb it.
    add_poi(k, names[n++], at(-220 + 60 * (k % 4), 200 + 40 * (k / 4), s));
  }
  int row = 0;
  for (int t = 0; t < MWAY_MAX; t++)
    for (int c = 1; c < COLOR_CLASSES; c++) {
      if (!draw_classstyle[t][c].defined) continue;
      snprintf(names[n], sizeof names[n], "Weg %d %d", t, c);
      // row counts only the defined classes, which packs the roads 20 px apart without gaps: row 3
      // lies at y = -240.
      add_way(t, MWAY_F_CLASS(c), {at(-100, -300 + 20 * row, s), at(250, -300 + 20 * row, s)}, {}, 0, names[n++]);
      row++;
    }
  frame(s);
  // Indexed by label kind, so LABEL_icon has to remain the highest kind; a kind numbered after it
  // would count past the end of the array.
  int kinds[LABEL_icon + 1] = {};
  for (int i = 0; i < labels_placed_cnt; i++) {
    const label& l = labels_placed[i];
    kinds[l.kind]++;
    EXPECT_GE(label_contrast(*l.c, *l.halo), 4.5) << l.text;
  }
  // The five places divide into three of this kind and two of LABEL_place. Pictograms are counted
  // exactly as well, whereas streets and rivers have only a lower bound.
  EXPECT_EQ(kinds[LABEL_town], 3);
  EXPECT_EQ(kinds[LABEL_place], 2);
  EXPECT_EQ(kinds[LABEL_icon], MAP_POI_unknown);
  EXPECT_GT(kinds[LABEL_street], 10);
  EXPECT_GT(kinds[LABEL_river], 0);
}

TEST_F(LabelsTest, TheHaloIsDrawnAroundTheText) {
  // A city named on a pale-yellow main road: without the halo its white text
  // vanished into the road; with it the letters are rimmed in black.
  const float s = 0.001f;
  // The road has no name of its own, so the text in the measured box is the city's alone.
  add_way(MWAY_highway, 0, {at(-300, 0, s), at(300, 0, s)});
  add_place(MAP_PLACE_city, "HHHH", at(0, 0, s));
  frame(s);
  auto l = placed("HHHH");
  ASSERT_EQ(l.size(), 1u);
  int white = 0, black = 0, other = 0;
  const uint32_t road = rgb_of(draw_linestyle[MWAY_highway].c);
  for (int y = l[0]->y; y < l[0]->y + l[0]->h; y++)
    for (int x = l[0]->x; x < l[0]->x + l[0]->w; x++) {
      uint32_t p = gfx_img_pixel(img_map, x, y);
      // Only exact white and exact black count, so blended edge pixels support neither the letters
      // nor the rim.
      white += p == 0xFFFFFF;
      black += p == 0x000000;
      other += p != 0xFFFFFF && p != 0x000000 && p != road;
    }
  EXPECT_GT(white, 10);
  EXPECT_GT(black, white / 2) << "the rim";
  test_shot(img_map, "halo_on_highway");
}

// An extract imported into dir with the tool; false when the data is absent.
bool import_extract(const std::string& name, const std::string& dir) {
  std::string in = std::string(VARNEL_SHARED_DATA) + "/osm/" + name + ".osm.pbf";
  if (!file_exist(in.c_str())) return false;
  // The single quotes keep paths with spaces whole when the shell splits the command.
  std::string cmd = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-map/varnel-map build -q '" + in + "' -o '" + dir + "'";
  // Only exit status zero counts as imported; otherwise the caller passes over this extract.
  return system(cmd.c_str()) == 0;
}

TEST_F(LabelsTest, RealExtractsAtEveryZoomStep) {
  struct {
    const char* name;
    float lon, lat;
  } const views[] = {{"monaco", 7.4235f, 43.7347f},
                     {"liechtenstein", 9.5215f, 47.1410f},
                     {"munchen", 11.5755f, 48.1374f},
                     {"lauf-200115", 11.2800f, 49.5110f}};
  int seen = 0;
  for (const auto& v : views) {
    // Lives for one round of the loop, because blocks are read from it again after each map_clear
    // below.
    test_dir out;
    if (!import_extract(v.name, out.path.string())) continue;
    seen++;
    // Drops the blocks of the previous extract before datapath turns to the new one.
    map_clear();
    snprintf(datapath, sizeof datapath, "%svarnel/map/", out.slash().c_str());
    std::string counts;  // names drawn at each scale, reported below
    // The scale grows by half each step, and the limit of 0.75 lets one step beyond 0.5 through,
    // which min() cuts back. After about 0.438 comes 0.657, drawn as 0.5, and 0.985 ends the loop,
    // so the coarsest scale is drawn exactly once.
    for (float s = 0.001f; s <= 0.5f * 1.5f; s *= 1.5f) {
      frame(std::min(s, 0.5f), v.lon, v.lat);
      std::string at = std::string(v.name) + " at " + std::to_string(view_scale);
      // A copy, because the second drawing of this view fills labels_placed anew.
      std::vector<label> first(labels_placed, labels_placed + labels_placed_cnt);
      char count[32];
      snprintf(count, sizeof count, " %.4g:%d", static_cast<double>(view_scale), labels_placed_cnt);
      counts += count;
      // Own copies of the names, so that the comparison after map_clear does not depend on the
      // blocks they came from.
      std::vector<std::string> texts;
      for (const label& l : first) texts.push_back(l.text);
      for (size_t i = 0; i < first.size(); i++) {
        const label& a = first[i];
        EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.w <= img_map->width && a.y + a.h <= img_map->height) << at;
        EXPECT_GE(label_contrast(*a.c, *a.halo), 4.5) << at << " " << a.text;
        if (a.kind == LABEL_street) {
          EXPECT_LT(view_scale, LABEL_STREET_SCALE) << at;
          EXPECT_TRUE(a.angle >= -90.0f && a.angle < 90.0f) << at << " " << a.text;
        }
        for (size_t j = i + 1; j < first.size(); j++) {
          const label& b = first[j];
          EXPECT_FALSE(boxes_overlap(a, b)) << at << ": " << a.text << " / " << b.text;
          // The distance applies only between streets of the same name; different names need only
          // not overlap.
          if (a.kind == LABEL_street && b.kind == LABEL_street && texts[i] == texts[j]) {
            EXPECT_GE(std::hypot(a.cx - b.cx, a.cy - b.cy), LABEL_STREET_REPEAT) << at << " " << a.text;
          }
        }
      }
      // The same view gives the same labels, also after the cache was emptied.
      map_clear();
      // The view is unchanged but the blocks have to be loaded again, so a placement that depended
      // on what was already cached would show up here.
      draw_redrawmap();
      // Has to stop the test on a mismatch: the loop below indexes first and texts by the new
      // count and could run past their end.
      ASSERT_EQ(labels_placed_cnt, static_cast<int>(first.size())) << at;
      for (int i = 0; i < labels_placed_cnt; i++) {
        EXPECT_EQ(texts[i], labels_placed[i].text) << at;
        EXPECT_EQ(first[i].x, labels_placed[i].x) << at;
        EXPECT_EQ(first[i].y, labels_placed[i].y) << at;
      }
    }
    printf("names per scale, %s:%s\n", v.name, counts.c_str());
    RecordProperty(std::string("names_") + v.name, counts);
  }
  // Skips only if no extract could be imported; a single one is enough for the test to count.
  if (!seen) GTEST_SKIP() << "no extracts in " << VARNEL_SHARED_DATA << "/osm";
}

}  // namespace
