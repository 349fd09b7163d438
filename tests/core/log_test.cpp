/*
 * Exercises the log file and the small helpers for byte buffers, file checks, flag text,
 * comparisons and descriptors. The log tests point the global logpath at a fresh directory, call
 * d_print_init to start the file, log through d_printf and read the result back. The other tests
 * need no log set up.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config.h"
#include "core/log.h"
#include "tests/core/test_dir.h"

namespace {

struct LogTest : ::testing::Test {
  // Must stay declared before log, whose initializer uses it; destruction runs in reverse, so
  // logpath is restored before the directory goes.
  test_dir dir;
  test_logpath log{dir.slash()};
  std::string logfile() { return test_read_text(dir.slash() + "logfile.txt"); }
};

TEST_F(LogTest, InitRemovesOldLogAndWritesBanner) {
  {
    // The inner scope closes the stream, so the old text is on disk before d_print_init runs.
    std::ofstream f(dir.slash() + "logfile.txt");
    f << "old run\n";
  }
  d_print_init();
  d_printf("hello %d", 7);
  std::string s = logfile();
  EXPECT_EQ(s.find("old run"), std::string::npos);
  EXPECT_NE(s.find("*               Starting                                   *"), std::string::npos);
  EXPECT_NE(s.find("uint64_t        : 8"), std::string::npos);
  // elapsed seconds left-aligned in six characters; 0 unless the banner crossed a
  // second on a loaded machine
  EXPECT_TRUE(s.find("0      hello 7\n\r") != std::string::npos || s.find("1      hello 7\n\r") != std::string::npos) << s;
  EXPECT_EQ(s.rfind("0      \n\r", 0), 0u);  // the banner's first, empty line
}

TEST_F(LogTest, LongMessagesAreCutTo1023) {
  d_print_init();
  std::string big(2000, 'x');
  d_printf("%s", big.c_str());
  std::string s = logfile();
  size_t end = s.rfind("\n\r");
  // The last line lies between the final two terminators; its 1023 characters include the
  // elapsed-seconds column, not just the x's.
  size_t start = s.rfind("\n\r", end - 1) + 2;
  EXPECT_EQ(end - start, 1023u);
}

TEST_F(LogTest, UnwritableLogDirStillLogsToStderr) {
  snprintf(logpath, sizeof(logpath), "/nonexistent/dir/");
  EXPECT_GT(d_printf("still here"), 0);
}

TEST(ByteCursors, PushPopAndStrings) {
  char buf[32];
  int v = 0x12345678, w = 0;
  char* p = mempush(buf, &v, 4);
  EXPECT_EQ(p, buf + 4);
  EXPECT_EQ(mempop(buf, &w, 4), buf + 4);
  EXPECT_EQ(w, v);

  // An empty string still consumes its terminator, hence size 1; the preset "zz" shows that dest
  // is really overwritten.
  char empty[1] = {0}, dest[8] = "zz";
  int size = 0;
  EXPECT_EQ(memstrpop(empty, dest, &size), empty + 1);
  EXPECT_EQ(size, 1);
  EXPECT_STREQ(dest, "");
}

TEST(ByteCursors, MemswapLimit) {
  char a[32], b[32];
  memset(a, 'a', 32);
  memset(b, 'b', 32);
  memswap(a, b, 32);
  EXPECT_EQ(a[31], 'b');
  EXPECT_EQ(b[0], 'a');
  // memswap ends the process above 32 bytes, so this call runs in a child process.
  EXPECT_EXIT(memswap(a, b, 33), ::testing::ExitedWithCode(255), "memswap maximum memory size");
}

TEST(FileTests, FileAndDir) {
  test_dir dir;
  std::string fn = dir.slash() + "f";
  // The temporary stream closes at the end of this statement, so the file exists before the
  // checks.
  std::ofstream(fn) << "x";
  EXPECT_NE(file_exist(fn.c_str()), nullptr);
  EXPECT_EQ(dir_exist(fn.c_str()), nullptr);
  EXPECT_NE(dir_exist(dir.path.c_str()), nullptr);
  EXPECT_EQ(file_exist((fn + "nope").c_str()), nullptr);
}

TEST(Utilities, FlagsCompareTicks) {
  // 5 is binary 101: bits 0 and 2 pick the first and third names.
  EXPECT_STREQ(flags2text(5, "A\nB\nC"), "5:A,C");
  EXPECT_STREQ(flags2text(0, "A\nB"), "0:");
  EXPECT_STREQ(flags2text(8, "A\nB"), "8:");  // names run out before bit 3
  // The second value is the next float above 1, so a difference of one rounding step counts as
  // equal.
  EXPECT_EQ(cmpf(1.0f, 1.0f + 1.1920929e-7f), 1);
  EXPECT_EQ(cmpf(1.0f, 1.001f), 0);
  EXPECT_EQ(cmpd(1.0, 1.0), 1);
  uint64_t t = getticks();
  EXPECT_EQ(getticks(), t + 1);
}

// A program started with stdin closed gets descriptor 0 from its next open; the
// modules take 0 for "no file", so fd_open must hand out another one.
TEST(Utilities, FdOpenNeverYieldsDescriptorZero) {
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  // open returns the lowest free descriptor, so a plain open would now yield 0.
  close(0);
  int fd = fd_open("/dev/null", O_RDONLY);
  EXPECT_GT(fd, 0);
  EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 stays free";
  if (fd > 0) close(fd);
  dup2(saved, 0);
  close(saved);
}

}  // namespace
