// The favourites store and favorites.txt, without a display: reading every kind of
// line, the cut of names, the round trip, growth, and a save that fails.
#include "gui/favorites.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/allocator.h"
#include "core/config.h"
#include "tests/core/test_dir.h"

namespace {

struct Favorites : ::testing::Test {
  test_dir dir;
  std::string file;
  // The path is built from configpath, so that has to be set before fav_getfilename is called. The
  // store is global and is emptied here and in TearDown, so no entries pass from one test to the
  // next.
  void SetUp() override {
    snprintf(configpath, sizeof(configpath), "%s", dir.slash().c_str());
    file = fav_getfilename();
    fav_new();
  }
  void TearDown() override { fav_new(); }
  // Binary mode keeps bytes such as \r\n exactly as given. The stream is a temporary that closes
  // at the end of the statement, so the text is on disk before anything reads it. Earlier contents
  // are replaced.
  void write(const std::string& text) const { std::ofstream(file, std::ios::binary) << text; }
  static favorite fav(float lon, float lat, const char* name) {
    favorite f;
    f.pos = {lon, lat};
    fav_setname(f.name, name);
    return f;
  }
};

TEST_F(Favorites, FileNameIsInTheConfigurationDirectory) {
  // configpath already ends in a slash and another is added, so the path holds two in a row, which
  // POSIX treats as one.
  EXPECT_EQ(std::string(fav_getfilename()), dir.slash() + "/favorites.txt");
  // This compares pointers, not text: the result is the shared buffer favfilename, so a caller
  // must not free it.
  EXPECT_EQ(fav_getfilename(), favfilename);
}

// Each line alone in a file: whether it is a favourite, and which.
TEST_F(Favorites, ReadingLines) {
  std::string n40(40, 'n');
  // 16 two-byte characters (32 bytes) and 11 three-byte ones (33 bytes): the cut at
  // 31 bytes falls inside a character, which is dropped whole.
  std::string umlauts, euros;
  for (int i = 0; i < 16; i++) umlauts += "\xc3\xa4";
  for (int i = 0; i < 11; i++) euros += "\xe2\x82\xac";
  struct {
    std::string line;
    bool counts;
    float lon, lat;
    std::string name;
  } cases[] = {
      {"7.100000 # 51.200000 :Home\n", true, 7.1f, 51.2f, "Home"},
      {"-0.5\t#\t-33.25 :Tabs and blanks\n", true, -0.5f, -33.25f, "Tabs and blanks"},
      {"7 # 51 :\n", true, 7, 51, ""},
      {"7 # 51 :a:b # c\n", true, 7, 51, "a:b # c"},
      {"7 # 51 : leading blank kept\n", true, 7, 51, " leading blank kept"},
      {"7 # 51 :Windows line\r\n", true, 7, 51, "Windows line"},
      {"7 # 51 :no line end", true, 7, 51, "no line end"},
      {"7 # 51 :" + n40 + "\n", true, 7, 51, n40.substr(0, 31)},
      {"7 # 51 :" + umlauts + "\n", true, 7, 51, umlauts.substr(0, 30)},
      {"7 # 51 :" + euros + "\n", true, 7, 51, euros.substr(0, 30)},
      {"7 # 51 :" + umlauts.substr(0, 30) + "x\n", true, 7, 51, umlauts.substr(0, 30) + "x"},
      {"\n", false, 0, 0, ""},
      {"7 # 51 Home without colon\n", false, 0, 0, ""},
      {"7 51 :Home without hash\n", false, 0, 0, ""},
      {"# a comment: with both\n", false, 0, 0, ""},
      {"east # 51 :no number\n", false, 0, 0, ""},
      {"7 # north :no second number\n", false, 0, 0, ""},
      {"nan # 51 :not a number\n", false, 0, 0, ""},
      {"7 # inf :infinite\n", false, 0, 0, ""},
      {"181 # 51 :off the earth\n", false, 0, 0, ""},
      {"7 # -90.5 :below the pole\n", false, 0, 0, ""},
      {"180 # 90 :north-east edge\n", true, 180, 90, "north-east edge"},
      {"-180 # -90 :south-west edge\n", true, -180, -90, "south-west edge"},
      {"180.000001 # 0 :just past the date line\n", true, 180, 0, "just past the date line"},
  };
  // The store is emptied for each case because loading appends; otherwise the counts would add up
  // and entry 0 would stay that of the first case.
  for (auto& c : cases) {
    fav_new();
    write(c.line);
    fav_load(file.c_str());
    ASSERT_EQ(favorites_cnt, c.counts ? 1 : 0) << c.line;
    if (!c.counts) continue;
    // 180.000001 still counts because floats near 180 are about 0.000015 apart, so it rounds to
    // exactly 180 and is within range. 181 stays outside and is dropped.
    EXPECT_FLOAT_EQ(favorites[0].pos.lon, c.lon) << c.line;
    EXPECT_FLOAT_EQ(favorites[0].pos.lat, c.lat) << c.line;
    EXPECT_EQ(std::string(favorites[0].name), c.name) << c.line;
  }
}

TEST_F(Favorites, SkippedLinesDoNotStopTheOthers) {
  // Of the seven lines three are favourites. The last has no line end and must still be read.
  write("# my places\n\n1 # 2 :One\nbroken # line :x\n3 # 4 :Two\nplain text\n5 # 6 :Three");
  fav_load(file.c_str());
  ASSERT_EQ(favorites_cnt, 3);
  EXPECT_STREQ(favorites[0].name, "One");
  EXPECT_STREQ(favorites[1].name, "Two");
  EXPECT_STREQ(favorites[2].name, "Three");
  EXPECT_FLOAT_EQ(favorites[2].pos.lat, 6);
}

// A line is read up to 1023 bytes; what lies beyond is the same line, not another
// favourite, however it looks.
TEST_F(Favorites, TheRestOfALongLineIsNoFavourite) {
  // Taken as a line of its own, this tail would be a valid favourite, so it would show up if
  // reading went on in the middle of a long line.
  std::string tail = " 8 # 9 :Fake";
  // The first line has no number in front and gives nothing. The second counts once, with its name
  // cut to 31 bytes, and the third shows that reading finds the next real line start.
  write(std::string(1100, 'x') + tail + "\n" + "1 # 2 :" + std::string(1100, 'y') + tail + "\n3 # 4 :Real\n");
  fav_load(file.c_str());
  ASSERT_EQ(favorites_cnt, 2);
  EXPECT_EQ(std::string(favorites[0].name), std::string(31, 'y'));
  EXPECT_STREQ(favorites[1].name, "Real");
}

// A FIFO in the file's place would hold the program in open(): it is not read.
TEST_F(Favorites, AFifoIsNotRead) {
  // Nobody opens the other end for writing, so a plain open for reading would hang the test here
  // and not merely fail it.
  ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
  fav_load(file.c_str());  // returns at once
  EXPECT_EQ(favorites_cnt, 0);
}

TEST_F(Favorites, MissingFileAddsNothingAndLoadAppends) {
  fav_load((dir.slash() + "none.txt").c_str());
  EXPECT_EQ(favorites_cnt, 0);
  favorite f = fav(1, 2, "kept");
  // An index of -1 appends.
  fav_add(-1, &f);
  write("3 # 4 :loaded\n");
  fav_load(file.c_str());
  ASSERT_EQ(favorites_cnt, 2) << "loading does not empty the store";
  EXPECT_STREQ(favorites[0].name, "kept");
}

TEST_F(Favorites, RoundTrip) {
  // The inputs cover negative coordinates, an empty name, a name holding the file's own separators
  // and one with outer blanks. The UTF-8 literal is split after \x9f because the hex escape would
  // otherwise take in the following e as another digit.
  const favorite in[] = {fav(7.5f, 51.25f, "Home"), fav(-122.419418f, 37.774929f, "San Francisco, CA"),
                         fav(0, 0, ""), fav(179.999f, -89.5f, "Stra\xc3\x9f" "e # 3: hinten"),
                         fav(11.183f, 48.736f, "   spaced  ")};
  for (const favorite& f : in) fav_add(-1, &f);
  ASSERT_EQ(fav_save(file.c_str()), 0);
  std::string text = test_read_text(file);
  // The inner find gives the first line end and the outer one the second. Adding 1 makes a length
  // that includes it, so exactly two lines are compared.
  EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
            "7.500000 # 51.250000 :Home\n-122.419418 # 37.774929 :San Francisco, CA\n");
  EXPECT_EQ(text.find("\n\n"), std::string::npos) << "no blank lines";
  EXPECT_EQ(text.back(), '\n');
  fav_new();
  fav_load(file.c_str());
  ASSERT_EQ(favorites_cnt, 5);
  for (int i = 0; i < 5; i++) {
    EXPECT_STREQ(favorites[i].name, in[i].name);
    // six decimals in the file
    EXPECT_NEAR(favorites[i].pos.lon, in[i].pos.lon, 1e-5) << i;
    EXPECT_NEAR(favorites[i].pos.lat, in[i].pos.lat, 1e-5) << i;
  }
  ASSERT_EQ(fav_save(file.c_str()), 0);
  // The coordinates were already rounded to six decimals by the first save, so reading and writing
  // them again must not shift them further.
  EXPECT_EQ(test_read_text(file), text) << "a second round gives the same file";
}

