// The window procedure, tick, command table and start-up, driven by messages with
// no window system attached.
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/config.h"
#include "core/hooks.h"
#include "core/log.h"
#include "draw/pointer.h"
#include "draw/view.h"
#include "map/block_cache.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "gps/file_device.h"
#include "gps/gps.h"
#include "gps/track.h"
#include "gui/gpswin.h"
#include "gui/gui.h"
#include "map/download.h"
#include "platform/dialogs.h"
#include "routing/route.h"
#include "core/allocator.h"
#include "qt_app.h"
#include "tests/core/test_dir.h"

namespace {

// Runs the shell without a native window. Much of the program's state is global and outlives a
// case, so SetUp resets what these cases depend on and points the home directory at a temporary
// one.
struct Shell : ::testing::Test {
  test_dir home;
  void SetUp() override {
    qt_app();
    win_reset();
    // An empty table removes native hooks that an earlier case in the same process may have
    // installed.
    win_native = win_native_ops{};
    // Files looked up under the home directory then land in the case's own temporary directory,
    // not in that of whoever runs the tests.
    setenv("HOME", home.path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path / ".config").c_str(), 1);
    // A guard left at 1 would make every tick of the case return without doing its work.
    timer_active = 0;
    mousebtn = 0;
    shell_register_hooks();
  }
  // A registered window without running WinMain.
  win_window* make_window() {
    // The fatal ASSERT macros work only in functions returning void, so failures are recorded here
    // and the caller gets whatever hMainWnd holds.
    EXPECT_TRUE(InitApplication(nullptr));
    EXPECT_TRUE(InitInstance(nullptr, 1));
    return hMainWnd;
  }
  // Removes every waiting message and returns how many there were. Cases call it after creating
  // the window, so that later counts start from zero.
  static int drain_count() {
    win_msg m;
    int n = 0;
    while (win_peek(&m, 1)) n++;
    return n;
  }
};

// Codes 112 to 123 map onto a run of values, 0xffbe + 11 = 0xffc9 for the last, while their
// neighbours 111 and 124 pass unchanged. Characters from 0xff08 to 0xffff would collide with key
// values, since 0xff08 is also what Backspace gives. They are raised by 0x1000000, so 0xff08
// becomes 0x100ff08, while 0xfeff and 0x10000 stay as they are.
TEST_F(Shell, KeyTranslation) {
  struct {
    unsigned code;
    uint32_t value;
  } cases[] = {
      {3, 0xff1b},  {27, 0xff1b},  {8, 0xff08},   {13, 0xff0d},  {0, 0},        {9, 0},        {31, 0},
      {32, 32},     {'A', 'A'},    {'0', '0'},    {255, 255},    {37, 0xff51},  {39, 0xff53},  {38, 0xff52},
      {40, 0xff54}, {36, 0xff50},  {35, 0xff57},  {33, 0xff55},  {34, 0xff56},  {45, 0xff63},  {46, 0xffff},
      {112, 0xffbe}, {123, 0xffc9}, {111, 111},   {124, 124},
  };
  for (auto& c : cases) EXPECT_EQ(shell_translate_key(c.code), c.value) << "code " << c.code;
  struct {
    uint32_t cp, value;
  } chars[] = {{'a', 'a'}, {0xdf, 0xdf}, {0xfeff, 0xfeff}, {0xff08, 0x100ff08}, {0xff21, 0x100ff21},
               {0xffff, 0x100ffff}, {0x10000, 0x10000}, {0x1f697, 0x1f697}};
  for (auto& c : chars) EXPECT_EQ(shell_translate_char(c.cp), c.value) << "code point " << c.cp;
}

TEST_F(Shell, CreationStartsTheRepeatingTimer) {
  win_window* w = make_window();
  ASSERT_NE(w, nullptr);
  // The window system was reset in SetUp, so the first timer gets id 1.
  EXPECT_EQ(timer_cyclicloop, 1);
  win_msg m;
  int ticks = 0;
  // All three messages taken must be ticks, so this also shows that creation leaves nothing else
  // in the queue.
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(win_get(&m), 1);
    if (m.message == WM_TIMER) ticks++;
  }
  EXPECT_EQ(ticks, 3);
}

