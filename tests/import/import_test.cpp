// The import end to end: small OSM fixtures for splitting, junctions, one-way
// streets, clipping with holes, cut texts, determinism and bad input; then the
// demo town and the real extracts of the shared data (skipped when absent),
// checked through the map store's own loader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "core/config.h"
#include "map/block_cache.h"
#include "map/records.h"
#include "map/search_find.h"
#include "map/search_index.h"
#include "tests/core/test_dir.h"
#include "tests/import/import_fixture.h"
#include "tests/import/map_check.h"
#include "tests/import/thinning.h"

namespace {

// Loads the block of a position from the map at mapdir.
struct map_reader {
  explicit map_reader(const std::string& mapdir) {
    snprintf(datapath, sizeof datapath, "%s", mapdir.c_str());
    if (mhash) map_clear();
    else map_init();
  }
  ~map_reader() { map_clear(); }
  map_hash* at(double lon, double lat) { return map_hash_get(static_cast<float>(lon), static_cast<float>(lat), 1); }
  // Every piece of a way, by subid, looked up through the junction chain.
  std::vector<map_way*> pieces(double lon, double lat, uint64_t id) {
    std::vector<map_way*> out;
    map_way* w = map_way_find(at(lon, lat), id, 0);
    while (w) {
      out.push_back(w);
      map_way* next = nullptr;
      for (int i = 0; i < w->n_cnt && !next; i++)
        if (w->n[i].d_id == id && w->n[i].d_subid == w->subid + 1)
          next = map_way_find(map_hash_get(w->n[i].d.lon, w->n[i].d.lat, 1), id, w->n[i].d_subid);
      w = next;
    }
    return out;
  }
};


}  // namespace

TEST_F(import_env, NetworkFixture) {
  write_file(dir.slash() + "net.osm", network());
  ASSERT_EQ(build(dir.slash() + "net.osm", out()), 0);
  ASSERT_TRUE(exists(mapdir() + "mlon191lat228.mapdata"));
  EXPECT_EQ(run(tool + " check " + mapdir()), 0);  // the map store's own checker
  map_summary s = map_check(mapdir());
  for (const std::string& p : s.problems) ADD_FAILURE() << p;
  EXPECT_EQ(s.way_pieces.size(), 8u);
  EXPECT_EQ(s.place_ids.size(), 2u);

  map_reader m(mapdir());
  // Split at 11.1875 and 11.2: three pieces, rising subids, each from its own block on.
  std::vector<map_way*> hs = m.pieces(11.180, 48.730, 100);
  ASSERT_EQ(hs.size(), 3u);
  // Border points, moved by a float step where needed to lie in the next block.
  EXPECT_NEAR(hs[1]->p[0].lon, 11.1875, 1e-5);
  EXPECT_NEAR(hs[2]->p[0].lon, 11.2, 1e-5);
  EXPECT_STREQ(hs[2]->name, "Hauptstrasse");
  EXPECT_EQ(hs[2]->p_cnt, 2);
  // The T junction at node 2 (first point of piece 1's block... point 1 of piece 1).
  map_way* side = map_way_find(m.at(11.190, 48.730), 101, 0);
  ASSERT_NE(side, nullptr);
  bool t_found = false;
  for (int i = 0; i < side->n_cnt; i++)
    t_found |= side->n[i].d_id == 100 && side->n[i].d_subid == 1 && side->n[i].pnr == 0 && side->n[i].d_pnr == 1;
  EXPECT_TRUE(t_found);
  // oneway=-1: reversed and one-way.
  map_way* ow = map_way_find(m.at(11.183, 48.731), 102, 0);
  ASSERT_NE(ow, nullptr);
  EXPECT_FLOAT_EQ(ow->p[0].lon, 11.183f);
  EXPECT_FLOAT_EQ(ow->p[1].lon, 11.181f);
  EXPECT_EQ(ow->flags, MWAY_F_ONEWAY | MWAY_F_CLASS(MWAY_C_RESIDENTIAL));
  // The roundabout around a block corner is one-way and comes back to its start.
  std::vector<map_way*> rb = m.pieces(11.187, 48.737, 103);
  ASSERT_GE(rb.size(), 4u);
  for (map_way* w : rb) EXPECT_EQ(w->flags, MWAY_F_ONEWAY | MWAY_F_CLASS(MWAY_C_PRIMARY));
  bool closed = false;
  for (int i = 0; i < rb.back()->n_cnt; i++) closed |= rb.back()->n[i].d_id == 103 && rb.back()->n[i].d_subid == 0;
  EXPECT_TRUE(closed);
  // Motorway in a tunnel: implied one-way, drawn as outline.
  map_way* mw = map_way_find(m.at(11.170, 48.720), 105, 0);
  ASSERT_NE(mw, nullptr);
  EXPECT_EQ(mw->flags, MWAY_F_ONEWAY | MWAY_F_OUTLINE | MWAY_F_CLASS(MWAY_C_MOTORWAY));
  // A missing node is skipped, the rest of the way stays.
  EXPECT_EQ(map_way_find(m.at(11.180, 48.730), 106, 0)->p_cnt, 2);
  // Cut name: 63 bytes at most, never half a character; refs joined by ';'.
  map_way* ln = map_way_find(m.at(11.171, 48.721), 107, 0);
  ASSERT_NE(ln, nullptr);
  EXPECT_EQ(std::string(ln->name), std::string(62, 'x'));
  EXPECT_STREQ(ln->ref, "B 27;B 10");
  // POI and place fields.
  map_hash* mh = m.at(11.1832, 48.7362);
  ASSERT_NE(mh, nullptr);
  ASSERT_NE(mh->pois, nullptr);
  EXPECT_EQ(mh->pois->type, MAP_POI_gasstation);
  EXPECT_STREQ(mh->pois->name, "Tanke");
  EXPECT_STREQ(mh->pois->additional, "Aral");
  ASSERT_NE(mh->places, nullptr);
  const map_place* pl = mh->places;
  EXPECT_EQ(pl->type, MAP_PLACE_village);
  EXPECT_EQ(pl->population, 1234u);
  EXPECT_STREQ(pl->postalcode, "85049");
  EXPECT_STREQ(pl->country, "DE");
  EXPECT_STREQ(pl->state, "Bayern");
  EXPECT_STREQ(pl->name, "Dorf");
}

