// The block cache: ring order, eviction, the cell index, re-packing and sizing.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>

#include "tests/map/map_test_util.h"

namespace {

using cache = map_env;

// Compares addresses, not cells, so a block that was replaced or evicted gives -1 even if another
// block of its cell is in the ring.
int slot_of(map_hash* mh) {
  for (int i = 0; i < mhash_max; i++)
    if (mhash[i] == mh) return i;
  return -1;
}

// The ring fills downwards and mhash_pos is the slot of the newest block. From the start at 2048
// the first block goes to 2047 and the 2048th to 0; the next wraps to 4095, and the 4096th ends at
// 2048, the last free slot.
TEST_F(cache, BlocksEnterAtDecreasingSlots) {
  ASSERT_EQ(mhash_max, 4096);
  ASSERT_EQ(mhash_pos, 2048);
  struct {
    int nth;   // 1-based count of blocks entered
    int slot;
  } const cases[] = {{1, 2047}, {2, 2046}, {2048, 0}, {2049, 4095}, {4096, 2048}};
  int entered = 0;
  for (const auto& c : cases) {
    map_hash* mh = nullptr;
    // entered runs on from case to case, so the cases must be listed with rising nth; otherwise mh
    // would stay null.
    while (entered < c.nth) {
      mh = test_block(entered, 100);
      ASSERT_EQ(map_hash_add(mh), 1);
      entered++;
    }
    EXPECT_EQ(slot_of(mh), c.slot) << "block " << c.nth;
    EXPECT_EQ(mhash_pos, c.slot);
  }
}

TEST_F(cache, FullRingEvictsExactlyTheOldest) {
  for (int i = 0; i < 4096; i++) map_hash_add(test_block(i, 7));
  map_hash_add(test_block(5000, 7));
  EXPECT_EQ(map_hash_geti(0, 7, 0), nullptr);
  for (int i = 1; i < 4096; i++) ASSERT_NE(map_hash_geti(i, 7, 0), nullptr) << i;
  EXPECT_NE(map_hash_geti(5000, 7, 0), nullptr);
  // The loop above has just looked up cell 1, yet it is the next to go: eviction follows the order
  // of entry, and a lookup does not renew a block.
  map_hash_add(test_block(5001, 7));
  EXPECT_EQ(map_hash_geti(1, 7, 0), nullptr);
  EXPECT_NE(map_hash_geti(2, 7, 0), nullptr);
}

// The third argument of map_hash_geti says whether a miss may load the cell from its file. With or
// without it, a miss that finds nothing must not use up a slot.
TEST_F(cache, MissWithoutLoadingChangesNothing) {
  map_hash_add(test_block(1, 1));
  int pos = mhash_pos;
  EXPECT_EQ(map_hash_geti(2, 2, 0), nullptr);
  EXPECT_EQ(map_hash_geti(2, 2, 1), nullptr);  // no file either
  EXPECT_EQ(mhash_pos, pos);
}

TEST_F(cache, AddReplacesTheBlockOfTheSameCell) {
  map_hash* a = test_block(3, 4);
  map_hash* b = test_block(3, 4);
  map_hash_add(a);
  map_hash_add(b);
  EXPECT_EQ(map_hash_geti(3, 4, 0), b);
  int n = 0;
  // The lookup alone would not notice the old block still sitting in another slot, so the occupied
  // slots are counted too.
  for (int i = 0; i < mhash_max; i++) n += mhash[i] != nullptr;
  EXPECT_EQ(n, 1);
}

// The call moves the free pointer up to the boundary but takes no space, so asking twice gives the
// same address. From base + 1, alignment 4 leads to base + 4 and alignment 8 to base + 8.
TEST_F(cache, FreeAlignedAdvancesToTheBoundary) {
  map_hash* mh = test_block(0, 0, 64);
  char* base = map_hash_getfree_aligned(mh, 8);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(base) % 8, 0u);
  EXPECT_EQ(map_hash_getfree_aligned(mh, 8), base);
  mh->free = base + 1;
  EXPECT_EQ(map_hash_getfree_aligned(mh, 4), base + 4);
  mh->free = base + 1;
  EXPECT_EQ(map_hash_getfree_aligned(mh, 8), base + 8);
  // Of the 64 bytes, the 8 just skipped are gone, and so is whatever the first call skipped to
  // reach base.
  EXPECT_EQ(map_hash_getfree_size(mh), 64 - 8 - int(base - map_rec_data(mh)));
  ml_free(mh);
}

