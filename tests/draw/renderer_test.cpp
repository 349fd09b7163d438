// The map renderer on a small fixture map built in memory: colours across a
// road at two scales, area fills and their thinning, labels, one-way arrows, the
// shape of roads at coarse scales, the block range, and when the cached map image is
// drawn again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/geo.h"
#include "core/hooks.h"
#include "draw/labels.h"
#include "draw/pointer.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "draw/view.h"
#include "gui/gui.h"
#include "map/block_cache.h"
#include "map/block_store.h"
#include "map/records.h"
#include "tests/core/test_dir.h"
#include "tests/draw/gfx_app.h"
#include "tests/draw/map_fixture.h"

namespace {

int placed_text(const char* text) {
  int n = 0;
  for (int i = 0; i < labels_placed_cnt; i++) n += !strcmp(labels_placed[i].text, text);
  return n;
}

struct RendererTest : ::testing::Test {
  test_dir dir;
  void SetUp() override {
    test_gui_app();
    config_draw_init();
    snprintf(datapath, sizeof(datapath), "%s", dir.slash().c_str());  // no map files: nothing loads
    app_status = APPSTATUS_nothing;
    map_init();
    gfx_window_resize(240, 320);
    view_lon = LON;
    view_lat = LAT;
    draw_setscalef(0.001f);
    img_map_scale = -1;
    mousepos = {-100, -100};  // the overlay's pointer cross off the screen
    static GUIWindow no_window;  // current but without size: no button bar over the map
    currentwin = &no_window;
  }
  void TearDown() override {
    currentwin = nullptr;
    map_clear();
    snprintf(datapath, sizeof(datapath), "map/");
  }
  // Draws a frame at the fixture centre and the given scale.
  void frame(float scale) {
    view_lon = LON;
    view_lat = LAT;
    draw_setscalef(scale);
    draw();
  }
  uint32_t px(int x, int y) { return gfx_img_pixel(img_screen, x, y); }
};

const uint32_t BG = 0x000000;

// Runs of colours down one column, as (colour, length) from y0 to y1.
std::vector<std::pair<uint32_t, int>> column_runs(image* img, int x, int y0, int y1) {
  std::vector<std::pair<uint32_t, int>> runs;
  for (int y = y0; y <= y1; y++) {
    uint32_t c = gfx_img_pixel(img, x, y);
    if (!runs.empty() && runs.back().first == c)
      runs.back().second++;
    else
      runs.push_back({c, 1});
  }
  return runs;
}

TEST_F(RendererTest, RoadAcrossItsWidthAtTwoScales) {
  // A highway from west to east through the centre. A way belongs to the block of
  // its first point, which must lie in the block range at both scales.
  add_way(MWAY_highway, 0, {at(-400, 0, 0.001f), at(2000, 0, 0.001f)});
  const uint32_t fill = rgb_of(draw_linestyle[MWAY_highway].c);
  const uint32_t outline = rgb_of(color[COLOR_white][1]);
  struct {
    float scale;
    int fill_px, outline_px;  // widths: fill and the outline under it
  } cases[] = {{0.001f, 19, 21}, {0.005f, 4, 6}};  // 4 * (0.005f / 0.001f) is 19.99999
  for (const auto& c : cases) {
    frame(c.scale);
    auto runs = column_runs(img_screen, 100, 130, 190);
    ASSERT_EQ(runs.size(), 5u) << "scale " << c.scale;
    EXPECT_EQ(runs[0].first, BG);
    EXPECT_EQ(runs[1].first, outline);
    EXPECT_EQ(runs[2].first, fill);
    EXPECT_EQ(runs[2].second, c.fill_px) << "scale " << c.scale;
    EXPECT_EQ(runs[3].first, outline);
    EXPECT_EQ(runs[1].second + runs[2].second + runs[3].second, c.outline_px) << "scale " << c.scale;
    EXPECT_EQ(runs[4].first, BG);
  }
  test_shot(img_screen, "road_0.005");
}

TEST_F(RendererTest, OutlineOnlyWayShowsNoFill) {
  add_way(MWAY_residential, MWAY_F_OUTLINE, {at(-300, 0, 0.001f), at(300, 0, 0.001f)});
  frame(0.001f);
  auto runs = column_runs(img_screen, 100, 130, 190);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].first, rgb_of(color[COLOR_white][1]));
  EXPECT_EQ(runs[1].second, 11);  // 2 * (0.005f / 0.001f) + 2, truncated
}

