// varnel-map fetch and index, run as a map maintainer runs them, against
// python3 -m http.server serving the tree that varnel-map build made.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/core/test_dir.h"
#include "tests/core/test_run.h"
#include "tests/net/net_fixture.h"

using namespace net_test;

namespace {

// Runs a shell command line; stdout and stderr apart.
run_result run(const std::string& cmd, const std::string& errfile) { return test_run(cmd, errfile); }

// Building the map tree and starting the server is done once for the whole suite; each test gets
// its own dir and fetches into a path below it.
struct tools : ::testing::Test {
  static inline test_dir* tree = nullptr;
  static inline server_process* server = nullptr;
  static void SetUpTestSuite() {
    tree = new test_dir;
    server = new server_process;
    // If either step fails, server goes back to null. SetUp tests for that and fails each test
    // with a message before its body runs.
    if (!build_tree(tree->path.string()) || !start_python(*server, tree->path.string())) {
      delete server;
      server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    // The server goes before the tree whose files it serves; deleting a null server is harmless.
    delete server;
    delete tree;
    server = nullptr;
    tree = nullptr;
  }
  test_dir dir;
  std::string out;
  void SetUp() override {
    ASSERT_TRUE(server) << "varnel-map build or python3 -m http.server failed";
    // Only the path is set here. The directory does not exist yet, so a fetch has to make it, and
    // tests that need it earlier create it themselves.
    out = dir.slash() + "map";
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server->port); }
  std::string served(const std::string& name) const { return slurp(tree->slash() + "varnel/map/" + name); }
  // stderr is collected beside the map directory, not in it, so it never shows up in listing(out).
  run_result tool(const std::string& args) { return run(varnel_map() + " " + args, dir.slash() + "stderr"); }
};

TEST_F(tools, FetchOneCellAndTheBlockAroundIt) {
  run_result r = tool("fetch " + host() + " 11.18 48.73 -o " + out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // the download log stays quiet without -v
  // The names fit the position plus 180 degrees, cut to whole numbers: 11.18 gives 191 and 48.73
  // gives 228.
  EXPECT_EQ(listing(out), (std::vector<std::string>{"mlon191lat228.mapdata", "mlon191lat228.turns"}));
  EXPECT_EQ(slurp(out + "/mlon191lat228.mapdata"), served("mlon191lat228.mapdata"));
  EXPECT_EQ(slurp(out + "/mlon191lat228.turns"), served("mlon191lat228.turns"));

  // rows 228 and 229, columns 190 to 192: two of the six cells exist
  r = tool("fetch " + host() + " 11.18 48.73 --to 11.3 48.8 --margin 60 -o " + out);
  // Both corners lie in cell 191/228, as 11.3 gives 191 and 48.8 gives 228; the margin alone adds
  // the other five cells. One missing cell is enough for status 1, but the rest are fetched and
  // kept.
  EXPECT_EQ(r.status, 1);
  for (const char* missing : {"mlon192lat228", "mlon190lat229", "mlon191lat229", "mlon192lat229"})
    EXPECT_NE(r.err.find(std::string("varnel-map fetch: ") + missing + ".mapdata: server answered 404\n"),
              std::string::npos)
        << r.err;
  EXPECT_NE(r.err.find("4 of 6 files failed"), std::string::npos) << r.err;
  EXPECT_EQ(listing(out), (std::vector<std::string>{"mlon190lat228.mapdata", "mlon190lat228.turns",
                                                     "mlon191lat228.mapdata", "mlon191lat228.turns"}));
  EXPECT_EQ(slurp(out + "/mlon190lat228.mapdata"), served("mlon190lat228.mapdata"));

  r = tool("fetch " + host() + " 11.18 48.73 -o " + out + " -v");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("map_webload finished to"), std::string::npos) << r.err;
}

TEST_F(tools, FetchTheIndexSortsItForSearch) {
  run_result r = tool("fetch " + host() + " --index -o " + out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(out), std::vector<std::string>{"search.mapidx"});
  std::string idx = slurp(out + "/search.mapidx");
  // Equal size shows that the sort after the download dropped no record and cut none.
  EXPECT_EQ(idx.size(), served("search.mapidx").size());  // same records, now in name order
  r = tool("index search " + out + " VARNEL");
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the start of the output is compared, so the first hit must be Varnelburg whatever its id
  // and whatever follows. The query in capitals also shows that case does not matter.
  EXPECT_EQ(r.out.rfind("{\"name\":\"Varnelburg\",\"country\":\"DE\",\"id\":", 0), 0u) << r.out;
}

TEST_F(tools, FetchFailuresNameTheFileAndKeepTheOldOne) {
  std::filesystem::create_directories(out);
  // "OLD" is no valid map file; it only marks the file, so any replacement or partial write shows.
  spit(out + "/mlon191lat228.mapdata", "OLD");
  // nothing listens on the port
  run_result r = tool("fetch 127.0.0.1:" + std::to_string(free_port()) + " 11.18 48.73 -o " + out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("varnel-map fetch: mlon191lat228.mapdata: could not connect", 0), 0u) << r.err;
  // The first line feed is also the last byte, so there is exactly one line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one file, one line: " << r.err;
  // a directory made for files that never came goes again
  r = tool("fetch 127.0.0.1:" + std::to_string(free_port()) + " 11.18 48.73 -o " + dir.slash() + "new/map");
  EXPECT_EQ(r.status, 1);
  // The check is on "new" and not on "new/map": the parent made on the way has to go as well.
  EXPECT_FALSE(exists(dir.slash() + "new"));
  r = tool("fetch 127.0.0.1:" + std::to_string(free_port()) + " --index -o " + dir.slash() + "new/map");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(dir.slash() + "new"));
  // the disk takes no more than 64 KiB: the write fails half-way
  r = run("sh -c 'trap \"\" XFSZ; ulimit -f 64; exec \"$0\" \"$@\"' " + varnel_map() + " fetch " + host() +
              " 11.18 48.73 -o " + out,
          dir.slash() + "stderr");
  // The empty trap makes the shell ignore XFSZ, and exec passes that on to the tool, so the write
  // returns an error instead of the signal ending the process.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("varnel-map fetch: mlon191lat228.mapdata: cannot write"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(out + "/mlon191lat228.mapdata"), "OLD");
  EXPECT_EQ(listing(out), std::vector<std::string>{"mlon191lat228.mapdata"});
}

