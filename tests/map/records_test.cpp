// Map records: sizes, copies, lookups and the add operations.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/map/map_test_util.h"

namespace {

// Builds records in local storage, passes them through the add operations, then walks the
// resulting block's linked lists to see what was stored and where. The fixture gives each test an
// empty cache, so the block of cell (CLON, CLAT) comes into being with the first add. Adds may
// enlarge that block, so tests fetch it again by cell after adding rather than keep an old
// pointer. Tests that work on blocks outside the cache free those themselves.
constexpr int CLON = 15471, CLAT = 18600;  // the cell of 13.4 E, 52.5 N

using records = map_env;

// Every record, array and text of a block lies between data and free, records
// on 8-byte boundaries, and the lists hold exactly their counts.
void expect_block_sound(map_hash* mh) {
  const char* lo = map_rec_data(mh);
  const char* hi = mh->free;
  // An ASSERT in a helper leaves only the helper, so the calling test runs on after a failure
  // here.
  ASSERT_LE(hi, lo + mh->datasize);
  auto inside = [&](const void* p, size_t n) {
    auto c = static_cast<const char*>(p);
    // The end is exclusive: n bytes may finish exactly at free. With n = 0 the pointer itself must
    // still lie in the range, so a way without nodes needs an n within the block too.
    return c >= lo && c + n <= hi;
  };
  int n = 0;
  for (map_way* w = mh->ways; w; w = w->next, n++) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 8, 0u);
    EXPECT_TRUE(inside(w, map_way_getsize(w)));
    EXPECT_TRUE(inside(w->p, w->p_cnt * sizeof(map_pos)));
    EXPECT_TRUE(inside(w->n, w->n_cnt * sizeof(map_waynode)));
  }
  EXPECT_EQ(n, mh->wayscnt);
  n = 0;
  for (map_area* a = mh->areas; a; a = a->next, n++) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_TRUE(inside(a, map_area_getsize(a)));
  }
  EXPECT_EQ(n, mh->areascnt);
  n = 0;
  for (map_poi* p = mh->pois; p; p = p->next, n++) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_TRUE(inside(p, map_poi_getsize(p)));
  }
  EXPECT_EQ(n, mh->poiscnt);
  n = 0;
  for (map_place* p = mh->places; p; p = p->next, n++) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_TRUE(inside(p, map_place_getsize(p)));
  }
  EXPECT_EQ(n, mh->placescnt);
}

TEST_F(records, SizesCountFixedPartArraysAndTexts) {
  test_way w(1, 0, {cell_pos(CLON, CLAT), cell_pos(CLON, CLAT, 0.6f)}, "", "",
             {map_waynode{0, {13.4f, 52.5f}, 7, 0, 1}});
  // Name and ref of a way are arrays inside the struct, so only points and nodes add to the size.
  EXPECT_EQ(map_way_getsize(w.get()), int(sizeof(map_way) + 2 * sizeof(map_pos) + sizeof(map_waynode)));
  test_area a(1, MAREA_water, {cell_pos(CLON, CLAT)});
  EXPECT_EQ(map_area_getsize(a.get()), int(sizeof(map_area) + sizeof(map_pos)));
  map_poi poi = test_poi(1, 13.4f, 52.5f, nullptr, nullptr);
  // Each text costs its length plus a NUL, and a null text counts as an empty one: 2 bytes here, 4
  // + 3 for "abc" and "de" below, 5 for the five texts of a place.
  EXPECT_EQ(map_poi_getsize(&poi), int(sizeof(map_poi)) + 2);
  poi = test_poi(1, 13.4f, 52.5f, "abc", "de");
  EXPECT_EQ(map_poi_getsize(&poi), int(sizeof(map_poi)) + 4 + 3);
  map_place pl{};
  EXPECT_EQ(map_place_getsize(&pl), int(sizeof(map_place)) + 5);
}

TEST_F(records, NullTextsAreStoredEmpty) {
  map_poi poi = test_poi(5, 13.4f, 52.5f, nullptr, nullptr);
  ASSERT_EQ(map_poi_add(&poi, 0), 1);
  map_place pl{};
  pl.lon = 13.4f;
  pl.lat = 52.5f;
  ASSERT_EQ(map_place_add(&pl, 0), 1);
  map_hash* mh = map_hash_get(13.4f, 52.5f, 0);
  ASSERT_TRUE(mh);
  EXPECT_STREQ(mh->pois->name, "");
  EXPECT_STREQ(mh->pois->additional, "");
  // Texts are packed without gaps: the empty name takes one byte, its NUL, and additional starts
  // right behind it.
  EXPECT_EQ(mh->pois->additional, mh->pois->name + 1);
  for (const char* t : {mh->places->country, mh->places->state, mh->places->district, mh->places->name,
                        mh->places->postalcode})
    EXPECT_STREQ(t, "");
  expect_block_sound(mh);
}

