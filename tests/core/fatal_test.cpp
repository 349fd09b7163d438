// errorexit and its hooks: the reason reaches stderr even when stderr was sent
// away, temporary output is removed, and the status is the one asked for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config.h"
#include "core/hooks.h"
#include "core/log.h"
#include "tests/core/test_dir.h"

namespace {

// A quiet tool: fd 2 goes to /dev/null, the terminal is kept in saved_stderr.
int saved_stderr = -1;
// The terminal is duplicated first, because dup2 drops what fd 2 referred to. Afterwards fd 2
// keeps /dev/null open by itself, so the extra descriptor can go.
void go_quiet() {
  saved_stderr = dup(2);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  close(null);
}
// Puts fd 2 back before printing, or the line would go to /dev/null and the death test would not
// see it.
void restore_and_print(int status, const char* reason, void*) {
  dup2(saved_stderr, 2);
  fprintf(stderr, "tool: %s (status %d)\n", reason, status);
}
// arg is the path as a C string, which must stay alive until the hook runs. With the error code, a
// failing removal does not throw out of the hook.
void remove_tree(int, const char*, void* arg) {
  std::error_code ec;
  std::filesystem::remove_all(static_cast<const char*>(arg), ec);
}
std::string order;
void note_a(int, const char*, void*) { order += "a"; }
void note_b(int, const char*, void*) { order += "b"; }
void print_order(int, const char*, void*) { fprintf(stderr, "order=%s\n", order.c_str()); }
void fails_again(int, const char*, void*) {
  d_printf("hook failed too");
  errorexit(4);
}

// log is built from dir, so dir has to be declared first.
struct Fatal : ::testing::Test {
  test_dir dir;
  test_logpath log{dir.slash()};
};

// The hook is given the status as passed, -1, while the parent sees only its low eight bits, 255.
TEST_F(Fatal, QuietToolStillPrintsTheReason) {
  EXPECT_EXIT(
      {
        fatal_hook_add(restore_and_print, nullptr);
        go_quiet();
        d_printf("map_hash_realloc: could not allocate a block of %d bytes", 99);
        errorexit(-1);
      },
      ::testing::ExitedWithCode(255), "tool: map_hash_realloc: could not allocate a block of 99 bytes \\(status -1\\)");
}

// The tree is made here and removed by the child; the file system is shared, so the result can be
// checked afterwards.
TEST_F(Fatal, TemporaryOutputIsRemoved) {
  std::string tmp = dir.slash() + "out.tmp";
  std::filesystem::create_directories(tmp + "/varnel/map");
  std::ofstream(tmp + "/varnel/map/half.mapdata") << "half written";
  EXPECT_EXIT(
      {
        fatal_hook_add(remove_tree, const_cast<char*>(tmp.c_str()));
        d_printf("disk full");
        errorexit(1);
      },
      ::testing::ExitedWithCode(1), "disk full");
  EXPECT_FALSE(std::filesystem::exists(tmp));
}

// A hook is identified by function and argument together. After the removals print_order and
// note_b are left, then note_a is added again; run backwards that is a, b, and print_order last,
// giving "order=ab".
TEST_F(Fatal, LastAddedRunsFirstAndRemovedHooksDoNot) {
  EXPECT_EXIT(
      {
        fatal_hook_add(print_order, nullptr);
        fatal_hook_add(note_a, nullptr);
        fatal_hook_add(note_b, nullptr);
        fatal_hook_add(note_a, &order);
        fatal_hook_remove(note_a, &order);
        fatal_hook_remove(note_a, nullptr);
        fatal_hook_remove(note_a, nullptr);  // not there any more: ignored
        fatal_hook_add(note_a, nullptr);
        errorexit(2);
      },
      ::testing::ExitedWithCode(2), "order=ab\n");
}

// fails_again runs first, replaces the reason and calls errorexit(4) from inside the hook. The
// remaining hook must still run, with the new reason and status.
TEST_F(Fatal, HookThatFailsItselfIsNotRunAgain) {
  EXPECT_EXIT(
      {
        fatal_hook_add(restore_and_print, nullptr);
        fatal_hook_add(fails_again, nullptr);
        saved_stderr = dup(2);
        d_printf("first reason");
        errorexit(3);
      },
      ::testing::ExitedWithCode(4), "tool: hook failed too \\(status 4\\)");
}

// Equal pairs each take a slot, so one hook can fill the table.
TEST_F(Fatal, TableFull) {
  for (int i = 0; i < FATAL_HOOKS_MAX; i++) ASSERT_EQ(fatal_hook_add(note_a, nullptr), 0);
  EXPECT_EQ(fatal_hook_add(note_b, nullptr), -1);
  for (int i = 0; i < FATAL_HOOKS_MAX; i++) fatal_hook_remove(note_a, nullptr);
  EXPECT_EQ(fatal_hook_add(note_b, nullptr), 0);
  fatal_hook_remove(note_b, nullptr);
  // Called directly, this returns instead of exiting, so order can be checked in this process.
  fatal_hooks_run(0, "");
  EXPECT_EQ(order, "") << "nothing left to run";
}

TEST(LastLine, IsTheMessageWithoutPrefix) {
  d_printf("%s:%d %s", "gps", 12, "gps_start : error");
  EXPECT_STREQ(d_last_line(), "gps:12 gps_start : error");
}

}  // namespace
