// varnel-map check, dump and defrag, run as the user runs them, on a map the
// fixture writer produced.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "tests/faults/faults.h"
#include "tests/map/map_test_util.h"

namespace {

// Runs the built varnel-map binary as a separate process and judges it by exit status and output
// text. One group of tests starts from the map that map_fixture_writer puts into a temporary
// directory, often changes its files, and runs a command on the result. The other builds a small
// map in this process through the store's block functions, then calls map_save_all and map_clear
// before the tool reads it. Byte offsets in the damage cases follow the file layout: 6400 index
// entries of 12 bytes, then the free list's count at 76800 and byte total at 76808.
const std::string tool = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-map/varnel-map";
const std::string writer = std::string(VARNEL_BINARY_DIR) + "/tests/map/map_fixture_writer";

run_result run(const std::string& cmd) { return test_run(cmd); }

struct tool_env : ::testing::Test {
  test_dir dir;
  std::string map;
  void SetUp() override {
    map = dir.slash() + "map";
    ASSERT_EQ(run(writer + " " + map).status, 0);
  }
  // Of the fixture's five blocks this file holds four; the other file has the fifth. Its lowest
  // used slot is 2520: (15471 - 193 * 80) * 80 + (18600 - 232 * 80) = 31 * 80 + 40.
  std::string file() const { return map + "/mlon193lat232.mapdata"; }
};

TEST_F(tool_env, CheckAcceptsTheFixtureMap) {
  run_result r = run(tool + " check " + map);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("checked 2 files, 5 blocks: 0 problems"), std::string::npos) << r.out;
}

TEST_F(tool_env, CheckReportsEachKindOfDamage) {
  std::vector<unsigned char> good = read_file(file());
  // The offsets pick single fields. Slot 7's entry begins at byte 84, and 0x40 in its third byte
  // makes the position 0x400000, about 4 MB, far past the end. Byte 8 of an entry is the lowest
  // byte of the size, so slot 8 claims 1 byte at position 0. Setting byte 5 of the free-list count
  // makes it at least 2^40 entries, and flipping the lowest bit of the total puts it off by one.
  struct {
    const char* what;
    void (*spoil)(std::vector<unsigned char>&);
    const char* expect;
  } const cases[] = {
      {"short file", [](std::vector<unsigned char>& b) { b.resize(1000); }, "shorter than its index"},
      {"entry past the end", [](std::vector<unsigned char>& b) { b[12 * 7 + 2] = 0x40; }, "slot 7: index entry"},
      {"entry with size, no pos", [](std::vector<unsigned char>& b) { b[12 * 8 + 8] = 1; }, "empty index entry"},
      {"block that does not decode",
       [](std::vector<unsigned char>& b) { b[le64(b, 12 * 2520)] ^= 0x40; }, "slot 2520 (15471,18600): block does not decode"},
      {"free list total wrong", [](std::vector<unsigned char>& b) { b[76808] ^= 1; }, "free list: byte total"},
      {"free list count absurd", [](std::vector<unsigned char>& b) { b[76805] = 1; }, "free list: count"},
      {"bytes behind every block",
       [](std::vector<unsigned char>& b) { b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7}); },
       "(7) belong to no index or free-list entry"},
      {"block the index lost",
       [](std::vector<unsigned char>& b) {
         // Clears the index entry only; the block's bytes stay in the file with nothing referring
         // to them.
         for (int i = 0; i < 12; i++) b[12 * 2521 + i] = 0;
       },
       "belong to no index or free-list entry"},
      {"overlapping blocks",
       [](std::vector<unsigned char>& b) {
         for (int i = 0; i < 12; i++) b[12 * 2521 + i] = b[12 * 2520 + i];
       },
       "overlap"},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> b = good;
    c.spoil(b);
    write_file(file(), b);
    run_result r = run(tool + " check " + file());
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(read_file(file()), b) << c.what << ": check must not change the file";
  }
}

