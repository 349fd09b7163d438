// The Qt side on the offscreen platform: menu bar, drawing-area size, and Qt events
// becoming our messages (and nothing else).
#include "platform/qt_shell.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <QWheelEvent>

#include <tuple>
#include <vector>

#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "draw/pointer.h"
#include "platform/shell.h"
#include "qt_app.h"


#include "core/config.h"
#include "draw/renderer.h"
#include "tests/core/test_dir.h"

namespace {

// Each case starts from a newly created main window. The messages left over from opening it are
// already gone, so a later drain() returns only what the case itself caused.
struct QtShell : ::testing::Test {
  win_window* w = nullptr;
  QMainWindow* mw = nullptr;
  QWidget* area = nullptr;
  void SetUp() override {
    w = qt_main_window();
    ASSERT_NE(w, nullptr);
    mw = qobject_cast<QMainWindow*>(qt_shell_window());
    // The cast gives null when the shell's window is not a QMainWindow. The assertion leaves SetUp
    // before the next line would use the pointer.
    ASSERT_NE(mw, nullptr);
    area = mw->centralWidget();
    // One round of native polling can leave work for the next, so several rounds run before the
    // leftovers are thrown away.
    for (int i = 0; i < 5; i++) win_native.poll();
    drain();
  }
  // Polls the native side once, then empties the queue and returns the messages in order. Timer
  // and paint messages are dropped because they come without any input from the case and would
  // upset exact comparisons. A case that counts paints has to read the queue itself.
  std::vector<win_msg> drain() {
    std::vector<win_msg> out;
    win_native.poll();
    win_msg m;
    while (win_peek(&m, 1))
      if (m.message != WM_TIMER && m.message != WM_PAINT) out.push_back(m);
    return out;
  }
};

TEST_F(QtShell, WindowHasCaptionMenuBarAndA240x320DrawingArea) {
  EXPECT_EQ(mw->windowTitle(), "Varnel");
  EXPECT_EQ(area->size(), QSize(240, 320));
  int iw = 0, ih = 0;
  draw_getsize(&iw, &ih);
  EXPECT_EQ(iw, 240);
  EXPECT_EQ(ih, 320);
  QList<QAction*> top = mw->menuBar()->actions();
  // The checks below index both entries, so a wrong count has to end the case here.
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[0]->text(), "&Menu");
  EXPECT_EQ(top[1]->text(), "&Test");
}

// Triggering an action only queues its command. Nothing is dispatched here, so Exit can be
// triggered without ending anything, and the messages keep the order of the triggers: 134 first,
// then 111.
TEST_F(QtShell, MenuCommandsArriveAsCommandMessages) {
  QMenu* menu = mw->menuBar()->actions()[0]->menu();
  ASSERT_NE(menu, nullptr);
  QAction* exit = nullptr;
  QAction* load_log = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text() == "E&xit") exit = a;
    // Load Log sits one popup below the first menu, so the search goes down one level and no
    // further.
    if (a->menu())
      for (QAction* b : a->menu()->actions())
        if (b->text() == "&Load Log") load_log = b;
  }
  ASSERT_NE(exit, nullptr);
  ASSERT_NE(load_log, nullptr);
  load_log->trigger();
  exit->trigger();
  auto msgs = drain();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].message, static_cast<unsigned>(WM_COMMAND));
  EXPECT_EQ(msgs[0].wparam, 134u);
  EXPECT_EQ(msgs[1].wparam, 111u);
}

TEST_F(QtShell, PointerKeysAndCloseBecomeMessages) {
  QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
  QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
  QTest::mouseClick(area, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));  // not handled
  QTest::keyClick(area, Qt::Key_Escape);
  QTest::keyClick(area, Qt::Key_Q);
  QCloseEvent close;
  // sendEvent delivers the event before it returns, so its accepted flag can be read straight
  // away.
  QCoreApplication::sendEvent(mw, &close);
  EXPECT_FALSE(close.isAccepted()) << "the window procedure decides, not Qt";
  std::vector<std::pair<unsigned, wparam_t>> got;
  for (auto& m : drain())
    if (m.message != WM_MOUSEMOVE) got.push_back({m.message, m.wparam});
  // The right-button click has no entry here. Escape shows up as a key down and a key up, while Q
  // gives a key down with the letter's code and then the character 'q' in place of a key up.
  std::vector<std::pair<unsigned, wparam_t>> want = {
      {WM_LBUTTONDOWN, 1}, {WM_LBUTTONUP, 0}, {WM_KEYDOWN, 27}, {WM_KEYUP, 27},
      {WM_KEYDOWN, 'Q'},   {WM_UNICHAR, 'q'}, {WM_CLOSE, 0},
  };
  EXPECT_EQ(got, want);
}

