// The tag tables and the text helpers of the import.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "map/import/tags.h"
#include "map/records.h"

namespace {

using tagmap = std::map<std::string, std::string>;

// Lookup callback for imp_tags, with the map passed as an untyped pointer. An absent key gives
// null, not an empty string. The returned text belongs to the map and is valid only while the map
// lives unchanged.
const char* get(const void* obj, const char* key) {
  const auto& m = *static_cast<const tagmap*>(obj);
  auto it = m.find(key);
  return it == m.end() ? nullptr : it->second.c_str();
}

// Keeps the address of m, not a copy. A map written inline in a call lives until the end of that
// full statement, which is enough for the call itself but not for text read from it afterwards.
imp_tags tags(const tagmap& m) { return imp_tags{get, &m}; }

}  // namespace

TEST(ImportTags, WayTypes) {
  // A type of -1 means the way is not imported. Several highway values share one type, such as
  // motorway, primary_link and secondary; what tells them apart is the road class, checked in
  // WayFlags. An extra tag can turn a way down: pedestrian is a footway, but with area=yes it
  // gives -1.
  const struct {
    tagmap t;
    int type;
  } cases[] = {
      {{{"highway", "motorway"}}, MWAY_highway},
      {{{"highway", "primary_link"}}, MWAY_highway},
      {{{"highway", "secondary"}}, MWAY_highway},
      {{{"highway", "tertiary"}}, MWAY_tertiary},
      {{{"highway", "unclassified"}}, MWAY_residential},
      {{{"highway", "living_street"}}, MWAY_residential},
      {{{"highway", "cycleway"}}, MWAY_cycleway},
      {{{"highway", "steps"}}, MWAY_footway},
      {{{"highway", "pedestrian"}}, MWAY_footway},
      {{{"highway", "pedestrian"}, {"area", "yes"}}, -1},
      {{{"highway", "service"}}, MWAY_service},
      {{{"highway", "track"}}, MWAY_unknown_way},
      {{{"highway", "proposed"}}, -1},
      {{{"highway", "bus_stop"}}, -1},
      {{{"railway", "rail"}}, MWAY_railway},
      {{{"railway", "tram"}}, MWAY_unknown_railway},
      {{{"railway", "abandoned"}}, -1},
      {{{"building", "yes"}}, -1},
      {{{"waterway", "river"}}, MWAY_unknown},
      {{{"waterway", "stream"}, {"highway", "track"}}, MWAY_unknown_way},  // a road in a stream bed
      {{{"waterway", "ditch"}}, -1},
      {{{"waterway", "riverbank"}}, -1},
      {{}, -1},
  };
  for (const auto& c : cases) {
    // The map is sorted by key, so the label shows the first key alphabetically, not the first one
    // written: the stream bed case is reported as highway=track. The empty map needs its own label
    // because begin() must not be dereferenced there.
    const std::string what = c.t.empty() ? "(none)" : c.t.begin()->first + "=" + c.t.begin()->second;
    EXPECT_EQ(imp_way_type(tags(c.t)), c.type) << what;
  }
}