TEST_F(cache, ReallocKeepsRecordsSlotAndAtLeastTheOldSize) {
  map_poi p = test_poi(1, 13.4f, 52.5f, "kept");
  map_poi_add(&p, 0);
  map_hash* old = map_hash_get(13.4f, 52.5f, 0);
  int slot = slot_of(old);
  int size = old->datasize;
  // Asking for 10 bytes must not shrink the block. From here on old is not to be used: the ring
  // slot and the cell index both lead to mh.
  map_hash* mh = map_hash_realloc(old, 10);
  EXPECT_EQ(mh->datasize, size);
  EXPECT_EQ(mhash[slot], mh);
  EXPECT_EQ(map_hash_get(13.4f, 52.5f, 0), mh);
  ASSERT_EQ(mh->poiscnt, 1);
  EXPECT_STREQ(mh->pois->name, "kept");
  mh = map_hash_realloc(mh, size + 1000);
  EXPECT_EQ(mh->datasize, size + 1000);
}

// One record costs its own size plus MAP_REC_ALIGN for the gap that aligning may leave; text bytes
// need no gap, so 5 cost just 5. Negative counts and sums that are too large give -1, which keeps
// a caller from allocating a block too small for its records.
TEST_F(cache, CalcSizeCountsSlackAndRefusesAbsurdCounts) {
  const int a = MAP_REC_ALIGN, h = sizeof(map_hash);
  struct {
    int c[7];  // ways, areas, pois, places, pcnt, ncnt, ccnt
    long expect;
  } const cases[] = {
      {{0, 0, 0, 0, 0, 0, 0}, h},
      {{1, 0, 0, 0, 0, 0, 0}, long(sizeof(map_way)) + a + h},
      {{0, 1, 0, 0, 0, 0, 0}, long(sizeof(map_area)) + a + h},
      {{0, 0, 1, 0, 0, 0, 0}, long(sizeof(map_poi)) + a + h},
      {{0, 0, 0, 1, 0, 0, 0}, long(sizeof(map_place)) + a + h},
      {{0, 0, 0, 0, 1, 0, 0}, long(sizeof(map_pos)) + a + h},
      {{0, 0, 0, 0, 0, 1, 0}, long(sizeof(map_waynode)) + a + h},
      {{0, 0, 0, 0, 0, 0, 5}, 5 + h},
      {{INT_MAX, 0, 0, 0, 0, 0, 0}, -1},
      {{0, 0, 0, 0, INT_MAX, INT_MAX, INT_MAX}, -1},
      {{INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX}, -1},
      {{-1, 0, 0, 0, 0, 0, 0}, -1},
      {{0, 0, 0, 0, 0, 0, -5}, -1},
  };
  for (const auto& t : cases)
    EXPECT_EQ(map_hash_calc_size(t.c[0], t.c[1], t.c[2], t.c[3], t.c[4], t.c[5], t.c[6]), t.expect)
        << t.c[0] << " " << t.c[4] << " " << t.c[6];
}

TEST_F(cache, ChangedBlockIsWrittenBackWhenEvicted) {
  map_poi p = test_poi(9, 13.4f, 52.5f, "evicted");
  map_poi_add(&p, 0);
  // The file is named after whole degrees counted from -180: 13.4 gives 193 and 52.5 gives 232.
  // That it does not exist yet shows that the write comes with the eviction.
  EXPECT_FALSE(file_exist(file("mlon193lat232.mapdata").c_str()));
  for (int i = 0; i < 4096; i++) map_hash_add(test_block(i, 7));
  EXPECT_EQ(map_hash_get(13.4f, 52.5f, 0), nullptr);
  map_hash* mh = map_hash_get(13.4f, 52.5f, 1);
  ASSERT_TRUE(mh);
  // A block fresh from the file equals what is stored, so it must not be marked for writing again.
  EXPECT_FALSE(mh->status & MHASH_CHANGED);
  ASSERT_EQ(mh->poiscnt, 1);
  EXPECT_STREQ(mh->pois->name, "evicted");
}

TEST_F(cache, ClearDropsChangesAndReloadsFromTheFile) {
  map_poi p = test_poi(1, 13.4f, 52.5f, "saved");
  map_poi_add(&p, 0);
  map_save_all();
  map_poi q = test_poi(2, 13.4f, 52.5f, "lost");
  map_poi_add(&q, 0);
  map_clear();
  EXPECT_EQ(map_hash_get(13.4f, 52.5f, 0), nullptr);
  map_hash* mh = map_hash_get(13.4f, 52.5f, 1);
  ASSERT_TRUE(mh);
  // map_clear also sets the ring back to its start, so the first block loaded afterwards lands in
  // 2047 again.
  EXPECT_EQ(slot_of(mh), 2047);
  ASSERT_EQ(mh->poiscnt, 1);
  EXPECT_STREQ(mh->pois->name, "saved");
}

