/*
 * Checks the tracking allocator by comparing its running totals before and after a step, and by
 * looking up the table entry that stands for a block. Totals and table belong to the whole
 * process, so the tests measure against a snapshot instead of zero. Steps that end the process or
 * limit its memory run in the child of a death test and leave this process as it was.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/allocator.h"
#include "tests/core/sanitized.h"

namespace {

memoryleak_info stats() {
  memoryleak_info m{};
  ml_get_stats(&m);
  return m;
}

TEST(Allocator, MallocReallocFreeRestoreStats) {
  auto before = stats();
  void* p = ml_malloc(1000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(stats().blocks, before.blocks + 1);
  EXPECT_EQ(stats().size, before.size + 1000);
  p = ml_realloc(p, 3000);
  EXPECT_EQ(stats().size, before.size + 3000);
  ml_free(p);
  EXPECT_EQ(stats().blocks, before.blocks);
  EXPECT_EQ(stats().size, before.size);
}

TEST(Allocator, ReallocOfNullCountsBytesNotBlocks) {
  auto before = stats();
  void* p = ml_realloc(nullptr, 100);
  EXPECT_EQ(stats().blocks, before.blocks);
  EXPECT_EQ(stats().size, before.size + 100);
  EXPECT_NE(ml_find(p), nullptr);
  ml_realloc(p, 0);  // releases; the entry becomes free
  EXPECT_EQ(ml_find(p), nullptr);
  EXPECT_EQ(stats().size, before.size);
}

// For growth the caller can do without: a block that finds no room stays as it
// was, tracked, with its contents.
TEST(Allocator, ReallocTryKeepsTheBlockWhenThereIsNoRoom) {
  auto before = stats();
  char* p = static_cast<char*>(ml_malloc(100));
  memset(p, 'a', 100);
  p = static_cast<char*>(ml_realloc_try(p, 5000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[99], 'a');
  EXPECT_EQ(stats().size, before.size + 5000);
  EXPECT_EQ(stats().blocks, before.blocks + 1);
  if (SANITIZED) {
    ml_free(p);
    GTEST_SKIP() << "an address-space limit cannot be set under the sanitizer: the failing growth is not tried";
  }
  // The limit of 256 << 20 = 268435456 bytes is far below the 900000000 asked for, so the growth
  // must fail. Only the child is limited; it reports by exit status, and p is still live here and
  // freed below.
  EXPECT_EXIT(
      {
        rlimit lim;
        lim.rlim_cur = lim.rlim_max = size_t{256} << 20;
        setrlimit(RLIMIT_AS, &lim);
        unsigned long size = stats().size;
        void* q = ml_realloc_try(p, 900000000);
        bool kept = !q && ml_find(p) && ml_find(p)->size == 5000 && p[99] == 'a' && stats().size == size;
        _exit(kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ml_free(p);
  EXPECT_EQ(stats().size, before.size);
}

TEST(Allocator, FreeNullDoesNothing) {
  auto before = stats();
  ml_free(nullptr);
  EXPECT_EQ(stats().blocks, before.blocks);
}

TEST(Allocator, LowestFreeEntryIsReused) {
  std::vector<void*> v;
  for (int i = 0; i < 5; i++) v.push_back(ml_malloc(8));
  // The entry is looked up before the free, since ml_find returns null for a released block.
  memoryleak_data* e2 = ml_find(v[2]);
  ml_free(v[2]);
  memoryleak_data* e1 = ml_find(v[1]);
  ml_free(v[1]);
  // Entries are compared by address: the lower one must come next, whichever was released first.
  EXPECT_EQ(ml_findfree(), e1 < e2 ? e1 : e2);
  void* a = ml_malloc(8);
  EXPECT_EQ(ml_find(a), e1 < e2 ? e1 : e2);
  ml_addinfo(a, "label");
  EXPECT_STREQ(ml_find(a)->text, "label");
  ml_free(a);
  for (int i : {0, 3, 4}) ml_free(v[i]);
}

TEST(Allocator, FatalPaths) {
  int x = 0;
  EXPECT_EXIT(ml_free(&x), ::testing::ExitedWithCode(255), "memoryleak free NULL");
  EXPECT_EXIT(ml_realloc(&x, 10), ::testing::ExitedWithCode(255), "memoryleak realloc NULL");
  EXPECT_EXIT(ml_realloc(nullptr, 1000000001), ::testing::ExitedWithCode(255), "too much memory");
  EXPECT_EXIT(ml_malloc(1000000001), ::testing::ExitedWithCode(255), "");
}

TEST(Allocator, FullTableIsFatal) {
  // The bound is inclusive, so MEMORYLEAK_MAX + 1 blocks are asked for, too many even for an empty
  // table.
  EXPECT_EXIT(
      {
        for (int i = 0; i <= MEMORYLEAK_MAX; i++) ml_malloc(1);
      },
      ::testing::ExitedWithCode(255), "MEMORYLEAK_MAX reached");
}

}  // namespace