TEST(ImportTags, WayFlags) {
  // The two road classes used most in the cases, already moved to their place in the flags byte so
  // that they can be combined with the single-bit flags.
  constexpr uint8_t RES = MWAY_F_CLASS(MWAY_C_RESIDENTIAL), PRI = MWAY_F_CLASS(MWAY_C_PRIMARY);
  // Some values follow from other tags: motorway and junction=roundabout are one-way unless
  // oneway=no says otherwise, while motorway_link is not. For access, motorcar=yes overrides
  // access=no. In a list of values one that lets cars in is enough: "forestry;destination" stays
  // open, "agricultural;forestry" sets MWAY_F_NOCAR.
  const struct {
    tagmap t;
    // The cases are brace-initialised, so a constant combination of flags that does not fit into
    // eight bits fails to compile instead of being cut.
    uint8_t flags;
    // True when the one-way direction runs against the order of the way's nodes, as with
    // oneway=-1. The one-way flag is set in that case as well.
    bool reverse;
  } cases[] = {
      {{{"highway", "residential"}}, RES, false},
      {{{"highway", "residential"}, {"oneway", "yes"}}, MWAY_F_ONEWAY | RES, false},
      {{{"highway", "residential"}, {"oneway", "true"}}, MWAY_F_ONEWAY | RES, false},
      {{{"highway", "residential"}, {"oneway", "1"}}, MWAY_F_ONEWAY | RES, false},
      {{{"highway", "residential"}, {"oneway", "-1"}}, MWAY_F_ONEWAY | RES, true},
      {{{"highway", "residential"}, {"oneway", "reverse"}}, MWAY_F_ONEWAY | RES, true},
      {{{"highway", "residential"}, {"oneway", "no"}}, RES, false},
      {{{"highway", "primary"}, {"junction", "roundabout"}}, MWAY_F_ONEWAY | PRI, false},
      {{{"highway", "primary"}, {"junction", "roundabout"}, {"oneway", "no"}}, PRI, false},
      {{{"highway", "motorway"}}, MWAY_F_ONEWAY | MWAY_F_CLASS(MWAY_C_MOTORWAY), false},
      {{{"highway", "motorway"}, {"oneway", "no"}}, MWAY_F_CLASS(MWAY_C_MOTORWAY), false},
      {{{"highway", "primary"}, {"tunnel", "yes"}}, MWAY_F_OUTLINE | PRI, false},
      {{{"highway", "primary"}, {"tunnel", "no"}}, PRI, false},
      {{{"railway", "rail"}, {"tunnel", "building_passage"}}, MWAY_F_OUTLINE, false},
      // Road classes inside the way types.
      {{{"highway", "trunk"}}, MWAY_F_CLASS(MWAY_C_TRUNK), false},
      {{{"highway", "secondary"}}, MWAY_F_CLASS(MWAY_C_SECONDARY), false},
      {{{"highway", "motorway_link"}}, MWAY_F_CLASS(MWAY_C_MOTORWAY_LINK), false},
      {{{"highway", "trunk_link"}}, MWAY_F_CLASS(MWAY_C_TRUNK_LINK), false},
      {{{"highway", "secondary_link"}}, MWAY_F_CLASS(MWAY_C_LINK), false},
      {{{"highway", "tertiary_link"}}, MWAY_F_CLASS(MWAY_C_TERTIARY_LINK), false},
      {{{"highway", "unclassified"}}, MWAY_F_CLASS(MWAY_C_UNCLASSIFIED), false},
      {{{"highway", "living_street"}}, MWAY_F_CLASS(MWAY_C_LIVING_STREET), false},
      {{{"highway", "road"}}, MWAY_F_CLASS(MWAY_C_ROAD), false},
      {{{"highway", "service"}}, MWAY_F_CLASS(MWAY_C_SERVICE), false},
      {{{"highway", "steps"}}, MWAY_F_CLASS(MWAY_C_STEPS), false},
      {{{"highway", "path"}}, MWAY_F_CLASS(MWAY_C_PATH), false},
      {{{"highway", "track"}}, MWAY_F_CLASS(MWAY_C_TRACK), false},
      {{{"highway", "bridleway"}}, MWAY_F_CLASS(MWAY_C_BRIDLEWAY), false},
      {{{"highway", "construction"}}, MWAY_F_CLASS(MWAY_C_CONSTRUCTION), false},
      {{{"highway", "raceway"}}, MWAY_F_CLASS(MWAY_C_OTHER_HIGHWAY), false},
      {{{"highway", "cycleway"}}, 0, false},
      // Access for cars: the most specific key decides.
      {{{"highway", "residential"}, {"access", "no"}}, MWAY_F_NOCAR | RES, false},
      {{{"highway", "residential"}, {"access", "private"}}, MWAY_F_NOCAR | RES, false},
      {{{"highway", "residential"}, {"access", "destination"}}, RES, false},
      {{{"highway", "residential"}, {"access", "no"}, {"motorcar", "yes"}}, RES, false},
      {{{"highway", "residential"}, {"access", "no"}, {"motor_vehicle", "destination"}}, RES, false},
      {{{"highway", "residential"}, {"motor_vehicle", "agricultural"}}, MWAY_F_NOCAR | RES, false},
      {{{"highway", "residential"}, {"vehicle", "agricultural;forestry"}}, MWAY_F_NOCAR | RES, false},
      {{{"highway", "residential"}, {"vehicle", "forestry;destination"}}, RES, false},
      {{{"highway", "primary"}, {"motorcar", "no"}, {"access", "yes"}}, MWAY_F_NOCAR | PRI, false},
      {{{"highway", "track"}, {"motor_vehicle", "forestry"}}, MWAY_F_NOCAR | MWAY_F_CLASS(MWAY_C_TRACK), false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a call that forgets to write the result
    // fails in both directions, including the cases that expect false.
    bool rev = !c.reverse;
    std::string what;
    for (const auto& [k, v] : c.t) what += k + "=" + v + " ";
    // The type passed in comes from imp_way_type on the same tags, so a wrong type there can also
    // show up as a failure here.
    EXPECT_EQ(imp_way_flags(tags(c.t), imp_way_type(tags(c.t)), &rev), c.flags) << what;
    EXPECT_EQ(rev, c.reverse) << what;
  }
}

TEST(ImportTags, AreaTypes) {
  // Areas have their own table: waterway=riverbank is -1 as a way but water here. A building wins
  // over the landuse around it unless its value is "no", and area=no rules out an area that
  // landuse=forest would otherwise give.
  const struct {
    tagmap t;
    int type;
  } cases[] = {
      {{{"landuse", "forest"}}, MAREA_wood},
      {{{"natural", "wood"}}, MAREA_wood},
      {{{"natural", "water"}}, MAREA_water},
      {{{"waterway", "riverbank"}}, MAREA_water},
      {{{"landuse", "farmland"}}, MAREA_farm},
      {{{"landuse", "meadow"}}, MAREA_greenfield},
      {{{"leisure", "park"}}, MAREA_greenfield},
      {{{"landuse", "residential"}}, MAREA_residential},
      {{{"landuse", "industrial"}}, MAREA_industrial},
      {{{"landuse", "retail"}}, MAREA_commercial},
      {{{"landuse", "military"}}, MAREA_military},
      {{{"tourism", "camp_site"}}, MAREA_campsite},
      {{{"natural", "bare_rock"}}, MAREA_land},
      {{{"amenity", "school"}}, MAREA_unknown},
      {{{"building", "yes"}, {"landuse", "residential"}}, MAREA_building},
      {{{"building", "no"}, {"landuse", "residential"}}, MAREA_residential},
      {{{"landuse", "forest"}, {"area", "no"}}, -1},
      {{{"highway", "residential"}}, -1},
  };
  // Labels a failure with the first key only, and needs each case to have at least one tag.
  for (const auto& c : cases) EXPECT_EQ(imp_area_type(tags(c.t)), c.type) << c.t.begin()->first;
}

TEST(ImportTags, PoisAndPlaces) {
  // Receives the text that goes with the POI. It points into the tag map, so it may be read only
  // while that map exists.
  const char* add = nullptr;
  const tagmap fuel = {{"amenity", "fuel"}, {"brand", "Aral"}}, parking = {{"amenity", "parking"}},
               bakery = {{"shop", "bakery"}, {"name", "Beck"}};  // add points into these
  // This call sets add, so it has to come before the string check that follows it.
  EXPECT_EQ(imp_poi_type(tags(fuel), &add), MAP_POI_gasstation);
  // With no name tag in the map, the brand supplies the text.
  EXPECT_STREQ(add, "Aral");
  EXPECT_EQ(imp_poi_type(tags(parking), &add), MAP_POI_parking);
  // Neither name nor brand here, so the text falls back to the value of the matching tag.
  EXPECT_STREQ(add, "parking");
  // The maps written inline from here on are gone after each statement, so only the returned type
  // is checked and add is not read.
  EXPECT_EQ(imp_poi_type(tags({{"railway", "station"}}), &add), MAP_POI_trainstation);
  EXPECT_EQ(imp_poi_type(tags({{"highway", "bus_stop"}}), &add), MAP_POI_busstop);
  EXPECT_EQ(imp_poi_type(tags({{"amenity", "cafe"}}), &add), MAP_POI_restaurant);
  EXPECT_EQ(imp_poi_type(tags({{"tourism", "guest_house"}}), &add), MAP_POI_hotel);
  EXPECT_EQ(imp_poi_type(tags({{"tourism", "camp_site"}}), &add), MAP_POI_campsite);
  EXPECT_EQ(imp_poi_type(tags(bakery), &add), MAP_POI_unknown);
  // For a POI of unknown type the text is the tag value, which tells what it is, and not the name
  // "Beck".
  EXPECT_STREQ(add, "bakery");
  EXPECT_EQ(imp_poi_type(tags({{"shop", "bakery"}}), &add), -1);  // unnamed other POIs are left out
  EXPECT_EQ(imp_poi_type(tags({{"amenity", "bench"}}), &add), -1);

  EXPECT_EQ(imp_place_type(tags({{"place", "city"}})), MAP_PLACE_city);
  EXPECT_EQ(imp_place_type(tags({{"place", "town"}})), MAP_PLACE_town);
  EXPECT_EQ(imp_place_type(tags({{"place", "village"}})), MAP_PLACE_village);
  EXPECT_EQ(imp_place_type(tags({{"place", "hamlet"}})), MAP_PLACE_hamlet);
  EXPECT_EQ(imp_place_type(tags({{"place", "suburb"}})), MAP_PLACE_suburb);
  // An unlisted kind of place is still a place and gets the unknown type; only place=no gives -1.
  EXPECT_EQ(imp_place_type(tags({{"place", "locality"}})), MAP_PLACE_unknown);
  EXPECT_EQ(imp_place_type(tags({{"place", "no"}})), -1);
}

TEST(ImportTags, Population) {
  EXPECT_EQ(imp_population("12000"), 12000u);
  // A comma or space between digits is skipped as a thousands separator.
  EXPECT_EQ(imp_population("12,000"), 12000u);
  EXPECT_EQ(imp_population("12 000"), 12000u);
  // The text has to start with the number; digits after a word are not searched for and the result
  // is 0.
  EXPECT_EQ(imp_population("about 500"), 0u);
  // Reading stops at the parenthesis. Skipping it like a separator would run the year into the
  // number and give 5002011.
  EXPECT_EQ(imp_population("500 (2011)"), 500u);
  // Too large for 32 bits: the result stays at the maximum instead of wrapping round to a small
  // number.
  EXPECT_EQ(imp_population("99999999999"), 0xffffffffu);
  EXPECT_EQ(imp_population(nullptr), 0u);
}

// The size argument includes the terminating zero, and the return value is the number of bytes
// copied without it. In the last cut below, size 6 leaves five bytes: "ab" plus a four-byte
// character would need six, so only the 2 bytes of "ab" remain.
TEST(ImportTags, Utf8CutKeepsWholeCharacters) {
  char buf[8];
  // "aaaaaä" is 7 bytes; a field of 7 bytes holds 6 and must not keep half the ä.
  EXPECT_EQ(imp_utf8_copy(buf, "aaaaa\xc3\xa4", 7), 5);
  EXPECT_STREQ(buf, "aaaaa");
  // One byte more than before, and all seven bytes fit together with the terminator.
  EXPECT_EQ(imp_utf8_copy(buf, "aaaaa\xc3\xa4", 8), 7);
  EXPECT_STREQ(buf, "aaaaa\xc3\xa4");
  // A 4-byte character at the cut goes whole.
  EXPECT_EQ(imp_utf8_copy(buf, "ab\xf0\x9f\x98\x80xyz", 6), 2);
  // Null input must still write the terminator, or buf would keep the text of the previous call.
  EXPECT_EQ(imp_utf8_copy(buf, nullptr, 8), 0);
  EXPECT_STREQ(buf, "");
}

TEST(ImportTags, RefLists) {
  // Room for 15 characters and the terminator; the cases below are measured against that.
  char buf[16];
  // Blanks around an entry are dropped while those inside it stay, and entries are joined by a
  // bare semicolon.
  imp_ref_copy(buf, "B 27; B 10", sizeof buf);
  EXPECT_STREQ(buf, "B 27;B 10");
  // Empty entries vanish, so no doubled, leading or trailing semicolon is left.
  imp_ref_copy(buf, " A 8 ;;B 2;", sizeof buf);
  EXPECT_STREQ(buf, "A 8;B 2");
  // "B 27;B 10" takes 9 characters and ";St 2240" another 8, which makes 17 against a limit of 15.
  // The list ends after the last whole entry, as half a road number would be a wrong one.
  imp_ref_copy(buf, "B 27;B 10;St 2240", sizeof buf);  // the third does not fit whole
  EXPECT_STREQ(buf, "B 27;B 10");
  // A single entry that is too long is the exception: it is cut to 15 characters, not dropped.
  imp_ref_copy(buf, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", sizeof buf);
  EXPECT_STREQ(buf, "ABCDEFGHIJKLMNO");
  imp_ref_copy(buf, nullptr, sizeof buf);
  EXPECT_STREQ(buf, "");
}

namespace {

// The rows of the table in the section of doc/import.md that starts with heading,
// as (key, value, type name): "`a=b`, `c`" names a=b and a=c; parentheses and rows
// that describe the rest ("any other", "not imported") are prose.
std::vector<std::tuple<std::string, std::string, std::string>> doc_rows(const std::string& heading) {
  std::ifstream f(std::string(VARNEL_SOURCE_DIR) + "/doc/import.md");
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  std::string line;
  bool in = false;
  while (std::getline(f, line)) {
    // The heading must match the whole line. Each second-level heading switches the section on or
    // off; a "###" line does not start with "## " and so leaves it unchanged.
    if (line.rfind("## ", 0) == 0) in = line == heading;
    if (!in || line.rfind("| ", 0) != 0) continue;
    // Expects a table of two columns. For "| `a=b`, `c` | `MWAY_x` |" bar is 12, so tags gets the
    // 10 characters from index 2 and type the 8 characters from index 15, backticks included.
    const size_t bar = line.find(" | ", 2);
    if (bar == std::string::npos) continue;
    std::string tags = line.substr(2, bar - 2);
    const std::string type = line.substr(bar + 3, line.rfind(" |") - bar - 3);
    // A type shorter than three characters cannot be a name between two backticks.
    if (tags.rfind("any other", 0) == 0 || tags.rfind("not imported", 0) == 0 || type.size() < 3) continue;
    // Has to happen before the scan for backticks, since a quoted word inside parentheses would
    // otherwise count as a row of its own.
    for (size_t p; (p = tags.find('(')) != std::string::npos;) tags.erase(p, tags.find(')', p) + 1 - p);
    // Lives for one table row and carries the key from one token to the next.
    std::string key;
    // Takes the backticks in pairs. A table row without any, such as a plain heading row, adds
    // nothing to the result.
    for (size_t a = tags.find('`'); a != std::string::npos; a = tags.find('`', a)) {
      const size_t b = tags.find('`', a + 1);
      const std::string tok = tags.substr(a + 1, b - a - 1);
      const size_t eq = tok.find('=');
      if (eq != std::string::npos) key = tok.substr(0, eq);
      // In the example, "a=b" sets key to a and adds (a, b); "c" has no equals sign, keeps the key
      // and adds (a, c). The substr on type strips its two backticks, leaving MWAY_x.
      out.emplace_back(key, eq == std::string::npos ? tok : tok.substr(eq + 1), type.substr(1, type.size() - 2));
      a = b + 1;
    }
  }
  return out;
}

// The constants carry no names at run time, so the names used in the documentation are mapped by
// hand. A type that newly appears in the document's tables needs an entry here, or the test below
// stops at it.
const std::map<std::string, int> type_names = {
    {"MWAY_highway", MWAY_highway},         {"MWAY_tertiary", MWAY_tertiary},
    {"MWAY_railway", MWAY_railway},         {"MWAY_residential", MWAY_residential},
    {"MWAY_cycleway", MWAY_cycleway},       {"MWAY_footway", MWAY_footway},
    {"MWAY_service", MWAY_service},         {"MWAY_unknown_railway", MWAY_unknown_railway},
    {"MAREA_residential", MAREA_residential}, {"MAREA_industrial", MAREA_industrial},
    {"MAREA_water", MAREA_water},           {"MAREA_commercial", MAREA_commercial},
    {"MAREA_greenfield", MAREA_greenfield}, {"MAREA_farm", MAREA_farm},
    {"MAREA_wood", MAREA_wood},             {"MAREA_land", MAREA_land},
    {"MAREA_military", MAREA_military},     {"MAREA_building", MAREA_building},
    {"MAREA_campsite", MAREA_campsite},     {"MAREA_unknown", MAREA_unknown},
    {"MAP_POI_gasstation", MAP_POI_gasstation}, {"MAP_POI_parking", MAP_POI_parking},
    {"MAP_POI_trainstation", MAP_POI_trainstation}, {"MAP_POI_busstop", MAP_POI_busstop},
    {"MAP_POI_restaurant", MAP_POI_restaurant}, {"MAP_POI_hotel", MAP_POI_hotel},
    {"MAP_POI_campsite", MAP_POI_campsite},
};

}  // namespace

// doc/import.md lists the rows of each tag table, in the order they are tried.
TEST(ImportTags, DocumentationListsEveryRowInOrder) {
  const struct {
    const char* heading;
    imp_tag_table table;
  } tables[] = {{"## Ways", IMP_TAGS_WAY}, {"## Areas", IMP_TAGS_AREA}, {"## Points of interest", IMP_TAGS_POI}};
  for (const auto& t : tables) {
    // Adds the section heading to failure messages, as the row number alone would not tell the
    // tables apart.
    SCOPED_TRACE(t.heading);
    const auto doc = doc_rows(t.heading);
    int n = 0;
    const imp_tag_row* rows = imp_tag_rows(t.table, &n);
    // Must stop the test on a mismatch because the loop indexes doc up to n. An unreadable
    // document gives no rows and is caught here as well, as long as the table has any.
    ASSERT_EQ(doc.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      // Rows are compared by position, so two swapped rows fail even if both lists hold the same
      // entries.
      const auto& [key, value, type] = doc[static_cast<size_t>(i)];
      EXPECT_EQ(key, rows[i].key) << "row " << i;
      EXPECT_EQ(value, rows[i].value) << "row " << i;
      // Checked first because at() below throws for an unknown name. As an assertion it ends the
      // whole test, so later sections are then not compared.
      ASSERT_TRUE(type_names.count(type)) << type;
      EXPECT_EQ(type_names.at(type), rows[i].type) << key << "=" << value;
    }
  }
}
