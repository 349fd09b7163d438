// The message queue: order, merging of paint and pointer moves, timer pacing, quit.
#include "platform/winmsg.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Milliseconds, moved by hand, so a timer falls due at an exact moment without real waiting. It is
// a global and must be set again for each test.
long long fake_now = 0;
long long fake_clock() { return fake_now; }

// Holds what reached the window procedure, by being sent or dispatched. A message merely taken
// with win_peek() does not appear here.
std::vector<win_msg> seen;
lresult_t record_proc(win_window* w, unsigned msg, wparam_t wp, lparam_t lp) {
  seen.push_back(win_msg{w, msg, wp, lp});
  // Everything but WM_CREATE goes on to the default handling; the close test relies on that to
  // have its window destroyed.
  return msg == WM_CREATE ? 0 : win_def_proc(w, msg, wp, lp);
}

struct WinMsg : ::testing::Test {
  win_window* w = nullptr;
  void SetUp() override {
    win_reset();
    win_native = win_native_ops{};
    fake_now = 1000;
    // Installed before the window and its timers exist, so that their times are all measured on
    // the fake clock.
    win_clock_ms = fake_clock;
    seen.clear();
    ASSERT_NE(win_register_class("T", record_proc, 3), 0);
    w = win_create_window("T", "T", 240, 320);
    ASSERT_NE(w, nullptr);
    win_validate(w);  // the creation's own paint request is not part of these cases
    seen.clear();
  }
  // Takes messages off the queue without dispatching them, so the result shows queue order alone
  // and `seen` stays as it was.
  std::vector<unsigned> drain() {
    std::vector<unsigned> out;
    win_msg m;
    while (win_peek(&m, 1)) {
      out.push_back(m.message);
      // A message that came back on every peek would otherwise loop forever; this way the list
      // ends at 51 entries and the comparison fails.
      if (out.size() > 50) break;
    }
    return out;
  }
};

TEST_F(WinMsg, CreateIsSentBeforeTheWindowIsReturned) {
  seen.clear();
  win_window* w2 = win_create_window("T", "T", 10, 10);
  ASSERT_NE(w2, nullptr);
  // Only WM_CREATE is sent during creation; the first paint request waits in the queue.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, static_cast<unsigned>(WM_CREATE));
  EXPECT_EQ(win_create_window("nope", "T", 10, 10), nullptr);
  EXPECT_EQ(win_register_class("T", record_proc, 0), 0) << "a class name is registered once";
}

TEST_F(WinMsg, PostedMessagesKeepOrderAndComeBeforeQuitPaintAndTimer) {
  // Timer, paint and quit are requested before the posted messages, the reverse of their place in
  // the result, so arrival order can't produce the expected list. The 50 ms make the timer due.
  win_set_timer(w, 1, 0);
  fake_now += 50;
  win_invalidate(w);
  win_post_quit(7);
  win_post(w, WM_COMMAND, 111, 0);
  win_post(w, WM_KEYUP, 65, 0);
  std::vector<unsigned> want = {WM_COMMAND, WM_KEYUP, WM_QUIT, WM_PAINT, WM_TIMER};
  EXPECT_EQ(drain(), want);
}

TEST_F(WinMsg, PaintRequestsAreCoalesced) {
  for (int i = 0; i < 5; i++) win_invalidate(w);
  EXPECT_EQ(drain(), std::vector<unsigned>{WM_PAINT});
  win_invalidate(w);
  // drain() dispatched nothing, so the single entry in `seen` can only come from this call.
  win_update_window(w);  // the forced paint is sent at once and settles the request
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, static_cast<unsigned>(WM_PAINT));
  EXPECT_TRUE(drain().empty());
}

TEST_F(WinMsg, PointerMovesMergeIntoTheLatest) {
  win_post(w, WM_MOUSEMOVE, 0, win_makelparam(1, 1));
  win_post(w, WM_MOUSEMOVE, 0, win_makelparam(2, 2));
  win_post(w, WM_LBUTTONDOWN, 1, win_makelparam(2, 2));
  // The button press stands between this move and the earlier ones, so it must not merge with
  // them. The queue yields the move to (2, 2), the press, then the move to (3, 3); merging across
  // the press would put the press at the wrong place in the pointer's path.
  win_post(w, WM_MOUSEMOVE, 0, win_makelparam(3, 3));
  win_msg m;
  ASSERT_TRUE(win_peek(&m, 1));
  EXPECT_EQ(m.message, static_cast<unsigned>(WM_MOUSEMOVE));
  EXPECT_EQ(win_lparam_x(m.lparam), 2);
  ASSERT_TRUE(win_peek(&m, 1));
  EXPECT_EQ(m.message, static_cast<unsigned>(WM_LBUTTONDOWN));
  ASSERT_TRUE(win_peek(&m, 1));
  EXPECT_EQ(win_lparam_y(m.lparam), 3);
  EXPECT_FALSE(win_peek(&m, 1));
}

TEST_F(WinMsg, PointerPositionPacking) {
  // Both signed: a pointer left of or above the drawing area gives negative values.
  struct {
    int x, y;
  } cases[] = {{239, -5}, {-5, 100}, {-1, -1}, {0, 0}, {32767, -32768}, {-32768, 32767}};
  for (auto& c : cases) {
    // The extremes are those of a signed 16-bit number. Reading a half back without its sign would
    // turn -5 into 65531.
    lparam_t l = win_makelparam(c.x, c.y);
    EXPECT_EQ(win_lparam_x(l), c.x) << c.x << "," << c.y;
    EXPECT_EQ(win_lparam_y(l), c.y) << c.x << "," << c.y;
  }
}

