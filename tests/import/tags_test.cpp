// The tag tables and the text helpers of the import.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "map/import/tags.h"
#include "map/records.h"

namespace {

using tagmap = std::map<std::string, std::string>;

const char* get(const void* obj, const char* key) {
  const auto& m = *static_cast<const tagmap*>(obj);
  auto it = m.find(key);
  return it == m.end() ? nullptr : it->second.c_str();
}

imp_tags tags(const tagmap& m) { return imp_tags{get, &m}; }

}  // namespace

TEST(ImportTags, WayTypes) {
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
      {{}, -1},
  };
  for (const auto& c : cases) {
    const std::string what = c.t.empty() ? "(none)" : c.t.begin()->first + "=" + c.t.begin()->second;
    EXPECT_EQ(imp_way_type(tags(c.t)), c.type) << what;
  }
}

TEST(ImportTags, WayFlags) {
  const struct {
    tagmap t;
    uint8_t flags;
    bool reverse;
  } cases[] = {
      {{{"highway", "residential"}}, 0, false},
      {{{"highway", "residential"}, {"oneway", "yes"}}, MWAY_F_ONEWAY, false},
      {{{"highway", "residential"}, {"oneway", "true"}}, MWAY_F_ONEWAY, false},
      {{{"highway", "residential"}, {"oneway", "1"}}, MWAY_F_ONEWAY, false},
      {{{"highway", "residential"}, {"oneway", "-1"}}, MWAY_F_ONEWAY, true},
      {{{"highway", "residential"}, {"oneway", "no"}}, 0, false},
      {{{"highway", "primary"}, {"junction", "roundabout"}}, MWAY_F_ONEWAY, false},
      {{{"highway", "primary"}, {"junction", "roundabout"}, {"oneway", "no"}}, 0, false},
      {{{"highway", "motorway"}}, MWAY_F_ONEWAY, false},
      {{{"highway", "motorway"}, {"oneway", "no"}}, 0, false},
      {{{"highway", "primary"}, {"tunnel", "yes"}}, MWAY_F_OUTLINE, false},
      {{{"highway", "primary"}, {"tunnel", "no"}}, 0, false},
      {{{"railway", "rail"}, {"tunnel", "building_passage"}}, MWAY_F_OUTLINE, false},
  };
  for (const auto& c : cases) {
    bool rev = !c.reverse;
    EXPECT_EQ(imp_way_flags(tags(c.t), imp_way_type(tags(c.t)), &rev), c.flags);
    EXPECT_EQ(rev, c.reverse);
  }
}

TEST(ImportTags, AreaTypes) {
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
  for (const auto& c : cases) EXPECT_EQ(imp_area_type(tags(c.t)), c.type) << c.t.begin()->first;
}

TEST(ImportTags, PoisAndPlaces) {
  const char* add = nullptr;
  const tagmap fuel = {{"amenity", "fuel"}, {"brand", "Aral"}}, parking = {{"amenity", "parking"}},
               bakery = {{"shop", "bakery"}, {"name", "Beck"}};  // add points into these
  EXPECT_EQ(imp_poi_type(tags(fuel), &add), MAP_POI_gasstation);
  EXPECT_STREQ(add, "Aral");
  EXPECT_EQ(imp_poi_type(tags(parking), &add), MAP_POI_parking);
  EXPECT_STREQ(add, "parking");
  EXPECT_EQ(imp_poi_type(tags({{"railway", "station"}}), &add), MAP_POI_trainstation);
  EXPECT_EQ(imp_poi_type(tags({{"highway", "bus_stop"}}), &add), MAP_POI_busstop);
  EXPECT_EQ(imp_poi_type(tags({{"amenity", "cafe"}}), &add), MAP_POI_restaurant);
  EXPECT_EQ(imp_poi_type(tags({{"tourism", "guest_house"}}), &add), MAP_POI_hotel);
  EXPECT_EQ(imp_poi_type(tags({{"tourism", "camp_site"}}), &add), MAP_POI_campsite);
  EXPECT_EQ(imp_poi_type(tags(bakery), &add), MAP_POI_unknown);
  EXPECT_STREQ(add, "bakery");
  EXPECT_EQ(imp_poi_type(tags({{"shop", "bakery"}}), &add), -1);  // unnamed other POIs are left out
  EXPECT_EQ(imp_poi_type(tags({{"amenity", "bench"}}), &add), -1);

  EXPECT_EQ(imp_place_type(tags({{"place", "city"}})), MAP_PLACE_city);
  EXPECT_EQ(imp_place_type(tags({{"place", "town"}})), MAP_PLACE_town);
  EXPECT_EQ(imp_place_type(tags({{"place", "village"}})), MAP_PLACE_village);
  EXPECT_EQ(imp_place_type(tags({{"place", "hamlet"}})), MAP_PLACE_hamlet);
  EXPECT_EQ(imp_place_type(tags({{"place", "suburb"}})), MAP_PLACE_suburb);
  EXPECT_EQ(imp_place_type(tags({{"place", "locality"}})), MAP_PLACE_unknown);
  EXPECT_EQ(imp_place_type(tags({{"place", "no"}})), -1);
}

TEST(ImportTags, Population) {
  EXPECT_EQ(imp_population("12000"), 12000u);
  EXPECT_EQ(imp_population("12,000"), 12000u);
  EXPECT_EQ(imp_population("12 000"), 12000u);
  EXPECT_EQ(imp_population("about 500"), 0u);
  EXPECT_EQ(imp_population("500 (2011)"), 500u);
  EXPECT_EQ(imp_population("99999999999"), 0xffffffffu);
  EXPECT_EQ(imp_population(nullptr), 0u);
}

TEST(ImportTags, Utf8CutKeepsWholeCharacters) {
  char buf[8];
  // "aaaaaä" is 7 bytes; a field of 7 bytes holds 6 and must not keep half the ä.
  EXPECT_EQ(imp_utf8_copy(buf, "aaaaa\xc3\xa4", 7), 5);
  EXPECT_STREQ(buf, "aaaaa");
  EXPECT_EQ(imp_utf8_copy(buf, "aaaaa\xc3\xa4", 8), 7);
  EXPECT_STREQ(buf, "aaaaa\xc3\xa4");
  // A 4-byte character at the cut goes whole.
  EXPECT_EQ(imp_utf8_copy(buf, "ab\xf0\x9f\x98\x80xyz", 6), 2);
  EXPECT_EQ(imp_utf8_copy(buf, nullptr, 8), 0);
  EXPECT_STREQ(buf, "");
}

TEST(ImportTags, RefLists) {
  char buf[16];
  imp_ref_copy(buf, "B 27; B 10", sizeof buf);
  EXPECT_STREQ(buf, "B 27;B 10");
  imp_ref_copy(buf, " A 8 ;;B 2;", sizeof buf);
  EXPECT_STREQ(buf, "A 8;B 2");
  imp_ref_copy(buf, "B 27;B 10;St 2240", sizeof buf);  // the third does not fit whole
  EXPECT_STREQ(buf, "B 27;B 10");
  imp_ref_copy(buf, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", sizeof buf);
  EXPECT_STREQ(buf, "ABCDEFGHIJKLMNO");
  imp_ref_copy(buf, nullptr, sizeof buf);
  EXPECT_STREQ(buf, "");
}
