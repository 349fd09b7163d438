// The place index: its sort (record split, order, duplicates, safe rewrite),
// the record at an offset and the search.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/hooks.h"
#include "map/search_index.h"
#include "tests/core/test_dir.h"
#include "tests/net/index_fixture.h"
#include "tests/net/net_fixture.h"

using namespace net_test;

namespace {

// One record as the format has it, written by hand.
std::string rec(const std::string& name, const std::string& country, long long id, float lon = 1.5f,
                float lat = 2.25f) {
  // With %f every number gets six decimals, so rec("b", "", 1) ends in "1 1.500000 2.250000" and a
  // line feed. The sort writes numbers in the same form, which lets expected files be built from
  // rec and compared byte for byte.
  char nums[80];
  snprintf(nums, sizeof nums, "%lld %f %f\n", id, lon, lat);
  // The separators are appended as the character '\0'; a string literal would end at its NUL and
  // add nothing.
  return name + '\0' + country + '\0' + nums;
}

// sorted puts raw bytes into the index file, sorts them and hands back what the file then holds;
// names runs a search on that same file. Both work on the global state of the search, so a test
// can call names right after sorted.
struct index_env : index_dir_env {
  // Sorts raw and returns the index file afterwards.
  std::string sorted(const std::string& raw) {
    spit(idx, raw);
    // A sort that succeeds returns 0, leaves the disabled flag and the status cleared, and leaves
    // search.mapidx alone in its directory, so a forgotten temporary fails here.
    EXPECT_EQ(map_search_sort(), 0);
    EXPECT_EQ(map_search_disabled, 0);
    EXPECT_EQ(app_status, APPSTATUS_nothing);
    EXPECT_EQ(listing(dir.slash()), std::vector<std::string>{"search.mapidx"});
    // The cases write the same path again and again, so the search starts afresh here instead of
    // going on with what it set up for an earlier file.
    map_search_init();
    return slurp(idx);
  }
  std::vector<std::string> names(const char* text, int datasize) {
    // The vector has exactly datasize entries, and only the n that map_search reports are read.
    std::vector<map_search_data> d(static_cast<size_t>(datasize));
    int n = map_search(text, d.data(), datasize);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.push_back(d[static_cast<size_t>(i)].name);
    return out;
  }
};

TEST_F(index_env, SortCases) {
  const struct {
    const char* what;
    // Literals with NULs inside need an explicit length, or they would end at the first one. A NUL
    // before a digit also closes its literal, since "\01" would be a single octal escape and not a
    // NUL followed by a 1.
    std::string raw;
    // The cut case in numbers: a record with id 3 and no text takes 2 NULs and 20 bytes of
    // numbers, so 127 - 22 = 105 letters of the name stay and the country is dropped. The copies
    // case: x5 m6 x5 a5 m6 sorts to a5 m6 m6 x5 x5, and comparing neighbours leaves a5 m6 x5, with
    // id 5 still under two names.
    std::string want;
  } cases[] = {
      {"letters fold to lower case ('[' before 'a'), the rest of the record breaks ties",
       rec("b", "", 1) + rec("a", "X", 2) + rec("C", "", 3) + rec("A", "", 4) + rec("[", "", 5),
       rec("[", "", 5) + rec("A", "", 4) + rec("a", "X", 2) + rec("b", "", 1) + rec("C", "", 3)},
      {"accents and case fold away (\"\xc3\x9c" "berlingen\" sorts as \"uberlingen\", \"Stra\xc3\x9f" "e\" as \"strasse\"); "
       "bytes that are no UTF-8 sort as themselves, after ASCII",
       rec("\xc3\x9c" "berlingen", "", 1) + rec("Zell", "", 2) + rec("zz", "", 3) + rec("\xff", "", 4) +
           rec("Stra\xc3\x9f" "e", "", 5) + rec("Strasse", "", 6) + rec("Strat", "", 7),
       rec("Stra\xc3\x9f" "e", "", 5) + rec("Strasse", "", 6) + rec("Strat", "", 7) + rec("\xc3\x9c" "berlingen", "", 1) +
           rec("Zell", "", 2) + rec("zz", "", 3) + rec("\xff", "", 4)},
      {"CR LF line ends and blank lines",
       "\r\n\n" + std::string("b\0\0" "1 1.500000 2.250000\r\n\r\n\r\n", 28) + std::string("a\0\0" "2 1.5 2.25\r\n", 15),
       rec("a", "", 2) + rec("b", "", 1)},
      {"a name with a line break before its NUL stays one record, written on one line",
       std::string("Alt\nStadt\0DE\0" "7 1.5 2.25\n", 24) + rec("Ab", "", 8),
       rec("Ab", "", 8) + rec("Alt Stadt", "DE", 7)},
      {"line breaks in names become blanks before the order is made", rec("A\nz", "", 1) + rec("A b", "", 2),
       rec("A b", "", 2) + rec("A z", "", 1)},
      {"a record longer than 127 bytes is cut to fit", rec(std::string(200, 'n'), "DE", 3) + rec("m", "", 4),
       rec("m", "", 4) + rec(std::string(127 - rec("", "", 3).size(), 'n'), "", 3)},  // the name goes first
      {"adjacent copies of an id are written once, the same id further apart twice",
       rec("x", "", 5) + rec("m", "", 6) + rec("x", "", 5) + rec("a", "", 5) + rec("m", "", 6),
       rec("a", "", 5) + rec("m", "", 6) + rec("x", "", 5)},
      {"id 0 at the very start is not written", rec("a", "", 0) + rec("b", "", 1), rec("b", "", 1)},
      {"a last record without a line break is not taken", rec("b", "", 1) + std::string("a\0\0" "2 1 2", 8),
       rec("b", "", 1)},
      {"no complete record", "junk line\nmore\0junk\r\n\n", ""},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sorted(c.raw), c.want);
  }
  EXPECT_EQ(log().find("sorting went wrong"), std::string::npos);
}

