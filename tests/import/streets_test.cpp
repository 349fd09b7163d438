// Street records of the place index: one per street name and the place it lies
// in, from a small fixture of villages, a city and their streets.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>

#include "map/search_find.h"
#include "map/search_index.h"
#include "tests/core/test_dir.h"

namespace {

// Prefix of the shell commands run through system() and popen() below. The pieces are joined
// without quoting, so the build directory and the test directory need paths free of spaces and
// shell characters.
const std::string tool = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-map/varnel-map";

// Takes lon before lat, the reverse of the attribute order it prints. Seven decimals is the
// resolution of OSM coordinates. tags holds finished lines from tag(); with none, the element
// closes itself.
std::string node(long id, double lon, double lat, const std::string& tags = "") {
  char buf[160];
  snprintf(buf, sizeof buf, "  <node id=\"%ld\" lat=\"%.7f\" lon=\"%.7f\"", id, lat, lon);
  return std::string(buf) + (tags.empty() ? "/>\n" : ">\n" + tags + "  </node>\n");
}

// Key and value go in unescaped, so fixture text must not hold a double quote, an ampersand or a
// less-than sign.
std::string tag(const std::string& k, const std::string& v) { return "    <tag k=\"" + k + "\" v=\"" + v + "\"/>\n"; }

// The refs are written in the order given. Repeating the first id at the end closes the way into
// an outline, as {7, 8, 9, 10, 7} does for the building below.
std::string way(long id, std::initializer_list<long> nodes, const std::string& tags) {
  std::string s = "  <way id=\"" + std::to_string(id) + "\">\n";
  for (long n : nodes) s += "    <nd ref=\"" + std::to_string(n) + "\"/>\n";
  return s + tags + "  </way>\n";
}

std::string place(long id, double lon, double lat, const char* kind, const char* name) {
  return node(id, lon, lat, tag("place", kind) + tag("name", name));
}

// A null name leaves the name tag out altogether, which differs from a tag with an empty value;
// way 106 below relies on it.
std::string street(long id, std::initializer_list<long> nodes, const char* highway, const char* name) {
  return way(id, nodes, tag("highway", highway) + (name ? tag("name", name) : ""));
}

}  // namespace