TEST_F(RendererTest, AreaIsFilledAndThinnedByScale) {
  // A 100 px square at scale 0.05 east of the centre, with a spike on point 1
  // (odd: dropped at 0.05, kept below 0.01) and 12 points in all.
  float s = 0.05f;
  std::vector<map_pos> pts = {at(0, -50, s),  at(25, -90, s), at(50, -50, s), at(100, -50, s),
                              at(100, 0, s),  at(100, 25, s), at(100, 50, s), at(75, 50, s),
                              at(50, 50, s),  at(25, 50, s),  at(0, 50, s),   at(0, 0, s)};
  add_area(MAREA_water, pts);
  const uint32_t water = rgb_of(color_polygon[MAREA_water]);
  frame(s);
  EXPECT_EQ(px(120 + 50, 160), water);
  EXPECT_EQ(px(120 + 25, 160 - 70), BG);  // the spike is left out
  EXPECT_EQ(px(120 - 10, 160), BG);
  frame(0.009f);  // all points: the spike (now far outside) pulls the edge north
  EXPECT_EQ(px(120 + 5, 10), water);
}

TEST_F(RendererTest, AreaOfNinePointsKeepsAllOfThem) {
  float s = 0.05f;
  std::vector<map_pos> pts = {at(0, -50, s), at(25, -90, s), at(50, -50, s),  at(100, -50, s), at(100, 50, s),
                              at(50, 50, s), at(0, 50, s),   at(-10, 20, s), at(0, 0, s)};
  add_area(MAREA_water, pts);
  frame(s);
  EXPECT_EQ(px(120 + 25, 160 - 70), rgb_of(color_polygon[MAREA_water]));  // the spike stays
}

// Whether a label was drawn near the pixel offset (dx, dy) of the screen centre,
// and whether its ink is grey (white text) or bluish (blue-grey text).
struct ink {
  int pixels = 0, bluish = 0, coloured = 0;
};
ink ink_at(int x0, int y0, int x1, int y1) {
  ink k;
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++) {
      uint32_t c = gfx_img_pixel(img_screen, x, y);
      if (c == BG) continue;
      int r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
      k.pixels++;
      if (b > r + 20 && b > g + 20) k.bluish++;
      if (r != g || g != b) k.coloured++;
    }
  return k;
}

TEST_F(RendererTest, LabelsByPlaceTypeAndScale) {
  struct {
    int type;
    float scale;
    bool drawn;
  } cases[] = {
      {MAP_PLACE_city, 0.001f, true},     {MAP_PLACE_city, 0.5f, true},      {MAP_PLACE_town, 0.2f, true},
      {MAP_PLACE_village, 0.14f, true},   {MAP_PLACE_village, 0.15f, false}, {MAP_PLACE_hamlet, 0.049f, true},
      {MAP_PLACE_hamlet, 0.05f, false},   {MAP_PLACE_suburb, 0.005f, true},  {MAP_PLACE_unknown, 0.0099f, true},
      {MAP_PLACE_unknown, 0.01f, false},
  };
  for (const auto& c : cases) {
    map_clear();
    add_place(c.type, "Name", at(-20, -20, 0.001f));
    frame(c.scale);
    map_pos p = at(-20, -20, 0.001f);
    iPoint o = draw_geo2screen(LON, LAT, p.lon, p.lat);
    // The name is centred on the place: ink around the point and nowhere else.
    const int x = 120 + o.x, y = 160 + o.y;
    ink k = ink_at(x - 30, y - 10, x + 30, y + 10);  // the bold city font reaches further
    EXPECT_EQ(k.pixels > 5, c.drawn) << "type " << c.type << " scale " << c.scale;
    EXPECT_EQ(ink_at(0, 0, 239, 319).pixels, k.pixels);
    if (!c.drawn) continue;
    bool major = c.type <= MAP_PLACE_village;
    if (major)
      EXPECT_EQ(k.coloured, 0) << "white text, type " << c.type;
    else
      EXPECT_GT(k.bluish, 3) << "blue-grey text, type " << c.type;
  }
  map_clear();
  add_place(MAP_PLACE_town, "Marktstadt", at(-80, -40, 0.001f));
  add_place(MAP_PLACE_hamlet, "Weiler", at(-40, 40, 0.001f));
  frame(0.001f);
  test_shot(img_screen, "labels_0.001");
}