// Released keys: typed text as its code points, other keys as key codes, letters
// with Control as nothing at the release (a shortcut acts at its press).
TEST_F(QtShell, TypedCharactersArriveAsCodePoints) {
  // Iterating a QString yields UTF-16 units. Every character used here fits in one unit, so each
  // event carries a whole character.
  for (QChar c : QString::fromUtf8("Straße Île €")) {  // as a keyboard layout delivers them
    // With an unknown key, only the text can tell which character was typed.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(area, &press);
    QCoreApplication::sendEvent(area, &release);
  }
  QTest::keyClick(area, Qt::Key_Left);
  QTest::keyClick(area, Qt::Key_Backspace);
  QKeyEvent ctrl_a(QEvent::KeyRelease, Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));  // as X11 sends it
  QCoreApplication::sendEvent(area, &ctrl_a);
  // Shift let go before the letter: the press decides; a held key repeats.
  QKeyEvent big_s(QEvent::KeyPress, Qt::Key_S, Qt::ShiftModifier, "S");
  // The release carries "s" while the press carried "S". Two 'S' are expected in total, one for
  // the press and one for its repeat, and no 's'.
  QKeyEvent small_s(QEvent::KeyRelease, Qt::Key_S, Qt::NoModifier, "s");
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_S, Qt::ShiftModifier, "S", true);
  QKeyEvent off_keymap(QEvent::KeyRelease, 0, Qt::NoModifier, "");  // a character's release without text
  for (QKeyEvent* e : {&big_s, &repeat, &small_s, &off_keymap}) QCoreApplication::sendEvent(area, e);
  std::vector<std::pair<unsigned, wparam_t>> got;
  for (auto& m : drain())
    if (m.message == WM_UNICHAR || m.message == WM_KEYUP) got.push_back({m.message, m.wparam});
  std::vector<std::pair<unsigned, wparam_t>> want;
  // Built from the same string by way of UCS-4, so the expected values are code points: the euro
  // sign is the single value 0x20ac, not its three UTF-8 bytes.
  for (uint cp : QString::fromUtf8("Straße Île €").toUcs4()) want.push_back({WM_UNICHAR, cp});
  want.push_back({WM_KEYUP, 37});
  want.push_back({WM_KEYUP, 8});
  want.push_back({WM_UNICHAR, 'S'});
  want.push_back({WM_UNICHAR, 'S'});
  EXPECT_EQ(got, want);
}

// Control characters yield nothing, whether below 0x20, at 0x7f or in the range from 0x80, such as
// 0x9b. A surrogate pair is joined into one value (0x1f697), and a combining accent stays separate
// from the letter after it.
TEST_F(QtShell, PrintableCharactersOfAKeyText) {
  struct {
    const char* text;
    std::vector<uint32_t> chars;
  } cases[] = {
      {"a", {'a'}},          {"\xc3\x9f", {0xdf}}, {"\xf0\x9f\x9a\x97", {0x1f697}}, {"\x08", {}},
      {"\r", {}},            {"\x1b", {}},          {"\x01", {}},                   {"\x7f", {}},
      {"", {}},              {"\xc2\x9b", {}},     {"\xcc\x81" "a", {0x301, 'a'}},
  };
  for (auto& c : cases) {
    uint32_t out[8];
    int n = qt_shell_chars(QString::fromUtf8(c.text), out, 8);
    // The return value is the number of entries filled, so only that part of the buffer is
    // compared. The longest case needs two of the eight places.
    EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.chars) << c.text;
  }
}

