// The map download against a scripted fault server and against real static HTTP
// servers (python3 -m http.server, nginx) serving a tree of varnel-map build.
// Every case checks what is on disk afterwards, what the status line showed,
// that the block cache was saved and emptied, and that no descriptor was left open.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <set>

#include "core/config.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/allocator.h"
#include "map/block_cache.h"
#include "map/block_codec.h"
#include "map/block_store.h"
#include "map/download.h"
#include "map/map_file.h"
#include "map/search_index.h"
#include "map/turns_file.h"
#include "tests/core/test_dir.h"
#include "tests/map/map_test_util.h"
#include "tests/net/net_fixture.h"

using namespace net_test;

namespace {

int open_fds() { return static_cast<int>(listing("/proc/self/fd").size()); }

int cache_used() {
  int n = 0;
  for (int i = 0; mhash && i < mhash_max; i++) n += mhash[i] != nullptr;
  return n;
}

// A body that looks like a header in places, so a rescan of the body would show.
std::string sample_body() {
  std::string b = "MAPD\r\n\r\nHTTP/1.0 404 Not Found\r\nContent-Length: 3\r\n\r\n200 ";
  for (int i = 0; i < 3000; i++) b += static_cast<char>(i * 7 % 256);
  return b;
}

std::string head200(size_t len) {
  return "HTTP/1.0 200 OK\r\nServer: fault\r\nContent-Length: " + std::to_string(len) + "\r\n\r\n";
}

struct webload : ::testing::Test {
  test_dir dir, logs;
  std::string remote = "mlon191lat228.mapdata";
  std::string local;
  void SetUp() override {
    snprintf(datapath, sizeof datapath, "%s", dir.slash().c_str());
    snprintf(logpath, sizeof logpath, "%s", logs.slash().c_str());
    snprintf(map_host, sizeof map_host, "127.0.0.1");
    if (mhash)
      map_clear();
    else
      map_init();
    local = dir.slash() + remote;
    map_webload_timeout_ms = 400;
    hook_status();
  }
  void TearDown() override {
    unhook_status();
    map_webload_timeout_ms = 30000;
    map_clear();
  }
  // A changed block of another cell, which the download must save before it
  // empties the cache.
  void changed_block() {
    map_hash* mh = test_block(0, 0, 4096);
    map_pos at = cell_pos(0, 0);
    map_poi p = test_poi(1, at.lon, at.lat, "kept");
    map_poi_add_to_hash(mh, &p);
    map_hash_add(mh);
  }
  void use_port(int port) { snprintf(map_port, sizeof map_port, "%d", port); }
  // The tests of the HTTP answers load a side file, whose body may be any bytes (a
  // map file's body must be a map file, the index's records).
  void index_body() {
    remote = "side.bin";
    local = dir.slash() + remote;
  }
};

struct fault_case {
  const char* what;
  std::vector<fault_step> steps;
  bool hold;          // the server goes silent instead of closing
  std::string error;  // part of the reason, empty when the download succeeds
  std::string file;   // the local file afterwards
};

TEST_F(webload, EveryAnswerLeavesTheRightFileAndNoTraces) {
  index_body();
  const std::string body = sample_body();
  const std::string h = head200(body.size());
  const std::string old = "OLD FILE";
  const std::vector<fault_case> cases = {
      {"whole answer in one send", {{0, h + body}}, false, "", body},
      {"no Content-Length, ends at the close", {{0, "HTTP/1.0 200 OK\r\n\r\n" + body}}, false, "", body},
      {"HTTP/1.1 answer with lower-case header name",
       {{0, "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body}},
       false, "", body},
      {"header split over four receives",
       {{0, "HTTP/1.0 20"}, {60, "0 OK\r\nContent-Len"}, {60, "gth: " + std::to_string(body.size()) + "\r\n\r"},
        {60, "\n" + body}},
       false, "", body},
      {"blank line at the very end of the first receive", {{0, h}, {80, body}}, false, "", body},
      {"body over several receives", {{0, h + body.substr(0, 10)}, {60, body.substr(10, 2000)}, {60, body.substr(2010)}},
       false, "", body},
      {"header lines ending in LF alone", {{0, "HTTP/1.0 200 OK\nServer: lf\n\n" + body}}, false, "", body},
      {"more bytes than announced", {{0, head200(100) + body}}, false, "", body.substr(0, 100)},
      {"empty file", {{0, head200(0)}}, false, "", ""},
      {"403", {{0, "HTTP/1.0 403 Forbidden\r\nContent-Length: 9\r\n\r\nforbidden"}}, false, "server answered 403", old},
      {"404", {{0, "HTTP/1.0 404 File not found\r\n\r\n"}}, false, "server answered 404", old},
      {"404 whose header holds \"200 \"", {{0, "HTTP/1.1 404 Not Found\r\nX-Note: 200 OK\r\n\r\n" + body}}, false,
       "server answered 404", old},
      {"close before the announced length", {{0, h + body.substr(0, 1000)}}, false,
       "connection closed after 1000 of " + std::to_string(body.size()) + " bytes", old},
      {"stall in the body", {{0, h + body.substr(0, 1000)}}, true, "no data for", old},
      {"stall before any answer", {}, true, "no data for", old},
      {"close without any answer", {}, false, "without an answer", old},
      {"close inside the header", {{0, "HTTP/1.0 200 OK\r\nContent-"}}, false, "inside the response header", old},
      {"binary junk", {{0, std::string("\x00\xff\x13\x80junk\r\n\r\n", 12) + body}}, false, "malformed HTTP answer", old},
      {"bad Content-Length", {{0, "HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\n" + body}}, false,
       "malformed HTTP answer", old},
      {"two different Content-Lengths",
       {{0, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"}}, false,
       "malformed HTTP answer", old},
      {"chunked body", {{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"}}, false,
       "transfer coding", old},
      {"endless header", {{0, "HTTP/1.0 200 OK\r\nX-Pad: " + std::string(20000, 'a')}}, true, "longer than", old},
      {"header lines ending in a bare CR", {{0, "HTTP/1.0 200 OK\rContent-Length: 3\r\rabc"}}, true,
       "header lines end in a bare CR", old},
      {"the connection stays open after a complete body", {{0, h + body}}, true, "", body},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.what);
    spit(local, old);
    changed_block();
    int fds = open_fds();
    int r;
    {
      fault_server srv(c.steps, c.hold);
      ASSERT_GT(srv.port, 0);
      use_port(srv.port);
      status_seen.clear();
      r = map_webload(remote.c_str(), local.c_str(), "7,8  ");
    }
    EXPECT_EQ(open_fds(), fds) << "a socket or file was left open";
    EXPECT_EQ(r, c.error.empty() ? 0 : -1) << map_webload_error;
    if (!c.error.empty())
      EXPECT_NE(std::string(map_webload_error).find(c.error), std::string::npos) << map_webload_error;
    else
      EXPECT_STREQ(map_webload_error, "");
    EXPECT_EQ(slurp(local), c.file);
    EXPECT_EQ(listing(dir.slash()), (std::vector<std::string>{"mlon0lat0.mapdata", remote}));
    ASSERT_GE(status_seen.size(), 2u);
    EXPECT_EQ(status_seen[status_seen.size() - 2], c.error.empty() ? "webload finished" : "webload error");
    EXPECT_EQ(status_seen.back(), "<none>");
    EXPECT_EQ(cache_used(), 0);
    EXPECT_EQ(app_status, APPSTATUS_nothing);
    map_hash* kept = map_hash_geti(0, 0, 1);  // saved before the cache was emptied
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->poiscnt, 1);
    map_clear();
  }
}

TEST_F(webload, RequestIsTheFixedHttp10TextWithBareLineFeeds) {
  index_body();
  std::string request;
  {
    fault_server srv({{0, head200(2) + "ok"}});
    use_port(srv.port);
    EXPECT_EQ(map_webload(remote.c_str(), local.c_str(), nullptr), 0);
    srv.th.join();
    request = srv.request;
  }
  EXPECT_EQ(request, "GET /varnel/map/side.bin HTTP/1.0\nUser-Agent: varnel map-dl Version:0.0.1\nHost: 127.0.0.1\n\n");
}

TEST_F(webload, HostNamesAndIpv6AddressesResolve) {
  index_body();
  for (const char* host : {"localhost", "::1", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    std::string request;
    {
      fault_server srv({{0, head200(4) + host[0] + std::string("abc")}});
      use_port(srv.port);
      snprintf(map_host, sizeof map_host, "%s", host);
      EXPECT_EQ(map_webload(remote.c_str(), local.c_str(), nullptr), 0) << map_webload_error;
      if (map_webload_error[0]) {
        // nothing connected: let the server's wait end
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{AF_INET, htons(static_cast<uint16_t>(srv.port)), {htonl(INADDR_LOOPBACK)}, {}};
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(fd);
      }
      srv.th.join();
      request = srv.request;
    }
    EXPECT_EQ(slurp(local), host[0] + std::string("abc"));
    std::string field = strchr(host, ':') ? std::string("[") + host + "]" : host;
    EXPECT_NE(request.find("\nHost: " + field + "\n"), std::string::npos) << request;
  }
}

TEST_F(webload, ConnectFailuresShowNoStatusButStillSaveAndEmptyTheCache) {
  const struct {
    const char* host;
    const char* port;
  } cases[] = {{"127.0.0.1", nullptr}, {"no-such-host.invalid", "80"}, {"bad host\r\nX: 1", "80"}, {"127.0.0.1", "0"},
               {"127.0.0.1", "80x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    spit(local, "OLD");
    changed_block();
    snprintf(map_host, sizeof map_host, "%s", c.host);
    if (c.port)
      snprintf(map_port, sizeof map_port, "%s", c.port);
    else
      use_port(free_port());  // nobody listens there
    status_seen.clear();
    int fds = open_fds();
    EXPECT_EQ(map_webload(remote.c_str(), local.c_str(), nullptr), -1);
    EXPECT_EQ(open_fds(), fds);
    EXPECT_NE(std::string(map_webload_error).find("could not connect"), std::string::npos) << map_webload_error;
    EXPECT_EQ(slurp(local), "OLD");
    EXPECT_EQ(status_seen, std::vector<std::string>{"<none>"});
    EXPECT_EQ(cache_used(), 0);
    map_hash* kept = map_hash_geti(0, 0, 1);
    ASSERT_TRUE(kept);
    map_clear();
  }
}

// A slow answer shows progress once per second behind the prefix, and pumps.
TEST_F(webload, ProgressOncePerSecondWithAndWithoutLength) {
  index_body();
  map_webload_timeout_ms = 3000;
  std::string body(40000, 'x');
  for (bool with_length : {true, false}) {
    SCOPED_TRACE(with_length);
    std::string h = with_length ? head200(body.size()) : "HTTP/1.0 200 OK\r\n\r\n";
    {
      fault_server srv({{0, h + body.substr(0, 10000)},
                        {450, body.substr(10000, 10000)},
                        {450, body.substr(20000, 10000)},
                        {450, body.substr(30000)}});
      use_port(srv.port);
      hook_status();
      EXPECT_EQ(map_webload(remote.c_str(), local.c_str(), "228,191  "), 0) << map_webload_error;
    }
    EXPECT_EQ(slurp(local).size(), body.size());
    std::regex progress(with_length ? "228,191  \\d+/39kb loaded" : "228,191  \\d+kb loaded");
    int shown = 0;
    for (const std::string& s : status_seen) shown += std::regex_match(s, progress);
    EXPECT_GE(shown, 1);
    EXPECT_LE(shown, 3);  // at most once per second over about 1.4 s
    EXPECT_EQ(pumps, shown);
    EXPECT_EQ(static_cast<size_t>(shown) + 2, status_seen.size());
  }
}

// A whole answer for a map file replaces the map only when `varnel-map check` would
// pass it for the requested cell (mlon191lat228, slot 17 = cell 15280,18257):
// error pages, cut files, junk, maps of other cells and damaged indexes keep the
// good map, and the user is told why.
TEST_F(webload, AMapFileBodyMustBeASoundMapOfTheCell) {
  const int ilon = 191 * 80, ilat = 228 * 80 + 17;
  const std::string empty(MAP_LS_HEADERSIZE, '\0');
  const std::string blk = stored_block(ilon, ilat, cell_pos(ilon, ilat));
  const uint32_t bn = static_cast<uint32_t>(blk.size());
  std::string good = empty + blk;
  put_entry(good, 17 * 12, MAP_LS_HEADERSIZE, bn);
  std::string other = empty + stored_block(ilon + 80, ilat, cell_pos(ilon + 80, ilat));  // a block of 192,228
  put_entry(other, 17 * 12, MAP_LS_HEADERSIZE, static_cast<uint32_t>(other.size() - MAP_LS_HEADERSIZE));
  std::string outside = good, overlap = good + blk, empty_entry = good, bad_free = good, undecodable = good;
  put_entry(outside, 17 * 12, MAP_LS_HEADERSIZE, bn + 1);
  put_entry(overlap, 18 * 12, MAP_LS_HEADERSIZE + bn, bn);
  put_entry(overlap, 19 * 12, MAP_LS_HEADERSIZE + bn - 4, 8);
  put_entry(empty_entry, 19 * 12, 0, 40);
  put_entry(bad_free, MAP_LS_FREEOFFSET, 5000, 0);
  undecodable[MAP_LS_HEADERSIZE] = '\x7f';  // the way count
  const struct {
    const char* what;
    std::string body;
    std::string error;  // empty when the body is taken
  } cases[] = {
      {"a map with one block of the cell", good, ""},
      {"an error page", "<html>Not here</html>", "too short for a map file: 21 bytes"},
      {"cut inside the index", good.substr(0, 125000), "too short for a map file"},
      {"an empty map: 125952 zero bytes", empty, "a map file without any block"},
      {"a stream of zeros", empty + std::string(1 << 20, '\0'), "more than the 125952 bytes its index addresses"},
      {"a block past the end", outside, "lies outside the stored blocks"},
      {"a map of another cell", other, "lies outside the block's cell"},
      {"overlapping entries", overlap, "overlap"},
      {"an empty entry with a size", empty_entry, "empty index entry with size 40"},
      {"a garbage free list", bad_free, "free list: count 5000 exceeds"},
      {"a block that does not decode", undecodable, "slot 17: block does not decode"},
  };
  static std::string notice;
  shell.wnd_notice = [](const char* text) { notice = text; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spit(local, "OLD");
    notice.clear();
    {
      fault_server srv({{0, head200(c.body.size()) + c.body}});
      use_port(srv.port);
      EXPECT_EQ(map_webload(remote.c_str(), local.c_str(), nullptr), c.error.empty() ? 0 : -1) << map_webload_error;
    }
    EXPECT_NE(std::string(map_webload_error).find(c.error), std::string::npos) << map_webload_error;
    EXPECT_TRUE(slurp(local) == (c.error.empty() ? c.body : "OLD")) << "the local file is not what it should be";
    EXPECT_EQ(listing(dir.slash()), std::vector<std::string>{remote});
    // the user sees a failure on the map, not only in the log
    EXPECT_EQ(notice, c.error.empty() ? "" : remote + " not loaded: " + map_webload_error);
  }
  shell.wnd_notice = nullptr;
}

TEST_F(webload, AFailedWriteKeepsTheOldFile) {
  std::string body(200000, 'y');
  spit(local, "OLD");
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_IGN);
  {
    fault_server srv({{0, head200(body.size()) + body}});
    use_port(srv.port);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_EQ(map_webload(remote.c_str(), local.c_str(), nullptr), -1);
    setrlimit(RLIMIT_FSIZE, &old);
  }
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_NE(std::string(map_webload_error).find("cannot write"), std::string::npos) << map_webload_error;
  EXPECT_EQ(slurp(local), "OLD");
  EXPECT_EQ(listing(dir.slash()), std::vector<std::string>{remote});
}

// A server that trickles a byte now and then, never stalling for the 30 s limit,
// still ends within the total time-out, which grows with the announced length.
TEST_F(webload, TotalTimeOutEndsATrickle) {
  index_body();
  spit(local, "OLD");
  map_webload_total_ms = 600;
  std::vector<fault_step> steps = {{0, head200(100)}};
  for (int i = 0; i < 30; i++) steps.push_back({100, "x"});
  long long t0 = 0;
  {
    fault_server srv(steps);
    use_port(srv.port);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(map_webload(remote.c_str(), local.c_str(), nullptr), -1);
    t0 = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  }
  map_webload_total_ms = 60000;
  EXPECT_NE(std::string(map_webload_error).find("not complete after"), std::string::npos) << map_webload_error;
  EXPECT_LT(t0, 2000);
  EXPECT_EQ(slurp(local), "OLD");
  EXPECT_EQ(listing(dir.slash()), std::vector<std::string>{remote});
}

// The place index is taken only when it is made of records, and it is sorted in
// the same step: whatever fails, the old index stays and the user is told.
TEST_F(webload, AnIndexIsInstalledOnlyWholeAndSorted) {
  remote = "search.mapidx";
  local = dir.slash() + remote;
  const std::string rec_b = std::string("Bach") + '\0' + "de" + '\0' + "2 11.000000 48.000000\n";
  const std::string rec_a = std::string("aachen") + '\0' + "de" + '\0' + "1 6.000000 50.000000\n";
  const std::string old = std::string("Old") + '\0' + "de" + '\0' + "9 1.000000 1.000000\n";
  const struct {
    const char* what;
    std::string answer;
    std::string error;  // empty when taken
    rlim_t fsize;       // RLIMIT_FSIZE during the download, 0 for none
  } cases[] = {
      {"two records, sorted on arrival", head200(rec_b.size() + rec_a.size()) + rec_b + rec_a, "", 0},
      {"a captive portal's page", head200(20) + "<html>login</html>\n\n", "no NUL behind its name", 0},
      {"a gzip body", head200(6) + std::string("\x1f\x8b\x08\x00\x00\x00", 6), "record at byte 0", 0},
      {"Content-Length: 0", head200(0), "no record in it", 0},
      {"closed inside a record, no Content-Length", "HTTP/1.0 200 OK\r\n\r\n" + rec_b + rec_a.substr(0, 9),
       "incomplete", 0},
      {"the last line not ended", "HTTP/1.0 200 OK\r\n\r\n" + rec_b + rec_a.substr(0, rec_a.size() - 1),
       "no line break at its end", 0},
      {"the sort cannot write (a full disk)", head200(rec_b.size() + rec_a.size()) + rec_b + rec_a, "the sort failed",
       16},
  };
  static std::string notice;
  shell.wnd_notice = [](const char* text) { notice = text; };
  rlimit was;
  getrlimit(RLIMIT_FSIZE, &was);
  signal(SIGXFSZ, SIG_IGN);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spit(local, old);
    notice.clear();
    {
      fault_server srv({{0, c.answer}});
      use_port(srv.port);
      rlimit lim = was;
      if (c.fsize) lim.rlim_cur = c.fsize;
      setrlimit(RLIMIT_FSIZE, &lim);
      EXPECT_EQ(map_webload(remote.c_str(), local.c_str(), nullptr), c.error.empty() ? 0 : -1) << map_webload_error;
      setrlimit(RLIMIT_FSIZE, &was);
    }
    EXPECT_NE(std::string(map_webload_error).find(c.error), std::string::npos) << map_webload_error;
    EXPECT_EQ(slurp(local), c.error.empty() ? rec_a + rec_b : old);
    EXPECT_EQ(listing(dir.slash()), std::vector<std::string>{remote});
    EXPECT_EQ(notice, c.error.empty() ? "" : remote + " not loaded: " + map_webload_error);
    EXPECT_EQ(map_search_disabled, 0);
  }
  signal(SIGXFSZ, SIG_DFL);
  shell.wnd_notice = nullptr;
  map_search_init();
}

// The side file of turn restrictions after its map file: a server without one
// answers 404, which is no error and removes nothing; what is no side file keeps
// the old one.
TEST_F(webload, TheSideFileOfTurnsIsFetchedOrItsAbsenceTaken) {
  const std::string side = dir.slash() + "mlon191lat228.turns";
  const std::string old = std::string(MAP_TURNS_HEADER) + "no 1 11.5 48.5 2\n";
  const std::string good = std::string(MAP_TURNS_HEADER) + "only 4215 11.5213001 48.1405983 4233\n";
  const std::string html = "<html>login</html>\n";
  const struct {
    const char* what;
    std::string answer;
    bool had_old;
    int result;
    std::string error;  // part of the reason
    std::string file;   // the side file afterwards, "-" for none
  } cases[] = {
      {"404, an old file", "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", true, 0, "", old},
      {"404, none before", "HTTP/1.0 404 Not Found\r\n\r\n", false, 0, "", "-"},
      {"a side file", head200(good.size()) + good, true, 0, "", good},
      {"a captive portal's page", head200(html.size()) + html, true, -1, "no turn restrictions header", old},
      {"a line that is no restriction", head200(good.size() + 4) + good + "no \n", true, -1, "line 3", old},
      {"the last line cut", head200(good.size() - 1) + good.substr(0, good.size() - 1), true, -1, "cut", old},
      {"500", "HTTP/1.0 500 Oops\r\n\r\n", true, -1, "server answered 500", old},
  };
  static std::string notice;
  shell.wnd_notice = [](const char* text) { notice = text; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(side);
    if (c.had_old) spit(side, old);
    notice.clear();
    {
      fault_server srv({{0, c.answer}});
      use_port(srv.port);
      EXPECT_EQ(map_webload_turns(remote.c_str(), local.c_str()), c.result) << map_webload_error;
    }
    EXPECT_NE(std::string(map_webload_error).find(c.error), std::string::npos) << map_webload_error;
    EXPECT_EQ(std::filesystem::exists(side) ? slurp(side) : "-", c.file);
    EXPECT_EQ(listing(dir.slash()).size(), c.file == "-" ? 0u : 1u) << "no temporary left";
    EXPECT_EQ(notice.empty(), c.result == 0) << notice;
  }
  shell.wnd_notice = nullptr;
}

// A rectangle whose files failed says how many and names the first few.
TEST_F(webload, ARefreshOfARectangleCountsItsFailures) {
  static std::string notice;
  shell.wnd_notice = [](const char* text) { notice = text; };
  use_port(free_port());  // nobody listens
  EXPECT_EQ(map_refreshblock({11.5f, 48.5f}, {11.5f, 48.5f}, 60.0f), 9);
  EXPECT_EQ(notice, "9 of 9 files not loaded: mlon190lat227.mapdata, mlon191lat227.mapdata, mlon192lat227.mapdata "
                    "and more (could not connect to 127.0.0.1 port " + std::string(map_port) + ")");
  notice.clear();
  EXPECT_EQ(map_refreshblock({11.5f, 48.5f}, {11.5f, 48.5f}, 0.0f), 1);
  EXPECT_EQ(notice, "mlon191lat228.mapdata not loaded: could not connect to 127.0.0.1 port " + std::string(map_port))
      << "one file: its own notice";
  shell.wnd_notice = nullptr;
}

// A fatal error in a handler that runs nested inside the download (the pump of its
// progress) or inside the sort of a downloaded index ends the process: the
// temporary of the download, and the one of the sort, go with it.
TEST_F(webload, AFatalErrorInsideLeavesNoTemporary) {
  map_webload_timeout_ms = 5000;
  const int ilon = 191 * 80, ilat = 228 * 80 + 17;
  const std::string map_body = one_block_map(ilon, ilat);
  const std::string rec = std::string("Bach") + '\0' + "de" + '\0' + "2 11.000000 48.000000\n";
  const struct {
    const char* what;
    std::string remote;
    std::vector<fault_step> steps;  // the pump runs once a second: the body comes slowly
  } cases[] = {
      {"in the download", "mlon191lat228.mapdata",
       {{0, head200(map_body.size()) + map_body.substr(0, 1000)}, {1500, map_body.substr(1000)}}},
      {"in the sort of the index", "search.mapidx", {{0, head200(rec.size()) + rec}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lf = dir.slash() + c.remote;
    spit(lf, "OLD");
    fault_server srv(c.steps);
    use_port(srv.port);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Added first, so run last: once the download's own hooks have done their
      // work, the forked child ends without the exit-time machinery (at-exit
      // handlers, the leak check) of a copy of a process with threads.
      fatal_hook_add([](int status, const char*, void*) { _exit(status); }, nullptr);
      shell.wnd_update = [] {
        d_printf("a handler fails");
        errorexit(1);
        return 0;
      };
      map_webload(c.remote.c_str(), lf.c_str(), nullptr);
      _exit(0);  // the pump never ran
    }
    int st = 0;
    pid_t got = 0;
    for (int i = 0; i < 600 && (got = waitpid(pid, &st, WNOHANG)) == 0; i++) usleep(100000);
    if (got == 0) kill(pid, SIGKILL), waitpid(pid, &st, 0);
    ASSERT_EQ(got, pid) << "the child did not end within a minute";
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1) << "the handler did not run inside";
    EXPECT_EQ(slurp(lf), "OLD");
    EXPECT_EQ(listing(dir.slash()), std::vector<std::string>{c.remote});
    unlink(lf.c_str());
  }
}

TEST(refreshblock, CellsSouthToNorthWestToEast) {
  auto cells = [](map_pos a, map_pos b, float delta) {
    std::vector<std::pair<int, int>> out;
    for (map_hashpos c : map_refreshblock_cells(a, b, delta)) out.push_back({c.ilon / 80 - 180, c.ilat / 80 - 180});
    return out;
  };
  using v = std::vector<std::pair<int, int>>;
  // both corners in one cell, small margin: that cell alone
  EXPECT_EQ(cells({11.5f, 48.5f}, {11.6f, 48.6f}, 1.0f), (v{{11, 48}}));
  // a margin that crosses the cell's borders takes the neighbours, rows from the south
  EXPECT_EQ(cells({11.5f, 48.5f}, {11.5f, 48.5f}, 60.0f),
            (v{{10, 47}, {11, 47}, {12, 47}, {10, 48}, {11, 48}, {12, 48}, {10, 49}, {11, 49}, {12, 49}}));
  // the corners in any order give the same cells
  v ab = cells({10.2f, 47.3f}, {12.7f, 48.9f}, 5.0f);
  EXPECT_EQ(ab, cells({12.7f, 48.9f}, {10.2f, 47.3f}, 5.0f));
  EXPECT_EQ(ab, cells({10.2f, 48.9f}, {12.7f, 47.3f}, 5.0f));
  EXPECT_EQ(ab.size(), 6u);
  // high longitudes stay where they are (no km round trip at another latitude)
  EXPECT_EQ(cells({100.5f, 60.5f}, {100.5f, 50.5f}, 1.0f).front(), (std::pair<int, int>{100, 50}));
  EXPECT_EQ(cells({100.5f, 60.5f}, {100.5f, 50.5f}, 1.0f).back(), (std::pair<int, int>{100, 60}));
  // the date line: the row goes on at its other side
  EXPECT_EQ(cells({179.9f, 0.5f}, {179.9f, 0.5f}, 20.0f), (v{{179, 0}, {-180, 0}}));
  // the poles end the rows; a margin around the world takes every cell once
  v polar = cells({0.0f, 89.9f}, {0.0f, 89.9f}, 400.0f);
  EXPECT_EQ(polar.back().second, 89);
  EXPECT_EQ(std::count_if(polar.begin(), polar.end(), [](auto c) { return c.second == 89; }), 360);
  EXPECT_EQ((std::set<std::pair<int, int>>(polar.begin(), polar.end()).size()), polar.size());
  EXPECT_TRUE(cells({NAN, 1}, {1, 1}, 1).empty());
  EXPECT_TRUE(cells({1, 1}, {1, 1}, -1).empty());
}

// ---- real servers ----------------------------------------------------------------

struct served : webload {
  static inline test_dir* tree = nullptr;
  static void SetUpTestSuite() {
    tree = new test_dir;
    if (!build_tree(tree->path.string())) {
      delete tree;
      tree = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete tree;
    tree = nullptr;
  }
  std::string served_file(const std::string& name) { return tree->slash() + "varnel/map/" + name; }
  bool start(server_process& s, const std::string& kind) {
    if (kind == "python") return start_python(s, tree->path.string());
    return start_nginx(s, tree->path.string(), logs.slash() + "nginx");
  }
};

TEST_F(served, RefreshBlockAndIndexFromPythonAndNginx) {
  ASSERT_TRUE(tree) << "varnel-map build of the demo failed";
  for (std::string kind : {"python", "nginx"}) {
    SCOPED_TRACE(kind);
    server_process s;
    ASSERT_TRUE(start(s, kind)) << "cannot start " << kind;
    use_port(s.port);
    for (const auto& f : listing(dir.slash())) unlink((dir.slash() + f).c_str());

    // one cell under a position
    ASSERT_EQ(map_refresh(11.18f, 48.73f), 0) << map_webload_error;
    EXPECT_EQ(slurp(local), slurp(served_file(remote)));

    // the block: both demo cells arrive, the cells around them are answered 404
    spit(local, "OLD");
    status_seen.clear();
    EXPECT_EQ(map_refreshblock({10.5f, 48.5f}, {11.5f, 48.5f}, 1.0f), 0) << map_webload_error;
    // each map file with its side file of turn restrictions
    const std::vector<std::string> both = {"mlon190lat228.mapdata", "mlon190lat228.turns", remote,
                                           "mlon191lat228.turns"};
    EXPECT_EQ(listing(dir.slash()), both);
    EXPECT_EQ(slurp(local), slurp(served_file(remote)));
    EXPECT_EQ(slurp(dir.slash() + "mlon190lat228.mapdata"), slurp(served_file("mlon190lat228.mapdata")));
    EXPECT_EQ(slurp(dir.slash() + "mlon190lat228.turns"), slurp(served_file("mlon190lat228.turns")));
    EXPECT_EQ(map_refreshblock({10.5f, 48.5f}, {11.5f, 48.5f}, 60.0f), 10);
    EXPECT_NE(std::string(map_webload_error).find("server answered 404"), std::string::npos) << map_webload_error;
    EXPECT_EQ(listing(dir.slash()), both);

    // the index, sorted as it arrives, and a search in it
    char idx[128];
    map_search_get_filename(idx, sizeof idx);
    ASSERT_EQ(map_webload("search.mapidx", idx, nullptr), 0) << map_webload_error;
    EXPECT_EQ(slurp(idx).size(), slurp(served_file("search.mapidx")).size());  // the same records in name order
    map_search_data found[4];
    ASSERT_EQ(map_search("varnel", found, 4), 1);
    EXPECT_STREQ(found[0].name, "Varnelburg");
    map_search_init();
  }
}

}  // namespace