TEST_F(RendererTest, PointsOfInterestShowTheirPictograms) {
  // Where each POI is, its pictogram: the square's colour at the point (the sign
  // is white around the middle, so the colour is looked for in the 13 px box), the
  // name below it close up; an unknown kind shows nothing.
  struct {
    int type;
    float dx, dy;
    uint32_t square;  // 0xRRGGBB
  } const pois[] = {
      {MAP_POI_gasstation, -60, 60, 0x285ac8}, {MAP_POI_campsite, 60, -60, 0x288228},
      {MAP_POI_trainstation, 60, 60, 0xb42828}, {MAP_POI_restaurant, -60, -20, 0xc86e1e},
  };
  for (const auto& p : pois) add_poi(p.type, "Name", at(p.dx, p.dy, 0.001f));
  add_poi(MAP_POI_unknown, "None", at(-60, -60, 0.001f));
  auto box = [&](float dx, float dy, int* square, uint32_t colour) {
    map_pos p = at(dx, dy, 0.001f);
    iPoint o = draw_geo2screen(view_lon, view_lat, p.lon, p.lat);
    const int x = 120 + o.x, y = 160 + o.y;
    *square = count_pixels(img_screen, x - 6, y - 6, x + 6, y + 6, colour);
    return count_other(img_screen, x - 15, y - 8, x + 15, y + 22, BG);
  };
  int sq = 0;
  frame(0.001f);
  test_shot(img_screen, "pois_0.001");
  for (const auto& p : pois) {
    const int ink = box(p.dx, p.dy, &sq, p.square);
    EXPECT_GT(sq, 20) << "pictogram of kind " << p.type;
    EXPECT_GT(ink, 13 * 13 + 10) << "with its name, kind " << p.type;
  }
  EXPECT_EQ(box(-60, -60, &sq, 0), 0);
  frame(0.005f);  // no names, and only fuel and stations
  EXPECT_GT(box(-60, 60, &sq, 0x285ac8), 0);
  EXPECT_GT(sq, 20);
  box(-60, -20, &sq, 0xc86e1e);
  EXPECT_EQ(sq, 0) << "no restaurant";
  frame(0.01f);
  EXPECT_EQ(box(-60, 60, &sq, 0x285ac8), 0);
}

TEST_F(RendererTest, OneWayArrowsBelowScale0004) {
  // A one-way road of two points, centred 40 px north; its midpoint carries the arrow.
  add_way(MWAY_residential, MWAY_F_ONEWAY, {at(-600, -40, 0.001f), at(600, -40, 0.001f)});
  add_way(MWAY_residential, 0, {at(-600, 40, 0.001f), at(600, 40, 0.001f)});
  // Black pixels inside the road's body near its midpoint; the body's rows are
  // taken from a column away from the midpoint.
  auto black_on_road = [&](int dy_px) {
    map_pos m = at(0, dy_px, 0.001f);
    iPoint o = draw_geo2screen(view_lon, view_lat, m.lon, m.lat);
    int n = 0;
    for (int y = 160 + o.y - 8; y <= 160 + o.y + 8; y++) {
      if (px(120 - 30, y) == BG) continue;
      for (int x = 120 + o.x - 4; x <= 120 + o.x + 4; x++) n += px(x, y) == BG;
    }
    return n;
  };
  frame(0.003f);
  EXPECT_GT(black_on_road(-40), 0);
  EXPECT_EQ(black_on_road(40), 0);  // the two-way road has none
  test_shot(img_screen, "oneway_0.003");
  frame(0.004f);
  test_shot(img_screen, "oneway_0.004");
  EXPECT_EQ(black_on_road(-40), 0);
}