TEST_F(Shell, TimerGuardDropsANestedTick) {
  win_window* w = make_window();
  draw_mousebtndown(10, 10, 1);
  // Moving the press time back makes the press old enough without waiting five seconds.
  mousebtnpresstime -= 5;  // held long enough
  timer_active = 1;         // an earlier tick's body is still running
  WndProcedure(w, WM_TIMER, 1, 0);
  EXPECT_EQ(mousebtnpresslongtime, 0) << "the nested tick must not run its body";
  EXPECT_EQ(timer_active, 1) << "and must not clear the outer tick's guard";
  // No outer tick really exists here to clear the guard, so the case does it before sending a tick
  // that must run.
  timer_active = 0;
  WndProcedure(w, WM_TIMER, 1, 0);
  EXPECT_EQ(mousebtnpresslongtime, 1);
  EXPECT_EQ(timer_active, 0);
}

TEST_F(Shell, IgnoredCommandIdsDoNothing) {
  win_window* w = make_window();
  drain_count();
  // These are copies, because the commands under test could overwrite the global buffers.
  char data[CONFIG_PATHLEN], logs[CONFIG_PATHLEN];
  snprintf(data, sizeof(data), "%s", datapath);
  snprintf(logs, sizeof(logs), "%s", logpath);
  float lon = view_lon, lat = view_lat;
  std::vector<int> ids = {0, 1, 110, 141, 200, 0xffff};
  for (int id = 113; id <= 120; id++) ids.push_back(id);
  for (int id = 124; id <= 130; id++) ids.push_back(id);
  for (int id = 137; id <= 139; id++) ids.push_back(id);
  // Commands whose dialogs are cancelled (no display here) also change nothing.
  for (int id : {121, 131, 134, 135, 136, 140}) ids.push_back(id);
  // The state is checked after each id, so a failure names the command that caused it. An empty
  // queue also shows that no quit was posted.
  for (int id : ids) {
    WndProcedure(w, WM_COMMAND, static_cast<wparam_t>(id), 0);
    EXPECT_EQ(drain_count(), 0) << "id " << id;
    EXPECT_STREQ(datapath, data) << "id " << id;
    EXPECT_STREQ(logpath, logs) << "id " << id;
    EXPECT_EQ(view_lon, lon);
    EXPECT_EQ(view_lat, lat);
    EXPECT_TRUE(win_is_window(w));
  }
}

TEST_F(Shell, ExitCommandPostsQuitZeroWithoutDestroying) {
  win_window* w = make_window();
  drain_count();
  // Only the low 16 bits carry the id.
  WndProcedure(w, WM_COMMAND, (1u << 16) | 111u, 0);
  win_msg m;
  // win_get returns 0 for a quit and 1 for other messages, so this checks the kind of message as
  // well as its arrival.
  ASSERT_EQ(win_get(&m), 0);
  EXPECT_EQ(m.wparam, 0u);
  EXPECT_TRUE(win_is_window(w));
}

// The close box differs from the Exit command in two ways: the window is destroyed, and the quit
// carries 18 instead of 0.
TEST_F(Shell, CloseBoxDestroysAndPostsQuit18) {
  win_window* w = make_window();
  drain_count();
  WndProcedure(w, WM_CLOSE, 0, 0);
  EXPECT_FALSE(win_is_window(w));
  win_msg m;
  ASSERT_EQ(win_get(&m), 0);
  EXPECT_EQ(m.wparam, 18u);
}

TEST_F(Shell, NestedPumpDispatchesOneMessageAndKeepsAQuit) {
  win_window* w = make_window();
  drain_count();
  win_post(w, WM_COMMAND, 112, 0);
  win_post(w, WM_COMMAND, 112, 0);
  EXPECT_EQ(main_wnd_update(), 1);
  win_msg m;
  // With 0 as its second argument win_peek leaves the message in the queue, so the next pump call
  // can still dispatch it.
  ASSERT_TRUE(win_peek(&m, 0)) << "exactly one message per call";
  EXPECT_EQ(main_wnd_update(), 1);
  EXPECT_EQ(main_wnd_update(), 0) << "returns at once when nothing waits";

  // A release on the map pumps from inside its handler: the exit command queued
  // behind it runs nested, and its quit still reaches the outer loop.
  win_post(w, WM_LBUTTONDOWN, 1, win_makelparam(120, 160));
  // All three messages are queued before the first is dispatched, so the exit command is already
  // waiting when the release handler pumps.
  win_post(w, WM_LBUTTONUP, 0, win_makelparam(120, 160));
  win_post(w, WM_COMMAND, 111, 0);
  ASSERT_TRUE(win_peek(&m, 1));
  win_dispatch(&m);
  ASSERT_TRUE(win_peek(&m, 1));
  win_dispatch(&m);
  // Zero stands both for an empty queue and for a waiting quit. The win_get below tells the two
  // apart.
  EXPECT_EQ(main_wnd_update(), 0) << "the nested pump saw the quit and left it";
  ASSERT_EQ(win_get(&m), 0);
  EXPECT_EQ(m.wparam, 0u);
}