TEST_F(tool_env, CheckFindsRecordsOutsideTheirCell) {
  // Move the first block's index entry to the next slot: its records now lie in
  // the wrong cell.
  std::vector<unsigned char> b = read_file(file());
  // Slot 2521 is taken, so the entry goes to 2522, which stands for cell (15471, 18602), two cells
  // from where the records lie. The old entry is zeroed so that the bytes are not claimed twice,
  // which would be an overlap.
  for (int i = 0; i < 12; i++) {
    b[12 * 2522 + i] = b[12 * 2520 + i];
    b[12 * 2520 + i] = 0;
  }
  write_file(file(), b);
  run_result r = run(tool + " check " + file());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("slot 2522: way 1001:0 starts outside the block's cell"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("poi 1006 lies outside"), std::string::npos) << r.out;
}

// Damage in the records, each case one small map built through the store: every
// kind the viewer or the router would trip over is reported with its record.
TEST_F(tool_env, CheckReportsRecordsTheViewerAndRouterCannotUse) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const int lon = 15471, lat = 18600;  // the block of every case
  const map_pos a = cell_pos(lon, lat, 0.2f, 0.2f), b = cell_pos(lon, lat, 0.6f, 0.6f), c = cell_pos(lon, lat, 0.8f, 0.3f);
  // Way 1 runs a-b; way 2 runs b-c and joins way 1 at b (its point 1) by `node`.
  auto two_ways = [&](map_hash* mh, map_waynode node) {
    // Only way 2 carries a node; its fields are the own point number, the position, then id, subid
    // and point number of the joined way. So {0, b, 1, 0, 1} says that point 0 of way 2 meets
    // point 1 of way 1:0 at b.
    test_way w1(1, 0, {a, b});
    test_way w2(2, 0, {b, c}, "", "", {node});
    map_way_add_to_hash(mh, w1.get());
    map_way_add_to_hash(mh, w2.get());
  };
  // The fill member is a std::function instead of a plain function pointer because these lambdas
  // capture the points and two_ways. The junction 80 cells further east points into the
  // neighbouring file mlon194lat232, which this map does not have, and that counts as no problem.
  struct {
    const char* what;
    std::function<void(map_hash*)> fill;
    const char* expect;  // null: no problem
  } const cases[] = {
      {"a junction as the router needs it", [&](map_hash* mh) { two_ways(mh, {0, b, 1, 0, 1}); }, nullptr},
      {"a junction into a file that is not there",
       [&](map_hash* mh) { two_ways(mh, {0, cell_pos(lon + 80, lat), 7, 0, 0}); }, nullptr},
      {"d_pnr past the joined way", [&](map_hash* mh) { two_ways(mh, {0, b, 1, 0, 2}); },
       "way 2:0 node 0 joins way 1:0 at point 2 of 2"},
      {"d_pnr negative", [&](map_hash* mh) { two_ways(mh, {0, b, 1, 0, -1}); }, "way 2:0 node 0 joins way 1:0 at point -1 of 2"},
      {"joined way missing", [&](map_hash* mh) { two_ways(mh, {0, b, 9, 0, 0}); },
       "way 2:0 node 0 joins way 9:0, which is not in the block (15471,18600) of its position"},
      {"joined point elsewhere", [&](map_hash* mh) { two_ways(mh, {0, b, 1, 0, 0}); },
       "way 2:0 node 0 joins way 1:0 at point 0, which lies elsewhere"},
      {"way type",
       [&](map_hash* mh) {
         test_way w(1, 0, {a, b});
         // The MAX constants are one past the last valid type, so they test the exact border: 10
         // with valid types 0 to 9.
         w.w.type = MWAY_MAX;
         map_way_add_to_hash(mh, w.get());
       },
       "way 1:0 has type 10, outside the way types (0..9)"},
      {"area type",
       [&](map_hash* mh) {
         test_area ar(4, MAREA_MAX, {a, b, c});
         map_area_add_to_hash(mh, ar.get());
       },
       "area 4 has type 13, outside the area types (0..12)"},
      {"poi type",
       [&](map_hash* mh) {
         map_poi p = test_poi(5, a.lon, a.lat, "x");
         p.type = MAP_POI_MAX;
         map_poi_add_to_hash(mh, &p);
       },
       "poi 5 has type 8, outside the poi types (0..7)"},
      {"place type",
       [&](map_hash* mh) {
         map_place p = test_place(6, a.lon, a.lat, "x");
         p.type = 200;
         map_place_add_to_hash(mh, &p);
       },
       "place 6 has type 200, outside the place types (0..5)"},
      {"way point not finite",
       [&](map_hash* mh) {
         // The bad coordinate is in the second point: the first decides the cell, and a way
         // starting in another cell would end this process in map_way_add_to_hash.
         test_way w(1, 0, {a, {nan, b.lat}});
         map_way_add_to_hash(mh, w.get());
       },
       "way 1:0 point 1 is not a finite position (nan, "},
      {"node position not finite", [&](map_hash* mh) { two_ways(mh, {0, {b.lon, inf}, 1, 0, 1}); },
       "way 2:0 node 0 is not at a finite position"},
      {"area point not finite",
       [&](map_hash* mh) {
         test_area ar(4, MAREA_wood, {a, b, {inf, -inf}});
         map_area_add_to_hash(mh, ar.get());
       },
       "area 4 point 2 is not a finite position (inf, -inf)"},
      {"poi not finite",
       [&](map_hash* mh) {
         map_poi p = test_poi(5, nan, a.lat, "x");
         map_poi_add_to_hash(mh, &p);
       },
       "poi 5 is not at a finite position"},
      {"place not finite",
       [&](map_hash* mh) {
         map_place p = test_place(6, a.lon, inf, "x");
         map_place_add_to_hash(mh, &p);
       },
       "place 6 is not at a finite position"},
      {"way without points",
       [&](map_hash* mh) {
         // map_way_add refuses a way without points; the block-level function takes it, which is
         // how such a record gets into the file here.
         test_way w(1, 0, {});
         map_way_add_to_hash(mh, w.get());
       },
       "way 1:0 has no points"},
      {"area without points",
       [&](map_hash* mh) {
         test_area ar(4, MAREA_wood, {});
         map_area_add_to_hash(mh, ar.get());
       },
       "area 4 has no points"},
  };
  for (const auto& c : cases) {
    // A directory of its own per case keeps the totals at one file and one block.
    test_dir d;
    snprintf(datapath, sizeof datapath, "%s", d.slash().c_str());
    snprintf(logpath, sizeof logpath, "%s", d.slash().c_str());
    map_init();
    map_hash* mh = test_block(lon, lat, 1 << 14);
    c.fill(mh);
    map_hash_add(mh);
    ASSERT_EQ(map_save_all(), 0) << c.what;
    map_clear();
    run_result r = run(tool + " check " + d.slash());
    if (!c.expect) {
      EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("mlon193lat232.mapdata: slot 2520: " + std::string(c.expect)), std::string::npos)
        << c.what << "\n" << r.out;
    // One damage must give exactly one report, so a bad record may not set off follow-up messages.
    EXPECT_NE(r.out.find("checked 1 file, 1 blocks: 1 problem\n"), std::string::npos) << c.what << "\n" << r.out;
  }
}