TEST_F(import_env, AreasAreClippedToEveryBlockWithHolesKept) {
  write_file(dir.slash() + "net.osm", network());
  ASSERT_EQ(build(dir.slash() + "net.osm", out()), 0);
  map_reader m(mapdir());
  // The forest (way 200, area id 400) spans 4 x 4 blocks; the inner ones are covered whole.
  int forest_blocks = 0;
  for (double lon = 11.169; lon < 11.21; lon += 0.0125)
    for (double lat = 48.719; lat < 48.76; lat += 0.0125) {
      map_area* a = map_area_find(m.at(lon, lat), 400);
      if (!a) continue;
      forest_blocks++;
      EXPECT_EQ(a->type, MAREA_wood);
      EXPECT_TRUE(even_odd(a, lon, lat)) << lon << "," << lat;
    }
  EXPECT_EQ(forest_blocks, 16);
  // The lake (relation 300, area id 601) with a hole around the corner 11.1875, 48.7375.
  const double q[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (const auto& d : q) {
    map_area* a = map_area_find(m.at(11.1875 + d[0] * 0.004, 48.7375 + d[1] * 0.004), 601);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, MAREA_water);
    EXPECT_TRUE(even_odd(a, 11.1875 + d[0] * 0.004, 48.7375 + d[1] * 0.004));
    EXPECT_FALSE(even_odd(a, 11.1875 + d[0] * 0.0008, 48.7375 + d[1] * 0.0008)) << "hole filled";
  }
}