TEST_F(Favorites, EmptyStoreSavesAnEmptyFile) {
  write("1 # 2 :old\n");
  // An empty store still replaces the file; skipping the write would leave the old favourite to
  // come back at the next load.
  ASSERT_EQ(fav_save(file.c_str()), 0);
  EXPECT_EQ(test_read_text(file), "");
}

TEST_F(Favorites, GrowthAddOverwriteDelete) {
  // fav_new keeps the storage, so it is released by hand to make growth start from nothing,
  // whatever size earlier tests left. The count is already 0 from SetUp.
  ml_free(favorites);
  favorites = nullptr;
  favorites_alloc = 0;
  favorite f = fav(1, 1, "first");
  fav_add(-1, &f);
  EXPECT_EQ(favorites_alloc, 32) << "the first entry allocates room for 32";
  // Thirty more entries after the first make 31, the most that fit in 32 while one stays spare.
  // The next one brings the count to 32 and doubles the room to 64.
  for (int i = 1; i < 31; i++) {
    f = fav(static_cast<float>(i), 0, std::to_string(i).c_str());
    fav_add(-1, &f);
  }
  EXPECT_EQ(favorites_cnt, 31);
  EXPECT_EQ(favorites_alloc, 32);
  f = fav(32, 0, "32nd");
  fav_add(-1, &f);
  EXPECT_EQ(favorites_cnt, 32);
  EXPECT_EQ(favorites_alloc, 64) << "one entry is always kept spare";
  EXPECT_STREQ(favorites[0].name, "first") << "entries copied into the grown array";

  f = fav(5, 5, "over");
  fav_add(3, &f);
  EXPECT_EQ(favorites_cnt, 32) << "a valid index overwrites";
  EXPECT_STREQ(favorites[3].name, "over");
  // The valid indexes are 0 to 31 here, so 32, equal to the count, is the first that appends.
  fav_add(32, &f);
  EXPECT_EQ(favorites_cnt, 33) << "an index past the end appends";
  fav_add(-7, &f);
  EXPECT_EQ(favorites_cnt, 34);

  // Deleting moves the later entries down by one and keeps their order, so "over" goes from index
  // 3 to 2.
  fav_del(0);
  EXPECT_EQ(favorites_cnt, 33);
  EXPECT_STREQ(favorites[0].name, "1");
  EXPECT_STREQ(favorites[2].name, "over");
  fav_del(32);  // the last one
  EXPECT_EQ(favorites_cnt, 32);
  // With 32 entries left, 32 is just past the end, while the same index was the last valid one in
  // the call above.
  for (int bad : {-1, 32, 1000}) fav_del(bad);
  EXPECT_EQ(favorites_cnt, 32) << "invalid indexes do nothing";
  fav_new();
  EXPECT_EQ(favorites_cnt, 0);
  EXPECT_EQ(favorites_alloc, 64) << "the storage stays";
}