// The place index of a checked directory: its record form, one fixture per kind of
// damage (after a good record, so the reported offset is that of the bad one).
TEST_F(tool_env, CheckReportsPlaceIndexRecordsOutOfForm) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs, at which a plain C string would end. The literal is
  // split behind \0 because digits following it would be read as part of the octal escape: \01007
  // would begin with \010.
  const std::string good = "Mitte\0DE\0" "1007 13.393750 52.506248\n"s;
  // 34 bytes: 9 for the two texts with their NULs and 25 for the numbers with the line break.
  const size_t at = good.size();
  // A record is name, NUL, country, NUL, then the numbers and a line break. The length case counts
  // all of it: 120 + 1 + 1 + 1 for the texts, 19 for the numbers and 1 for the line break make
  // 143. Blank lines are no records, so the first case still totals 2.
  struct {
    const char* what;
    std::string tail;
    const char* expect;  // null: no problem
  } const cases[] = {
      {"line ends CR LF, blank lines", "\r\nWest\0DE\0" "12 -0.500000 -1.250000\r\n\n"s, nullptr},
      {"no NUL behind the country", "A\0DE 1 1.000000 2.000000\n"s, "incomplete, no NUL behind its country"},
      {"no NUL at all", "stray text\n"s, "incomplete, no NUL behind its name"},
      {"last record without its line break", "A\0B\0" "5 1.000000 2.000000"s, "no line break at its end"},
      {"line break in a name", "Na\nme\0DE\0" "5 1.000000 2.000000\n"s, "its name or country holds a line break"},
      {"numbers not numbers", "A\0B\0x 1.000000 2.000000\n"s, "its numbers are not \"ID LON LAT\" with six decimals"},
      {"too few decimals", "A\0B\0" "5 1.5 2.000000\n"s, "its numbers are not"},
      {"not finite", "A\0B\0" "5 nan 2.000000\n"s, "its numbers are not"},
      {"more behind the numbers", "A\0B\0" "5 1.000000 2.000000 7\n"s, "its numbers are not"},
      {"off the globe", "A\0B\0" "5 190.000000 2.000000\n"s, "position 190.000000, 2.000000 lies off the globe"},
      {"longer than a record may be", std::string(120, 'n') + "\0B\0" "5 1.000000 2.000000\n"s, "143 bytes, more than 127"},
  };
  for (const auto& c : cases) {
    const std::string idx = good + c.tail;
    write_file(map + "/search.mapidx", std::vector<unsigned char>(idx.begin(), idx.end()));
    run_result r = run(tool + " check " + map);
    if (!c.expect) {
      EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
      EXPECT_NE(r.out.find("search.mapidx: 2 records, 0 problems"), std::string::npos) << c.what << "\n" << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("search.mapidx: record at byte " + std::to_string(at) + ": " + c.expect), std::string::npos)
        << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("checked 2 files, 5 blocks: 1 problem\n"), std::string::npos) << c.what << "\n" << r.out;
  }
}

