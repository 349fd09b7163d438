// Writing and parsing records of the place index.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/config.h"
#include "map/block_cache.h"
#include "map/search_index.h"
#include "tests/core/test_dir.h"

namespace {

// Drives the place index's writer and parser against a temporary directory. SetUp points the
// global datapath and logpath there before it calls map_search_init; contents() calls it again
// before reading the raw bytes, and TearDown once more while the directory still exists.
struct index_env : ::testing::Test {
  test_dir dir;
  void SetUp() override {
    snprintf(datapath, sizeof datapath, "%s", dir.slash().c_str());
    snprintf(logpath, sizeof logpath, "%s", dir.slash().c_str());
    map_search_init();
  }
  void TearDown() override { map_search_init(); }
  std::string contents() {
    map_search_init();
    std::ifstream f(dir.slash() + "search.mapidx", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
};

}  // namespace

TEST_F(index_env, FileName) {
  char fn[128];
  map_search_get_filename(fn, sizeof fn);
  EXPECT_EQ(std::string(fn), dir.slash() + "/search.mapidx");
  // Eight bytes hold seven characters and the terminator, so the long path must come back cut but
  // terminated.
  char small[8];
  map_search_get_filename(small, sizeof small);
  EXPECT_EQ(strlen(small), 7u);
}

TEST_F(index_env, RecordsAppendAndParseBack) {
  map_search_add("LI", "Vaduz", 42, 9.5209f, 47.1410f);
  map_search_add(nullptr, nullptr, 7, -1.5f, 0.25f);
  const std::string s = contents();
  char nums[64];
  snprintf(nums, sizeof nums, "42 %f %f\n", 9.5209f, 47.1410f);
  // The length 9 (5 + 1 + 2 + 1) is needed because the text holds NULs, at which a plain C string
  // would end.
  const std::string first = std::string("Vaduz\0LI\0", 9) + nums;
  EXPECT_EQ(s, first + std::string("\0\0", 2) + "7 -1.500000 0.250000\n");
  map_search_data d = map_search_line2data(s.c_str());
  EXPECT_EQ(d.id, 42u);
  EXPECT_STREQ(d.name, "Vaduz");
  EXPECT_STREQ(d.country, "LI");
  EXPECT_FLOAT_EQ(d.lon, 9.5209f);
  EXPECT_FLOAT_EQ(d.lat, 47.1410f);
  // The second record starts right behind the first one's line break; its null name and country
  // were written as two empty strings.
  d = map_search_line2data(s.c_str() + first.size());
  EXPECT_EQ(d.id, 7u);
  EXPECT_STREQ(d.name, "");
  EXPECT_STREQ(d.country, "");
  EXPECT_FLOAT_EQ(d.lon, -1.5f);
}

TEST_F(index_env, LongTextsAreCutToOneRecordOfAtMost127Bytes) {
  std::string name;
  for (int i = 0; i < 60; i++) name += "\xc3\xa4";  // 120 bytes of two-byte characters
  std::string country(100, 'c');
  map_search_add(country.c_str(), name.c_str(), 123456789012LL, 11.183f, 48.736f);
  const std::string s = contents();
  ASSERT_FALSE(s.empty());
  EXPECT_LE(s.size(), 127u);
  EXPECT_EQ(s.back(), '\n');
  map_search_data d = map_search_line2data(s.c_str());
  EXPECT_EQ(d.id, 123456789012u);
  const std::string got = d.name;
  // Each character is two bytes, so an odd length would mean the cut split one.
  EXPECT_EQ(got.size() % 2, 0u);  // no half character
  EXPECT_EQ(name.compare(0, got.size(), got), 0);
  EXPECT_FLOAT_EQ(d.lat, 48.736f);
}

TEST_F(index_env, DisabledWritesNothing) {
  map_search_disabled = 1;
  map_search_add("X", "Y", 1, 0, 0);
  map_search_disabled = 0;
  EXPECT_EQ(contents(), "");
}

TEST(SearchIndex, LineParsingCutsNamesAt127) {
  std::string rec = std::string(200, 'n') + std::string(1, '\0') + "DE" + std::string(1, '\0') + "5 1.000000 2.000000\n";
  // The name is cut in the result only: country and numbers are still read from behind all 200
  // bytes.
  map_search_data d = map_search_line2data(rec.c_str());
  EXPECT_EQ(strlen(d.name), 127u);
  EXPECT_STREQ(d.country, "DE");
  EXPECT_EQ(d.id, 5u);
  EXPECT_FLOAT_EQ(d.lat, 2.0f);
}