// The end of a played file shows in the player although the last lines give no
// fix (a GSV closes each second of the demo drive), so no fix asks for a frame.
TEST_F(Shell, TheEndOfAPlayedFileShowsInThePlayer) {
  win_window* w = make_window();
  drain_count();
  config_draw_init();
  gfx_window_resize(240, 320);
  const std::string fn = home.slash() + "end.nmea";
  std::ofstream(fn) << "$GPRMC,100000.00,A,4844.4460,N,01110.6282,E,0.0,90.0,150624,,,A*67\r\n"
                       "$GPGGA,100000.00,4844.4460,N,01110.6282,E,1,08,0.8,452.0,M,47.6,M,,*6E\r\n"
                       "$GPGSV,3,1,10,02,62,048,43,05,21,301,35,07,44,112,42,09,15,196,29*7E\r\n";
  gps_set_device(("file:" + fn).c_str());
  gps_start();
  ASSERT_EQ(currentwin, &gpswin) << "the file device opens the player";
  // The bound of 100 ticks keeps a file that never reaches its end from hanging the test. The
  // assertion after the loop reports that case.
  for (int i = 0; i < 100 && gps_file_get_state() != GPSF_END; i++) WndProcedure(w, WM_TIMER, 1, 0);
  ASSERT_EQ(gps_file_get_state(), GPSF_END);
  // One more tick gives the player a chance to show a state that was reached only during the last
  // one.
  WndProcedure(w, WM_TIMER, 1, 0);
  const uint32_t end = gpswin_statecolor(GPSF_END)->col;
  // Swaps the lowest and the third byte, because the colour table and the surface order red and
  // blue differently: 0x112233 becomes 0x332211.
  const uint32_t want = ((end & 0xff) << 16) | (end & 0xff00) | ((end >> 16) & 0xff);
  EXPECT_EQ(gfx_img_pixel(img_screen, 10, 320 - 12), want) << "P in the end colour";
  // The device and the player window are global, so both are closed before the next case runs.
  gps_stop();
  gui_close();
}

// The repeating tick runs only while it has work: the idle program sleeps. Each
// case makes one reason, arms, and finds the timer set; without it, killed.
TEST_F(Shell, TheTimerRunsOnlyWhileATickHasWork) {
  win_window* w = make_window();
  drain_count();
  // Static, because the clock hook is a plain function pointer and its lambda cannot capture a
  // local variable.
  static long long now = 5000;
  long long (*const real_clock)() = win_clock_ms;
  win_clock_ms = [] { return now; };
  // Moves the fake clock on by 50 ms and counts the timer messages that come due. A running timer
  // yields exactly one per call, and a killed one yields none.
  auto ticks = [] {  // timer messages due within the next 50 ms
    now += 50;
    int n = 0;
    win_msg m;
    while (win_peek(&m, 1)) n += m.message == WM_TIMER;
    return n;
  };
  // Removes each reason for a tick, then runs one by hand. That tick matters: a GPS state not yet
  // shown on the screen would itself count as work.
  auto idle = [w] {
    mousebtn = 0;
    gpsstatus = 0;
    draw_wnd_notice("", 0);
    WndProcedure(w, WM_TIMER, 1, 0);  // the screen shows the GPS state
  };
  config_draw_init();
  gfx_window_resize(240, 320);
  struct {
    const char* why;
    void (*make)();
  } cases[] = {
      {"a press held", [] { mousebtn = 1; }},
      {"a GPS running", [] {
         gpsstatus = 1;
         gpslasttype = GPS_T_SERIAL;
       }},
      {"a GPS failed since the last tick", [] { gpsstatus = -1; }},
      {"a notice shown", [] { draw_wnd_notice("shown", 1000); }},
  };
  idle();
  shell_timer_arm();
  EXPECT_EQ(ticks(), 0) << "idle";
  for (auto& c : cases) {
    c.make();
    // Each case is armed twice, once with its reason and once after idle(). The second round shows
    // that the timer is killed again, and it leaves a stopped timer for the next case.
    shell_timer_arm();
    EXPECT_EQ(ticks(), 1) << c.why;
    idle();
    shell_timer_arm();
    EXPECT_EQ(ticks(), 0) << "after " << c.why;
  }
  // A failed GPS wants the one tick that shows it red, then none.
  gpsstatus = -1;
  // The pump is used here in place of shell_timer_arm(), which shows that it arms the timer too.
  main_wnd_update();
  EXPECT_EQ(ticks(), 1);
  // The status stays at -1, yet the timer stops after this tick. What counts as work is a failure
  // not yet shown, not the failure itself.
  WndProcedure(w, WM_TIMER, 1, 0);
  main_wnd_update();
  EXPECT_EQ(ticks(), 0);
  gpsstatus = 0;
  // Later cases need the real clock. The checks above are all non-fatal, so this line is reached
  // even when one of them fails.
  win_clock_ms = real_clock;
}