// The position counts from the drawing area's own corner. If it counted from the window's corner,
// the menu bar would shift y.
TEST_F(QtShell, PointerPositionIsInDrawingAreaPixels) {
  QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
  auto msgs = drain();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(win_lparam_x(msgs.back().lparam), 200);
  EXPECT_EQ(win_lparam_y(msgs.back().lparam), 100);
}

TEST_F(QtShell, ResizeTellsTheSurfaceAndAsksForOnePaint) {
  mw->resize(300, 400);
  for (int i = 0; i < 5; i++) win_native.poll();
  int iw = 0, ih = 0;
  draw_getsize(&iw, &ih);
  // The height left for drawing depends on the menu bar, so it is compared with the widget itself.
  // Only the width is known to be 300.
  EXPECT_EQ(QSize(iw, ih), area->size());
  EXPECT_EQ(iw, 300);
  win_msg m;
  int paints = 0;
  // The queue is read directly because drain() discards paint messages.
  while (win_peek(&m, 1))
    if (m.message == WM_PAINT) paints++;
  EXPECT_EQ(paints, 1);
}

// Letters and digits keep their ASCII codes, and both Enter keys give 13. A key without a code,
// such as the accented letter, gives 0.
TEST_F(QtShell, KeyCodes) {
  struct {
    int qt;
    unsigned code;
  } cases[] = {{Qt::Key_Backspace, 8}, {Qt::Key_Return, 13}, {Qt::Key_Enter, 13}, {Qt::Key_Escape, 27},
               {Qt::Key_A, 'A'},       {Qt::Key_Z, 'Z'},     {Qt::Key_0, '0'},      {Qt::Key_9, '9'},
               {Qt::Key_Space, 32},    {Qt::Key_Left, 37},   {Qt::Key_F1, 112},     {Qt::Key_Eacute, 0}};
  for (auto& c : cases) EXPECT_EQ(qt_shell_keycode(c.qt), c.code) << c.qt;
}

}  // namespace

