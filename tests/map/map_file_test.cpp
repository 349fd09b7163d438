// The .mapdata container: names and slots, appends and the free list, the table of
// open files, the rewrite, and the rules for damaged files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tests/map/map_test_util.h"

namespace {

using map_file = map_env;

constexpr int HDR = MAP_LS_HEADERSIZE;

// Saves a block holding one POI named `name` into cell (ilon, ilat).
void save_poi(int ilon, int ilat, const char* name, uint64_t id = 1) {
  map_hash* mh = test_block(ilon, ilat, 4096);
  map_pos at = cell_pos(ilon, ilat);
  map_poi p = test_poi(id, at.lon, at.lat, name);
  map_poi_add_to_hash(mh, &p);
  ASSERT_EQ(map_save_hash(mh), 1);
  ml_free(mh);
}

std::string loaded_poi(int ilon, int ilat) {
  map_hash* mh = map_load_hash(ilon, ilat);
  if (!mh) return "<none>";
  std::string s = mh->pois ? mh->pois->name : "<empty>";
  ml_free(mh);
  return s;
}

TEST_F(map_file, NamesAndSlots) {
  char fn[128];
  map_ls_get_filename_only(fn, sizeof fn, 15471, 18600);
  EXPECT_STREQ(fn, "mlon193lat232.mapdata");
  map_ls_get_filename(fn, sizeof fn, 15471, 18600);
  EXPECT_EQ(std::string(fn), file("mlon193lat232.mapdata"));
  EXPECT_EQ(map_ls_slot(15471, 18600), 2520);
  EXPECT_EQ(map_ls_slot(80, 0), 0);  // first slot of the next file
  EXPECT_EQ(map_ls_slot(79, 79), 6399);
  EXPECT_EQ(map_ls_slot(-1, 0), -1);
  for (int nr : {0, 79, 80, 2520, 6399}) {
    map_hashpos c = map_ls_slot_cell(193, 232, nr);
    EXPECT_EQ(map_ls_slot(c.ilon, c.ilat), nr);
    EXPECT_EQ(c.ilon / MAP_LSHASHFACTOR, 193);
    EXPECT_EQ(c.ilat / MAP_LSHASHFACTOR, 232);
  }
  EXPECT_EQ(map_ls_slot_cell(193, 232, 2520).ilon, 15471);
  EXPECT_EQ(map_ls_slot_cell(193, 232, 2520).ilat, 18600);

  // The slot's index entry sits at 12 * slot.
  save_poi(15471, 18600, "x");
  map_save_all();
  std::vector<unsigned char> b = read_file(file("mlon193lat232.mapdata"));
  ASSERT_GT(b.size(), size_t(HDR));
  EXPECT_EQ(le64(b, 30240), uint64_t(HDR));
}

TEST_F(map_file, FirstSaveCreatesZeroedIndexThenBlock) {
  save_poi(15471, 18600, "first");
  map_save_all();
  std::vector<unsigned char> b = read_file(file("mlon193lat232.mapdata"));
  ASSERT_EQ(b.size(), size_t(HDR) + 28 + 17 + 7);
  for (size_t i = 0; i < size_t(HDR); i++)
    if (i < 30240 || i >= 30252) {
      ASSERT_EQ(b[i], 0) << i;
    }
  EXPECT_EQ(le64(b, 30240), uint64_t(HDR));
  EXPECT_EQ(le32(b, 30248), 28u + 17 + 7);
}

TEST_F(map_file, SecondSaveAppendsAndFreesTheFirst) {
  save_poi(15471, 18600, "one");
  save_poi(15471, 18600, "second");
  map_save_all();
  std::vector<unsigned char> b = read_file(file("mlon193lat232.mapdata"));
  const uint32_t first = 28 + 17 + 5, second = 28 + 17 + 8;
  ASSERT_EQ(b.size(), size_t(HDR) + first + second);
  EXPECT_EQ(le64(b, 30240), uint64_t(HDR) + first);
  EXPECT_EQ(le32(b, 30248), second);
  EXPECT_EQ(le64(b, 76800), 1u);  // free count
  EXPECT_EQ(le32(b, 76808), first);
  EXPECT_EQ(le64(b, 76812), uint64_t(HDR));
  EXPECT_EQ(le32(b, 76820), first);
  EXPECT_EQ(loaded_poi(15471, 18600), "second");
}

TEST_F(map_file, MissingFileStaysKnownInTheTable) {
  std::string fn = file("mlon1lat2.mapdata");
  map_lsstat* s = map_ls_statget(fn.c_str());
  EXPECT_EQ(s->r_fd, -1);
  EXPECT_EQ(std::string(s->fname), fn);
  write_file(fn, std::vector<unsigned char>(HDR, 0));
  EXPECT_EQ(map_ls_statget(fn.c_str()), s);
  EXPECT_EQ(s->r_fd, -1);  // not looked for again
  EXPECT_EQ(mlsstat[0], s);
  EXPECT_EQ(map_load_hash(80, 160), nullptr);
}

TEST_F(map_file, TableKeepsOrderOfUseAndClosesTheLeastRecent) {
  std::vector<std::string> names;
  for (int i = 0; i < 129; i++) names.push_back(file(("mlon" + std::to_string(i) + "lat0.mapdata").c_str()));
  save_poi(0, 0, "kept");  // file 0, changed, index not yet on disk
  EXPECT_EQ(le64(read_file(names[0]), 0), 0u);
  for (int i = 1; i < 128; i++) map_ls_statget(names[i].c_str());
  EXPECT_EQ(std::string(mlsstat[127]->fname), names[0]);
  EXPECT_EQ(std::string(mlsstat[0]->fname), names[127]);
  map_ls_statget(names[5].c_str());  // moves to the front
  EXPECT_EQ(std::string(mlsstat[0]->fname), names[5]);
  EXPECT_EQ(std::string(mlsstat[1]->fname), names[127]);
  map_ls_statget(names[128].c_str());  // the 129th closes file 0
  EXPECT_EQ(std::string(mlsstat[0]->fname), names[128]);
  for (int i = 0; i < 128; i++) EXPECT_NE(std::string(mlsstat[i]->fname), names[0]);
  EXPECT_EQ(le64(read_file(names[0]), 0), uint64_t(HDR));  // index written on close
}

TEST_F(map_file, FullFreeListRewritesTheFileAtTheNextSupersedingSave) {
  std::string fn = file("mlon0lat0.mapdata");
  std::vector<std::vector<unsigned char>> live;
  file_with_full_free_list(fn, 4093, &live);
  save_poi(0, 3, "new3");  // count 4093: appended normally
  map_save_all();
  std::vector<unsigned char> b = read_file(fn);
  EXPECT_EQ(le64(b, 76800), 4094u);
  size_t before = b.size();

  save_poi(0, 3, "newer3");  // count 4094: the rewrite starts
  map_save_all();
  b = read_file(fn);
  EXPECT_TRUE(temporaries(dir.slash()).empty());
  EXPECT_EQ(le64(b, 76800), 0u);
  for (size_t i = 76800; i < size_t(HDR); i++) ASSERT_EQ(b[i], 0) << i;
  // New file: the saved block first, then the other live blocks in slot order.
  int size3 = 28 + 17 + 8;  // "newer3" and an empty additional
  EXPECT_EQ(b.size(), size_t(HDR) + size3 + live[1].size() + live[2].size());
  EXPECT_LT(b.size(), before);
  EXPECT_EQ(le64(b, 12 * 3), uint64_t(HDR));
  EXPECT_EQ(le64(b, 12 * 100), uint64_t(HDR) + size3);
  EXPECT_EQ(le64(b, 12 * 6399), uint64_t(HDR) + size3 + live[1].size());
  EXPECT_EQ(std::vector<unsigned char>(b.begin() + HDR + size3, b.begin() + HDR + size3 + live[1].size()), live[1]);
  EXPECT_EQ(loaded_poi(0, 3), "newer3");
  EXPECT_EQ(loaded_poi(1, 20), "live1");
  EXPECT_EQ(loaded_poi(79, 79), "live2");
}

TEST_F(map_file, BlocksReadDuringARewriteComeFromTheRightFile) {
  std::string fn = file("mlon0lat0.mapdata");
  std::vector<std::vector<unsigned char>> live;
  file_with_full_free_list(fn, 4094, &live);
  save_poi(0, 3, "rewritten");
  map_lsstat* s = map_ls_statget(fn.c_str());
  ASSERT_GE(s->w_fd, 0);
  EXPECT_EQ(temporaries(dir.slash()).size(), 1u);
  EXPECT_EQ(loaded_poi(0, 3), "rewritten");
  EXPECT_EQ(loaded_poi(1, 20), "live1");
  map_clear();
  EXPECT_TRUE(temporaries(dir.slash()).empty());
  EXPECT_EQ(loaded_poi(1, 20), "live1");
}

// Damaged files: refused safely, never written over.
TEST_F(map_file, ShortFileIsMissingAndNeverOverwritten) {
  std::string fn = file("mlon0lat0.mapdata");
  std::vector<unsigned char> junk(HDR - 1, 0x5a);
  write_file(fn, junk);
  EXPECT_EQ(loaded_poi(0, 0), "<none>");
  map_hash* mh = test_block(0, 0, 4096);
  map_poi p = test_poi(1, 0.001f - 180, 0.001f - 180, "x");
  map_poi_add_to_hash(mh, &p);
  EXPECT_EQ(map_save_hash(mh), 0);
  ml_free(mh);
  map_save_all();
  map_defragfile(fn.c_str());
  EXPECT_EQ(read_file(fn), junk);
  EXPECT_TRUE(temporaries(dir.slash()).empty());
}

TEST_F(map_file, FileThatFailsToOpenIsLeftAlone) {
  std::string fn = file("mlon0lat0.mapdata");
  ASSERT_EQ(mkdir(fn.c_str(), 0755), 0);  // exists, but cannot be opened for writing
  map_hash* mh = test_block(0, 5, 4096);
  map_pos at = cell_pos(0, 5);
  map_poi p = test_poi(1, at.lon, at.lat, "x");
  map_poi_add_to_hash(mh, &p);
  EXPECT_EQ(map_save_hash(mh), 0);
  EXPECT_FALSE(mh->status & MHASH_CHANGED);
  ml_free(mh);
  map_save_all();
  map_defragfile(fn.c_str());
  EXPECT_TRUE(dir_exist(fn.c_str()));
  EXPECT_TRUE(temporaries(dir.slash()).empty());
}

TEST_F(map_file, IndexEntriesOutsideTheFileAreDropped) {
  std::string fn = file("mlon0lat0.mapdata");
  save_poi(0, 1, "good");
  save_poi(0, 2, "also");
  map_save_all();
  std::vector<unsigned char> b = read_file(fn);
  const uint64_t len = b.size();
  auto put = [&](int slot, uint64_t pos, uint32_t size) {
    for (int i = 0; i < 8; i++) b[12 * slot + i] = static_cast<unsigned char>(pos >> (8 * i));
    for (int i = 0; i < 4; i++) b[12 * slot + 8 + i] = static_cast<unsigned char>(size >> (8 * i));
  };
  struct {
    int slot;
    uint64_t pos;
    uint32_t size;
    bool kept;
  } const cases[] = {
      {10, 100, 40, false},                // inside the index
      {11, len - 10, 40, false},           // runs past the end
      {12, uint64_t(1) << 62, 40, false},  // far beyond
      {13, HDR, 0xffffffffu, false},       // absurd size
      {14, len - 10, 11, false},           // one byte past the end
      {15, len - 10, 10, true},            // ends at the last byte
      {16, HDR - 1, 10, false},            // starts in the free list
      {17, HDR, 10, true},                 // first byte behind the free list
  };
  for (const auto& c : cases) {
    put(c.slot, c.pos, c.size);
    EXPECT_EQ(map_ls_entry_inside({c.pos, c.size}, len), c.kept) << c.slot;
  }
  write_file(fn, b);
  // Dropped when the file is opened, so neither a load nor a later save (which
  // would list the entry as superseded space) ever sees it.
  map_lsstat* s = map_ls_statget(fn.c_str());
  for (const auto& c : cases) {
    EXPECT_EQ(s->r_lshpos[c.slot].pos, c.kept ? c.pos : 0) << c.slot;
    EXPECT_EQ(s->r_lshpos[c.slot].size, c.kept ? c.size : 0) << c.slot;
  }
  for (int slot : {10, 11, 12, 13}) EXPECT_EQ(loaded_poi(0, slot), "<none>") << slot;
  EXPECT_EQ(loaded_poi(0, 1), "good");
  EXPECT_EQ(loaded_poi(0, 2), "also");
}

TEST_F(map_file, UndecodableOrTruncatedBlocksAreMissing) {
  std::string fn = file("mlon0lat0.mapdata");
  save_poi(0, 1, "good");
  save_poi(0, 2, "bad");
  map_save_all();
  std::vector<unsigned char> b = read_file(fn);
  uint64_t pos = le64(b, 24);
  b[pos] = 9;  // nine ways announced
  write_file(fn, b);
  EXPECT_EQ(loaded_poi(0, 2), "<none>");
  EXPECT_EQ(loaded_poi(0, 2), "<none>");
  EXPECT_EQ(loaded_poi(0, 1), "good");
  // A record added to the cell with loading builds on an empty block, since the
  // stored one could not be read: it is not saved over the stored one.
  map_pos at = cell_pos(0, 2);
  map_poi q = test_poi(7, at.lon, at.lat, "added");
  ASSERT_EQ(map_poi_add(&q, 1), 1);
  EXPECT_EQ(map_save_all(), -1);
  EXPECT_EQ(read_file(fn), b);
  // Truncated behind the opened file's back: a short read is missing, not fatal.
  map_save_all();
  map_lsstat* s = map_ls_statget(fn.c_str());
  ASSERT_GE(s->r_fd, 0);
  ASSERT_EQ(truncate(fn.c_str(), HDR + 10), 0);
  EXPECT_EQ(loaded_poi(0, 2), "<none>");
}

// Saves that cannot be written are refused and reported by map_save_all; nothing
// on disk changes.
TEST_F(map_file, CreateFailureIsRefusedAndReported) {
  snprintf(datapath, sizeof datapath, "%s", file("no/such/dir/").c_str());
  map_hash* mh = test_block(0, 0, 4096);
  map_poi p = test_poi(1, -179.99f, -179.99f, "x");
  map_poi_add_to_hash(mh, &p);
  EXPECT_EQ(map_save_hash(mh), 0);
  ml_free(mh);
  EXPECT_EQ(map_save_all(), -1);
  EXPECT_EQ(map_save_all(), 0);  // reported once
  EXPECT_FALSE(dir_exist(file("no").c_str()));
}

}  // namespace