TEST_F(import_env, ThinnedAreasKeepTheirHoles) {
  // Multipolygons drawn as discs in grid units: relation 310 inside block
  // (15294, 18298) (lon 11.175.., lat 48.725..), relation 311 around the block
  // corner lon 11.2, lat 48.75 with its hole around the corner too. Ring sizes
  // are not multiples of 4.
  const test_disc outer[2] = {{15294.5, 18298.5, 0.4, 26}, {15296.0, 18300.0, 0.6, 70}};
  const test_disc hole[2] = {{15294.45, 18298.55, 0.15, 13}, {15296.0, 18300.0, 0.25, 30}};
  std::string b;
  long nid = 1000;
  auto ring = [&](long wid, const test_disc& d) {
    std::string w = "  <way id=\"" + std::to_string(wid) + "\">\n";
    for (int i = 0; i <= d.n; i++) {
      const double a = 2 * M_PI * (i % d.n) / d.n;
      if (i < d.n) b += node(nid + i, (d.u + d.r * std::cos(a)) / 80 - 180, (d.v + d.r * std::sin(a)) / 80 - 180);
      w += "    <nd ref=\"" + std::to_string(nid + i % d.n) + "\"/>\n";
    }
    nid += d.n;
    return w + "  </way>\n";
  };
  std::string ways;
  for (int k = 0; k < 2; k++) {
    ways += ring(500 + 2 * k, outer[k]) + ring(501 + 2 * k, hole[k]);
    ways += "  <relation id=\"" + std::to_string(310 + k) + "\">\n" + "    <member type=\"way\" ref=\"" +
            std::to_string(500 + 2 * k) + "\" role=\"outer\"/>\n" + "    <member type=\"way\" ref=\"" +
            std::to_string(501 + 2 * k) + "\" role=\"inner\"/>\n" + tag("type", "multipolygon") +
            tag("landuse", "forest") + "  </relation>\n";
  }
  write_file(dir.slash() + "discs.osm", osm(b + ways));
  ASSERT_EQ(build(dir.slash() + "discs.osm", out()), 0);
  EXPECT_EQ(run(tool + " check " + mapdir()), 0);
  map_reader m(mapdir());
  const int blocks[2][4][2] = {{{15294, 18298}}, {{15295, 18299}, {15296, 18299}, {15295, 18300}, {15296, 18300}}};
  for (int k = 0; k < 2; k++)
    for (int bl = 0; bl < (k ? 4 : 1); bl++) {
      const int ilon = blocks[k][bl][0], ilat = blocks[k][bl][1];
      SCOPED_TRACE("relation " + std::to_string(310 + k) + " block " + std::to_string(ilon) + "," + std::to_string(ilat));
      const map_area* a = map_area_find(m.at((ilon + 0.5) / 80 - 180, (ilat + 0.5) / 80 - 180), (310 + k) * 2 + 1);
      ASSERT_NE(a, nullptr);
      const std::vector<map_pos> stored(a->p, a->p + a->p_cnt);
      for (int stride : {1, 2, 4}) {
        int in = 0, out = 0;
        EXPECT_EQ(thinning_misses(stored, ilon, ilat, outer[k], {hole[k]}, stride, &in, &out), 0)
            << "stride " << stride << ", outline of " << a->p_cnt << " points";
        EXPECT_GT(in, 100);
        EXPECT_GT(out, 100);
      }
    }
}

TEST_F(import_env, OutputIsDeterministic) {
  write_file(dir.slash() + "net.osm", network());
  ASSERT_EQ(build(dir.slash() + "net.osm", dir.slash() + "a"), 0);
  ASSERT_EQ(build(dir.slash() + "net.osm", dir.slash() + "b"), 0);
  // Overlapping inputs: what appears twice is taken once.
  ASSERT_EQ(build(dir.slash() + "net.osm " + dir.slash() + "net.osm", dir.slash() + "c"), 0);
  for (const char* f : {"mlon191lat228.mapdata", "search.mapidx"}) {
    const std::string a = read_file(dir.slash() + "a/varnel/map/" + f), b = read_file(dir.slash() + "b/varnel/map/" + f);
    EXPECT_FALSE(a.empty()) << f;
    EXPECT_TRUE(a == b) << f;
    EXPECT_TRUE(a == read_file(dir.slash() + "c/varnel/map/" + f)) << f;
  }
}