// The cell index against the ring scan it replaces: random adds over few cells,
// so replacements, evictions and index deletions all happen, then every cell is
// looked up both ways.
TEST_F(cache, CellIndexAnswersAsTheRingScanWould) {
  // Starts at the newest slot and walks towards older ones, so the latest block of a cell is the
  // one found.
  auto scan = [](int ilon, int ilat) -> map_hash* {
    for (int k = 0; k < mhash_max; k++) {
      map_hash* mh = mhash[(mhash_pos + k) % mhash_max];
      if (mh && mh->pos.ilon == ilon && mh->pos.ilat == ilat) return mh;
    }
    return nullptr;
  };
  std::mt19937 rng(7);
  // 90 x 90 gives 8100 cells for 4096 slots, so 20000 adds both repeat cells and overflow the
  // ring. The fixed seed makes a failure repeatable.
  for (int round = 0; round < 20000; round++) {
    int ilon = static_cast<int>(rng() % 90), ilat = static_cast<int>(rng() % 90);
    map_hash_add(test_block(ilon, ilat));
    if (round % 1000 != 999) continue;
    for (int x = 0; x < 90; x++)
      for (int y = 0; y < 90; y++) ASSERT_EQ(map_hash_geti(x, y, 0), scan(x, y)) << x << "," << y;
  }
}

}  // namespace

namespace {

// A list longer than its count: counting repairs the count, re-packing keeps
// only as many records as the count says.
TEST_F(cache, ListLongerThanItsCount) {
  map_hash* mh = test_block(15471, 18600, 4096);
  for (int i = 0; i < 3; i++) {
    test_way w(i + 1, 0, {cell_pos(15471, 18600)});
    map_way_add_to_hash(mh, w.get());
  }
  mh->wayscnt = 2;
  map_hash* copy = test_block(0, 0, 4096);
  map_hash_copy(copy, mh);
  EXPECT_EQ(copy->wayscnt, 2);
  EXPECT_EQ(map_hash_countways(copy), 2);
  // Has to come after the copy, because counting sets wayscnt back to 3 and the copy would then
  // take all three ways.
  EXPECT_EQ(map_hash_countways(mh), 3);
  EXPECT_EQ(mh->wayscnt, 3);
  EXPECT_EQ(map_hash_countways(nullptr), -1);
  EXPECT_EQ(map_hash_countareas(nullptr), -1);
  ml_free(copy);
  ml_free(mh);
}

}  // namespace

namespace {

// Deleting from the cell index where a probe chain runs from the last cell (8191)
// round to the first: every entry behind the hole must stay reachable, whether it
// moves into the hole or stays where it is.
TEST_F(cache, CellIndexDeleteAcrossTheWrap) {
  const int top = 2 * MAP_HASH_MAX - 1;
  // A few grid cells for each home near the wrap.
  std::map<int, std::vector<map_hashpos>> by_home;
  int found = 0;
  for (int ilon = 0; ilon < 4000 && found < 15; ilon++)
    for (int ilat = 0; ilat < 400; ilat++) {
      int h = map_hash_cellhome(ilon, ilat);
      // Five homes with three cells each make the 15 that end the search. Three are needed because
      // the last order below uses the home top three times.
      if ((h >= top - 2 || h <= 1) && by_home[h].size() < 3) {
        by_home[h].push_back({ilon, ilat});
        found++;
      }
    }
  for (int h : {top - 2, top - 1, top, 0, 1}) ASSERT_EQ(by_home[h].size(), 3u) << h;
  // Orders of entry (by home): chains that cross the wrap, with entries whose home
  // lies before, at and behind the hole.
  const std::vector<std::vector<int>> orders = {
      {top - 1, top, top - 1, 0, 0, top},
      {top, top, 0, top - 1, 1, 0},
      {top - 2, top, top - 2, top - 1, 0, 1, top},
      {top, 0, top, 1, 0, top},
  };
  for (const auto& order : orders) {
    for (size_t gone = 0; gone < order.size(); gone++) {
      // Each removal starts from an empty cache, so the entries take the same index cells for
      // every choice of gone.
      map_clear();
      std::map<int, size_t> used;
      std::vector<map_hash*> blocks;
      for (int h : order) {
        map_hashpos c = by_home[h][used[h]++];
        blocks.push_back(test_block(c.ilon, c.ilat));
        map_hash_add(blocks.back());
      }
      // Copied before the block is freed, as its pos cannot be read afterwards.
      map_hashpos g = blocks[gone]->pos;
      map_hash_free(blocks[gone], 0);
      EXPECT_EQ(map_hash_geti(g.ilon, g.ilat, 0), nullptr);
      for (size_t k = 0; k < blocks.size(); k++) {
        if (k == gone) continue;
        EXPECT_EQ(map_hash_geti(blocks[k]->pos.ilon, blocks[k]->pos.ilat, 0), blocks[k])
              << "order " << (&order - &orders[0]) << ", removed entry " << gone << ", lost entry " << k;
      }
    }
  }
}

}  // namespace