namespace {

// The rewrite of a file that is no regular file (a device in its place) does not
// start; the save is refused and nothing changes. Files under the old temporary
// name are no concern of the rewrite.
TEST_F(map_file, RewriteOfNoRegularFileIsRefused) {
  std::string fn = file("mlon0lat0.mapdata");
  std::vector<std::vector<unsigned char>> live;
  file_with_full_free_list(fn, 4094, &live);
  write_file(fn + ".tmp", {1});
  map_lsstat* s = map_ls_statget(fn.c_str());
  ASSERT_GE(s->r_fd, 0);
  // The file under the entry's name is now a FIFO; the open file is still read.
  ASSERT_EQ(unlink(fn.c_str()), 0);
  ASSERT_EQ(mkfifo(fn.c_str(), 0644), 0);
  map_hash* mh = test_block(0, 3, 4096);
  map_pos at = cell_pos(0, 3);
  map_poi p = test_poi(1, at.lon, at.lat, "x");
  map_poi_add_to_hash(mh, &p);
  EXPECT_EQ(map_save_hash(mh), 0);
  ml_free(mh);
  EXPECT_EQ(map_save_all(), -1);
  struct stat st;
  ASSERT_EQ(lstat(fn.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(read_file(fn + ".tmp"), std::vector<unsigned char>{1});
  EXPECT_TRUE(temporaries(dir.slash()).empty());
}

// The rewrite replaces the file a link points to, keeping the link and the
// file's permission bits.
TEST_F(map_file, RewriteKeepsLinksAndModes) {
  ASSERT_EQ(mkdir(file("real").c_str(), 0755), 0);
  const std::string real = file("real/mlon0lat0.mapdata"), link = file("mlon0lat0.mapdata");
  std::vector<std::vector<unsigned char>> live;
  file_with_full_free_list(real, 10, &live);
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(symlink("real/mlon0lat0.mapdata", link.c_str()), 0);
  const size_t before = read_file(real).size();
  EXPECT_EQ(map_defragfile(link.c_str()), 0);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_LT(static_cast<size_t>(st.st_size), before);
  EXPECT_TRUE(temporaries(file("real")).empty());
  EXPECT_TRUE(temporaries(dir.slash()).empty());
  EXPECT_EQ(loaded_poi(1, 20), "live1");
}

TEST_F(map_file, ClearClosesThePlaceSearchFile) {
  int fd = open(file("search.mapidx").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GT(fd, 0);
  map_search_fd = fd;
  map_clear();
  EXPECT_EQ(map_search_fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

}  // namespace
