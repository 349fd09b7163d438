// What a user types and what the search then offers first: folding of the whole
// of Unicode, later words of names, house numbers, POI kinds, town and distance;
// an index found out of order is sorted before the first search, and the side file
// of word starts follows every change of the index.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/hooks.h"
#include "map/search_find.h"
#include "map/search_fold.h"
#include "map/search_index.h"
#include "tests/core/test_dir.h"
#include "tests/net/index_fixture.h"
#include "tests/net/net_fixture.h"

using namespace net_test;

namespace {

std::string rec(const std::string& name, const std::string& second, uint64_t id, float lon, float lat) {
  char nums[96];
  snprintf(nums, sizeof nums, "%lld %f %f\n", static_cast<long long>(id), lon, lat);
  return name + '\0' + second + '\0' + nums;
}

uint64_t street(uint64_t id) { return map_search_id(MAP_SEARCH_K_STREET, id); }
uint64_t house(uint64_t id) { return map_search_id(MAP_SEARCH_K_HOUSE, id); }
uint64_t poi(const char* value, uint64_t id) {
  return map_search_id(map_search_poi_kind("amenity", value), id);
}

// Andorra and a bit of Germany, written in random order as an old import did.
std::string fixture() {
  return rec("Varnelburger Weg", "Varnelburg", street(20), 1.60f, 42.50f) +
         rec("Camí de la Mola", "Sant Julià de Lòria", street(21), 1.49f, 42.46f) +
         rec("Straße der Einheit", "Eichhofen", street(22), 11.26f, 48.74f) +
         rec("Österreichring", "Eichhofen", street(23), 11.25f, 48.74f) +
         rec("Äule", "DE", 24, 8.10f, 47.80f) + rec("les Escaldes", "AD", 25, 1.53f, 42.51f) +
         rec("Carrer Major", "Andorra la Vella", street(26), 1.52f, 42.50f) +
         rec("Carrer Major 12", "Andorra la Vella", house(27), 1.521f, 42.501f) +
         rec("Major Road", "Elsewhere", street(28), 10.0f, 50.0f) + rec("Varnelburg", "DE", 29, 11.18f, 48.73f) +
         rec("Repsol", "Andorra la Vella", poi("fuel", 30), 1.53f, 42.50f) +
         rec("Farmàcia Pons", "Encamp", poi("pharmacy", 31), 1.58f, 42.53f) +
         rec("Platz der Deutschen Einheit und Freiheit", "Eichhofen", street(32), 11.2f, 48.7f) +
         rec("Hauptstraße", "Nordheim", street(33), 9.0f, 50.0f) +
         rec("Hauptstraße", "Südheim", street(34), 9.0f, 48.0f) + rec("Zell", "DE", 35, 8.0f, 48.0f);
}

struct find_env : index_dir_env {
  std::vector<map_search_hit> find(const std::string& text, const map_pos* near = nullptr, int max = 32) {
    std::vector<map_search_hit> h(static_cast<size_t>(max));
    h.resize(static_cast<size_t>(map_search_find(text.c_str(), near, h.data(), max)));
    return h;
  }
  std::string first(const std::string& text, const map_pos* near = nullptr) {
    std::vector<map_search_hit> h = find(text, near);
    return h.empty() ? "(none)" : h[0].d.name;
  }
};

TEST(fold, FoldsCaseAndDiacriticsNotLetters) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"Camí", "cami"},           {"Straße", "strasse"},   {"ÖSTERREICH", "osterreich"}, {"Äule", "aule"},
      {"Łódź", "łodz"},            {"Ærø", "ærø"},          {"ﬁnca", "finca"},            {"ＡＢＣ", "abc"},
      {"l’Aldosa", "l'aldosa"},    {"Monte-Carlo", "monte carlo"}, {"a‐b", "a b"},    {"Ἀθῆναι", "αθηναι"},    {"x\xff" "y", "x\xff" "y"},   {"", ""},
  };
  for (const auto& c : cases) {
    char out[MAP_FOLD_MAX];
    map_fold(c.in, strlen(c.in), out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.in;
  }
  char out[MAP_FOLD_MAX];
  map_fold("Stra\xc3", 5, out, sizeof out, true);  // typed up to the middle of "ß"
  EXPECT_STREQ(out, "stra");
  map_fold("Stra\xc3", 5, out, sizeof out, false);  // a name keeps its byte
  EXPECT_STREQ(out, "stra\xc3");
  EXPECT_EQ(map_fold_cmp("Straße", "STRASSE"), 0);
  EXPECT_LT(map_fold_cmp("Äule", "Aulf"), 0);
}

