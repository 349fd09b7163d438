// The way index behind map_way_find: the same answers as walking the way list,
// through collisions, adds, re-packing and lists changed by hand, and freed with
// its block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/map/map_test_util.h"

namespace {

constexpr int CLON = 15471, CLAT = 18600;

using way_index = map_env;

// What map_way_find must answer: the first way of the list with the key.
map_way* walk(map_hash* mh, uint64_t id, uint16_t subid) {
  for (map_way* w = mh->ways; w; w = w->next)
    if (w->id == id && w->subid == subid) return w;
  return nullptr;
}

void add(map_hash* mh, uint64_t id, uint16_t subid, const char* name = "") {
  test_way w(id, subid, {cell_pos(CLON, CLAT, 0.2f), cell_pos(CLON, CLAT, 0.7f)}, name);
  map_way_add_to_hash(mh, w.get());
}

// Ids whose key (id, 0) has home slot `home` in a table of cap slots.
std::vector<uint64_t> ids_at(int home, int cap, int n, uint64_t from = 1) {
  std::vector<uint64_t> out;
  for (uint64_t id = from; static_cast<int>(out.size()) < n; id++)
    if (map_way_idxhome(id, 0, cap) == home) out.push_back(id);
  return out;
}

int log_count(const std::string& log, const std::string& what) {
  int n = 0;
  for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
  return n;
}

std::string log_of(const map_env& env) {
  std::vector<unsigned char> b = read_file(env.file("logfile.txt"));
  return {b.begin(), b.end()};
}

TEST_F(way_index, FindsWhatTheWalkFinds) {
  map_hash* mh = test_block(CLON, CLAT, 64 * 1024);
  // Sub-ways of one id, neighbouring ids and a large id.
  for (uint16_t s = 0; s < 6; s++) add(mh, 500, s);
  for (uint64_t id = 1000; id < 1030; id++) add(mh, id, 0);
  add(mh, 0xFFFFFFFFFFull, 7);
  struct {
    uint64_t id;
    uint16_t subid;
    bool there;
  } cases[] = {{500, 0, true},  {500, 5, true},  {500, 6, false},       {1000, 0, true},         {1029, 0, true},
               {1030, 0, false}, {1000, 1, false}, {0xFFFFFFFFFFull, 7, true}, {0xFFFFFFFFFFull, 0, false}, {0, 0, false}};
  for (const auto& c : cases) {
    map_way* w = map_way_find(mh, c.id, c.subid);
    EXPECT_EQ(w, walk(mh, c.id, c.subid)) << c.id << ":" << c.subid;
    EXPECT_EQ(w != nullptr, c.there) << c.id << ":" << c.subid;
  }
  ASSERT_TRUE(mh->wayidx);
  EXPECT_EQ(mh->wayidx->used, 37);
  EXPECT_GE(mh->wayidx->cap, 2 * 37);
  // Only the misses are logged, as before the table.
  EXPECT_EQ(log_count(log_of(*this), "map_way_find: could not find way"), 5);

  // Lists changed by hand, not through the add operations: the head unlinked, and a
  // second way made to carry the key of an earlier one (as a damaged block may).
  map_way* head = mh->ways;
  mh->ways = head->next;
  mh->wayscnt--;
  EXPECT_EQ(map_way_find(mh, 500, 0), nullptr);
  EXPECT_EQ(map_way_find(mh, 500, 1), mh->ways);
  map_hash_release(mh);
  mh = test_block(CLON, CLAT, 64 * 1024);
  for (uint64_t id = 1000; id < 1012; id++) add(mh, id, 0, id == 1001 ? "first" : "");
  walk(mh, 1010, 0)->id = 1001;
  EXPECT_STREQ(map_way_find(mh, 1001, 0)->name, "first");
  EXPECT_EQ(map_way_find(mh, 1010, 0), nullptr);

  // A small block is walked: it gets no table.
  map_hash* small = test_block(CLON, CLAT, 4096);
  for (uint64_t id = 1; id < MAP_WAYIDX_MIN; id++) add(small, id, 0);
  EXPECT_EQ(map_way_find(small, 3, 0), walk(small, 3, 0));
  EXPECT_FALSE(small->wayidx);
  map_hash_release(small);
  map_hash_release(mh);
}

TEST_F(way_index, CollidingKeysProbeOnAndWrapAround) {
  // MAP_WAYIDX_MIN ways make a table of 32 slots. Three keys share the last slot,
  // so two of them wrap to slots 0 and 1, where two more keys have their home.
  const int cap = 32;
  std::vector<uint64_t> last = ids_at(cap - 1, cap, 4), first = ids_at(0, cap, 2), second = ids_at(1, cap, 2);
  map_hash* mh = test_block(CLON, CLAT, 64 * 1024);
  std::vector<uint64_t> stored = {last[0], last[1], last[2], first[0], second[0], 7001, 7002, 7003};
  for (uint64_t id : stored) add(mh, id, 0, std::to_string(id).c_str());
  ASSERT_TRUE(map_way_find(mh, 7001, 0));
  ASSERT_TRUE(mh->wayidx);
  ASSERT_EQ(mh->wayidx->cap, cap);
  for (uint64_t id : stored) {
    map_way* w = map_way_find(mh, id, 0);
    ASSERT_TRUE(w) << id;
    EXPECT_EQ(std::to_string(w->id), w->name);
  }
  // Missing keys whose probe runs through the occupied chain.
  for (uint64_t id : {last[3], first[1], second[1]}) EXPECT_EQ(map_way_find(mh, id, 0), nullptr) << id;
  // The same id under another subid is another key.
  EXPECT_EQ(map_way_find(mh, last[0], 1), nullptr);
  map_hash_release(mh);
}

TEST_F(way_index, WaysAddedAfterTheTableWasMade) {
  map_hash* mh = test_block(CLON, CLAT, 256 * 1024);
  for (uint64_t id = 1; id <= 8; id++) add(mh, id, 0, "old");
  ASSERT_TRUE(map_way_find(mh, 1, 0));
  map_wayidx* t = mh->wayidx;
  ASSERT_TRUE(t);
  add(mh, 9, 0, "new");         // a new key
  add(mh, 1, 0, "replaced");    // the head's key: the head is unlinked
  EXPECT_EQ(mh->wayidx, t);     // kept in step, not made again
  EXPECT_STREQ(map_way_find(mh, 9, 0)->name, "new");
  EXPECT_STREQ(map_way_find(mh, 1, 0)->name, "replaced");
  EXPECT_EQ(map_way_find(mh, 1, 0), walk(mh, 1, 0));
  // Past half full the table is made again, larger.
  for (uint64_t id = 10; id <= 100; id++) add(mh, id, 0, "more");
  for (uint64_t id = 1; id <= 100; id++) EXPECT_EQ(map_way_find(mh, id, 0), walk(mh, id, 0)) << id;
  EXPECT_GE(mh->wayidx->cap, 2 * 100);
  map_hash_release(mh);

  // Through the cache: the block is enlarged (re-packed into a new one) as it fills.
  int size_at_10 = 0;
  for (uint64_t id = 1; id <= 60; id++) {
    test_way w(id, 0, {cell_pos(CLON, CLAT, 0.3f), cell_pos(CLON, CLAT, 0.4f)}, "cached");
    ASSERT_EQ(map_way_add(w.get(), 0), 1);
    map_hash* now = map_hash_geti(CLON, CLAT, 0);
    if (id == 10) size_at_10 = now->datasize;
    for (uint64_t k = 1; k <= id; k += 7) ASSERT_EQ(map_way_find(now, k, 0), walk(now, k, 0)) << id << " " << k;
  }
  EXPECT_GT(map_hash_geti(CLON, CLAT, 0)->datasize, size_at_10);  // re-packed at least once
  map_hash_geti(CLON, CLAT, 0)->status = 0;                        // nothing to write back
}

TEST_F(way_index, TableLeavesWithItsBlock) {
  struct {
    const char* how;
    void (*drop)(map_hash*);
  } cases[] = {
      {"map_hash_release", [](map_hash* mh) { map_hash_release(mh); }},
      {"map_hash_free", [](map_hash* mh) {
         map_hash_add(mh);
         map_hash_free(mh, 0);
       }},
      {"replaced in the cache", [](map_hash* mh) {
         map_hash_add(mh);
         map_hash_add(test_block(CLON, CLAT));
       }},
      {"map_clear", [](map_hash* mh) {
         map_hash_add(mh);
         map_clear();
       }},
      {"map_hash_realloc", [](map_hash* mh) {
         map_hash_add(mh);
         map_hash_realloc(mh, 128 * 1024);
       }},
  };
  for (const auto& c : cases) {
    map_clear();
    memoryleak_info base{};
    ml_get_stats(&base);
    map_hash* mh = test_block(CLON, CLAT, 64 * 1024);
    for (uint64_t id = 1; id <= 20; id++) add(mh, id, 0);
    mh->status = 0;  // nothing to write back
    ASSERT_TRUE(map_way_find(mh, 5, 0));
    memoryleak_info with{};
    ml_get_stats(&with);
    EXPECT_EQ(with.blocks, base.blocks + 2) << c.how;  // the block and its table
    c.drop(mh);
    if (map_hash* left = map_hash_geti(CLON, CLAT, 0)) {
      EXPECT_FALSE(left->wayidx) << c.how;  // a new block has no table yet
      left->status = 0;
      map_hash_free(left, 0);
    }
    memoryleak_info after{};
    ml_get_stats(&after);
    EXPECT_EQ(after.blocks, base.blocks) << c.how;
    EXPECT_EQ(after.size, base.size) << c.how;
  }
}

}  // namespace