TEST_F(import_env, BadInputFailsAndLeavesTheOutputAlone) {
  write_file(dir.slash() + "net.osm", network());
  ASSERT_EQ(build(dir.slash() + "net.osm", out()), 0);
  const std::string before = read_file(mapdir() + "mlon191lat228.mapdata");
  std::string net = network();
  write_file(dir.slash() + "empty.osm", "");
  write_file(dir.slash() + "cut.osm", net.substr(0, net.size() / 2));
  write_file(dir.slash() + "garbage.osm.pbf", std::string(5000, '\x17'));
  write_file(dir.slash() + "nothing.osm", osm(node(1, 11.0, 48.0)));
  write_file(dir.slash() + "notxml.osm", "this is not OSM data\n");
  bool have_osmium = run("osmium --version") == 0;
  if (have_osmium) {
    ASSERT_EQ(run("osmium cat -o " + dir.slash() + "net.osm.pbf " + dir.slash() + "net.osm"), 0);
    const std::string pbf = read_file(dir.slash() + "net.osm.pbf");
    write_file(dir.slash() + "cut.osm.pbf", pbf.substr(0, pbf.size() - 40));
  }
  std::vector<std::string> bad = {"empty.osm", "cut.osm", "garbage.osm.pbf", "nothing.osm", "notxml.osm", "missing.osm"};
  if (have_osmium) bad.push_back("cut.osm.pbf");
  for (const std::string& f : bad) {
    EXPECT_EQ(build(dir.slash() + f, out()), 1) << f;
    EXPECT_EQ(read_file(mapdir() + "mlon191lat228.mapdata"), before) << f;
    // Two inputs, the second one bad: still nothing changes.
    if (f == "nothing.osm") continue;  // adds nothing, but is not bad beside data
    EXPECT_EQ(build(dir.slash() + "net.osm " + dir.slash() + f, out()), 1) << f;
    EXPECT_EQ(read_file(mapdir() + "mlon191lat228.mapdata"), before) << f;
  }
  EXPECT_EQ(run(tool + " build " + dir.slash() + "net.osm"), 2);  // no -o
  if (have_osmium) {
    // The same data as PBF gives the same map.
    ASSERT_EQ(build(dir.slash() + "net.osm.pbf", dir.slash() + "p"), 0);
    EXPECT_EQ(read_file(dir.slash() + "p/varnel/map/mlon191lat228.mapdata"), before);
  }
}

TEST_F(import_env, PbfWithRelationsFirstStillFindsItsMultipolygons) {
  if (run("osmium --version") != 0) GTEST_SKIP() << "osmium (osmium-tool) is not installed";
  // The relation first, then more nodes than one PBF block holds: the quick
  // relation pass from the end of the file misses it and the import reads again.
  std::string b = "  <relation id=\"300\">\n    <member type=\"way\" ref=\"201\" role=\"outer\"/>\n" +
                  tag("type", "multipolygon") + tag("landuse", "forest") + "  </relation>\n";
  for (int i = 0; i < 9000; i++) b += node(1000 + i, 11.10 + i * 1e-5, 48.70);
  b += node(40, 11.181, 48.731) + node(41, 11.194, 48.731) + node(42, 11.194, 48.744) + node(43, 11.181, 48.744);
  b += way(201, {40, 41, 42, 43, 40}, "");
  write_file(dir.slash() + "odd.osm", osm(b));
  ASSERT_EQ(run("osmium cat -O -o " + dir.slash() + "odd.osm.pbf " + dir.slash() + "odd.osm"), 0);
  ASSERT_EQ(build(dir.slash() + "odd.osm.pbf", out()), 0);
  map_reader m(mapdir());
  map_area* a = map_area_find(m.at(11.185, 48.735), 601);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, MAREA_wood);
}