TEST_F(index_env, IndexWithoutRecordsIsSearchedAsEmpty) {
  // The line has no NUL and so is no record. The sort still succeeds and leaves a file of zero
  // bytes, which the search must neither fail on nor write to.
  sorted("no record here\n");
  EXPECT_TRUE(names("a", 32).empty());
  EXPECT_EQ(slurp(idx), "");
}

TEST_F(index_env, ManyRecordsSortInNameOrderWithProgress) {
  // The fixed seed gives the same records in each run.
  std::mt19937 rnd(7);
  const char* stems[] = {"Haupt", "haupt", "Bach", "BACH", "Linden", "Z", "a", "Ober"};
  std::string raw;
  std::vector<std::string> recs;
  for (int i = 0; i < 60000; i++) {
    // Eight stems fold to six, times 50 numbers: at most 300 different names for 60000 records,
    // about 200 records to a name. Most of the order is thus decided by what follows the name.
    std::string name = std::string(stems[rnd() % 8]) + std::to_string(rnd() % 50);  // many equal names
    // The ids are unique and not 0, so no record is dropped and the expected file holds all 60000.
    recs.push_back(rec(name, i % 3 ? "DE" : "", 1000 + i, static_cast<float>(i % 360) - 180.0f, 1.0f));
    raw += recs.back();
  }
  std::string out = sorted(raw);
  std::sort(recs.begin(), recs.end(), [](const std::string& a, const std::string& b) {
    // map_search_cmp sees only the name, as c_str() ends at the first NUL. Ties go to the bytes
    // after it, country first and then the numbers as text, so with equal countries id 10000 comes
    // before id 1001.
    int d = map_search_cmp(a.c_str(), b.c_str());
    return d ? d < 0 : a.substr(a.find('\0')) < b.substr(b.find('\0'));
  });
  std::string want;
  for (const auto& r : recs) want += r;
  EXPECT_TRUE(out == want);  // (a diff of 2 MB would take gtest minutes)
  EXPECT_EQ(log().find("sorting went wrong"), std::string::npos);
  int sorting = 0, saving = 0;
  for (const auto& s : status_seen) {
    // rfind with position 0 tests for a prefix only, and the bool it gives adds 0 or 1.
    sorting += s.rfind("sorting search.mapidx ", 0) == 0;
    saving += s.rfind("save search.mapidx ", 0) == 0;
  }
  EXPECT_GT(sorting, 0);
  EXPECT_EQ(saving, 6);  // records 0, 10000, ..., 50000
  // In total there is one pump for each progress message of either kind, and none besides.
  EXPECT_EQ(pumps, sorting + saving);
}