TEST_F(WinMsg, ZeroPeriodTimerTicksAtMostEveryTenMsAndNeverQueues) {
  ASSERT_EQ(win_set_timer(w, 1, 0), 1u);
  EXPECT_TRUE(drain().empty()) << "not due before its period";
  // The timer was set at 1000 and a zero period counts as 10 ms: nothing at 1009, a tick at 1010.
  fake_now += 9;
  EXPECT_TRUE(drain().empty());
  fake_now += 1;
  EXPECT_EQ(drain(), std::vector<unsigned>{WM_TIMER});
  fake_now += 1000;  // a long busy spell still leaves one tick, not a hundred
  EXPECT_EQ(drain(), std::vector<unsigned>{WM_TIMER});
  // Ten milliseconds after the late tick the next one is due, so the key and the tick compete for
  // the same peek.
  fake_now += 10;
  win_post(w, WM_KEYUP, 65, 0);
  win_msg m;
  ASSERT_TRUE(win_peek(&m, 1));
  EXPECT_EQ(m.message, static_cast<unsigned>(WM_KEYUP)) << "input first, the tick waits";
  ASSERT_TRUE(win_peek(&m, 1));
  EXPECT_EQ(m.message, static_cast<unsigned>(WM_TIMER));
  EXPECT_EQ(m.wparam, 1u);
  EXPECT_TRUE(win_kill_timer(w, 1));
  fake_now += 100;
  EXPECT_TRUE(drain().empty());
}

TEST_F(WinMsg, PeekWithoutRemoveLeavesTheMessage) {
  win_post(w, WM_COMMAND, 5, 0);
  win_msg m;
  ASSERT_TRUE(win_peek(&m, 0));
  ASSERT_TRUE(win_peek(&m, 0));
  EXPECT_EQ(drain(), std::vector<unsigned>{WM_COMMAND});
  win_post_quit(3);
  // Looking without removing must leave a quit request pending too, or the next peek would find
  // nothing.
  ASSERT_TRUE(win_peek(&m, 0));
  ASSERT_TRUE(win_peek(&m, 1));
  EXPECT_EQ(m.message, static_cast<unsigned>(WM_QUIT));
  EXPECT_EQ(m.wparam, 3u);
  EXPECT_FALSE(win_peek(&m, 1)) << "one quit request gives one quit message";
}

TEST_F(WinMsg, CloseDestroysTheWindowAndDropsItsMessages) {
  win_set_timer(w, 1, 0);
  win_post(w, WM_KEYUP, 65, 0);
  win_post(w, WM_CLOSE, 0, 0);
  win_post(w, WM_KEYUP, 66, 0);
  win_msg m;
  ASSERT_TRUE(win_peek(&m, 1));
  win_dispatch(&m);
  ASSERT_TRUE(win_peek(&m, 1));
  EXPECT_EQ(m.message, static_cast<unsigned>(WM_CLOSE));
  // WM_CLOSE passes through record_proc to win_def_proc, which destroys the window. WM_DESTROY is
  // sent within this call, before the queue is read again.
  win_dispatch(&m);
  EXPECT_FALSE(win_is_window(w));
  EXPECT_EQ(seen.back().message, static_cast<unsigned>(WM_DESTROY));
  fake_now += 100;
  EXPECT_TRUE(drain().empty()) << "neither the later key nor the timer outlive the window";
  // `w` still holds the old pointer; posting to it is refused with 0.
  EXPECT_EQ(win_post(w, WM_KEYUP, 1, 0), 0);
}

TEST_F(WinMsg, GetBlocksUntilTheTimerIsDueAndEndsAtQuit) {
  // Each reading moves the clock by 3 ms. With a clock that stood still the timer would never fall
  // due and win_get() could not return.
  win_clock_ms = [] { return fake_now += 3; };  // time passes while waiting
  win_set_timer(w, 1, 0);
  win_msg m;
  EXPECT_EQ(win_get(&m), 1);
  EXPECT_EQ(m.message, static_cast<unsigned>(WM_TIMER));
  win_post_quit(18);
  // 0 is what ends a message loop; the exit code travels in wparam. Quit ranks before timers, so a
  // tick that is due again can't get ahead of it.
  EXPECT_EQ(win_get(&m), 0);
  EXPECT_EQ(m.wparam, 18u);
  // A live timer would make the next win_get() wait for a tick instead of giving -1.
  win_kill_timer(w, 1);
  EXPECT_EQ(win_get(&m), -1) << "nothing left that could wake the loop";
}

TEST_F(WinMsg, TranslateAddsCharactersForPrintableKeyDowns) {
  win_msg down = {w, WM_KEYDOWN, 'A', 0};
  // The character is queued as a message of its own. The key release and key 16, which prints
  // nothing, add none, so one WM_CHAR is left for three calls.
  win_translate(&down);
  win_msg up = {w, WM_KEYUP, 'A', 0};
  win_translate(&up);
  win_msg shift = {w, WM_KEYDOWN, 16, 0};
  win_translate(&shift);
  EXPECT_EQ(drain(), std::vector<unsigned>{WM_CHAR});
}

}  // namespace