// The wait sleeps until a message and dispatches it; a quit stays for the outer
// loop and tells the waiter that the program ends.
TEST_F(Shell, WaitDispatchesTheNextMessageAndKeepsAQuit) {
  win_window* w = make_window();
  drain_count();
  // With nothing to do, arming kills the timer started at creation. The first wait then gets the
  // press and not a tick.
  shell_timer_arm();
  win_post(w, WM_LBUTTONDOWN, 1, win_makelparam(120, 160));
  EXPECT_EQ(main_wnd_wait(), 1);
  EXPECT_EQ(mousebtn, 1) << "the press was dispatched";
  // A held press is a reason for the timer to run, so it is ended before the waits that must see
  // only the quit.
  draw_mousebtncancel();
  WndProcedure(w, WM_COMMAND, 111, 0);  // Exit posts the quit
  EXPECT_EQ(main_wnd_wait(), -1);
  EXPECT_EQ(main_wnd_wait(), -1) << "still there";
  win_msg m;
  ASSERT_EQ(win_get(&m), 0);
  EXPECT_EQ(m.wparam, 0u);
  // With the timer gone and the native table empty, no message can come from anywhere. The wait
  // has to return -1 here, as it would otherwise sleep for good.
  win_kill_timer(w, static_cast<uintptr_t>(timer_cyclicloop));
  EXPECT_EQ(main_wnd_wait(), -1) << "no timer and no window system: nothing can ever arrive";
}

// The dialogs of the command menu answer as a user would: the directory chooser
// takes the typed path, the GPS settings pick 9600, a file chooser gives the file
// the test put there.
std::string typed_dir;
// Both scripted dialogs read their answers from globals, because they are installed as plain
// function pointers.
std::string chosen_file;
std::string asked;  // what the last file chooser was for

// Plays a whole dialog without a display. It sends DLG_INIT, fills in an answer for the two
// dialogs it knows by id, and then clicks OK in whichever dialog it was given. The result stays 0
// unless the dialog procedure sets one through the last entry of the operations table.
int scripted_run(const dialog_resource* res, dialog_proc proc) {
  // Holds the control contents of one run. The operations find it through the dialog's native
  // pointer, so the static table itself carries no state.
  struct state {
    dialog d;
    dialog_proc proc;
    std::map<int, std::string> text;
    std::map<int, int> checks;
    int result = 0;
  } st;
  static const dialog_ops ops = {
      [](dialog* d, int id, const char* t) {
        auto* s = static_cast<state*>(d->native);
        // The text is stored before the change is announced, so a procedure that reads the control
        // back during the call finds the new value.
        s->text[id] = t;
        s->proc(d, DLG_COMMAND, id, DLG_CHANGED);
      },
      [](dialog* d, int id, char* buf, int len) {
        snprintf(buf, static_cast<size_t>(len), "%s", static_cast<state*>(d->native)->text[id].c_str());
      },
      [](dialog* d, int id, int on) { static_cast<state*>(d->native)->checks[id] = on; },
      [](dialog* d, int id) { return static_cast<state*>(d->native)->checks[id]; },
      [](dialog*, int) {},
      [](dialog*, int, const char*) {},
      [](dialog*, int) { return -1; },
      [](dialog*, int, int, char* buf, int) { buf[0] = 0; },
      [](dialog* d, int result) { static_cast<state*>(d->native)->result = result; },
  };
  st.d = dialog{&ops, &st};
  // Set before DLG_INIT, because the procedure may fill in a text while it initialises, and the
  // set-text operation calls st.proc.
  st.proc = proc;
  proc(&st.d, DLG_INIT, 0, 0);
  if (res->id == 260) {
    // Written straight into the map and then announced once. The procedure gets the same
    // notification as for a text set through the operations.
    st.text[IDC_DIR_PATH] = typed_dir;
    proc(&st.d, DLG_COMMAND, IDC_DIR_PATH, DLG_CHANGED);
  } else if (res->id == 200) {
    proc(&st.d, DLG_COMMAND, 208, DLG_CLICKED);
  }
  proc(&st.d, DLG_COMMAND, DLG_OK, DLG_CLICKED);
  return st.result;
}