TEST_F(import_env, ProgressShowsPhasesAndQuietHidesThem) {
  write_file(dir.slash() + "net.osm", network());
  const std::string log = dir.slash() + "progress.txt";
  ASSERT_EQ(system((tool + " build " + dir.slash() + "net.osm -o " + out() + " 2>" + log).c_str()), 0);
  const std::string text = read_file(log);
  // Not on a terminal: one line a phase.
  EXPECT_NE(text.find("\nreading data: 0 MB in "), std::string::npos) << text;
  EXPECT_NE(text.find("\nwriting cells: 1 cells in "), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  ASSERT_EQ(system((tool + " build -q " + dir.slash() + "net.osm -o " + out() + " 2>" + log).c_str()), 0);
  EXPECT_EQ(read_file(log).find('%'), std::string::npos);
  // On a terminal (script gives the build one): a bar with the amount read.
  if (run("command -v script") != 0) GTEST_SKIP() << "no script (util-linux) for a terminal";
  ASSERT_EQ(system(("script -qec '" + tool + " build " + dir.slash() + "net.osm -o " + out() + "' /dev/null >" + log)
                       .c_str()),
            0);
  const std::string tty = read_file(log);
  EXPECT_NE(tty.find("\rreading data      [########################] 100%  0/0 MB"), std::string::npos) << tty;
  EXPECT_NE(tty.find("writing cells     [########################] 100%  1/1 cells"), std::string::npos) << tty;
}

TEST_F(import_env, TheMeridianSplitsWaysAndAreasIntoItsTwoSides) {
  // Near Fiji: a 0.3 degree wood and a road across the 180th meridian, a side
  // road from the road's west end, a small wood east of it whose meridian corners
  // are nodes at lon -180.
  std::string b;
  b += node(1, 179.85, -17.15) + node(2, -179.85, -17.15) + node(3, -179.85, -16.85) + node(4, 179.85, -16.85);
  b += node(5, 179.9, -17.01) + node(6, -179.9, -17.02) + node(7, -179.9, -17.1);
  b += node(8, 179.95, -16.7) + node(9, -180.0, -16.7) + node(10, -180.0, -16.65) + node(11, 179.95, -16.65);
  b += way(20, {1, 2, 3, 4, 1}, tag("natural", "wood"));
  b += way(21, {5, 6}, tag("highway", "primary"));
  b += way(22, {6, 7}, tag("highway", "residential"));
  b += way(23, {8, 9, 10, 11, 8}, tag("landuse", "forest"));
  write_file(dir.slash() + "fiji.osm", osm(b));
  ASSERT_EQ(build(dir.slash() + "fiji.osm", out()), 0);
  EXPECT_EQ(run(tool + " check " + mapdir()), 0);
  map_summary s = map_check(mapdir());
  for (const std::string& p : s.problems) ADD_FAILURE() << p;
  EXPECT_EQ(s.files, 4);  // mlon359 and mlon0, lat162 and lat163; not a band around the world
  map_reader m(mapdir());
  for (double lon : {179.86, 179.99, -179.99, -179.86}) {
    map_area* a = map_area_find(m.at(lon, -17.0), 40);
    ASSERT_NE(a, nullptr) << lon;
    EXPECT_TRUE(even_odd(a, lon, -17.0)) << lon;
  }
  map_area* small = map_area_find(m.at(179.97, -16.67), 46);
  ASSERT_NE(small, nullptr);
  EXPECT_TRUE(even_odd(small, 179.97, -16.67));
  // The road from the east side to the west side, joined piece to piece, and the
  // side road linked to its west end.
  std::vector<map_way*> road = m.pieces(179.9, -17.01, 21);
  ASSERT_GE(road.size(), 2u);
  EXPECT_GT(road.front()->p[0].lon, 179.0f);
  EXPECT_FLOAT_EQ(road.back()->p[road.back()->p_cnt - 1].lon, -179.9f);
  map_way* side = map_way_find(m.at(-179.9, -17.02), 22, 0);
  ASSERT_NE(side, nullptr);
  bool linked = false;
  for (int i = 0; i < side->n_cnt; i++) linked |= side->n[i].d_id == 21 && side->n[i].pnr == 0;
  EXPECT_TRUE(linked);
}

TEST_F(import_env, AnAreaTooLargeForTheBlocksIsLeftOutWithAWarning) {
  // A 10 x 10 degree forest would fill 640000 blocks (57 MB); the road beside it stays.
  write_file(dir.slash() + "huge.osm",
             osm(node(1, 0.0, 40.0) + node(2, 10.0, 40.0) + node(3, 10.0, 50.0) + node(4, 0.0, 50.0) +
                 node(5, 11.18, 48.73) + node(6, 11.19, 48.73) + way(10, {1, 2, 3, 4, 1}, tag("landuse", "forest")) +
                 way(11, {5, 6}, tag("highway", "residential"))));
  const std::string log = dir.slash() + "stderr.txt";
  ASSERT_EQ(system((tool + " build -q " + dir.slash() + "huge.osm -o " + out() + " 2>" + log).c_str()), 0);
  EXPECT_NE(read_file(log).find("warning: 1 areas left out (way 10)"), std::string::npos) << read_file(log);
  map_summary s = map_check(mapdir());
  EXPECT_EQ(s.files, 1);
  EXPECT_EQ(s.way_pieces.size(), 1u);
  EXPECT_TRUE(s.area_type.empty());
}

TEST_F(import_env, DemoTown) {
  const std::string demo = std::string(VARNEL_SOURCE_DIR) + "/demo/varnel-demo.osm";
  ASSERT_TRUE(exists(demo));
  ASSERT_EQ(build(demo, out()), 0);
  EXPECT_EQ(run(tool + " check " + mapdir()), 0);  // the map store's own checker
  map_summary s = map_check(mapdir());
  for (const std::string& p : s.problems) ADD_FAILURE() << p;
  EXPECT_EQ(s.files, 2);  // a village lies west of longitude 11
  for (int t = 0; t < MWAY_MAX; t++) {
    if (t == MWAY_unknown) continue;
    bool found = false;
    for (const auto& [id, type] : s.way_type) found |= type == t;
    EXPECT_TRUE(found) << "no way of type " << t;
  }
  for (int t : {MAREA_water, MAREA_wood, MAREA_farm, MAREA_building, MAREA_residential})
    EXPECT_GT(std::count_if(s.area_type.begin(), s.area_type.end(), [&](const auto& e) { return e.second == t; }), 0)
        << "no area of type " << t;
  EXPECT_GE(s.poi_types[MAP_POI_gasstation], 2);
  EXPECT_GE(s.place_types[MAP_PLACE_village], 3);
  EXPECT_GE(s.place_types[MAP_PLACE_town], 1);
  // The town centre is where the viewer starts.
  map_reader m(mapdir());
  map_hash* mh = m.at(11.183, 48.736);
  ASSERT_NE(mh, nullptr);
  EXPECT_GT(mh->wayscnt, 0);
}

namespace {

// The ways osmium finds for a tag filter, with the locations it knows: one entry
// per way, its tags and node list as written in OPL.
struct osm_way_line {
  std::string tags;
  std::vector<std::string> refs;  // "n<id>x<lon>y<lat>", "n<id>xy" without a location
  int located() const {
    return static_cast<int>(std::count_if(refs.begin(), refs.end(), [](const std::string& r) {
      size_t x = r.find('x');
      return x != std::string::npos && x + 1 < r.size() && r[x + 1] != 'y';
    }));
  }
  bool closed() const {
    auto id = [](const std::string& r) { return r.substr(0, r.find('x')); };
    return refs.size() >= 4 && id(refs.front()) == id(refs.back());
  }
  bool has(const std::string& kv) const { return ("," + tags + ",").find("," + kv + ",") != std::string::npos; }
};

std::vector<osm_way_line> osmium_ways(const std::string& file, const std::string& filter, const std::string& tmp) {
  std::vector<osm_way_line> out;
  const std::string f = tmp + "filtered.osm.pbf", opl = tmp + "filtered.opl";
  if (run("osmium tags-filter -O -o " + f + " " + file + " " + filter) != 0) return out;
  if (run("osmium add-locations-to-ways -O --ignore-missing-nodes -f opl -o " + opl + " " + f) != 0) return out;
  std::ifstream in(opl);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != 'w') continue;
    osm_way_line w;
    size_t t = line.find(" T"), n = line.find(" N");
    if (t != std::string::npos) w.tags = line.substr(t + 2, (n == std::string::npos ? line.size() : n) - t - 2);
    if (n != std::string::npos) {
      std::string refs = line.substr(n + 2);
      for (size_t p = 0; p < refs.size();) {
        size_t c = refs.find(',', p);
        if (c == std::string::npos) c = refs.size();
        w.refs.push_back(refs.substr(p, c - p));
        p = c + 1;
      }
    }
    out.push_back(w);
  }
  return out;
}

