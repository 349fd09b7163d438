// Block encoding: exact bytes, decode rules, and refusal of damaged strings.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/map/map_test_util.h"

namespace {

using codec = map_env;

// Copies the bytes into a vector of its own, so a result can be kept and compared after further
// encodings. The buffer d is not freed here.
std::vector<unsigned char> encode(map_hash* mh) {
  int size = 0;
  char* d = map_ls_hash2data(mh, &size);
  return {reinterpret_cast<unsigned char*>(d), reinterpret_cast<unsigned char*>(d) + size};
}

// Gives nullptr for a string that is refused. A decoded block is not entered in the cache, so the
// caller frees it with ml_free.
map_hash* decode(const std::vector<unsigned char>& b) {
  return map_ls_data2hash(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
}

// Builds a block through the add operations into a private block of the cell.
map_hash* block_of(int ilon, int ilat) { return test_block(ilon, ilat, 1 << 16); }

// The header is seven 32-bit counts, 28 bytes, here with one POI at offset 8 and 3 text bytes at
// offset 24. The POI adds 4 + 4 bytes of position, 8 of id (0x2a is 42), 1 of type and the texts
// "P" and "" with their terminators: 28 + 17 + 3 = 48.
TEST_F(codec, WorkedExampleIsExactly48Bytes) {
  map_hash* mh = block_of(15471, 18600);
  map_poi p = test_poi(42, 13.4f, 52.5f, "P", "");
  map_poi_add_to_hash(mh, &p);
  const std::vector<unsigned char> expect = {
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x66, 0x66, 0x56, 0x41,
      0x00, 0x00, 0x52, 0x42, 0x2a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x50, 0x00, 0x00};
  EXPECT_EQ(encode(mh), expect);
  // Decodes the bytes written out above, not the encoder's output, so an error made alike in both
  // directions would still show.
  map_hash* back = decode(expect);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->poiscnt, 1);
  EXPECT_EQ(back->pois->lon, 13.4f);
  EXPECT_EQ(back->pois->lat, 52.5f);
  EXPECT_EQ(back->pois->id, 42u);
  EXPECT_EQ(back->pois->type, MAP_POI_parking);
  EXPECT_STREQ(back->pois->name, "P");
  EXPECT_STREQ(back->pois->additional, "");
  // The string does not carry the cell, so pos stays 0 although the block was built for 15471.
  // Whoever decodes has to set it, as the round trip test does before saving.
  EXPECT_EQ(back->pos.ilon, 0);
  EXPECT_FALSE(back->status & MHASH_CHANGED);
  ml_free(back);
  ml_free(mh);
}

TEST_F(codec, EmptyBlockIsTheHeaderOfZeros) {
  map_hash* mh = block_of(1, 1);
  std::vector<unsigned char> b = encode(mh);
  EXPECT_EQ(b, std::vector<unsigned char>(28, 0));
  map_hash* back = decode(b);
  ASSERT_TRUE(back);
  // With no records the block needs no room beyond its own header, and the four lists stay null.
  EXPECT_EQ(back->datasize, map_hash_calc_size(0, 0, 0, 0, 0, 0, 0));
  EXPECT_FALSE(back->ways || back->areas || back->pois || back->places);
  ml_free(back);
  ml_free(mh);
}

TEST_F(codec, RecordLayoutsAndHeaderOrder) {
  map_hash* mh = block_of(15471, 18600);
  map_pos a = cell_pos(15471, 18600, 0.1f), b = cell_pos(15471, 18600, 0.2f);
  test_way w(0x0102030405060708ull, 0x0a0b, {a, b}, "A", "");
  w.w.type = 3;
  w.w.flags = 0x11;
  map_way_add_to_hash(mh, w.get());
  std::vector<unsigned char> e = encode(mh);
  // The way takes 8 bytes of id, 2 of subid, 1 each of type and flags, 3 of text, 4 + 4 for its
  // node and point counts and 2 x 8 for the points, 39 in all.
  ASSERT_EQ(e.size(), 28u + 39u);
  EXPECT_EQ(le32(e, 0), 1u);   // ways
  EXPECT_EQ(le32(e, 16), 0u);  // ncnt
  EXPECT_EQ(le32(e, 20), 2u);  // pcnt
  EXPECT_EQ(le32(e, 24), 3u);  // ccnt: "A\0" and "\0"
  EXPECT_EQ(le64(e, 28), 0x0102030405060708ull);
  // Numbers are stored low byte first, so the subid 0x0a0b appears as 0b, 0a.
  EXPECT_EQ(e[36], 0x0b);
  EXPECT_EQ(e[37], 0x0a);
  EXPECT_EQ(e[38], 3);
  EXPECT_EQ(e[39], 0x11);
  EXPECT_EQ(e[40], 'A');
  EXPECT_EQ(e[41], 0);
  EXPECT_EQ(e[42], 0);
  ml_free(mh);

  // A node: connection position and the other way's key first, own point last;
  // the header stores ncnt before pcnt.
  mh = block_of(15471, 18600);
  test_way n(1, 0, {a, b, a}, "", "", {map_waynode{2, {1.5f, 2.5f}, 77, 5, 9}});
  map_way_add_to_hash(mh, n.get());
  e = encode(mh);
  // 20 bytes are the fixed fields with the two counts, 2 the terminators of the empty texts, 26
  // the node and 24 the three points. The node is 8 of position, 8 of id, 2 of subid and 4 + 4 for
  // the point numbers.
  ASSERT_EQ(e.size(), 28u + 20 + 2 + 26 + 24);
  EXPECT_EQ(le32(e, 16), 1u);
  EXPECT_EQ(le32(e, 20), 3u);
  size_t at = 28 + 12 + 2;
  EXPECT_EQ(le32(e, at), 1u);      // n_cnt
  EXPECT_EQ(le32(e, at + 4), 3u);  // p_cnt
  at += 8;
  float f;
  // The bits are put together as an integer first and then copied into a float, since the offset
  // in the string need not be aligned for one.
  uint32_t u = le32(e, at);
  memcpy(&f, &u, 4);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(le64(e, at + 8), 77u);
  EXPECT_EQ(e[at + 16], 5);
  EXPECT_EQ(le32(e, at + 18), 9u);  // d_pnr
  EXPECT_EQ(le32(e, at + 22), 2u);  // pnr
  ml_free(mh);

  // Sections: ways, areas, places, POIs; a place without texts is 21 + 5 bytes.
  mh = block_of(15471, 18600);
  // All five text pointers stay null here, and each must still write a lone terminator, or the
  // decoder would lose its place.
  map_place pl{};
  pl.lon = a.lon;
  pl.lat = a.lat;
  pl.id = 5;
  pl.population = 0x01020304;
  map_place_add_to_hash(mh, &pl);
  map_poi poi = test_poi(6, a.lon, a.lat, nullptr);
  map_poi_add_to_hash(mh, &poi);
  e = encode(mh);
  // The place takes 21 + 5 bytes and the POI 17 + 2, which also explains the text count of 7
  // below. In the data the place stands before the POI, although the header counts POIs first.
  ASSERT_EQ(e.size(), 28u + 26 + 19);
  EXPECT_EQ(le32(e, 8), 1u);   // pois
  EXPECT_EQ(le32(e, 12), 1u);  // places
  EXPECT_EQ(le32(e, 24), 7u);
  EXPECT_EQ(le64(e, 28 + 8), 5u);  // the place comes first
  EXPECT_EQ(le32(e, 28 + 17), 0x01020304u);
  EXPECT_EQ(std::vector<unsigned char>(e.begin() + 49, e.begin() + 54), std::vector<unsigned char>(5, 0));
  EXPECT_EQ(le64(e, 28 + 26 + 8), 6u);
  ml_free(mh);
}

TEST_F(codec, LongWayNameIsCutAndTheRestStillReads) {
  map_hash* mh = block_of(15471, 18600);
  test_way w(1, 2, {cell_pos(15471, 18600)}, "", "B 2");
  map_way_add_to_hash(mh, w.get());
  std::vector<unsigned char> e = encode(mh);
  // Splice a 70-character stored name in place of the empty one.
  std::string name(70, 'n');
  // Offset 40 is the 28-byte header plus 12 bytes of fixed way fields, where the terminator of the
  // empty name sits. It is pushed back and now ends the 70 letters.
  e.insert(e.begin() + 40, name.begin(), name.end());
  // The header has to count the added letters too, otherwise the string would be refused for its
  // text count and the cutting never tested.
  uint32_t ccnt = le32(e, 24) + 70;
  for (int i = 0; i < 4; i++) e[24 + i] = static_cast<unsigned char>(ccnt >> (8 * i));
  map_hash* back = decode(e);
  ASSERT_TRUE(back);
  // The block keeps 63 characters, but the reader has to step over all 70 and the terminator; the
  // ref and the point count would come out wrong if it stopped at the cut.
  EXPECT_EQ(std::string(back->ways->name), std::string(63, 'n'));
  EXPECT_STREQ(back->ways->ref, "B 2");
  EXPECT_EQ(back->ways->subid, 2);
  EXPECT_EQ(back->ways->p_cnt, 1);
  ml_free(back);
  ml_free(mh);
}

// The ids run from 10 to 13 in the order of adding. Both areas of type 2 move to the front and
// keep their order, 11 before 13, followed by type 6 with id 10 and type 9 with id 12.
TEST_F(codec, AreasDecodeInTypeOrderStableWithinAType) {
  map_hash* mh = block_of(15471, 18600);
  const int types[] = {6, 2, 9, 2};
  for (int i = 0; i < 4; i++) {
    test_area a(10 + i, static_cast<uint8_t>(types[i]), {cell_pos(15471, 18600)});
    map_area_add_to_hash(mh, a.get());
  }
  map_hash* back = decode(encode(mh));
  ASSERT_TRUE(back);
  std::vector<std::pair<int, uint64_t>> got;
  map_area* prev = nullptr;
  for (map_area* a = back->areas; a; a = a->next) {
    // Sorting has to renew the links in both directions; walking along next alone would not show a
    // stale prev.
    EXPECT_EQ(a->prev, prev);
    prev = a;
    got.push_back({a->type, a->id});
  }
  std::vector<std::pair<int, uint64_t>> want = {{2, 11}, {2, 13}, {6, 10}, {9, 12}};
  EXPECT_EQ(got, want);
  // Once sorted, another round changes nothing.
  std::vector<unsigned char> once = encode(back);
  map_hash* again = decode(once);
  EXPECT_EQ(encode(again), once);
  ml_free(again);
  ml_free(back);
  ml_free(mh);
}

// A block with a bit of everything, for the damage tests.
std::vector<unsigned char> sample_block() {
  map_hash* mh = test_block(15471, 18600, 1 << 14);
  map_pos a = cell_pos(15471, 18600, 0.1f), b = cell_pos(15471, 18600, 0.7f);
  // The damage test finds the way's counts by the lengths of these texts, 5 and 4 bytes with
  // terminators. Changing either text moves its offsets.
  test_way w(1, 0, {a, b}, "Main", "B 1", {map_waynode{1, b, 2, 0, 0}});
  map_way_add_to_hash(mh, w.get());
  test_area ar(3, MAREA_wood, {a, b, a});
  map_area_add_to_hash(mh, ar.get());
  map_place pl = test_place(4, a.lon, a.lat, "Town");
  map_place_add_to_hash(mh, &pl);
  map_poi p = test_poi(5, b.lon, b.lat, "Fuel", "24h");
  map_poi_add_to_hash(mh, &p);
  int size = 0;
  char* d = map_ls_hash2data(mh, &size);
  std::vector<unsigned char> v(d, d + size);
  ml_free(mh);
  return v;
}

// Writes low byte first, as the encoder does. All four bytes from at must lie inside the string.
void set32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

TEST_F(codec, DamagedStringsAreRefusedNotTrusted) {
  const std::vector<unsigned char> good = sample_block();
  // If the undamaged string were refused as well, the refusals below would prove nothing.
  ASSERT_NE(decode(good), nullptr);
  // Every cut of a valid string is refused.
  for (size_t n = 0; n < good.size(); n++) {
    std::vector<unsigned char> cut(good.begin(), good.begin() + n);
    EXPECT_EQ(decode(cut), nullptr) << n;
  }
  // The sample holds one record of each kind, so a count of 2 overstates it. It has one node and 2
  // + 3 points, so 0 and 4 understate them, and the texts of the way and the POI alone take 18
  // bytes, more than 10. The last two offsets lie behind the header, the fixed way fields and both
  // way texts.
  struct {
    const char* what;
    size_t at;
    uint32_t value;
  } const cases[] = {
      {"ways overstated", 0, 2},         {"areas overstated", 4, 2},       {"pois overstated", 8, 2},
      {"places overstated", 12, 2},      {"absurd ways", 0, 0xffffffffu},  {"absurd nodes", 16, 0xffffffffu},
      {"absurd points", 20, 0x7fffffffu}, {"absurd text", 24, 0xffffffffu}, {"nodes understated", 16, 0},
      {"points understated", 20, 4},     {"text understated", 24, 10},     {"way n_cnt huge", 28 + 12 + 5 + 4, 0x10000000},
      {"way p_cnt huge", 28 + 12 + 5 + 4 + 4, 0xffffffffu},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> b = good;
    set32(b, c.at, c.value);
    EXPECT_EQ(decode(b), nullptr) << c.what;
  }
  // A way's texts alone overstating the header's text count: nothing behind the
  // way would notice, so the way itself must.
  map_hash* mh = block_of(15471, 18600);
  test_way w(1, 0, {cell_pos(15471, 18600)}, "Main", "B 1");
  map_way_add_to_hash(mh, w.get());
  std::vector<unsigned char> way_only = encode(mh);
  ml_free(mh);
  map_hash* ok = decode(way_only);
  ASSERT_NE(ok, nullptr);
  ml_free(ok);
  // The two texts take 5 + 4 = 9 bytes, so the header now says 8, the smallest possible
  // overstatement.
  set32(way_only, 24, le32(way_only, 24) - 1);
  EXPECT_EQ(decode(way_only), nullptr) << "way texts beyond the text count";
  std::vector<unsigned char> longer = good;
  // The counts and texts settle how long the string must be, so one surplus byte is refused even
  // if it is zero.
  longer.push_back(0);
  EXPECT_EQ(decode(longer), nullptr) << "trailing byte";
  std::vector<unsigned char> unterminated = good;
  // POIs are stored last, so this byte is the terminator of "24h". Without it, reading the text
  // would run on past the end of the string.
  unterminated.back() = 'x';
  EXPECT_EQ(decode(unterminated), nullptr) << "last text without terminator";
}

// Random blocks survive encode, save, close, reopen and load unchanged.
TEST_F(codec, RandomBlocksRoundTripThroughTheFile) {
  std::mt19937 rng(11);
  // Gives 0 to n - 1, so n must not be 0.
  auto uni = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto text = [&](int max) {
    std::string s(uni(max + 1), ' ');
    for (char& c : s) c = static_cast<char>('a' + uni(26));
    return s;
  };
  const int ilon = 15471, ilat = 18600;
  std::vector<std::vector<unsigned char>> stored;
  for (int blk = 0; blk < 8; blk++) {
    map_hash* mh = test_block(ilon + blk, ilat, 1 << 20);
    std::vector<std::string> keep;
    // n is drawn once in the loop head; calling uni in the condition would draw a new limit on
    // every pass.
    for (int i = 0, n = uni(20); i < n; i++) {
      std::vector<map_pos> pts;
      for (int k = 0, m = 1 + uni(30); k < m; k++)
        pts.push_back(cell_pos(ilon + blk, ilat, uni(1000) / 1000.0f, uni(1000) / 1000.0f));
      std::vector<map_waynode> nodes;
      for (int k = 0, m = uni(4); k < m; k++)
        nodes.push_back({uni(static_cast<int>(pts.size())), pts[0], rng(), static_cast<uint16_t>(uni(9)), uni(50)});
      // Names stay at 62 characters or fewer, below the 63 a block keeps, so no cut can make the
      // bytes differ.
      test_way w(rng(), static_cast<uint16_t>(i), pts, text(62).c_str(), text(10).c_str(), nodes);
      w.w.type = static_cast<uint8_t>(uni(MWAY_MAX));
      w.w.flags = static_cast<uint8_t>(rng());
      map_way_add_to_hash(mh, w.get());
    }
    for (int i = 0, n = uni(10); i < n; i++) {
      std::vector<map_pos> pts(1 + uni(20), cell_pos(ilon + blk, ilat, 0.3f, 0.3f));
      test_area a(1000 + i, static_cast<uint8_t>(uni(MAREA_MAX)), pts);
      map_area_add_to_hash(mh, a.get());
    }
    for (int i = 0, n = uni(10); i < n; i++) {
      std::string n1 = text(20), n2 = text(20);
      map_poi p = test_poi(2000 + i, 1, 2, n1.c_str(), n2.c_str());
      map_poi_add_to_hash(mh, &p);
      map_place q = test_place(3000 + i, 3, 4, n1.c_str());
      // q borrows the buffer of n2, which ends with this pass of the loop. The add has to copy the
      // text into the block, as the block is encoded only later.
      q.country = const_cast<char*>(n2.c_str());
      map_place_add_to_hash(mh, &q);
    }
    // Stored once, its areas come back sorted; that sorted form must then hold.
    map_hash* sorted = decode(encode(mh));
    ASSERT_TRUE(sorted);
    // Decoding leaves pos at 0, and saving needs the cell to know where the block belongs.
    sorted->pos = mh->pos;
    stored.push_back(encode(sorted));
    sorted->status |= MHASH_CHANGED;
    ASSERT_EQ(map_save_hash(sorted), 1);
    ml_free(sorted);
    ml_free(mh);
  }
  map_save_all();
  // Empties the cache, so the lookups below have to read the file and cannot find blocks still in
  // memory.
  map_clear();
  for (int blk = 0; blk < 8; blk++) {
    map_hash* mh = map_hash_geti(ilon + blk, ilat, 1);
    ASSERT_TRUE(mh) << blk;
    EXPECT_EQ(mh->pos.ilon, ilon + blk);
    // Comparing encoded bytes covers the fields of all records at once, including the order of the
    // areas, which is why the sorted form was stored.
    EXPECT_EQ(encode(mh), stored[blk]) << blk;
  }
}

}  // namespace