TEST_F(records, SameKeyReplacesOthersStay) {
  map_pos a = cell_pos(CLON, CLAT, 0.1f), b = cell_pos(CLON, CLAT, 0.9f);
  // The key of a way is id and subid together, so w1 and w2 coexist while w1b replaces w1. Its
  // reversed points still begin in the same cell, which keeps it in the same block.
  test_way w1(10, 1, {a, b}, "one"), w2(10, 2, {a, b}, "two"), w1b(10, 1, {b, a}, "one again");
  ASSERT_EQ(map_way_add(w1.get(), 0), 1);
  ASSERT_EQ(map_way_add(w2.get(), 0), 1);
  map_hash* mh = map_hash_geti(CLON, CLAT, 0);
  ASSERT_EQ(mh->wayscnt, 2);
  // Same id and subid as the head: the head goes, the copy is appended.
  ASSERT_EQ(map_way_add(w1b.get(), 0), 1);
  mh = map_hash_geti(CLON, CLAT, 0);
  ASSERT_EQ(mh->wayscnt, 2);
  EXPECT_STREQ(mh->ways->name, "two");
  EXPECT_STREQ(mh->ways->next->name, "one again");
  EXPECT_EQ(map_way_find(mh, 10, 1), mh->ways->next);
  EXPECT_EQ(map_way_find(mh, 10, 2), mh->ways);
  EXPECT_EQ(map_way_find(mh, 10, 3), nullptr);
  EXPECT_EQ(map_way_find(nullptr, 10, 1), nullptr);

  // Areas are keyed by id alone: r1b differs in type and points but still takes the place of r1,
  // and the list ends as 4, 3.
  test_area r1(3, MAREA_wood, {a, b}), r2(4, MAREA_water, {a}), r1b(3, MAREA_farm, {b});
  map_area_add(r1.get(), 0);
  map_area_add(r2.get(), 0);
  map_area_add(r1b.get(), 0);
  mh = map_hash_geti(CLON, CLAT, 0);
  ASSERT_EQ(mh->areascnt, 2);
  EXPECT_EQ(mh->areas->id, 4u);
  EXPECT_EQ(mh->areas->next->type, MAREA_farm);
  EXPECT_EQ(map_area_find(mh, 3), mh->areas->next);
  EXPECT_EQ(map_area_find(mh, 99), nullptr);

  map_poi p1 = test_poi(7, a.lon, a.lat, "first"), p1b = test_poi(7, a.lon, a.lat, "second");
  map_poi_add(&p1, 0);
  map_poi_add(&p1b, 0);
  map_place q1 = test_place(8, a.lon, a.lat, "x"), q1b = test_place(8, a.lon, a.lat, "y");
  map_place_add(&q1, 0);
  map_place_add(&q1b, 0);
  mh = map_hash_geti(CLON, CLAT, 0);
  EXPECT_EQ(mh->poiscnt, 1);
  EXPECT_STREQ(mh->pois->name, "second");
  EXPECT_EQ(mh->placescnt, 1);
  EXPECT_STREQ(mh->places->name, "y");
  EXPECT_TRUE(mh->status & MHASH_CHANGED);
  expect_block_sound(mh);
}

TEST_F(records, WayOrAreaWithoutPointsIsRefused) {
  test_way w(1, 0, {});
  test_area a(1, 0, {});
  EXPECT_EQ(map_way_add(w.get(), 0), 0);
  EXPECT_EQ(map_area_add(a.get(), 0), 0);
  // A refused record leaves no trace: without a first point there is no cell to pick a block by,
  // and no empty block may be entered for it.
  for (int i = 0; i < mhash_max; i++) EXPECT_EQ(mhash[i], nullptr);
}

TEST_F(records, CopySetsPointersIntoTheCopy) {
  test_way w(1, 0, {{1, 2}, {3, 4}, {5, 6}}, "name", "ref", {map_waynode{2, {7, 8}, 99, 3, 4}});
  // Elements of uint64_t give the copy its 8-byte alignment, and the extra one covers the
  // remainder of the division: 44 bytes would need 6 elements, not 5.
  std::vector<uint64_t> space(map_way_getsize(w.get()) / 8 + 1);
  auto* d = reinterpret_cast<map_way*>(space.data());
  map_way_copy(d, w.get());
  EXPECT_EQ(reinterpret_cast<char*>(d->p), map_rec_data(d));  // points first
  EXPECT_EQ(reinterpret_cast<map_pos*>(d->n), d->p + 3);
  EXPECT_EQ(d->p[2].lat, 6);
  EXPECT_EQ(d->n[0].d_id, 99u);
  EXPECT_STREQ(d->ref, "ref");
}