// Orders the sort's shortcuts (keys of the first bytes, comparisons a block at a
// time, insertion for small ranges) must not change, against a plain reference:
// long alike names, many copies, names ending at the key's end, and range sizes
// around the block and insertion limits.
TEST_F(index_env, SortMatchesAPlainReferenceOrder) {
  std::mt19937 rnd(11);
  auto pick = [&](const char* from) { return std::string(1, from[rnd() % strlen(from)]); };
  const std::string alike(40, 'p');
  struct set {
    std::string what;
    // Each of the distinct records goes in copies times with the same bytes and the same id.
    int distinct, copies;
    std::function<std::string(int)> name;
  };
  std::vector<set> sets = {
      {"names alike in their first 40 bytes", 3000, 1, [&](int) { return alike + pick("aAbB") + pick("xyz"); }},
      {"a few records in many copies", 50, 80, [&](int i) { return "Dorf " + std::to_string(i % 7); }},
      {"names ending about where the key does", 2000, 1, [&](int i) { return std::string(22 + i % 10, 'm') + pick("aA"); }},
  };
  // Two random letters fold to only four names (aa, ab, ba, bb), so the larger of these sets are
  // full of ties.
  for (int n : {2, 31, 32, 33, 127, 128, 129, 130, 200, 257})
    sets.push_back({std::to_string(n) + " records", n, 1, [&](int) { return pick("aAb") + pick("ab"); }});
  // "DE" and "de" are there because only names are folded: after the name bytes count, and 'D'
  // comes before 'd'.
  const char* countries[] = {"", "DE", "de", "AT"};
  // The id runs on across the sets and never is 0, so just the copies made on purpose share one.
  long long id = 100;
  for (const set& t : sets) {
    SCOPED_TRACE(t.what);
    std::vector<std::pair<std::string, long long>> recs;
    for (int i = 0; i < t.distinct; i++, id++) {
      std::string r = rec(t.name(i), countries[rnd() % 4], id, static_cast<float>(rnd() % 3));
      // The id is kept beside the text so that copies can be dropped below without parsing a
      // record.
      for (int c = 0; c < t.copies; c++) recs.push_back({r, id});
    }
    std::shuffle(recs.begin(), recs.end(), rnd);
    std::string raw;
    for (const auto& r : recs) raw += r.first;
    std::sort(recs.begin(), recs.end(), [](const auto& a, const auto& b) {
      int d = map_search_cmp(a.first.c_str(), b.first.c_str());
      return d ? d < 0 : a.first.substr(a.first.find('\0')) < b.first.substr(b.first.find('\0'));
    });
    // unique compares neighbours only, so it has to follow the sort, which brings copies together.
    // The set of 50 records in 80 copies shrinks from 4000 to 50.
    recs.erase(std::unique(recs.begin(), recs.end(), [](const auto& a, const auto& b) { return a.second == b.second; }),
               recs.end());
    std::string want;
    for (const auto& r : recs) want += r.first;
    EXPECT_TRUE(sorted(raw) == want);
  }
  EXPECT_EQ(log().find("sorting went wrong"), std::string::npos);
}