// Answers every file chooser with chosen_file and returns 1 for a file chosen. It notes whether
// the file was to be opened or saved and the first filter's description, so a case can tell that
// the chooser appeared and what for.
int scripted_choose(dialog*, const dialog_filter* filters, int save, char* out, int len) {
  asked = std::string(save ? "save " : "open ") + filters[0].description;
  snprintf(out, static_cast<size_t>(len), "%s", chosen_file.c_str());
  return 1;
}

// Each entry of the command menu, found the way the menu bar nests it and sent as
// its command, with what it did.
TEST_F(Shell, MenuEntriesDoTheirCommands) {
  win_window* w = make_window();
  drain_count();
  test_logpath logs(home.slash());
  std::string old_data = datapath;
  snprintf(map_host, sizeof(map_host), "127.0.0.1");  // downloads are refused at once
  snprintf(map_port, sizeof(map_port), "1");
  std::filesystem::create_directories(home.path / "maps");
  std::filesystem::create_directories(home.path / "logs2");
  std::string nmea = home.slash() + "drive.nmea", gpx = home.slash() + "track.gpx", route = home.slash() + "route.txt";
  std::ofstream(nmea) << "$GPRMC,120000,A,4844.160,N,01110.980,E,0.0,0.0,010124,,*00\r\n"
                         "$GPRMC,120001,A,4844.170,N,01110.990,E,0.0,0.0,010124,,*00\r\n";
  dialog_native = dialog_platform{scripted_run, scripted_choose};
  // The file does not exist, so Start has to fail and leave the status at -1.
  gps_set_device("file:/nonexistent/none.nmea");
  std::string seen;
  std::vector<std::string> path;
  // The table is flat: a popup entry opens a level and MENU_END closes it. The stack of open popup
  // names therefore gives each command its full path.
  for (const shell_menu_item* it = shell_menu101; it->kind != MENU_LAST; it++) {
    if (it->kind == MENU_END) {
      // Popping an empty vector is undefined, so a surplus MENU_END has to end the case before
      // that.
      ASSERT_FALSE(path.empty());
      path.pop_back();
      continue;
    }
    if (it->kind == MENU_POPUP) {
      path.push_back(it->text);
      continue;
    }
    std::string where;
    for (const auto& p : path) where += p + " > ";
    if (it->kind == MENU_SEPARATOR) {
      seen += where + "-\n";
      continue;
    }
    // Each path command gets a directory of its own, so its effect cannot be mistaken for the
    // other's.
    typed_dir = home.slash() + (it->id == SHELL_CMD_LOG_PATH ? "logs2" : "maps");
    chosen_file = it->id == SHELL_CMD_GPS_LOAD_LOG ? nmea : it->id == SHELL_CMD_GPS_EXPORT_GPX ? gpx : route;
    asked.clear();
    map_webload_error[0] = 0;
    // Snapshots taken before the command runs. The effect is found by comparing them with the same
    // values afterwards.
    std::string device = gps_get_device(), line = d_last_line(), data = datapath, logdir = logpath;
    int gps = gpsstatus, points = gpsroute ? gpsroute->cnt : 0;
    WndProcedure(w, WM_COMMAND, static_cast<wparam_t>(it->id), 0);
    std::string logged = d_last_line();
    win_msg m;
    std::string effect = "nothing";
    // Cuts off the temporary home directory, whose name differs between runs, so that the expected
    // text can be fixed.
    auto rel = [&](const std::string& p) { return p.substr(home.slash().size()); };
    // The first difference found names the effect, so the order of the tests matters: the log line
    // comes last, since a command may log something besides its real effect. The quit test also
    // removes one message from the queue.
    if (gpsstatus != gps)
      effect = "gps status " + std::to_string(gpsstatus);
    else if (win_peek(&m, 1) && m.message == WM_QUIT)
      effect = "quit " + std::to_string(m.wparam);
    else if (data != datapath)
      effect = "datapath " + rel(datapath);
    else if (logdir != logpath)
      effect = "logpath " + rel(logpath);
    else if (device != gps_get_device())
      effect = std::string("gps device ") + gps_get_device();
    else if (gpsroute && gpsroute->cnt != points)
      effect = "track of " + std::to_string(gpsroute->cnt) + " points";
    else if (map_webload_error[0])
      effect = std::string("download failed: ") + map_webload_error;
    else if (std::filesystem::exists(chosen_file) && chosen_file != nmea)
      effect = "wrote " + rel(chosen_file);
    else if (line != logged && asked.empty())
      effect = "log: " + logged;
    if (!asked.empty()) effect += " (" + asked + ")";
    // The Exit entry leaves at most its quit in the queue. Clearing the queue lets the walk go on
    // to the entries after it.
    drain_count();
    seen += where + it->text + ": " + effect + "\n";
  }
  EXPECT_TRUE(path.empty());
  // The entries build on one another in table order. Stop shows a change only because Start left
  // -1, and Export GPX writes the two points that Load Log has just read.
  EXPECT_EQ(seen,
            "&Menu > &Map > &Path: datapath maps/\n"
            "&Menu > &Map > &Refresh: download failed: could not connect to 127.0.0.1 port 1\n"
            "&Menu > &Map > &Refresh Map Index: download failed: could not connect to 127.0.0.1 port 1\n"
            "&Menu > &GPS > &Start: gps status -1\n"
            "&Menu > &GPS > &Stop: gps status 0\n"
            "&Menu > &GPS > -\n"
            "&Menu > &GPS > &Setting: gps device serial:com1,9600\n"
            "&Menu > &GPS > &Load Log: track of 2 points (open NMEA-File)\n"
            "&Menu > &GPS > &Export GPX: wrote track.gpx (save GPX-File)\n"
            "&Menu > &GPS > &Save Route: nothing\n"
            "&Menu > &GPS > S&teps: log: Steps: there is no route to follow\n"
            "&Menu > &Log Path: logpath logs2/\n"
            "&Menu > -\n"
            "&Menu > E&xit: quit 0\n"
            "&Test > SelectDir: log: nothing here yet..\n");
  EXPECT_STREQ(statusline_text, "") << "the index download clears the status line";
  EXPECT_NE(test_read_text(gpx).find("<trkpt"), std::string::npos) << "the loaded track was exported";
  // The dialogs, device, paths and server settings are global, so they are put back for the cases
  // that follow.
  dialog_native = dialog_platform{nullptr, nullptr};
  gps_stop();
  gps_set_device("serial:com1,38400");
  snprintf(datapath, sizeof(datapath), "%s", old_data.c_str());
  snprintf(map_host, sizeof(map_host), "localhost");
  snprintf(map_port, sizeof(map_port), "80");
}