TEST_F(find_env, QueriesGiveTheirFirstResult) {
  spit(idx, fixture());
  const map_pos andorra{1.52f, 42.50f};
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"cami", "Camí de la Mola"},
      {"CAMÍ DE", "Camí de la Mola"},
      {"strasse", "Straße der Einheit"},
      {"STRASSE der", "Straße der Einheit"},
      {"osterreich", "Österreichring"},
      {"äule", "Äule"},
      {"aule", "Äule"},
      {"escaldes", "les Escaldes"},  // a later word
      {"major", "Major Road"},       // names that begin with it before later words
      {"carrer major 12", "Carrer Major 12"},
      {"major 12", "Carrer Major 12"},
      {"Stra\xc3", "Straße der Einheit"},  // cut in the middle of a character
      {"\xc3", "(none)"},
      {"", "(none)"},
      {"   ", "(none)"},
      {"  cami  ", "Camí de la Mola"},
      {"Äule und noch viel mehr als der Name", "(none)"},  // longer than any name
      {"deutschen einheit und freiheit", "Platz der Deutschen Einheit und Freiheit"},  // beyond a key
      {"deutschen einheit und freiheiz", "(none)"},
      {"varnelburg", "Varnelburg"},  // the name itself before the nearer "Varnelburger Weg"
      {"fuel", "Repsol"},            // a kind: its POIs first
      {"gasolinera", "Repsol"},
      {"farmacia", "Farmàcia Pons"},
      {"zell", "Zell"},
      {"nowhere", "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(c.text, &andorra), c.want) << "'" << c.text << "'";
}

TEST_F(find_env, ResultsCarryTownKindAndDistanceNearestFirst) {
  spit(idx, fixture());
  const map_pos south{9.0f, 48.1f};
  std::vector<map_search_hit> h = find("hauptstrasse", &south);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_STREQ(map_search_town(h[0]), "Südheim");
  EXPECT_STREQ(map_search_kind_name(h[0].kind), "street");
  EXPECT_NEAR(h[0].dist_km, 11.1, 0.1);
  EXPECT_STREQ(map_search_compass(h[0].bearing), "S");
  EXPECT_STREQ(map_search_town(h[1]), "Nordheim");
  const map_pos north{9.0f, 49.9f};
  EXPECT_STREQ(map_search_town(find("hauptstrasse", &north)[0]), "Nordheim");
  // without a position: name order, no distance
  h = find("hauptstrasse");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_STREQ(map_search_town(h[0]), "Nordheim");
  EXPECT_EQ(h[0].dist_km, -1);
  h = find("repsol", &south);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_STREQ(map_search_kind_name(h[0].kind), "fuel");
  EXPECT_STREQ(map_search_town(h[0]), "Andorra la Vella");
  h = find("zell", &south);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_STREQ(map_search_kind_name(h[0].kind), "place");
  EXPECT_STREQ(map_search_town(h[0]), "");
  EXPECT_EQ(find("e", &south, 3).size(), 3u);  // max holds
}