TEST(StreetIndex, OneRecordPerStreetAndPlace) {
  test_dir dir;
  std::string b;
  // The literals are split after an escape because \x takes as many hex digits as follow: without
  // the split, the d of "dheim" would be read as part of \xbc.
  b += place(1, 11.000, 48.500, "village", "Nordheim") + place(2, 11.100, 48.500, "village", "S\xc3\xbc" "dheim");
  // The suburb sits exactly on node 13, the middle of way 101, yet the expected town of that
  // street is Nordheim: a suburb must not win over the village, however close it is.
  b += place(3, 11.300, 48.500, "city", "Gro\xc3\x9f" "stadt") + place(4, 11.001, 48.501, "suburb", "Altstadt");
  b += place(5, 11.250, 48.301, "locality", "Flur");
  // Hauptstraße in Nordheim in two ways, the second the longer; one in Südheim
  b += node(10, 10.998, 48.500) + node(11, 10.999, 48.500) + node(12, 11.000, 48.5005) + node(13, 11.001, 48.501);
  b += node(14, 11.002, 48.502) + node(15, 11.100, 48.501) + node(16, 11.101, 48.501);
  b += street(100, {10, 11}, "residential", "Hauptstra\xc3\x9f" "e");
  // Shares node 11 with way 100, so the two form one street. The merged record carries the id of
  // this longer way and the point at index 4 / 2 = 2, node 13.
  b += street(101, {11, 12, 13, 14}, "residential", "Hauptstra\xc3\x9f" "e");
  // Same name in another village, so a record of its own. Of its two points the one at index 2 / 2
  // = 1 is expected, node 16 at lon 11.101.
  b += street(102, {15, 16}, "tertiary", "Hauptstra\xc3\x9f" "e");
  // 3.7 km from the city's centre, 11 km from Südheim: the city's
  b += node(20, 11.250, 48.500) + node(21, 11.251, 48.500);
  b += street(103, {20, 21}, "residential", "Ringstra\xc3\x9f" "e");
  // far from every place (the locality names none)
  b += node(30, 11.250, 48.300) + node(31, 11.251, 48.300);
  b += street(104, {30, 31}, "track", "Feldweg");
  // no streets: a railway, a road without a name
  b += node(40, 11.000, 48.505) + node(41, 11.010, 48.505);
  b += way(105, {40, 41}, tag("railway", "rail") + tag("name", "Bahnlinie"));
  b += street(106, {40, 41}, "residential", nullptr);
  const std::string in = dir.slash() + "streets.osm";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tool opens the file.
  std::ofstream(in) << "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\">\n" + b + "</osm>\n";
  // Asserted, not expected, since the checks below read what the build writes.
  ASSERT_EQ(system((tool + " build -q " + in + " -o " + dir.slash() + "out >/dev/null 2>&1").c_str()), 0);

  std::ifstream f(dir.slash() + "out/varnel/map/search.mapidx", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::set<std::tuple<std::string, std::string, uint64_t>> streets;
  map_search_data hs{};
  // Steps from newline to newline; text after the last newline is not parsed.
  for (size_t pos = 0, nl; (nl = all.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    // Passes a pointer into the whole text, not a cut-out line, so the parser itself has to stop
    // at the newline.
    map_search_data d = map_search_line2data(all.c_str() + pos);
    // The kind is packed into the id. Places share the index and are skipped here;
    // map_search_id(0, ...) gives the bare OSM way id back.
    if (map_search_kind(d.id) != MAP_SEARCH_K_STREET) continue;
    streets.insert({d.name, d.country, map_search_id(0, d.id)});
    if (map_search_id(0, d.id) == 101) hs = d;
  }
  // A set makes the order in the file irrelevant. Had way 100 got its own record, it would show up
  // as an extra tuple with id 100.
  const std::set<std::tuple<std::string, std::string, uint64_t>> want = {
      {"Hauptstra\xc3\x9f" "e", "Nordheim", 101},
      {"Hauptstra\xc3\x9f" "e", "S\xc3\xbc" "dheim", 102},
      {"Ringstra\xc3\x9f" "e", "Gro\xc3\x9f" "stadt", 103},
      {"Feldweg", "", 104},
  };
  EXPECT_EQ(streets, want);
  // If no record with id 101 was found, hs is still all zero and both checks fail.
  EXPECT_FLOAT_EQ(hs.lon, 11.001f);  // the middle point of the longer way
  EXPECT_FLOAT_EQ(hs.lat, 48.501f);

  // found like places in the index as the build wrote it (sorted), with their town
  FILE* p = popen((tool + " index search " + dir.slash() + "out/varnel/map haupt").c_str(), "r");
  char line[512];
  std::string out;
  while (fgets(line, sizeof line, p)) out += line;
  pclose(p);
  // Compares the full output, so order and number of hits count too. The ids include the kind
  // bits, and 48.501 prints as 48.500999 because it was stored as a float.
  EXPECT_EQ(out,
            "{\"name\":\"Hauptstra\xc3\x9f" "e\",\"country\":\"Nordheim\",\"id\":" + std::to_string(map_search_id(MAP_SEARCH_K_STREET, 101)) +
                ",\"lon\":11.001000,\"lat\":48.500999,\"town\":\"Nordheim\",\"kind\":\"street\"}\n"
                "{\"name\":\"Hauptstra\xc3\x9f" "e\",\"country\":\"S\xc3\xbc" "dheim\",\"id\":" + std::to_string(map_search_id(MAP_SEARCH_K_STREET, 102)) +
                ",\"lon\":11.101000,\"lat\":48.500999,\"town\":\"S\xc3\xbc" "dheim\",\"kind\":\"street\"}\n");
}

// Addresses on nodes and buildings, and POIs of the search's kinds (named or not,
// on nodes or outlines), each a record with its kind and town; what a user types
// for them and what comes first.
TEST(StreetIndex, AddressesAndPoisOfTheKindsAreFound) {
  test_dir dir;
  // The only place in this fixture, so it is the town expected of each hit.
  std::string b = place(1, 1.520, 42.500, "town", "Andorra la Vella");
  b += node(2, 1.521, 42.501) + node(3, 1.522, 42.502);
  b += street(100, {2, 3}, "residential", "Carrer Major");
  b += node(4, 1.5212, 42.5012, tag("addr:street", "Carrer Major") + tag("addr:housenumber", "12"));
  b += node(5, 1.523, 42.503, tag("amenity", "fuel") + tag("name", "Repsol"));
  // Has no name; the expected hit is called "Pharmacy" after its kind. The parking outline, way
  // 102, works the same way.
  b += node(6, 1.524, 42.504, tag("amenity", "pharmacy"));
  b += node(7, 1.525, 42.505) + node(8, 1.526, 42.505) + node(9, 1.526, 42.506) + node(10, 1.525, 42.506);
  b += way(101, {7, 8, 9, 10, 7}, tag("building", "yes") + tag("addr:street", "Carrer Major") + tag("addr:housenumber", "14"));
  b += node(11, 1.527, 42.507) + node(12, 1.528, 42.507) + node(13, 1.528, 42.508) + node(14, 1.527, 42.508);
  b += way(102, {11, 12, 13, 14, 11}, tag("amenity", "parking"));
  b += node(15, 1.53, 42.51, tag("healthcare", "hospital") + tag("name", "Hospital Meritxell"));
  b += node(16, 1.535, 42.515, tag("addr:housenumber", "3"));  // no street: no address
  // addr:place takes the role of the street in the name, giving "Santa Coloma 7"; the town still
  // comes from the place node.
  b += node(17, 1.536, 42.516, tag("addr:place", "Santa Coloma") + tag("addr:housenumber", "7"));
  const std::string in = dir.slash() + "finds.osm";
  std::ofstream(in) << "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\">\n" + b + "</osm>\n";
  const std::string out = dir.slash() + "out";
  ASSERT_EQ(system((tool + " build -q " + in + " -o " + out + " >/dev/null 2>&1").c_str()), 0);
  // Returns the best hit as "name | kind | town". The query stands in single quotes for the shell
  // because it may hold spaces, so it must not contain a single quote itself.
  auto first = [&](const std::string& q) {
    FILE* p = popen((tool + " index search " + out + "/varnel/map '" + q + "' --near 1.52 42.50 --max 1").c_str(), "r");
    char line[512] = "";
    // No hit means no output line: r stays empty and the result is "- | - | -", as expected for
    // the query "3".
    std::string r = fgets(line, sizeof line, p) ? line : "";
    pclose(p);
    auto field = [&](const char* k) {
      size_t at = r.find(std::string("\"") + k + "\":\"");
      // The searched text is the key plus four characters (three quotes and a colon), so the value
      // starts at + strlen(k) + 4: 8 for "kind". It ends at the next quote, so this works for
      // string fields without escaped quotes, not for numbers like id.
      return at == std::string::npos ? std::string("-") : r.substr(at + strlen(k) + 4, r.find('"', at + strlen(k) + 4) - at - strlen(k) - 4);
    };
    return field("name") + " | " + field("kind") + " | " + field("town");
  };
  // The queries cover letter case, a part of the street name, and words for a kind in English and
  // Spanish, which must find the POI even when its own name differs.
  const struct {
    const char* q;
    const char* want;
  } cases[] = {
      {"Carrer Major 12", "Carrer Major 12 | house | Andorra la Vella"},
      {"major 14", "Carrer Major 14 | house | Andorra la Vella"},
      {"carrer major", "Carrer Major | street | Andorra la Vella"},  // the street before its houses
      {"fuel", "Repsol | fuel | Andorra la Vella"},
      {"gasolinera", "Repsol | fuel | Andorra la Vella"},
      {"repsol", "Repsol | fuel | Andorra la Vella"},
      {"pharmacy", "Pharmacy | pharmacy | Andorra la Vella"},
      {"farmacia", "Pharmacy | pharmacy | Andorra la Vella"},
      {"parking", "Parking | parking | Andorra la Vella"},
      {"hospital", "Hospital Meritxell | hospital | Andorra la Vella"},
      {"3", "- | - | -"},
      {"santa coloma 7", "Santa Coloma 7 | house | Andorra la Vella"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(c.q), c.want) << c.q;
}