// A GPX export or a Load Log that did not happen is shown on the map, not only
// logged: the user would take silence for success.
TEST_F(Shell, FailedExportAndLoadAreShown) {
  win_window* w = make_window();
  // Static, so that the hook's lambda can reach it without a capture. It is cleared because static
  // contents would outlive a repeated run of the case.
  static std::vector<std::string> notices;
  notices.clear();
  shell.wnd_notice = [](const char* text) { notices.push_back(text); };
  dialog_native = dialog_platform{scripted_run, scripted_choose};
  std::string nmea = home.slash() + "drive.nmea";
  std::ofstream(nmea) << "$GPRMC,120000,A,4844.160,N,01110.980,E,0.0,0.0,010124,,*00\r\n";
  // A readable log is loaded first, so there is a track and the export can fail only at writing.
  // This load itself must give no notice.
  chosen_file = nmea;
  WndProcedure(w, WM_COMMAND, static_cast<wparam_t>(SHELL_CMD_GPS_LOAD_LOG), 0);
  chosen_file = home.slash() + "no-such-dir/track.gpx";
  WndProcedure(w, WM_COMMAND, static_cast<wparam_t>(SHELL_CMD_GPS_EXPORT_GPX), 0);
  chosen_file = home.slash() + "missing.nmea";
  WndProcedure(w, WM_COMMAND, static_cast<wparam_t>(SHELL_CMD_GPS_LOAD_LOG), 0);
  // The hook is removed before the fatal check below, which could otherwise leave the case with
  // the hook still installed.
  shell.wnd_notice = nullptr;
  ASSERT_EQ(notices.size(), 3u);
  // rfind with position 0 can match only at the start, so a result of 0 means the notice begins
  // with this text.
  EXPECT_EQ(notices[0].rfind("GPX not written: ", 0), 0u) << notices[0];
  // The missing file gives two notices, the reason first and the summary after it. With the failed
  // export that makes three.
  EXPECT_EQ(notices[1].rfind("GPS not started: cannot open ", 0), 0u) << notices[1];
  EXPECT_EQ(notices[2], "Load Log: the file could not be read") << "the last word";
  EXPECT_FALSE(std::filesystem::exists(home.path / "no-such-dir"));
  drain_count();
}