TEST_F(find_env, AnIndexOutOfOrderIsSortedBeforeTheFirstSearch) {
  spit(idx, fixture());
  std::vector<map_search_data> d(4);
  EXPECT_EQ(first("Varnelburg"), "Varnelburg");
  EXPECT_NE(log().find("search.mapidx is not in name order: sorting it"),
            std::string::npos);
  std::string all = slurp(idx), prev;
  for (size_t pos = 0, nl; (nl = all.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    std::string name = all.c_str() + pos;
    EXPECT_LE(map_search_cmp(prev.c_str(), name.c_str()), 0) << prev << " before " << name;
    prev = name;
  }
  EXPECT_FALSE(status_seen.empty());  // the sort showed its progress
  EXPECT_EQ(listing(dir.slash()), (std::vector<std::string>{"search.mapidx", "search.mapwords"}));
}

// A side file that claims to belong to the index but holds rubbish (offsets past the
// end and into the middle of records, keys out of order): the search reads only
// what is a record there and still finds every name by its beginning.
TEST_F(find_env, ADamagedSideFileFindsNoRubbish) {
  const std::string index = rec("les Escaldes", "AD", 1, 1.5f, 42.5f) + rec("Zell", "DE", 2, 8.0f, 48.0f);
  spit(idx, index);
  ASSERT_EQ(first("escaldes"), "les Escaldes");
  map_search_init();
  spit(idx, index);  // written anew: the side file below claims to be this one's
  struct stat st;
  ASSERT_EQ(stat(idx.c_str(), &st), 0);
  std::string words = "VNWORDS1";
  const uint64_t head[] = {static_cast<uint64_t>(st.st_size),
                           static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ULL + static_cast<uint64_t>(st.st_mtim.tv_nsec),
                           static_cast<uint64_t>(st.st_ino)};
  for (uint64_t v : head)
    for (int b = 0; b < 8; b++) words += static_cast<char>(v >> (8 * b));
  const struct {
    const char* key;
    uint32_t off;
  } junk[] = {{"zz", 5}, {"escaldes", 1000000}, {"escaldes", 3}, {"aaa", 0xffffffffu}, {"zell", 20}, {"\x01\x08", 7}};
  for (const auto& j : junk) {
    char e[32] = {};
    memcpy(e, j.key, strlen(j.key));
    for (int b = 0; b < 4; b++) e[28 + b] = static_cast<char>(j.off >> (8 * b));
    words.append(e, sizeof e);
  }
  spit(dir.slash() + "search.mapwords", words);
  for (const char* q : {"escaldes", "zell", "zz", "aaa", "e", "fuel"})
    for (const map_search_hit& h : find(q))
      EXPECT_TRUE(!strcmp(h.d.name, "les Escaldes") || !strcmp(h.d.name, "Zell")) << q << ": " << h.d.name;
  EXPECT_EQ(first("zell"), "Zell");
  EXPECT_EQ(first("les"), "les Escaldes");
  EXPECT_EQ(first("fuel"), "(none)");  // offset 7 is inside a record
}

TEST_F(find_env, TheWordsFollowEveryNewIndex) {
  spit(idx, rec("les Escaldes", "AD", 1, 1.5f, 42.5f));
  EXPECT_EQ(first("escaldes"), "les Escaldes");
  map_search_init();
  // a new index of the same size, as a download may bring
  spit(idx, rec("les Escaldas", "AD", 1, 1.5f, 42.5f));
  EXPECT_EQ(first("escaldas"), "les Escaldas");
  EXPECT_EQ(first("escaldes"), "(none)");
  // an index that cannot hold a side file beside it: the words stay in memory
  map_search_init();
  unlink((dir.slash() + "search.mapwords").c_str());
  chmod(dir.slash().c_str(), 0555);
  if (access(dir.slash().c_str(), W_OK) == 0) {
    chmod(dir.slash().c_str(), 0755);
    GTEST_SKIP() << "running as a user who writes anywhere";
  }
  spit(idx, rec("Vall d'Incles", "AD", 2, 1.6f, 42.6f));
  EXPECT_EQ(first("incles"), "Vall d'Incles");
  chmod(dir.slash().c_str(), 0755);
}

}  // namespace