TEST_F(RendererTest, CoarseScalesKeepARoadsShapeToThePixel) {
  // 20 points along a line west to east, every odd point pushed 40 px north, one
  // junction at point 5, and a bend of points closer than a pixel at its end. At
  // 0.05 the zigzag is drawn as it is (no shortcut from junction to junction).
  float s = 0.05f;
  std::vector<map_pos> pts;
  for (int i = 0; i < 20; i++) pts.push_back(at(-100 + 10 * i, (i % 2 && i != 5 && i != 19) ? -40 : 0, s));
  for (int i = 1; i <= 4; i++) pts.push_back(at(90 + 0.2f * i, 0.2f * i, s));  // within a pixel of point 19
  pts.push_back(at(90, 30, s));
  map_waynode nd{};
  nd.pnr = 5;
  nd.d = pts[5];
  nd.d_id = 999;
  add_way(MWAY_highway, 0, pts, {nd});
  frame(s);
  test_shot(img_screen, "shape_0.05");
  const uint32_t fill = rgb_of(draw_linestyle[MWAY_highway].c);
  EXPECT_EQ(px(120 - 90, 160 - 40), fill);   // point 1 is visited
  EXPECT_EQ(px(120 - 30, 160 - 40), fill);   // and point 7
  EXPECT_EQ(px(120 - 30, 160), BG);          // no shortcut 5-19 along the base line
  EXPECT_EQ(px(120 + 90, 160 + 15), fill);   // the last point is reached
}

// Roads of a class are drawn in their class's colour and width with a darker
// casing; ways of maps without classes keep their type's style.
TEST_F(RendererTest, RoadsByClass) {
  struct {
    int type, cls;
    float dy;
  } const roads[] = {
      {MWAY_highway, MWAY_C_MOTORWAY, -100}, {MWAY_highway, MWAY_C_PRIMARY, -60},
      {MWAY_residential, MWAY_C_RESIDENTIAL, -20}, {MWAY_unknown_way, MWAY_C_TRACK, 20},
      {MWAY_highway, MWAY_C_NONE, 60},
  };
  for (const auto& r : roads) add_way(r.type, MWAY_F_CLASS(r.cls), {at(-300, r.dy, 0.001f), at(300, r.dy, 0.001f)});
  frame(0.001f);
  test_shot(img_screen, "classes_0.001");
  auto row_of = [](float dy, float scale) {
    map_pos p = at(0, dy, scale);
    return 160 + draw_geo2screen(LON, LAT, p.lon, p.lat).y;
  };
  for (const auto& r : roads) {
    const struct color& want = r.cls ? draw_classstyle[r.type][r.cls].c : draw_linestyle[r.type].c;
    EXPECT_EQ(px(20, row_of(r.dy, 0.001f)), rgb_of(want)) << "type " << r.type << " class " << r.cls;
  }
  // The motorway is about 25 px wide in its casing, the residential street 10.
  auto body = [&](int y, uint32_t c) { return count_pixels(img_screen, 20, y - 20, 20, y + 20, c); };
  const class_style &mw = draw_classstyle[MWAY_highway][MWAY_C_MOTORWAY], &res = draw_classstyle[MWAY_residential][MWAY_C_RESIDENTIAL];
  EXPECT_GE(body(row_of(-100, 0.001f), rgb_of(mw.c)), 24);
  EXPECT_GT(body(row_of(-100, 0.001f), rgb_of(mw.casing)), 0);
  EXPECT_LE(body(row_of(-20, 0.001f), rgb_of(res.c)), 10);
  EXPECT_NE(rgb_of(mw.c), rgb_of(res.c));
  // At 0.05 the main roads keep their colours and widths (5 and 4 px) over their casings.
  map_clear();
  add_way(MWAY_highway, MWAY_F_CLASS(MWAY_C_MOTORWAY), {at(-300, -40, 0.05f), at(300, -40, 0.05f)});
  add_way(MWAY_highway, MWAY_F_CLASS(MWAY_C_PRIMARY), {at(-300, 40, 0.05f), at(300, 40, 0.05f)});
  frame(0.05f);
  EXPECT_EQ(body(row_of(-40, 0.05f), rgb_of(mw.c)), 5);
  EXPECT_EQ(body(row_of(40, 0.05f), rgb_of(draw_classstyle[MWAY_highway][MWAY_C_PRIMARY].c)), 4);
  EXPECT_EQ(body(row_of(-40, 0.05f), rgb_of(mw.casing)), 2);
}