TEST_F(tool_env, DumpJsonHasOneObjectPerBlockInSlotOrder) {
  run_result r = run(tool + " dump " + file() + " --json");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t nl = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  // rfind with position 0 can match only at the start, so a result of 0 means the line begins with
  // this text. Coordinates come out with up to nine significant digits, enough to tell any two
  // floats apart.
  EXPECT_EQ(lines[0].rfind("{\"slot\":2520,\"ilon\":15471,\"ilat\":18600,\"ways\":[{\"id\":1001,\"subid\":0,\"type\":3,"
                           "\"flags\":0,\"name\":\"Hauptstrasse\",\"ref\":\"\",\"points\":[[13.3887501,52.5024986],",
                           0),
            0u)
      << lines[0];
  // A node prints as own point, lon, lat, then id, subid and point of the joined way: point 1
  // meets point 0 of way 1002:0.
  EXPECT_NE(lines[0].find("\"nodes\":[[1,13.3937502,52.5031242,1002,0,0]]"), std::string::npos);
  EXPECT_NE(lines[0].find("\"places\":[{\"lon\":13.3937502,\"lat\":52.5062485,\"id\":1007,\"type\":1,"
                          "\"population\":12000,\"country\":\"DE\",\"state\":\"Berlin\",\"district\":\"\","
                          "\"name\":\"Mitte\",\"postalcode\":\"10117\"}]"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"pois\":[{\"lon\":13.3912497,\"lat\":52.5037498,\"id\":1006,\"type\":0,"
                          "\"name\":\"Tankstelle\",\"additional\":\"24h\"}]}"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("{\"slot\":2521,", 0), 0u);
  EXPECT_EQ(lines[3].rfind("{\"slot\":2601,", 0), 0u);
  // Areas in list order: residential (0) before water (2).
  EXPECT_LT(lines[0].find("\"id\":1004,\"type\":0"), lines[0].find("\"id\":1005,\"type\":2"));
}

// True when s is well-formed UTF-8: no overlong forms, surrogates or code points
// past U+10FFFF.
bool utf8_valid(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx one, 110xxxxx two, 1110xxxx three, 11110xxx four. A
    // continuation byte or anything from 0xf8 up gives 0 and is rejected.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!n || i + n > s.size()) return false;
    // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for two, three or four
    // bytes. For e2 82 ac the value grows from 0x2 over 0x82 to 0x20ac.
    uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (int k = 1; k < n; k++) {
      unsigned b = static_cast<unsigned char>(s[i + k]);
      if ((b >> 6) != 2) return false;
      cp = cp << 6 | (b & 0x3f);
    }
    // Smallest code point that needs n bytes; a smaller one is overlong. c0 af decodes to 0x2f,
    // below 0x80, and fails.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n;
  }
  return true;
}