long osmium_node_count(const std::string& file, const std::string& filter, const std::string& tmp) {
  const std::string f = tmp + "nodes.osm.pbf";
  if (run("osmium tags-filter -O -R -o " + f + " " + file + " " + filter) != 0) return -1;
  FILE* p = popen(("osmium fileinfo -e -g data.count.nodes " + f).c_str(), "r");
  if (!p) return -1;
  long n = -1;
  if (fscanf(p, "%ld", &n) != 1) n = -1;
  pclose(p);
  return n;
}

}  // namespace

class RealExtract : public import_env, public ::testing::WithParamInterface<const char*> {};

// Searches every place of the index by its full name, as the search window would;
// the names of those not among the results.
std::vector<std::string> places_not_found(const std::string& mapdir, int* places) {
  snprintf(datapath, sizeof datapath, "%s", mapdir.c_str());
  map_search_init();
  const std::string all = read_file(mapdir + "search.mapidx");
  std::vector<std::string> missing;
  std::vector<map_search_hit> hits(200);
  *places = 0;
  for (size_t pos = 0, nl; (nl = all.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    const map_search_data d = map_search_line2data(all.c_str() + pos);
    if (map_search_kind(d.id) != MAP_SEARCH_K_PLACE) continue;
    ++*places;
    const int n = map_search_find(d.name, nullptr, hits.data(), 200);
    bool found = false;
    for (int i = 0; i < n; i++) found |= hits[static_cast<size_t>(i)].d.id == d.id;
    if (!found) missing.push_back(d.name);
  }
  map_search_init();
  return missing;
}

TEST_P(RealExtract, ImportsSoundly) {
  const std::string file = shared_osm + GetParam();
  if (!exists(file)) GTEST_SKIP() << "no shared data: " << file;
  ASSERT_EQ(build(file, out()), 0);
  EXPECT_EQ(run(tool + " check " + mapdir()), 0);  // the map store's own checker
  map_summary s = map_check(mapdir());
  for (const std::string& p : s.problems) ADD_FAILURE() << p;
  EXPECT_GT(s.way_pieces.size(), 10u);
  EXPECT_GT(s.nodes, 0);
  int places = 0;
  const std::vector<std::string> missing = places_not_found(mapdir(), &places);
  for (const std::string& m : missing) ADD_FAILURE() << "place not found by its name: " << m;
  std::cout << GetParam() << ": " << places - static_cast<int>(missing.size()) << " of " << places
            << " places found by their names\n";
  if (run("osmium --version") != 0) return;
  const std::string tmp = dir.slash();
  // Counts against what osmium finds for the same tags.
  long fuel = osmium_node_count(file, "n/amenity=fuel", tmp);
  for (const osm_way_line& w : osmium_ways(file, "w/amenity=fuel", tmp)) fuel += w.closed() && w.located() >= 3;
  EXPECT_EQ(s.poi_types[MAP_POI_gasstation], fuel);
  long villages = -1;
  if (run("osmium tags-filter -O -R -o " + tmp + "v.osm.pbf " + file + " n/place=village") == 0)
    villages = osmium_node_count(tmp + "v.osm.pbf", "n/name", tmp);
  EXPECT_EQ(s.place_types[MAP_PLACE_village], villages);
  // Ways need two known points; areas are closed ways of at least 3 known points.
  long residential = 0;
  for (const osm_way_line& w : osmium_ways(file, "w/highway=residential,unclassified,living_street,road", tmp))
    residential += w.located() >= 2 && !w.has("area=yes");
  EXPECT_EQ(std::count_if(s.way_type.begin(), s.way_type.end(), [](const auto& e) { return e.second == MWAY_residential; }),
            residential);
  long forests = 0;
  for (const osm_way_line& w : osmium_ways(file, "w/landuse=forest w/natural=wood", tmp))
    forests += w.closed() && w.located() >= 3 && !w.has("area=no") && !w.has("building=yes");
  long f_got = std::count_if(s.area_type.begin(), s.area_type.end(),
                             [](const auto& e) { return e.second == MAREA_wood && e.first % 2 == 0; });
  EXPECT_LE(f_got, forests);  // clipped to nothing when all points lie on a line
  EXPECT_GE(f_got, forests * 95 / 100);
}

INSTANTIATE_TEST_SUITE_P(Shared, RealExtract,
                         ::testing::Values("liechtenstein.osm.pbf", "monaco.osm.pbf", "munchen.osm.pbf",
                                           "lauf-200115.osm.pbf", "liechtenstein-2013-08-03.osm.pbf",
                                           "Laufamholzstrasse.osm.xml"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// Tagged snippets, each imported on its own spot of one file, and what the map
// stores for them: the way's type and class bits (a waterway is a line the router
// never sees, so it has no junctions), the kind of a point of interest (a nameless
// one of no known kind is left out) and a place's type and population.
TEST_F(import_env, TaggedObjectsBecomeTheirRecords) {
  struct way_case {
    std::string tags;
    int type;
    int cls;
  };
  const way_case ways[] = {
      {tag("highway", "motorway"), MWAY_highway, MWAY_C_MOTORWAY},
      {tag("highway", "trunk"), MWAY_highway, MWAY_C_TRUNK},
      {tag("highway", "secondary"), MWAY_highway, MWAY_C_SECONDARY},
      {tag("highway", "residential"), MWAY_residential, MWAY_C_RESIDENTIAL},
      {tag("highway", "track"), MWAY_unknown_way, MWAY_C_TRACK},
      {tag("waterway", "river") + tag("name", "Rhein"), MWAY_unknown, MWAY_C_RIVER},
      {tag("waterway", "canal"), MWAY_unknown, MWAY_C_CANAL},
      {tag("waterway", "stream"), MWAY_unknown, MWAY_C_STREAM},
  };
  struct poi_case {
    std::string tags;
    int type;  // -1: not imported
  };
  const poi_case pois[] = {
      {tag("amenity", "fuel"), MAP_POI_gasstation},
      {tag("amenity", "parking"), MAP_POI_parking},
      {tag("railway", "station") + tag("name", "Schaan"), MAP_POI_trainstation},
      {tag("railway", "tram_stop"), MAP_POI_busstop},
      {tag("amenity", "ice_cream"), MAP_POI_restaurant},
      {tag("tourism", "alpine_hut") + tag("name", "Hütte"), MAP_POI_hotel},
      {tag("tourism", "camp_site"), MAP_POI_campsite},
      {tag("shop", "bakery") + tag("name", "Beck"), MAP_POI_unknown},
      {tag("shop", "bakery"), -1},
  };
  struct place_case {
    std::string tags;
    int type;
    uint32_t population;
  };
  const place_case places[] = {
      {tag("place", "city") + tag("population", "1,234,567"), MAP_PLACE_city, 1234567},
      {tag("place", "town") + tag("population", "12 000"), MAP_PLACE_town, 12000},
      {tag("place", "village"), MAP_PLACE_village, 0},
      {tag("place", "locality"), MAP_PLACE_unknown, 0},
  };
  // Case k lies inside block column k (lon 11.0 + k/80 + 0.004), the ways from lat
  // 48.704 to 48.706 crossed by a road at a shared node on 48.705.
  auto lon_of = [](int k) { return 11.0 + k / 80.0 + 0.004; };
  std::string body;
  long nid = 1;
  int k = 0;
  for (const way_case& c : ways) {
    const long a = nid++, b = nid++, x = nid++;
    body += node(a, lon_of(k), 48.704) + node(x, lon_of(k), 48.705) + node(b, lon_of(k), 48.706);
    body += way(1000 + k, {a, x, b}, c.tags);
    const long ra = nid++, rb = nid++;
    body += node(ra, lon_of(k) - 0.002, 48.705) + node(rb, lon_of(k) + 0.002, 48.705);
    body += way(2000 + k, {ra, x, rb}, tag("highway", "residential"));
    k++;
  }
  for (const poi_case& c : pois) body += node(5000 + k, lon_of(k), 48.705, c.tags), k++;
  for (const place_case& c : places) body += node(6000 + k, lon_of(k), 48.705, c.tags + tag("name", "Ort")), k++;
  write_file(dir.slash() + "tags.osm", osm(body));
  ASSERT_EQ(build(dir.slash() + "tags.osm", out()), 0);

  map_reader m(mapdir());
  k = 0;
  for (const way_case& c : ways) {
    map_way* w = map_way_find(m.at(lon_of(k), 48.705), 1000 + k, 0);
    ASSERT_NE(w, nullptr) << c.tags;
    EXPECT_EQ(w->type, c.type) << c.tags;
    EXPECT_EQ(MWAY_CLASS(w->flags), c.cls) << c.tags;
    EXPECT_EQ(w->n_cnt > 0, c.type != MWAY_unknown) << c.tags;  // the crossing road links roads only
    k++;
  }
  for (const poi_case& c : pois) {
    map_hash* mh = m.at(lon_of(k), 48.705);
    const map_poi* p = mh ? mh->pois : nullptr;
    EXPECT_EQ(p ? p->type : -1, c.type) << c.tags;
    k++;
  }
  for (const place_case& c : places) {
    map_hash* mh = m.at(lon_of(k), 48.705);
    const map_place* p = mh ? mh->places : nullptr;
    ASSERT_NE(p, nullptr) << c.tags;
    EXPECT_EQ(p->type, c.type) << c.tags;
    EXPECT_EQ(p->population, c.population) << c.tags;
    k++;
  }
}