// Save Route asks for a GPX file only when there is a route on the way, and says
// so when there is none or when the file could not be written.
TEST_F(Shell, SaveRouteWritesTheRouteOrSaysWhyNot) {
  win_window* w = make_window();
  static std::vector<std::string> notices;
  notices.clear();
  shell.wnd_notice = [](const char* text) { notices.push_back(text); };
  dialog_native = dialog_platform{scripted_run, scripted_choose};
  auto save = [w](const std::string& fn) {
    asked.clear();
    chosen_file = fn;
    WndProcedure(w, WM_COMMAND, static_cast<wparam_t>(SHELL_CMD_GPS_SAVE_ROUTE), 0);
  };
  // Another case may have left a route behind. The pointer is cleared after the release so that
  // nothing uses the old one.
  route_free(route);
  route = nullptr;
  save(home.slash() + "none.gpx");
  EXPECT_EQ(asked, "") << "no file asked for without a route";
  // A newly allocated route has not reached ROUTING_ONWAY, so saving it is refused just like
  // saving none.
  route = route_alloc(nullptr, 8, 8);
  save(home.slash() + "waiting.gpx");
  EXPECT_EQ(asked, "") << "nor while the route waits for a fix";
  route->state = ROUTING_ONWAY;
  route->path.max = route->path.cnt = 2;
  // The points belong to the route from here on. The case calls only route_free at the end and
  // never frees the array itself.
  route->path.p = static_cast<map_pos*>(ml_malloc(2 * sizeof(map_pos)));
  route->path.p[0] = map_pos{11.5f, 48.25f};
  route->path.p[1] = map_pos{11.5f, 48.5f};
  save(home.slash() + "route.gpx");
  EXPECT_EQ(asked, "save GPX-File");
  save(home.slash() + "no-such-dir/route.gpx");
  shell.wnd_notice = nullptr;
  std::ifstream f(home.path / "route.gpx");
  std::stringstream text;
  text << f.rdbuf();
  // A position is built as longitude, then latitude, while the GPX text puts latitude first. The
  // unequal values would reveal a swap.
  EXPECT_NE(text.str().find("<rtept lat=\"48.250000\" lon=\"11.500000\"/>\n      <rtept lat=\"48.500000\""),
            std::string::npos)
      << text.str();
  // Two refusals and one failed write make three notices. The successful save in between adds
  // none.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0], "Save Route: there is no route to save");
  EXPECT_EQ(notices[1], "Save Route: there is no route to save");
  EXPECT_EQ(notices[2].rfind("Route not saved: ", 0), 0u) << notices[2];
  EXPECT_FALSE(std::filesystem::exists(home.path / "no-such-dir"));
  route_free(route);
  route = nullptr;
  drain_count();
}

// WinMain with a fake native window whose hooks look at the state at each step.
struct startup_probe {
  // The starting values are ones that no correct run leaves behind. For instance, -2 differs both
  // from the timer id expected at showing and from the -1 set before WinMain.
  int created = 0, shown = 0;
  float lon_at_create = 0;
  bool datadir_at_create = false;
  bool cache_at_create = false;
  long timer_at_show = -2;
  unsigned first_msg = 0;
};
// A global, because the native hooks are plain function pointers and cannot capture the case's
// variables.
startup_probe probe;
// Chooses which message the create hook posts, and so which way the program ends.
unsigned exit_message = WM_CLOSE;