// Stored texts are bytes: the JSON dump stays valid whatever they hold, with each
// ill-formed UTF-8 sequence as one U+FFFD.
TEST_F(tool_env, DumpJsonIsValidForAnyStoredBytes) {
  const std::string R = "\xef\xbf\xbd";  // U+FFFD
  // A sequence that starts well and breaks off gives one U+FFFD for the part read, so e2 82 x
  // becomes one replacement and x. A byte that cannot start or continue a sequence is replaced
  // alone: after ed the byte a0 is not allowed, so all three bytes of ed a0 80 count singly. The
  // control bytes 01 and 1f need escapes in JSON, while 7f may stand as it is.
  struct {
    const char* stored;
    std::string json;
  } const cases[] = {
      {"plain", "plain"},
      {"A\xc3\xa9 \xf0\x9f\x98\x80", "A\xc3\xa9 \xf0\x9f\x98\x80"},  // two- and four-byte characters
      {"q\"b\\s\x01\x1f\x7f", "q\\\"b\\\\s\\u0001\\u001f\x7f"},
      {"\xff", R},
      {"x\xe2\x82", "x" + R},             // cut short by the end of the text
      {"\xe2\x82x", R + "x"},
      {"\xc0\xaf", R + R},                 // overlong
      {"\xed\xa0\x80", R + R + R},         // a surrogate
      {"\xf4\x90\x80\x80", R + R + R + R}, // past U+10FFFF
      {"\x80\xbf", R + R},                 // lone continuation bytes
  };
  test_dir d;
  snprintf(datapath, sizeof datapath, "%s", d.slash().c_str());
  snprintf(logpath, sizeof logpath, "%s", d.slash().c_str());
  map_init();
  const int lon = 15471, lat = 18600;
  map_hash* mh = test_block(lon, lat, 1 << 14);
  int id = 1;
  for (const auto& c : cases) {
    map_pos at = cell_pos(lon, lat);
    map_poi p = test_poi(id++, at.lon, at.lat, c.stored, c.stored);
    map_poi_add_to_hash(mh, &p);
  }
  // The name is a whole euro sign followed by the first two of three bytes, the ref a lone lead
  // byte; each fragment must turn into one U+FFFD.
  test_way w(1, 0, {cell_pos(lon, lat)}, "\xe2\x82\xac\xe2\x82", "\xc3");  // a name cut inside a character
  map_way_add_to_hash(mh, w.get());
  map_hash_add(mh);
  ASSERT_EQ(map_save_all(), 0);
  map_clear();
  run_result r = run(tool + " dump " + d.slash() + "mlon193lat232.mapdata --json");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(utf8_valid(r.out));
  for (const auto& c : cases)
    EXPECT_NE(r.out.find("\"name\":\"" + c.json + "\",\"additional\":\"" + c.json + "\"}"), std::string::npos)
        << c.json << "\n" << r.out;
  EXPECT_NE(r.out.find("\"name\":\"\xe2\x82\xac" + R + "\",\"ref\":\"" + R + "\""), std::string::npos) << r.out;
}

