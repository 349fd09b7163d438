// The program's entry, its one message loop, the window procedure and the command
// menu. Every piece of work starts from a handler here; long operations elsewhere
// keep the window alive through main_wnd_update, which dispatches one message.
#pragma once

#include <cstdint>

#include "platform/config_keys.h"
#include "platform/wince.h"
#include "platform/winmsg.h"

using win_instance = void*;

extern win_instance hi;            // kept for the dialogs
extern win_window* hMainWnd;       // the main window, null before creation
extern long timer_cyclicloop;      // id of the repeating timer, -1 before creation
extern int timer_active;           // 1 while a tick's body runs

constexpr int SHELL_WIDTH = 240;   // drawing area at start
constexpr int SHELL_HEIGHT = 320;
constexpr int SHELL_EXIT_CLOSED = 18;  // exit code after the close box



// Start-up, loop and shutdown. Returns the exit code: that of the quit message, or 0
// when the window class or the window could not be made.
int WinMain(win_instance hinstance, win_instance hPrevInstance, char* lpCmdLine, int nCmdShow);
int InitApplication(win_instance hinstance);
int InitInstance(win_instance hinstance, int nCmdShow);
lresult_t WndProcedure(win_window* hWnd, unsigned Msg, wparam_t wParam, lparam_t lParam);
void DoMenuActions(win_window* hWnd, int id);

// The real handlers behind core/hooks.h.
int shell_wnd_update();                                // main_wnd_update
int shell_wnd_wait();                                  // main_wnd_wait
void shell_wnd_loop(long long cur, long long max);     // main_wnd_loop
void shell_register_hooks();
// Whether the repeating tick has work: a press held (long-press check), a GPS with
// input to read, a notice to take down, a GPS state the screen does not show yet.
int shell_tick_wanted();
// Sets the repeating timer when ticks are wanted and kills it when not, so an idle
// program sleeps until input arrives. Every wait and pump calls it first.
void shell_timer_arm();
// The overlay steps of the route display and the on-map windows (part of the above;
// tests that draw frames with windows or a route call it alone).
void shell_register_overlay();

// Key value the toolkit gets for a released key code (Win32 virtual-key numbering):
// BackSpace, Return and Escape, and X11 keysyms for keys that type nothing.
uint32_t shell_translate_key(unsigned code);
// Key value of a typed character (WM_UNICHAR, a Unicode code point).
uint32_t shell_translate_char(uint32_t cp);

// What a key does on the map when no entry has the focus: the table behind the
// keyboard habits of the desktop. Printable keys reach a focused entry first.
enum {
  SHELL_KEY_NONE = 0,    // not a map key: offered to the toolkit as before
  SHELL_KEY_ZOOMIN,      // + = PageUp
  SHELL_KEY_ZOOMOUT,     // - PageDown
  SHELL_KEY_PANLEFT,     // the arrows: a quarter of the view that way
  SHELL_KEY_PANRIGHT,
  SHELL_KEY_PANUP,
  SHELL_KEY_PANDOWN,
  SHELL_KEY_HOME,        // Home: to the own position, following on
  SHELL_KEY_CLOSE,       // Escape: closes the on-map window or the menu
  SHELL_KEY_QUIT,        // Control+Q: as the on-map "Quit"
  SHELL_KEY_FULLSCREEN,  // F11
};
// Modifier bits that the native side puts in the lparam of WM_KEYUP and WM_UNICHAR.
constexpr int SHELL_MOD_CTRL = 1;
// The action of a key value (as the toolkit gets it) with modifiers; SHELL_KEY_NONE
// for the rest. Can't fail.
int shell_key_action(uint32_t keyval, int mods);
// Runs one action of the table on the map and draws.
void shell_key_run(win_window* hWnd, int action);

// Command ids of menu resource 101, as the menu sends them in WM_COMMAND (the
// table below and DoMenuActions both use these). Any other id does nothing.
enum {
  SHELL_CMD_EXIT = 111,
  SHELL_CMD_SELECTDIR = 112,        // the Test menu's placeholder
  SHELL_CMD_MAP_PATH = 121,
  SHELL_CMD_MAP_REFRESH = 122,
  SHELL_CMD_MAP_REFRESH_INDEX = 123,
  SHELL_CMD_GPS_SETTING = 131,
  SHELL_CMD_GPS_START = 132,
  SHELL_CMD_GPS_STOP = 133,
  SHELL_CMD_GPS_LOAD_LOG = 134,
  SHELL_CMD_GPS_EXPORT_GPX = 135,
  SHELL_CMD_GPS_SAVE_ROUTE = 136,
  SHELL_CMD_GPS_STEPS = 137,        // the Steps window of the route followed
  SHELL_CMD_LOG_PATH = 140,
};

// Menu resource 101 as a flat list: a popup's items follow it up to its MENU_END.
enum { MENU_END = 0, MENU_POPUP, MENU_ITEM, MENU_SEPARATOR, MENU_LAST };
struct shell_menu_item {
  int kind;
  const char* text;
  int id;
};
extern const shell_menu_item shell_menu101[];  // ends with a MENU_LAST entry