TEST_F(Shell, StartupOrderAndBothExitCodes) {
  // The body runs WinMain twice in one process, so each round first clears the window system, the
  // probe and the block cache.
  for (unsigned how : {static_cast<unsigned>(WM_CLOSE), static_cast<unsigned>(WM_COMMAND)}) {
    win_reset();
    probe = startup_probe{};
    mhash = nullptr;
    exit_message = how;
    std::filesystem::path docs = home.path / "Documents" / "Varnel";
    std::filesystem::create_directories(docs);
    std::string data = (home.path / "mapdir").string() + "/";
    // The directory must be missing before each start, or the create hook could not tell that the
    // program made it.
    std::filesystem::remove_all(data);
    {
      // The enclosing block closes the stream, so the whole file is written before WinMain reads
      // it.
      std::ofstream cfg(docs / "config.cfg");
      cfg << "datapath=" << data << "\nview_lon=7.25\nview_lat=51.5\n";
    }
    win_native = win_native_ops{};
    // Records what is ready when the window is created, then posts the message that ends the
    // program. It is already queued when the message loop starts, so WinMain returns without any
    // input.
    win_native.create = [](win_window* w, const char*, int width, int height) {
      probe.created = 1;
      probe.lon_at_create = view_lon;
      probe.datadir_at_create = std::filesystem::is_directory(datapath);
      probe.cache_at_create = mhash != nullptr && mhash_max == MAP_HASH_MAX;
      if (exit_message == WM_CLOSE)
        win_post(w, WM_CLOSE, 0, 0);
      else
        win_post(w, WM_COMMAND, 111, 0);
      return 1;
    };
    win_native.show = [](win_window* w, int) {
      probe.shown = 1;
      probe.timer_at_show = timer_cyclicloop;
    };
    // Clears the id left by the previous round, so the value seen at showing must come from this
    // start.
    timer_cyclicloop = -1;
    char cmd[] = "";
    int code = WinMain(nullptr, nullptr, cmd, 1);
    EXPECT_EQ(code, how == WM_CLOSE ? 18 : 0);
    EXPECT_TRUE(probe.created && probe.shown);
    EXPECT_FLOAT_EQ(probe.lon_at_create, 7.25f) << "configuration loaded before the window";
    EXPECT_TRUE(probe.datadir_at_create) << "data directory made before the window";
    EXPECT_TRUE(probe.cache_at_create) << "block cache made before the window";
    EXPECT_EQ(probe.timer_at_show, 1) << "timer started at creation, before showing";
    std::ifstream saved(docs / "config.cfg");
    std::stringstream text;
    text << saved.rdbuf();
    // The values are written back with six decimals, so 7.25 returns as 7.250000, in the order the
    // file had them.
    EXPECT_EQ(text.str().rfind("datapath=" + data + "\nview_lon=7.250000\nview_lat=51.500000\n", 0), 0u)
        << "saved after the loop, the file's own lines first";
    EXPECT_NE(text.str().find("\nview_scale="), std::string::npos) << "the keys it lacked added";
    EXPECT_NE(text.str().find("view_lat=51.500000"), std::string::npos);
  }
}

// A configuration that cannot be saved (here config.cfg is a directory) is no
// clean end: the menu's Exit ends with 1 instead of 0, the close box keeps its 18.
TEST_F(Shell, AConfigurationThatCannotBeSavedMakesTheExitFail) {
  for (unsigned how : {static_cast<unsigned>(WM_CLOSE), static_cast<unsigned>(WM_COMMAND)}) {
    win_reset();
    mhash = nullptr;
    exit_message = how;
    std::filesystem::path docs = home.path / "Documents" / "Varnel";
    // The first round, or another case using the same path, may have left something here, so the
    // tree is removed before config.cfg is made as a directory.
    std::filesystem::remove_all(docs);
    std::filesystem::create_directories(docs / "config.cfg");
    win_native = win_native_ops{};
    win_native.create = [](win_window* w, const char*, int, int) {
      if (exit_message == WM_CLOSE)
        win_post(w, WM_CLOSE, 0, 0);
      else
        win_post(w, WM_COMMAND, 111, 0);
      return 1;
    };
    timer_cyclicloop = -1;
    char cmd[] = "";
    // Only the exit code 0 is replaced by 1. The close box already ends with a nonzero 18, which
    // stays.
    EXPECT_EQ(WinMain(nullptr, nullptr, cmd, 1), how == WM_CLOSE ? 18 : 1);
    // The failed save must leave what stands at that path alone and not replace it with a file.
    EXPECT_TRUE(std::filesystem::is_directory(docs / "config.cfg"));
  }
}

}  // namespace
