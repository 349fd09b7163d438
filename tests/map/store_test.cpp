// Load, save-all with its event pump, and defragmentation.
#include <gtest/gtest.h>

#include "core/hooks.h"
#include "tests/map/map_test_util.h"

namespace {

// Installs a counting function as shell.wnd_loop, which map_save_all calls as it walks the cache
// slots, so the count reveals how far and how often it went. Blocks are built outside the cache,
// then either entered with map_hash_add for map_save_all to find, or handed to map_save_hash
// directly and freed by the test. Results are read back from disk, through map_hash_geti or as raw
// file bytes.
int pumped = 0;
void count_pump(long long, long long) { pumped++; }

struct store : map_env {
  void SetUp() override {
    map_env::SetUp();
    pumped = 0;
    shell.wnd_loop = count_pump;
  }
  void TearDown() override {
    // shell is global and outlives the test, so the hook is taken out before the base class clears
    // the map.
    shell.wnd_loop = nullptr;
    map_env::TearDown();
  }
};

// Enters a changed block of one POI at the next slot.
map_hash* changed_block(int ilon, int ilat, const char* name) {
  map_hash* mh = test_block(ilon, ilat, 4096);
  map_pos at = cell_pos(ilon, ilat);
  map_poi p = test_poi(1, at.lon, at.lat, name);
  map_poi_add_to_hash(mh, &p);
  map_hash_add(mh);
  return mh;
}

TEST_F(store, SaveAllWithoutChangesPumpsOncePerSlotAndClosesFiles) {
  map_ls_statget(file("mlon1lat1.mapdata").c_str());
  map_save_all();
  EXPECT_EQ(pumped, 4096);
  for (int i = 0; i < MAP_LSSTAT_MAX; i++) EXPECT_EQ(mlsstat[i]->fname[0], 0);
  EXPECT_FALSE(file_exist(file("mlon1lat1.mapdata").c_str()));
}

TEST_F(store, SaveAllSavesInSlotOrderRestartingAfterEach) {
  // Entered at slots 2047, 2046, 2045 (cells in three different files).
  map_hash* a = changed_block(0, 0, "a");
  map_hash* b = changed_block(80, 0, "b");
  map_hash* c = changed_block(160, 0, "c");
  map_hash_add(test_block(5, 5));  // unchanged, slot 2044
  map_save_all();
  // Passes: slots 0..2044 before c, 0..2045 before b, 0..2046 before a, then a full one.
  EXPECT_EQ(pumped, 2045 + 2046 + 2047 + 4096);
  for (map_hash* mh : {a, b, c}) EXPECT_FALSE(mh->status & MHASH_CHANGED);
  // Without this the lookups below would find the cached blocks and prove nothing about the files.
  map_clear();
  for (int lon : {0, 80, 160}) {
    map_hash* mh = map_hash_geti(lon, 0, 1);
    ASSERT_TRUE(mh) << lon;
    EXPECT_EQ(mh->poiscnt, 1);
  }
}

TEST_F(store, UnchangedBlockIsNotSaved) {
  map_hash* mh = test_block(0, 0);
  EXPECT_EQ(map_save_hash(mh), 0);
  EXPECT_FALSE(file_exist(file("mlon0lat0.mapdata").c_str()));
  ml_free(mh);
}

TEST_F(store, LoadOfMissingFileIsNullAndRemembered) {
  EXPECT_EQ(map_load_hash(400, 400), nullptr);
  EXPECT_EQ(std::string(mlsstat[0]->fname), file("mlon5lat5.mapdata"));
  EXPECT_EQ(mlsstat[0]->r_fd, -1);
}

// The loader takes the entry of the file it used last without looking its name up
// again; a save into that file, and loads from another file in between, must still
// be seen, and the table keeps its most-recently-used order.
TEST_F(store, RepeatedLoadsFromOneFileSeeItsChanges) {
  EXPECT_EQ(map_load_hash(400, 400), nullptr);
  EXPECT_EQ(map_load_hash(401, 400), nullptr);  // same file, known missing
  map_hash* mh = changed_block(402, 401, "new");
  EXPECT_EQ(map_save_hash(mh), 1);               // creates mlon5lat5.mapdata
  map_hash* back = map_load_hash(402, 401);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->poiscnt, 1);
  ml_free(back);
  EXPECT_EQ(map_load_hash(0, 0), nullptr);       // another file goes to the front
  EXPECT_EQ(std::string(mlsstat[0]->fname), file("mlon0lat0.mapdata"));
  back = map_load_hash(402, 401);
  ASSERT_TRUE(back);
  ml_free(back);
  EXPECT_EQ(std::string(mlsstat[0]->fname), file("mlon5lat5.mapdata"));
}

TEST_F(store, DefragKeepsOnlyTheLatestVersions) {
  std::string fn = file("mlon193lat232.mapdata");
  // Both rounds save the same four cells, so the second supersedes what the first wrote. With k
  // the slots rise by 241: 0, 241, 482, 723.
  for (int round = 0; round < 2; round++) {
    for (int k = 0; k < 4; k++) {
      map_hash* mh = test_block(15440 + k * 3, 18560 + k, 4096);
      map_pos at = cell_pos(mh->pos.ilon, mh->pos.ilat);
      std::string name = "v" + std::to_string(round) + "k" + std::to_string(k);
      map_poi p = test_poi(1, at.lon, at.lat, name.c_str());
      map_poi_add_to_hash(mh, &p);
      map_save_hash(mh);
      ml_free(mh);
    }
  }
  map_save_all();
  size_t before = read_file(fn).size();
  map_defrag();
  std::vector<unsigned char> b = read_file(fn);
  // Four blocks of 51 bytes, one per cell, follow the header.
  EXPECT_EQ(b.size(), size_t(MAP_LS_HEADERSIZE) + 4 * (28 + 17 + 6));
  EXPECT_LT(b.size(), before);
  for (size_t i = MAP_LS_FREEOFFSET; i < size_t(MAP_LS_HEADERSIZE); i++) ASSERT_EQ(b[i], 0);
  uint64_t last = 0;
  for (int k = 0; k < 4; k++) {
    int slot = map_ls_slot(15440 + k * 3, 18560 + k);
    // An index entry takes 12 bytes, position first and size behind it, both little-endian.
    uint64_t pos = le64(b, 12 * slot);
    EXPECT_GT(pos, last);  // slot order
    last = pos;
    map_hash* mh = map_hash_geti(15440 + k * 3, 18560 + k, 1);
    ASSERT_TRUE(mh);
    EXPECT_EQ(std::string(mh->pois->name), "v1k" + std::to_string(k));
  }
  EXPECT_TRUE(temporaries(dir.slash()).empty());
}

}  // namespace