// The middle scales: a river stays drawn where other unknown ways are not, a
// forest is filled and a village is named at 0.02.
TEST_F(RendererTest, RiverForestAndTownAtTheMiddleScales) {
  const float s = 0.02f;
  add_way(MWAY_unknown, MWAY_F_CLASS(MWAY_C_RIVER), {at(-200, -100, s), at(200, -100, s)});
  add_way(MWAY_unknown, 0, {at(-200, -60, s), at(200, -60, s)});  // an old map's unknown way
  add_area(MAREA_wood, {at(20, 20, s), at(100, 20, s), at(100, 100, s), at(20, 100, s)});
  add_place(MAP_PLACE_village, "Dorf", at(-60, 60, s));
  add_place(MAP_PLACE_hamlet, "Weiler", at(-60, 120, s));
  for (float scale : {s, 0.2f}) {
    frame(scale);
    map_pos r = at(0, -100, s);
    const int y = 160 + draw_geo2screen(LON, LAT, r.lon, r.lat).y;
    EXPECT_EQ(px(120, y), rgb_of(draw_classstyle[MWAY_unknown][MWAY_C_RIVER].c)) << scale;
  }
  frame(s);
  test_shot(img_screen, "middle_0.02");
  EXPECT_EQ(px(120 - 60, 160 - 60), BG) << "no unknown way of an old map";
  EXPECT_EQ(px(120 + 60, 160 + 60), rgb_of(color_polygon[MAREA_wood]));
  EXPECT_EQ(placed_text("Dorf"), 1);
  EXPECT_EQ(placed_text("Weiler"), 1);
  EXPECT_GT(count_other(img_screen, 120 - 85, 160 + 50, 120 - 35, 160 + 70, BG), 10);
  // A street of a map with classes: a 1-pixel line without casing below 0.02, gone at 0.02.
  add_way(MWAY_residential, MWAY_F_CLASS(MWAY_C_RESIDENTIAL), {at(-100, -20, 0.015f), at(100, -20, 0.015f)});
  const uint32_t street = rgb_of(draw_classstyle[MWAY_residential][MWAY_C_RESIDENTIAL].c);
  frame(0.015f);
  EXPECT_EQ(count_pixels(img_screen, 120, 160 - 40, 120, 160, street), 1);
  EXPECT_EQ(count_other(img_screen, 120, 160 - 40, 120, 160, BG), 1) << "no casing";
  frame(s);
  EXPECT_EQ(count_pixels(img_screen, 0, 0, 239, 319, street), 0);
}

TEST_F(RendererTest, NothingOutsideTheBlockRange) {
  // The range reaches 480 px north/south and 640 px east/west of the view at 0.001.
  float lat_n = LAT + map_km2lat(480 * 0.001f);
  float lon_e = LON + map_km2lon(640 * 0.001f, lat_n);
  int ilon1 = map_geo2igeo(lon_e);
  float outside_lon = map_igeo2geo(ilon1 + 1) + 0.001f;
  float inside_lon = map_igeo2geo(ilon1) + 0.001f;
  map_pos south = at(0, 60, 0.001f), north = at(0, -60, 0.001f);
  // Both ways run from their first point far east back across the whole view.
  add_way(MWAY_highway, 0, {{outside_lon, south.lat}, at(-400, 60, 0.001f)});
  add_way(MWAY_highway, 0, {{inside_lon, north.lat}, at(-400, -60, 0.001f)});
  frame(0.001f);
  const uint32_t fill = rgb_of(draw_linestyle[MWAY_highway].c);
  EXPECT_EQ(px(120, 160 - 60), fill);
  EXPECT_EQ(count_other(img_screen, 0, 160 + 40, 239, 160 + 80, BG), 0);
}