namespace {

struct QtInput : QtShell {
  std::vector<std::tuple<unsigned, int64_t, int, int>> got() {
    std::vector<std::tuple<unsigned, int64_t, int, int>> out;
    // The signed cast makes a backward wheel step compare as -120. The last two values are the
    // halves of lparam: a position for the wheel and touch, the modifiers in the first half for a
    // shortcut's key up.
    for (auto& m : drain())
      out.push_back({m.message, static_cast<int64_t>(m.wparam), win_lparam_x(m.lparam), win_lparam_y(m.lparam)});
    return out;
  }
};

// Wheel deltas pass as they come (the map adds up fractions of a notch); Control
// with a letter is a shortcut whatever the letter's text.
TEST_F(QtInput, WheelAndShortcutsBecomeMessages) {
  // The delta of 30 must arrive unrounded, and the delta of 0 must produce no message at all.
  for (int d : {120, -120, 30, 0}) {
    QWheelEvent e(QPointF(50, 60), QPointF(50, 60), QPoint(), QPoint(0, d), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(area, &e);
  }
  QTest::keyClick(area, Qt::Key_Q, Qt::ControlModifier);
  // As xdotool sends it: Control let go before the letter, whose release has its text.
  QKeyEvent press_q(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier, QString(QChar(0x11)));
  QKeyEvent release_q(QEvent::KeyRelease, Qt::Key_Q, Qt::NoModifier, "q");
  // No release follows this press, so the '@' has to come from the press itself.
  QKeyEvent altgr_q(QEvent::KeyPress, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier, "@");
  for (QKeyEvent* e : {&press_q, &release_q, &altgr_q}) QCoreApplication::sendEvent(area, e);
  using T = std::tuple<unsigned, int64_t, int, int>;
  std::vector<T> want = {T{WM_MOUSEWHEEL, 120, 50, 60}, T{WM_MOUSEWHEEL, -120, 50, 60}, T{WM_MOUSEWHEEL, 30, 50, 60},
                         T{WM_KEYDOWN, 'Q', 0, 0},      T{WM_KEYUP, 'Q', SHELL_MOD_CTRL, 0},
                         T{WM_KEYDOWN, 'Q', 0, 0},      T{WM_KEYUP, 'Q', SHELL_MOD_CTRL, 0},
                         T{WM_KEYDOWN, 'Q', 0, 0},      T{WM_UNICHAR, '@', 0, 0}};
  std::vector<T> seen;
  // All characters are kept, not only 'q', so any text typed by a shortcut would show up as a
  // surplus entry.
  for (const T& m : got())
    if (std::get<0>(m) == WM_MOUSEWHEEL || std::get<0>(m) == WM_UNICHAR || std::get<1>(m) == 'Q') seen.push_back(m);
  EXPECT_EQ(seen, want) << "Control+Q acts once at its press and types nothing; AltGr types";
}

// One finger is the pointer; a second one ends its press without acting and
// pinches: the spread of the fingers zooms about their centre.
TEST_F(QtInput, TouchIsPointerOrPinch) {
  static QPointingDevice* dev = QTest::createTouchDevice();
  // The sequence object sends its event when it is destroyed at the end of the statement. Calls
  // chained in one statement therefore form a single touch event, and separate statements form
  // separate events.
  QTest::touchEvent(area, dev).press(0, QPoint(100, 100));
  QTest::touchEvent(area, dev).move(0, QPoint(120, 110));
  QTest::touchEvent(area, dev).release(0, QPoint(120, 110));
  using T = std::tuple<unsigned, int64_t, int, int>;
  std::vector<T> want = {T{WM_LBUTTONDOWN, 1, 100, 100}, T{WM_MOUSEMOVE, 1, 120, 110}, T{WM_LBUTTONUP, 0, 120, 110}};
  EXPECT_EQ(got(), want);

  QTest::touchEvent(area, dev).press(0, QPoint(100, 100));
  QTest::touchEvent(area, dev).move(0, QPoint(100, 100)).press(1, QPoint(140, 100));  // 40 px apart
  QTest::touchEvent(area, dev).move(0, QPoint(90, 100)).move(1, QPoint(150, 100));  // 60: 1.5 times
  QTest::touchEvent(area, dev).move(0, QPoint(89, 100)).move(1, QPoint(150, 100));  // too small a step
  QTest::touchEvent(area, dev).release(0, QPoint(89, 100)).release(1, QPoint(150, 100));
  // The spread grows from 40 to 60 pixels, a ratio of 1.5, and 1.5 * 65536 = 98304. The centre is
  // at (90 + 150) / 2 = 120. The next step, from 60 to 61 pixels, adds no message.
  want = {T{WM_LBUTTONDOWN, 1, 100, 100}, T{WM_CANCELMODE, 0, 0, 0}, T{WM_GESTURE, 98304, 120, 100}};
  EXPECT_EQ(got(), want) << "no release after a pinch";
}

}  // namespace

namespace {

// A held arrow repeats (the view keeps moving); other held keys do not.
TEST_F(QtShell, HeldArrowsRepeat) {
  // The last argument marks each event as an auto-repeat. Page Down passes along with the arrows,
  // so 34 is expected after the two 37s, while Home and Backspace are dropped.
  QKeyEvent left(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier, "", true);
  QKeyEvent page(QEvent::KeyRelease, Qt::Key_PageDown, Qt::NoModifier, "", true);
  QKeyEvent home(QEvent::KeyRelease, Qt::Key_Home, Qt::NoModifier, "", true);
  QKeyEvent back(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier, "", true);
  for (QKeyEvent* e : {&left, &left, &page, &home, &back}) QCoreApplication::sendEvent(area, e);
  std::vector<wparam_t> got;
  for (auto& m : drain())
    if (m.message == WM_KEYUP) got.push_back(m.wparam);
  EXPECT_EQ(got, (std::vector<wparam_t>{37, 37, 34}));
}

// F11 through the window procedure: full screen, and back.
TEST_F(QtShell, F11SwitchesFullScreen) {
  ASSERT_FALSE(mw->isFullScreen());
  // F1 has code 112, so F11 is 112 + 10 = 122.
  WndProcedure(w, WM_KEYUP, 122, 0);
  EXPECT_TRUE(mw->isFullScreen());
  WndProcedure(w, WM_KEYUP, 122, 0);
  EXPECT_FALSE(mw->isFullScreen());
  drain();
}

}  // namespace