// An interrupted fetch and one past the file size limit: the old file stays, no
// temporary is left, and the tool says what happened with the usual exit status.
TEST(tool_stop, InterruptsAndFileSizeLimitLeaveNothingBehind) {
  // a map file whose one block is large, so the download takes a while
  std::string body = std::string(125952, '\0') + std::string(200000, 'x');
  // The block starts right behind the 125952 zero bytes, which makes the body 325952 bytes long.
  const uint64_t pos = 125952;
  const uint32_t size = 200000;
  // The entry at byte 17 * 12 = 204 is filled in little-endian order: 8 bytes of position, then 4
  // bytes of size at 212. The entries around it stay zero.
  for (int i = 0; i < 8; i++) body[17 * 12 + i] = static_cast<char>(pos >> (8 * i));
  for (int i = 0; i < 4; i++) body[17 * 12 + 8 + i] = static_cast<char>(size >> (8 * i));
  // The full length is announced even when the server will hold back the end, so the tool keeps
  // waiting for the rest.
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const struct {
    const char* what;
    std::string wrap;  // put in front of the tool
    bool hold;         // the server stalls after the first part
    // 130 is 128 + 2 for SIGINT and 143 is 128 + 15 for SIGTERM; --preserve-status makes timeout
    // return the tool's own status instead of 124.
    int status;
    std::string says;
  } cases[] = {
      {"SIGINT", "timeout --preserve-status -s INT 0.5 ", true, 130, "varnel-map: interrupted; no file was replaced"},
      {"SIGTERM", "timeout --preserve-status -s TERM 0.5 ", true, 143, "varnel-map: stopped by a signal"},
      {"ulimit -f", "prlimit --fsize=200000 ", false, 1, "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_dir dir;
    std::string out = dir.slash() + "map";
    mkdir(out.c_str(), 0755);
    spit(out + "/mlon191lat228.mapdata", "OLD");
    // With hold, 250000 bytes of body arrive, past the table and into the block, and the signal
    // after half a second meets an unfinished download. Without it all 325952 bytes come and run
    // over the limit of 200000. Nobody ignores XFSZ for the tool here, yet it must still report
    // the error and exit with 1.
    fault_server srv({{0, head + body.substr(0, c.hold ? 250000 : body.size())}}, c.hold);
    run_result r = run(c.wrap + varnel_map() + " fetch 127.0.0.1:" + std::to_string(srv.port) + " 11.18 48.73 -o " + out,
                       dir.slash() + "stderr");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(listing(out), std::vector<std::string>{"mlon191lat228.mapdata"}) << "a temporary was left";
    EXPECT_EQ(slurp(out + "/mlon191lat228.mapdata"), "OLD");
  }
}

TEST_F(tools, BadArgumentsAreRefused) {
  const std::string h = host();
  // Each line breaks one rule: a missing argument, a malformed host or port, a coordinate or
  // margin out of range or not a number, options that exclude each other, an unknown command.
  const char* cases[] = {
      "fetch",
      "fetch HOST 1 2",
      "fetch [::1 1 2 -o D",
      "fetch host:99999 1 2 -o D",
      "fetch host 200 2 -o D",
      "fetch host 1 95 -o D",
      "fetch host one two -o D",
      "fetch host 1 2 --margin 5000 -o D",
      "fetch host 1 2 --margin -1 -o D",
      "fetch host --index 1 2 -o D",
      "fetch host --index --margin 3 -o D",
      "fetch host 1 2 --to 3 -o D",
      "index",
      "index search D",
      "index search D x --max 0",
      "index frob D",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    run_result r = tool(c);
    // Status 2 is for a bad command line, apart from 1 for work that failed.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err, "");
  }
  // D is relative to the working directory, so it would appear here if the arguments were checked
  // only after the output directory was made.
  EXPECT_FALSE(exists("D"));
}

TEST_F(tools, IndexSortAndSearchPrintJsonInSearchOrder) {
  std::filesystem::create_directories(out);
  run_result r = tool("index sort " + out);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("/search.mapidx: no place index there"), std::string::npos) << r.err;
  r = tool("index search " + out + " x");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(listing(out), std::vector<std::string>{});  // a search creates no index

  std::string raw;
  // The numbers are passed as text and stored as given, and the records go in out of name order on
  // purpose.
  auto add = [&raw](const std::string& name, const std::string& country, const char* nums) {
    raw += name + '\0' + country + '\0' + nums + "\n";
  };
  add("Bach", "DE", "7 11.000000 48.500000");
  add("ba\"ck\\", "", "8 -1.250000 0.500000");
  add("Bad \xff" "Ort", "AT", "9 12.000000 47.000000");
  add("Aach", "DE", "10 6.000000 50.000000");
  add("Am Bach", "DE", "11 11.100000 48.600000");
  spit(out + "/search.mapidx", raw);
  r = tool("index sort " + out);
  EXPECT_EQ(r.status, 0) << r.err;
  r = tool("index search " + out + " ba");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"name\":\"ba\\\"ck\\\\\",\"country\":\"\",\"id\":8,\"lon\":-1.250000,\"lat\":0.500000,\"town\":\"\",\"kind\":\"place\"}\n"
            "{\"name\":\"Bach\",\"country\":\"DE\",\"id\":7,\"lon\":11.000000,\"lat\":48.500000,\"town\":\"\",\"kind\":\"place\"}\n"
            "{\"name\":\"Bad \\ufffdOrt\",\"country\":\"AT\",\"id\":9,\"lon\":12.000000,\"lat\":47.000000,\"town\":\"\",\"kind\":\"place\"}\n"
            "{\"name\":\"Am Bach\",\"country\":\"DE\",\"id\":11,\"lon\":11.100000,\"lat\":48.599998,\"town\":\"\",\"kind\":\"place\"}\n");
  r = tool("index search " + out + " B --max 1");
  EXPECT_EQ(r.out, "{\"name\":\"ba\\\"ck\\\\\",\"country\":\"\",\"id\":8,\"lon\":-1.250000,\"lat\":0.500000,\"town\":\"\",\"kind\":\"place\"}\n");
  // nearest first, with the distance; a later word of a name matches after the names that begin with the text
  r = tool("index search " + out + " bach --near 11.1 48.6");
  // Am Bach lies at the given position but stays second: a name that begins with the text ranks
  // above a nearer one that matches by a later word. Bach is 0.1 degrees away both ways, about
  // 11.1 km north-south and 7.4 km east-west, together 13.3 km.
  EXPECT_EQ(r.out,
            "{\"name\":\"Bach\",\"country\":\"DE\",\"id\":7,\"lon\":11.000000,\"lat\":48.500000,\"town\":\"\",\"kind\":\"place\",\"distance_km\":13.337}\n"
            "{\"name\":\"Am Bach\",\"country\":\"DE\",\"id\":11,\"lon\":11.100000,\"lat\":48.599998,\"town\":\"\",\"kind\":\"place\",\"distance_km\":0.000}\n");
  r = tool("index search " + out + " ba --near 200 0");
  // 200 is no longitude, so this counts as a bad command line.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--near needs a longitude and a latitude"), std::string::npos) << r.err;
  r = tool("index search " + out + " nothing");
  // Finding nothing is a success with empty output, unlike the missing index above, which gives 1.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