TEST_F(RendererTest, MapIsDrawnOnlyWhenTheViewLeavesIt) {
  long n0 = draw_map_count;
  frame(0.001f);
  EXPECT_EQ(draw_map_count, n0 + 1);
  draw();
  EXPECT_EQ(draw_map_count, n0 + 1);  // same view: one drawing for two frames
  // Less than half a screen east and north.
  view_lon = at(119, 0, 0.001f).lon;
  view_lat = at(0, -159, 0.001f).lat;
  draw();
  EXPECT_EQ(draw_map_count, n0 + 1);
  // More than half a screen east: drawn again, centred on the new view.
  view_lon = at(125, 0, 0.001f).lon;
  draw();
  EXPECT_EQ(draw_map_count, n0 + 2);
  EXPECT_FLOAT_EQ(img_map_pos.lon, view_lon);
  EXPECT_FLOAT_EQ(img_map_pos.lat, view_lat);
  // Any scale change draws again.
  draw_setscalef(0.0011f);
  draw();
  EXPECT_EQ(draw_map_count, n0 + 3);
  draw_redrawmap();
  EXPECT_EQ(draw_map_count, n0 + 4);
  // A resize re-creates both images and draws the map.
  gfx_window_resize(300, 200);
  draw();
  EXPECT_EQ(draw_map_count, n0 + 5);
  EXPECT_EQ(img_map->width, 600);
  EXPECT_EQ(img_map->height, 400);
  EXPECT_EQ(img_screen->width, 300);
  EXPECT_EQ(gfx_window_image().width(), 300);
}

// Occurrences of needle in the debug log file of directory d.
int log_count(const test_dir& d, const std::string& needle) {
  std::string text;
  if (FILE* f = fopen((d.slash() + "logfile.txt").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
  }
  int cnt = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) cnt++;
  return cnt;
}

TEST_F(RendererTest, ATooLargeWindowKeepsThePreviousImages) {
  // 12000x12000 wrapped the 32-bit size of the map image; 8000x7900 asked the
  // allocator for more than it gives. Either is refused with one log line, and the
  // frame goes on with the images (and so the picture) it had.
  test_dir logs;
  char saved_logpath[CONFIG_PATHLEN];
  snprintf(saved_logpath, sizeof saved_logpath, "%s", logpath);
  snprintf(logpath, sizeof logpath, "%s", logs.slash().c_str());
  add_way(MWAY_highway, 0, {at(-400, 0, 0.001f), at(2000, 0, 0.001f)});
  const uint32_t fill = rgb_of(draw_linestyle[MWAY_highway].c);
  struct {
    int w, h;
    bool refused;
  } cases[] = {{12000, 12000, true}, {8000, 7900, true}, {300, 200, false}, {1920, 1080, false}};
  for (const auto& c : cases) {
    gfx_window_resize(240, 320);
    frame(0.001f);
    image* map0 = img_map;
    image* screen0 = img_screen;
    gfx_window_resize(c.w, c.h);
    draw();
    draw();
    const std::string line = "draw: no images for a " + std::to_string(c.w) + "x" + std::to_string(c.h) + " window";
    if (c.refused) {
      EXPECT_EQ(img_map, map0) << c.w << "x" << c.h;
      EXPECT_EQ(img_screen, screen0);
      EXPECT_EQ(img_map->width, 480);
      EXPECT_EQ(log_count(logs, line), 1) << "logged once, not at every frame";
      EXPECT_EQ(gfx_window_image().pixel(100, 160) & 0xFFFFFF, fill) << "the picture stays";
    } else {
      EXPECT_EQ(img_map->width, 2 * c.w);
      EXPECT_EQ(img_screen->height, c.h);
      EXPECT_EQ(log_count(logs, line), 0);
      EXPECT_EQ(gfx_window_image().width(), c.w);
    }
  }
  gfx_window_resize(240, 320);
  draw();
  EXPECT_EQ(img_map->width, 480);
  EXPECT_EQ(px(100, 160), fill);
  snprintf(logpath, sizeof logpath, "%s", saved_logpath);
}