// At most 31 bytes are kept, and a character that does not fit whole is dropped. 30 letters and a
// two-byte character make 32 bytes, so only the letters stay; 27 and a four-byte one make exactly
// 31, so the character stays and the b goes.
TEST_F(Favorites, NameCutAtACharacterBoundary) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {std::string(31, 'a'), std::string(31, 'a')},
      {std::string(32, 'a'), std::string(31, 'a')},
      {std::string(30, 'a') + "\xc3\xa4", std::string(30, 'a')},          // 2-byte char at bytes 30-31
      {std::string(29, 'a') + "\xc3\xa4", std::string(29, 'a') + "\xc3\xa4"},  // ends at byte 31
      {std::string(29, 'a') + "\xf0\x9f\x9a\x97", std::string(29, 'a')},  // 4-byte char across the cut
      {std::string(27, 'a') + "\xf0\x9f\x9a\x97" "b", std::string(27, 'a') + "\xf0\x9f\x9a\x97"},
  };
  for (auto& c : cases) {
    char out[FAV_NAMELEN];
    fav_setname(out, c.in.c_str());
    EXPECT_EQ(std::string(out), c.out) << c.in;
  }
}

// The save goes through a temporary: a write that fails midway (the file size limit
// here) leaves the old file exactly as it was and no temporary behind.
TEST_F(Favorites, FailedSaveKeepsTheOldFile) {
  write("1 # 2 :old\n");
  // Each line takes about 48 bytes, so 200 of them come to over 9000, well past the limit of 1024
  // set below.
  for (int i = 0; i < 200; i++) {
    favorite f = fav(static_cast<float>(i) / 10, 0, "a name long enough to fill");
    fav_add(-1, &f);
  }
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  small.rlim_cur = 1024;
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write return an error that fav_save can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  int r = fav_save(file.c_str());
  // Limit and handler are restored before the checks, because the limit holds for every file the
  // process writes, test output included.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(test_read_text(file), "1 # 2 :old\n");
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path)) files += e.is_regular_file();
  EXPECT_EQ(files, 1) << "no temporary left";

  // Saving into a directory that does not exist fails as well, and the save does not create the
  // directory.
  EXPECT_EQ(fav_save((dir.slash() + "missing/favorites.txt").c_str()), -1);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "missing"));
}

}  // namespace