// Many records in one cell: the block is enlarged and re-packed again and again;
// every record survives, aligned and inside the data area.
TEST_F(records, GrowingBlockKeepsEveryRecord) {
  std::vector<test_way> ways;
  for (int i = 0; i < 300; i++) {
    std::vector<map_pos> p;
    for (int k = 0; k < 1 + i % 7; k++) p.push_back(cell_pos(CLON, CLAT, 0.1f + 0.001f * k, 0.2f));
    // Growing the vector moves each test_way, and a moved pts keeps its heap buffer, so the
    // pointer in w.p stays valid. A copy would leave it pointing into the old object's storage.
    ways.emplace_back(1000 + i, 0, p, "w");
  }
  std::vector<std::string> names;
  // Lengths of 0 to 12 make the texts end at changing offsets, so the next record needs padding to
  // reach its 8-byte boundary.
  for (int i = 0; i < 300; i++) names.push_back(std::string(i % 13, 'x'));
  for (int i = 0; i < 300; i++) {
    ASSERT_EQ(map_way_add(ways[i].get(), 0), 1);
    map_poi p = test_poi(i, 13.4f, 52.5f, names[i].c_str(), "a");
    ASSERT_EQ(map_poi_add(&p, 0), 1);
    test_area a(i, i % 5, {cell_pos(CLON, CLAT)});
    ASSERT_EQ(map_area_add(a.get(), 0), 1);
  }
  map_hash* mh = map_hash_geti(CLON, CLAT, 0);
  ASSERT_TRUE(mh);
  EXPECT_EQ(mh->wayscnt, 300);
  EXPECT_EQ(mh->poiscnt, 300);
  EXPECT_EQ(mh->areascnt, 300);
  expect_block_sound(mh);
  int i = 0;
  for (map_way* w = mh->ways; w; w = w->next, i++) {
    EXPECT_EQ(w->id, uint64_t(1000 + i));
    EXPECT_EQ(w->p_cnt, 1 + i % 7);
  }
  i = 0;
  for (map_poi* p = mh->pois; p; p = p->next, i++) EXPECT_EQ(std::string(p->name), names[i]);
}

// Areas added together end up as the same calls one by one would leave them: the
// quick way for rising new ids, and the repeats and unordered ids that need the
// one-by-one way.
TEST_F(records, AreasAddedTogetherAsOneByOne) {
  const struct {
    const char* what;
    std::vector<uint64_t> before, added;
  } cases[] = {
      {"empty block", {}, {1, 2, 3}},
      {"above the list", {5, 9}, {10, 11}},
      {"below an id in the list", {5, 9}, {6, 7}},
      {"a repeat of the list", {4}, {4, 8}},
      {"not rising", {}, {3, 1, 2}},
      {"repeated", {}, {2, 2}},
      {"nothing added", {1}, {}},
  };
  const map_pos at = cell_pos(CLON, CLAT, 0.3f, 0.4f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    map_hash* one = test_block(CLON, CLAT, 8192);
    map_hash* all = test_block(CLON, CLAT, 8192);
    std::vector<test_area> before, added;
    for (uint64_t id : c.before) before.emplace_back(id, MAREA_wood, std::vector<map_pos>{at});
    // Type k and k + 1 points tell repeated ids apart: for {2, 2} the survivor must be the second,
    // with type 1 and 2 points.
    for (size_t k = 0; k < c.added.size(); k++)
      added.emplace_back(c.added[k], static_cast<uint8_t>(k), std::vector<map_pos>(k + 1, at));
    std::vector<map_area> run;
    for (const test_area& a : before) {
      map_area_add_to_hash(one, a.get());
      map_area_add_to_hash(all, a.get());
    }
    for (const test_area& a : added) {
      map_area_add_to_hash(one, a.get());
      // This copies the struct but not the points it refers to, so added must outlive the call
      // below.
      run.push_back(*a.get());
    }
    EXPECT_EQ(map_area_add_all_to_hash(all, run.data(), static_cast<int>(run.size())), static_cast<int>(run.size()));
    ASSERT_EQ(all->areascnt, one->areascnt);
    for (map_area *x = one->areas, *y = all->areas; x || y; x = x->next, y = y->next) {
      ASSERT_TRUE(x && y);
      EXPECT_EQ(y->id, x->id);
      EXPECT_EQ(y->type, x->type);
      EXPECT_EQ(y->p_cnt, x->p_cnt);
      EXPECT_EQ(y->prev, nullptr);
    }
    EXPECT_TRUE(all->status & MHASH_CHANGED);
    expect_block_sound(all);
    ml_free(one);
    ml_free(all);
  }
}

TEST_F(records, WayIntoAnotherCellsBlockIsFatal) {
  test_way w(1, 0, {cell_pos(CLON + 1, CLAT)});
  map_hash* mh = test_block(CLON, CLAT, 4096);
  // The call ends the process, so gtest runs it in a child; the parent's block is untouched and
  // still has to be freed.
  EXPECT_EXIT(map_way_add_to_hash(mh, w.get()), testing::ExitedWithCode(255), "");
  ml_free(mh);
}

}  // namespace