TEST_F(RendererTest, FrameGuardDropsANestedFrame) {
  frame(0.001f);
  long n = draw_map_count;
  ASSERT_EQ(draw_start(), 1);
  draw_redrawmap();  // refused: a frame is in progress
  EXPECT_EQ(draw_map_count, n);
  draw_stop();
  draw();
  EXPECT_EQ(draw_map_count, n + 1);  // the map image stayed marked invalid
}

TEST_F(RendererTest, ViewIsBroughtIntoRange) {
  view_lon = 190.0f;
  view_lat = -200.0f;
  draw();
  EXPECT_FLOAT_EQ(view_lon, -170.0f);
  EXPECT_FLOAT_EQ(view_lat, 160.0f);
}

TEST_F(RendererTest, FrameReachesTheWindow) {
  add_way(MWAY_highway, 0, {at(-400, 0, 0.001f), at(2000, 0, 0.001f)});
  frame(0.001f);
  EXPECT_EQ(gfx_window_image().pixel(100, 160) & 0xFFFFFF, rgb_of(draw_linestyle[MWAY_highway].c));
  EXPECT_EQ(gfx_window_image().pixel(10, 5) & 0xFFFFFF, 0u);  // busy marker painted over
}

TEST_F(RendererTest, BlocksAreLoadedFromFilesOnlyWhileIdle) {
  // A block stored in a map file of the data directory, then dropped from the cache.
  map_pos pts[2] = {at(-100, 0, 0.001f), at(100, 0, 0.001f)};
  map_way w{};
  w.id = 77;
  w.type = MWAY_highway;
  w.p = pts;
  w.p_cnt = 2;
  ASSERT_EQ(map_way_add(&w, 0), 1);
  map_save_all();
  map_clear();
  const uint32_t fill = rgb_of(draw_linestyle[MWAY_highway].c);
  app_status = APPSTATUS_loadfromweb;  // a download runs: only what is in memory
  frame(0.001f);
  EXPECT_EQ(px(120, 160), BG);
  app_status = APPSTATUS_nothing;
  draw_redrawmap();
  EXPECT_EQ(px(120, 160), fill);
}

TEST_F(RendererTest, StatusLine) {
  draw_init();
  main_wnd_status("loading 3/10", 3);
  EXPECT_STREQ(statusline_text, "loading 3/10");
  EXPECT_EQ(statusline_progress, 3);
  std::string longtext(300, 'x');
  main_wnd_status(longtext.c_str(), -1);
  EXPECT_EQ(strlen(statusline_text), 254u);
  main_wnd_status(nullptr, 0);
  EXPECT_STREQ(statusline_text, "");
}

TEST_F(RendererTest, DamagedRecordsAreSkippedSafely) {
  // A junction past the way's points, a junction before it, an unknown way type
  // and an unknown area type: logged or drawn as unknown, never read out of bounds.
  std::vector<map_pos> pts = {at(-100, 20, 0.001f), at(100, 20, 0.001f)};
  map_waynode bad[2] = {};
  bad[0].pnr = 7;
  bad[1].pnr = -3;
  add_way(MWAY_residential, 0, pts, {bad[0], bad[1]});
  add_way(200, 0, {at(-100, -20, 0.001f), at(100, -20, 0.001f)});
  add_area(250, {at(-50, 50, 0.001f), at(50, 50, 0.001f), at(0, 90, 0.001f)});
  add_way(MWAY_residential, 0, {at(100, 60, 0.001f), {NAN, NAN}});
  frame(0.001f);
  EXPECT_EQ(px(120, 160 + 20), rgb_of(draw_linestyle[MWAY_residential].c));
  EXPECT_EQ(px(120, 160 - 20), rgb_of(draw_linestyle[MWAY_unknown].c));
  EXPECT_EQ(px(120, 160 + 70), rgb_of(color_polygon[MAREA_unknown]));
}

}  // namespace