TEST_F(tool_env, DefragDropsTheSupersededVersion) {
  size_t before = read_file(file()).size();
  run_result r = run(tool + " defrag " + map);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<unsigned char> b = read_file(file());
  EXPECT_LT(b.size(), before);
  EXPECT_EQ(le64(b, 76800), 0u);
  EXPECT_EQ(run(tool + " check " + map).status, 0);
}

// Files defrag cannot rewrite are named as skipped, left untouched, and make the
// exit status 1; the other files are still defragmented.
TEST_F(tool_env, DefragSkipsWhatItCannotRewrite) {
  struct {
    const char* name;
    void (*make)(const std::string&);
    const char* expect;
  } const cases[] = {
      {"mlon1lat1.mapdata", [](const std::string& fn) { write_file(fn, std::vector<unsigned char>(1000, 7)); },
       "mlon1lat1.mapdata: skipped (damaged: 1000 bytes, shorter than its index)"},
      {"mlon2lat2.mapdata", [](const std::string& fn) { mkdir(fn.c_str(), 0755); },
       "mlon2lat2.mapdata: skipped (not a regular file)"},
  };
  for (const auto& c : cases) {
    // The end of each pass deletes the map, so it is written anew here.
    SetUp();
    const std::string fn = map + "/" + c.name;
    c.make(fn);
    // The second case puts a directory in the file's place; it has no bytes to compare, so the
    // later check asks only whether it is still there.
    const bool is_dir = dir_exist(fn.c_str());
    std::vector<unsigned char> before = is_dir ? std::vector<unsigned char>{} : read_file(fn);
    run_result r = run(tool + " defrag " + map);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("defragmented 2 of 3 files"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("1000 -> "), std::string::npos) << r.out;
    if (is_dir)
      EXPECT_TRUE(dir_exist(fn.c_str()));
    else
      EXPECT_EQ(read_file(fn), before);
    EXPECT_EQ(run(tool + " check " + file()).status, 0);
    run("rm -rf " + map);
  }
}

TEST_F(tool_env, UsageAndFailures) {
  // Status 2 stands for a wrong command line and 1 for a well-formed one that fails in its work.
  // The args member is a std::string because the paths depend on the temporary directory.
  struct {
    std::string args;
    int status;
    const char* expect;
  } const cases[] = {
      {"", 2, "usage"},
      {"frobnicate", 2, "unknown command"},
      {"check", 2, "usage: varnel-map check"},
      {"dump", 2, "usage: varnel-map dump"},
      {"defrag", 2, "usage: varnel-map defrag"},
      {"check -q " + map, 2, "varnel-map check: unknown option '-q'"},
      {"dump " + map + "/x.mapdata -q", 2, "varnel-map dump: unknown option '-q'"},
      {"defrag -q " + map, 2, "varnel-map defrag: unknown option '-q'"},
      {"defrag " + map + "/nothing", 1, "is not a directory"},
      {"dump " + map + "/nothing.mapdata", 1, "cannot stat"},
      {"check " + map + "/nothing.mapdata", 1, "cannot stat"},
  };
  for (const auto& c : cases) {
    run_result r = run(tool + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.args << "\n" << r.out;
  }
  // an index that cannot be read is no short file: the reason says which
  run_result r = run(fault_env(fault{"read", 1, "*.mapdata"}) + tool + " defrag " + map);
  // The injected read error makes defrag skip the file with the reason instead of calling it
  // damaged; the expected words are the system's text for EIO.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("skipped (its index cannot be read: Input/output error)"), std::string::npos) << r.out;
}

}  // namespace
