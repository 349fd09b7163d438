#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config.h"
#include "tests/core/test_dir.h"

namespace {

// Keys of a pretend module: a number that refuses negative values and a text.
int number = 0;
char text[32] = "";
// A negative value is refused before number is touched, so a change seen after a refusal comes
// from the default being parsed. Text that is no number gives 0 from atoi and is accepted.
int parse_number(const char* v) {
  int n = atoi(v);
  if (n < 0) return -1;
  number = n;
  return 0;
}
// Accepts everything, cutting it to the 31 characters that fit before the terminating zero.
int parse_text(const char* v) {
  snprintf(text, sizeof(text), "%s", v);
  return 0;
}
void print_number(char* out, int len) { snprintf(out, static_cast<size_t>(len), "%d", number); }
void print_text(char* out, int len) { snprintf(out, static_cast<size_t>(len), "%s", text); }
const config_key number_key = {"number", "7", parse_number, print_number};
const config_key text_key = {"text", "none", parse_text, print_text};
// Same name as text_key but a different record, for the clash in AddingTwice.
const config_key text_again = {"text", "other", parse_text, print_text};

struct ConfigKeys : ::testing::Test {
  test_dir dir;
  char old_config[CONFIG_PATHLEN], old_data[CONFIG_PATHLEN], old_log[CONFIG_PATHLEN];
  void SetUp() override {
    snprintf(old_config, sizeof(old_config), "%s", configpath);
    snprintf(old_data, sizeof(old_data), "%s", datapath);
    snprintf(old_log, sizeof(old_log), "%s", logpath);
    // From here on config_save and config_load work on the scratch directory. The path needs its
    // final slash because the file name is appended to it directly.
    snprintf(configpath, sizeof(configpath), "%s", dir.slash().c_str());
    config_keys_clear();
    number = 0;
    snprintf(text, sizeof(text), "start");
  }
  void TearDown() override {
    config_keys_clear();
    snprintf(configpath, sizeof(configpath), "%s", old_config);
    snprintf(datapath, sizeof(datapath), "%s", old_data);
    snprintf(logpath, sizeof(logpath), "%s", old_log);
  }
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before a
  // test calls config_load.
  void write(const std::string& s) { std::ofstream(dir.slash() + "config.cfg") << s; }
  std::string saved() { return test_read_text(dir.slash() + "config.cfg"); }
};

TEST_F(ConfigKeys, FileFollowsTheOrderOfAdding) {
  ASSERT_EQ(config_key_add(&text_key), 0);
  ASSERT_EQ(config_key_add(&number_key), 0);
  // The variable is set directly, without config_set: saving has to fetch the current value
  // through the key's print function.
  number = 42;
  config_save();
  EXPECT_EQ(saved(), "# config file for varnel\n\ntext=start\nnumber=42\n");
}

TEST_F(ConfigKeys, AddingTwice) {
  EXPECT_EQ(config_key_add(&text_key), 0);
  EXPECT_EQ(config_key_add(&text_key), 0) << "the same record again is harmless";
  EXPECT_EQ(config_key_add(&text_again), -1) << "another record may not take the name";
  config_save();
  EXPECT_EQ(saved(), "# config file for varnel\n\ntext=start\n");
}

TEST_F(ConfigKeys, LoadOnlyReachesTheKeysAdded) {
  config_key_add(&number_key);
  write("number=3\ntext=hello\n");
  config_load();
  EXPECT_EQ(number, 3);
  EXPECT_STREQ(text, "start") << "a key nobody added is skipped like an unknown one";
}

TEST_F(ConfigKeys, RefusedValueTakesTheDefault) {
  config_key_add(&number_key);
  config_key_add(&text_key);
  number = 5;
  // Key names match in any case, and blanks around names and values are dropped while those inside
  // stay. -4 is refused, so number goes from 5 to the default 7, not back to 5.
  write("  NUMBER = -4 \nText=  a b  \n");
  config_load();
  EXPECT_EQ(number, 7);
  EXPECT_STREQ(text, "a b");
  EXPECT_EQ(config_set("number", "9"), 0);
  EXPECT_EQ(number, 9);
  // A result of -1 does not mean that nothing changed: the refused value replaces 9 by the default
  // 7. Only the unknown key and the empty value below leave things alone.
  EXPECT_EQ(config_set("number", "-1"), -1);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(config_set("missing", "1"), -1);
  EXPECT_EQ(config_set("text", ""), -1);
  EXPECT_STREQ(text, "a b") << "an empty value changes nothing";
}

// A line longer than the reader's buffer: its head is read as usual (cut), its
// tail, here a key of its own, is not.
TEST_F(ConfigKeys, TailOfAnOverlongLineIsNoLine) {
  config_key_add(&number_key);
  config_key_add(&text_key);
  // "text=" and 1018 characters make 1023, which with a terminating zero is 1024. The "number=3"
  // and "number=5" that follow are tails, so number must stay 4.
  std::string head = "text=" + std::string(1018, 'x');  // fills the buffer
  write("number=4\r\n" + head + "number=3\r\n" + head + "number=5");  // the last one without an end
  config_load();
  EXPECT_EQ(number, 4);
  EXPECT_EQ(std::string(text), std::string(31, 'x'));
}

// What the program does not understand stays where the user put it: comments,
// blank lines, unknown (mistyped) keys and lines whose value did not change are
// kept byte for byte; a changed key's line gets its value; missing keys go last.
TEST_F(ConfigKeys, SaveKeepsCommentsAndUnknownKeysInPlace) {
  config_key_add(&number_key);
  config_key_add(&text_key);
  const struct {
    const char* what;
    std::string file;
    int number;  // set before the save
    std::string want;
  } cases[] = {
      {"nothing changed", "# mine\n\nmap_prot=8080\n  NUMBER = 7 \ntext=start\n", 7,
       "# mine\n\nmap_prot=8080\n  NUMBER = 7 \ntext=start\n"},
      {"a changed value in its place", "# mine\nnumber=1\nmap_prot=8080\r\ntext=start", 9,
       "# mine\nnumber=9\nmap_prot=8080\r\ntext=start\n"},
      {"a key the file lacks goes last", "map_prot=8080\nnumber=7", 7, "map_prot=8080\nnumber=7\ntext=start\n"},
      {"no file", "", 3, "# config file for varnel\n\nnumber=3\ntext=start\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink((dir.slash() + "config.cfg").c_str());
    if (!c.file.empty()) write(c.file);
    snprintf(text, sizeof(text), "start");
    config_load();
    number = c.number;
    EXPECT_EQ(config_save(), 0);
    EXPECT_EQ(saved(), c.want);
  }
}

// A FIFO in the file's place would hold the start in open() for ever: it is not read.
TEST_F(ConfigKeys, AFifoIsNotRead) {
  config_key_add(&number_key);
  ASSERT_EQ(mkfifo((dir.slash() + "config.cfg").c_str(), 0644), 0);
  number = 5;
  config_load();  // returns at once
  EXPECT_EQ(number, 5);
}

TEST_F(ConfigKeys, AFailedSaveSaysSo) {
  config_key_add(&number_key);
  snprintf(configpath, sizeof(configpath), "%s", (dir.slash() + "missing/").c_str());
  EXPECT_EQ(config_save(), -1);
  EXPECT_NE(std::string(config_save_error), "");
}

// Paths are joined with file names, so a directory without its final separator
// would name files beside it (".../mapmlon187lat223.mapdata").
TEST_F(ConfigKeys, DirectoriesGetTheirSeparator) {
  config_key_add(&config_datapath_key);
  config_key_add(&config_logpath_key);
  // CONFIG_PATHLEN - 2 characters, the separator and the terminating zero fill the array exactly.
  // One character more does not fit, and the key falls back to its default.
  std::string at_limit(CONFIG_PATHLEN - 2, 'a');  // room for the separator
  std::string too_long(CONFIG_PATHLEN - 1, 'a');  // none
  struct {
    const char* key;
    std::string value;
    std::string want;
  } cases[] = {
      {"datapath", "/srv/map", "/srv/map/"},
      {"datapath", "/srv/map/", "/srv/map/"},
      {"datapath", "rel", "rel/"},
      {"datapath", "/", "/"},
      {"logpath", "/var/log/varnel", "/var/log/varnel/"},
      {"datapath", at_limit, at_limit + "/"},
      {"datapath", too_long, "map/"},
      {"logpath", too_long, config_logpath_key.def},
  };
  for (const auto& c : cases) {
    config_set(c.key, c.value.c_str());
    EXPECT_EQ(std::string(strcmp(c.key, "datapath") == 0 ? datapath : logpath), c.want) << c.value;
  }
  write("datapath=/home/u/maps\n");
  config_load();
  EXPECT_STREQ(datapath, "/home/u/maps/");
}

TEST(Styles, BuiltInValues) {
  config_draw_init();
  EXPECT_EQ(color[COLOR_white][1].r, 16382);
  EXPECT_EQ(color[COLOR_white][2].g, 32766);
  EXPECT_EQ(color[COLOR_white][0].b, 0);
  EXPECT_EQ(color[COLOR_red][0].r, 16383);
  EXPECT_EQ(color[COLOR_brown][1].g, 16384);
  EXPECT_EQ(color[COLOR_greengray][0].r, 10240);
  EXPECT_EQ(color[COLOR_red][3].col, 0x0000FFu);
  EXPECT_EQ(draw_linestyle[0].c.b, 32768);
  EXPECT_FLOAT_EQ(draw_linestyle[0].width, 4.0f);
  EXPECT_FLOAT_EQ(draw_linestyle[3].width, 2.0f);
  EXPECT_EQ(draw_linestyle[5].borderc.r, 32768);
  EXPECT_EQ(color_polygon[2].b, 65535);
  EXPECT_EQ(color_fg.g, 32768);
  EXPECT_EQ(color_bg.col, 0u);
  // Entries 0 to 12 start switched on, the rest off.
  for (int i = 0; i < DRAW_TYPE_MAX; i++) EXPECT_EQ(draw_type[i], i <= 12 ? 1 : 0);
}

// The log directory's default is found at start; a line it refuses must not
// send the logs (and the NMEA logs) into the working directory instead.
TEST_F(ConfigKeys, RefusedLogpathKeepsTheDocumentsLogDirectory) {
  std::string home = dir.slash() + "home";
  const char* old = getenv("HOME");
  std::string saved = old ? old : "";
  // HOME has to point into the scratch directory before config_init, which works out the log
  // directory from it.
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  config_init();
  config_key_add(&config_logpath_key);
  std::string want = home + "/Documents/Varnel/Logdir/";
  EXPECT_EQ(std::string(logpath), want);
  // CONFIG_PATHLEN characters leave no room even for the terminating zero, so the value is
  // refused.
  EXPECT_EQ(config_set("logpath", std::string(CONFIG_PATHLEN, 'L').c_str()), -1);
  EXPECT_EQ(std::string(logpath), want);
  setenv("HOME", saved.c_str(), 1);
}

TEST(Config, DocumentsFolderFollowsHome) {
  test_dir dir;
  std::string home = dir.slash() + "home";
  const char* old = getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  char out[128];
  ASSERT_EQ(config_documents_folder(out, sizeof(out)), 1);
  // The folder comes back without a final separator, unlike the directory keys above.
  EXPECT_EQ(std::string(out), home + "/Documents");
  setenv("HOME", saved.c_str(), 1);
}

}  // namespace