// Records the rewrite formats anew (numbers in another form, bare UTF-8
// continuation bytes in a name that must be cut) are formatted before the order is
// fixed: the written index is in name order and "sorting went wrong" never shows.
TEST_F(index_env, RecordsFormattedAnewAreOrderedAsWritten) {
  // Unlike rec, this takes the numbers as text, so they can stand in a form the sort itself would
  // not write.
  auto raw_rec = [](const std::string& name, const std::string& nums) { return name + '\0' + "c" + '\0' + nums + "\n"; };
  // Why 67: 3e38 in %f form has 39 digits, a point and 6 decimals, 46 bytes. With two NULs, "1 ",
  // a blank, "1.000000" and the line feed that makes 60, and 127 - 60 leaves 67 for the name once
  // the country is gone.
  const std::string m67 = "m" + std::string(66, 'z');
  const struct {
    const char* what;
    std::string raw;
  } cases[] = {
      // X's name is cut to 67 bytes once its 3e38 is written out in full: then it
      // sorts before Y, which it followed as read.
      {"a short record whose number grows", raw_rec(m67 + "zzz", "1 3e38 1") + raw_rec(m67 + "za", "2 1.000000 1.000000")},
      {"a name of continuation bytes that must be cut",
       raw_rec(std::string(100, '\x80'), "1 3e38 1") + raw_rec("\x80", "2 1.000000 1.000000") +
           raw_rec("", "3 1.000000 1.000000")},
      {"numbers with a plus and few decimals", raw_rec("b", "+1 1.5 2") + raw_rec("a", "2 1.000000 1.000000")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = sorted(c.raw);
    std::string prev;
    int records = 0;
    for (size_t at = 0, lf; (lf = out.find('\n', at)) != std::string::npos; at = lf + 1, records++) {
      // The piece keeps its line feed, so its size is that of the whole record as the limit counts
      // it.
      std::string r = out.substr(at, lf + 1 - at);
      EXPECT_LE(r.size(), static_cast<size_t>(MAP_SEARCH_RECMAX));
      // A record with an empty name still has its NULs and numbers, so prev is empty only before
      // the first record.
      if (!prev.empty()) EXPECT_LE(map_search_cmp(prev.c_str(), r.c_str()), 0) << records;
      prev = r;
    }
    // Without this an empty output would pass, as the loop would have nothing to compare.
    EXPECT_GE(records, 2);
  }
  EXPECT_EQ(log().find("sorting went wrong"), std::string::npos);
}

TEST_F(index_env, FailedSortLeavesTheIndexAsItWas) {
  // missing file: nothing is created
  EXPECT_EQ(map_search_sort(), -1);
  EXPECT_TRUE(listing(dir.slash()).empty());
  EXPECT_EQ(map_search_disabled, 0);
  EXPECT_EQ(app_status, APPSTATUS_nothing);

  // a write that fails half-way
  std::string raw;
  // The names count down from 4000, so a sort that got through would change the file. The records
  // come to about 140 KB, more than twice the limit set below.
  for (int i = 0; i < 4000; i++) raw += rec("name " + std::to_string(4000 - i), "DE", i + 1);
  spit(idx, raw);
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process; once it is ignored, the write past the limit fails with
  // an error the sort can handle.
  signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, so the test may raise it again without privileges.
  small.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  int r = map_search_sort();
  // Limit and signal are put back before the checks, so that nothing the checks write runs into
  // them.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(slurp(idx), raw);
  EXPECT_EQ(listing(dir.slash()), std::vector<std::string>{"search.mapidx"});
  // The flag must be down after a failure too: while it is set, a search finds nothing and another
  // sort refuses.
  EXPECT_EQ(map_search_disabled, 0);

  // a sort that finds one already running refuses
  map_search_disabled = 1;
  EXPECT_EQ(map_search_sort(), -1);
  // The flag is global and was set by hand, so it is cleared by hand or later tests would meet it.
  map_search_disabled = 0;
  EXPECT_EQ(slurp(idx), raw);
}

TEST_F(index_env, SearchFindsPrefixesInFileOrder) {
  std::string raw;
  // The ids come from the addresses of the literals and may differ between builds; only names are
  // compared below.
  for (const char* n : {"Aachen", "Varnelburg", "Varnel", "varnelsee", "Vaduz", "Zürich", "Varnelbach", "Bach"})
    raw += rec(n, "DE", reinterpret_cast<uintptr_t>(n) & 0xffffff);
  sorted(raw);
  // The order searched is Aachen, Bach, Vaduz, Varnel, Varnelbach, Varnelburg, varnelsee, Zürich.
  // The empty text begins every name and stops at its datasize of 3; "Zz" falls behind Zürich,
  // which folds to "zurich"; "0" falls before Aachen but begins no name.
  const struct {
    const char* text;
    int datasize;
    std::vector<std::string> want;
  } cases[] = {
      {"varnel", 32, {"Varnel", "Varnelbach", "Varnelburg", "varnelsee"}},
      {"VARNELB", 32, {"Varnelbach", "Varnelburg"}},
      {"Varnel", 2, {"Varnel", "Varnelbach"}},
      {"a", 32, {"Aachen"}},  // sorts before every record, finds the first one
      {"", 3, {"Aachen", "Bach", "Vaduz"}},
      {"Zürich", 32, {"Zürich"}},
      {"Zz", 32, {}},
      {"0", 32, {}},
      {"Varnelburgx", 32, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(names(c.text, c.datasize), c.want);
  }
}

TEST_F(index_env, EveryNameIsFoundAndManyMatchesStopAtDatasize) {
  std::mt19937 rnd(11);
  std::string raw;
  std::vector<std::string> all;
  for (int i = 0; i < 3000; i++) {
    std::string n = (i % 4 ? "Ort" : "Bach ") + std::to_string(rnd() % 100000);
    all.push_back(n);
    raw += rec(n, "DE", i + 1, 1.0f, 2.0f);
  }
  sorted(raw);
  for (const std::string& n : all) {
    // One name may begin another, as Ort12 does Ort123. With room for one hit the exact name must
    // come, since the shorter one sorts first.
    std::vector<std::string> got = names(n.c_str(), 1);
    ASSERT_EQ(got.size(), 1u) << n;
    EXPECT_EQ(map_search_cmp(got[0].c_str(), n.c_str()), 0) << n;
  }
  std::vector<std::string> bach = names("bach", 32);
  ASSERT_EQ(bach.size(), 32u);
  EXPECT_TRUE(std::is_sorted(bach.begin(), bach.end(), [](const std::string& a, const std::string& b) {
    return map_search_cmp(a.c_str(), b.c_str()) < 0;
  }));
  std::vector<std::string> all_bach;
  for (const auto& n : all)
    if (n.rfind("Bach ", 0) == 0) all_bach.push_back(n);
  // Plain byte order will do as the reference here: these names share "Bach " and differ only in
  // digits, which folding leaves alone.
  std::sort(all_bach.begin(), all_bach.end());
  EXPECT_EQ(bach.front(), all_bach.front());  // the run starts at its first record
}

TEST_F(index_env, SearchOnMissingOrHeldIndexFindsNothing) {
  map_search_data d[4];
  EXPECT_EQ(map_search("a", d, 4), 0);
  EXPECT_EQ(listing(dir.slash()), std::vector<std::string>{"search.mapidx"});  // created empty
  EXPECT_EQ(slurp(idx), "");
  map_search_init();
  spit(idx, rec("a", "", 1));
  map_search_disabled = 1;
  // The record would match, so the 0 comes from the flag alone. The same search finds it as soon
  // as the flag is cleared.
  EXPECT_EQ(map_search("a", d, 4), 0);
  map_search_disabled = 0;
  EXPECT_EQ(map_search("a", d, 4), 1);
  EXPECT_EQ(d[0].id, 1u);
  EXPECT_FLOAT_EQ(d[0].lat, 2.25f);
}

TEST_F(index_env, RecordAtAnOffset) {
  std::string a = rec("Alpha", "DE", 1), b = rec("Beta", "", 2);
  std::string big;
  for (int i = 0; i < 20; i++) big += rec("Filler" + std::to_string(i), "XX", 100 + i);
  std::string c = rec("Gamma", "AT", 3);
  spit(idx, a + b + big + c);
  map_search_open();
  // In numbers: Alpha takes 29 bytes, Beta 26 and the fillers 10 * 33 + 10 * 34 = 670, so Gamma
  // starts at 725 and the file ends at 754.
  const long long bs = static_cast<long long>(a.size()), cs = static_cast<long long>(a.size() + b.size() + big.size());
  const long long end = cs + static_cast<long long>(c.size());
  const struct {
    long long pos;
    long long start;
    const std::string* want;
  } cases[] = {
      {0, 0, &a},           {bs - 1, 0, &a},  // its line feed belongs to it
      {bs, bs, &b},         {bs + 3, bs, &b}, {cs + 2, cs, &c},
      {end - 1, cs, &c},    {end, -1, nullptr},  // end of file
      {-1, -1, nullptr},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.pos);
    map_search_data d{};
    int size = 0;
    // Any offset inside a record gives the start of that record; -1 stands for no record there.
    EXPECT_EQ(maps_readpos(t.pos, &d, &size), t.start);
    if (t.want) {
      // c_str() ends at the first NUL, so this compares the name alone, while the size below
      // counts both NULs and the line feed.
      EXPECT_STREQ(d.name, t.want->c_str());
      EXPECT_EQ(size, static_cast<int>(t.want->size()));
    }
  }
}

TEST(SearchRecord, BoundedParse) {
  const struct {
    const char* what;
    std::string bytes;
    const char* name;
    const char* country;
    // Both "-1" and 18446744073709551615 arrive as UINT64_MAX, so an id above the signed range
    // survives being written with %lld.
    uint64_t id;
    float lon, lat;
  } cases[] = {
      {"whole record", std::string("Ort\0DE\0" "12 -1.5 2.25\n", 20), "Ort", "DE", 12, -1.5f, 2.25f},
      {"CR before the LF", std::string("Ort\0\0" "3 1 2\r\n", 12), "Ort", "", 3, 1, 2},
      {"cut in the name", "Or", "Or", "", 0, 0, 0},
      {"cut in the country", std::string("Ort\0D", 5), "Ort", "D", 0, 0, 0},
      {"cut in the numbers", std::string("Ort\0\0" "12 1.", 10), "Ort", "", 12, 1, 0},
      {"numbers of the next line are not read", std::string("Ort\0\0\n5 6 7\n", 12), "Ort", "", 0, 0, 0},
      {"junk instead of numbers", std::string("Ort\0\0" "x 1 2\n", 12), "Ort", "", 0, 0, 0},
      {"not-a-number is read as 0", std::string("Ort\0\0" "4 nan inf\n", 15), "Ort", "", 4, 0, 0},
      {"negative id as written by %lld", std::string("a\0\0" "-1 0 0\n", 10), "a", "", UINT64_MAX, 0, 0},
      {"id beyond the signed range", std::string("a\0\0" "18446744073709551615 0 0\n", 28), "a", "", UINT64_MAX, 0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The length bounds the parse: what lies beyond it or beyond the line feed stays empty or 0,
    // and a number that was cut counts as far as it goes ("1." is 1).
    map_search_data d = map_search_line2data_n(c.bytes.data(), c.bytes.size());
    EXPECT_STREQ(d.name, c.name);
    EXPECT_STREQ(d.country, c.country);
    EXPECT_EQ(d.id, c.id);
    EXPECT_FLOAT_EQ(d.lon, c.lon);
    EXPECT_FLOAT_EQ(d.lat, c.lat);
  }
}

TEST(SearchRecord, FormatKeepsOneLineAndTheFixedNumbers) {
  char r[MAP_SEARCH_RECMAX + 1];
  // The country is passed before the name, though the record has the name first. CR and LF become
  // one blank each, so "Alt\r\nStadt" gets two.
  int n = map_search_format(r, "D\nE", "Alt\r\nStadt", 42, 9.5209f, -47.141f);
  char nums[64];
  // The same floats go through the same %f, so the test need not spell out how 9.5209f rounds.
  snprintf(nums, sizeof nums, "42 %f %f\n", 9.5209f, -47.141f);
  EXPECT_EQ(std::string(r, static_cast<size_t>(n)), std::string("Alt  Stadt\0D E\0", 15) + nums);
}

}  // namespace
