// Application shell. Display-free: the window system sits behind winmsg, so the
// procedure, the tick and the command table run the same with or without Qt.
// Invariant: a tick never runs inside another tick (timer_active).
#include "platform/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "core/file_replace.h"
#include "core/hooks.h"
#include "draw/overlay.h"
#include "core/log.h"
#include "draw/gps_overlay.h"
#include "draw/pointer.h"
#include "draw/raster.h"
#include "draw/view.h"
#include "gui/buttons.h"
#include "gui/favorites.h"
#include "gui/gpswin.h"
#include "gui/guidance_panel.h"
#include "gui/steps_window.h"
#include "guidance/guidance.h"
#include "gui/gui.h"
#include "gui/mainmenu.h"
#include "map/block_cache.h"
#include "map/download.h"
#include "platform/config_keys.h"
#include "platform/demo.h"
#include "platform/dialogs.h"
#include "platform/dialogs_qt.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "gps/file_device.h"
#include "gps/gps.h"
#include "gps/gpx.h"
#include "gps/track.h"
#include "routing/route.h"

win_instance hi = nullptr;
win_window* hMainWnd = nullptr;
long timer_cyclicloop = -1;
int timer_active = 0;

const shell_menu_item shell_menu101[] = {
    {MENU_POPUP, "&Menu", 0},
    {MENU_POPUP, "&Map", 0},
    {MENU_ITEM, "&Path", SHELL_CMD_MAP_PATH},
    {MENU_ITEM, "&Refresh", SHELL_CMD_MAP_REFRESH},
    {MENU_ITEM, "&Refresh Map Index", SHELL_CMD_MAP_REFRESH_INDEX},
    {MENU_END, nullptr, 0},
    {MENU_POPUP, "&GPS", 0},
    {MENU_ITEM, "&Start", SHELL_CMD_GPS_START},
    {MENU_ITEM, "&Stop", SHELL_CMD_GPS_STOP},
    {MENU_SEPARATOR, nullptr, 0},
    {MENU_ITEM, "&Setting", SHELL_CMD_GPS_SETTING},
    {MENU_ITEM, "&Load Log", SHELL_CMD_GPS_LOAD_LOG},
    {MENU_ITEM, "&Export GPX", SHELL_CMD_GPS_EXPORT_GPX},
    {MENU_ITEM, "&Save Route", SHELL_CMD_GPS_SAVE_ROUTE},
    {MENU_ITEM, "S&teps", SHELL_CMD_GPS_STEPS},
    {MENU_END, nullptr, 0},
    {MENU_ITEM, "&Log Path", SHELL_CMD_LOG_PATH},
    {MENU_SEPARATOR, nullptr, 0},
    {MENU_ITEM, "E&xit", SHELL_CMD_EXIT},
    {MENU_END, nullptr, 0},
    {MENU_POPUP, "&Test", 0},
    {MENU_ITEM, "SelectDir", SHELL_CMD_SELECTDIR},
    {MENU_END, nullptr, 0},
    {MENU_LAST, nullptr, 0},
};

int shell_wnd_update() {
  if (win_native.poll) win_native.poll();
  shell_timer_arm();
  win_msg m;
  if (!win_peek(&m, 1)) return 0;
  if (m.message == WM_QUIT) {
    // A nested pump must not swallow the quit: the outer loop still has to end.
    win_post_quit(static_cast<int>(m.wparam));
    return 0;
  }
  win_translate(&m);
  win_dispatch(&m);
  return 1;
}

int shell_wnd_wait() {
  shell_timer_arm();
  win_msg m;
  const int got = win_get(&m);
  if (got == 0) {
    win_post_quit(static_cast<int>(m.wparam));  // for the outer loop, as above
    return -1;
  }
  if (got < 0) return -1;  // nothing could ever wake us: nothing can change either
  win_translate(&m);
  win_dispatch(&m);
  return 1;
}

namespace {

int tick_gps_state = 0;   // gps_isrunning() at the end of the last tick
int tick_file_state = 0;  // gps_file_get_state() then
bool timer_on = false;    // the repeating timer is set

// Whether the GPS has anything for a tick to read: a played file that is paused, or
// at its end with no line left in the loop's buffer, has not.
bool gps_has_input() {
  if (gps_isrunning() <= 0) return false;
  if (gpslasttype != GPS_T_FILE) return true;
  const int f = gps_file_get_state();
  return f != GPSF_PAUSE && f != GPSF_NONE && (f != GPSF_END || gps_has_line());
}

}  // namespace

int shell_tick_wanted() {
  return mousebtn || gps_has_input() || draw_notice_showing() || gps_isrunning() != tick_gps_state ||
         gps_file_get_state() != tick_file_state;
}

void shell_timer_arm() {
  if (!win_is_window(hMainWnd) || timer_cyclicloop <= 0) return;
  const bool want = shell_tick_wanted();
  if (want == timer_on) return;
  timer_on = want;
  const uintptr_t id = static_cast<uintptr_t>(timer_cyclicloop);
  if (want)
    win_set_timer(hMainWnd, id, 0);
  else
    win_kill_timer(hMainWnd, id);
}

void shell_wnd_loop(long long cur, long long max) { main_wnd_update(); }

void shell_register_hooks() {
  shell.wnd_update = shell_wnd_update;
  shell.wnd_wait = shell_wnd_wait;
  shell.wnd_loop = shell_wnd_loop;
  draw_init();  // the renderer's status line behind main_wnd_status
  shell.frame = draw;
  gps_hook.player_show = gpswin_show;
  dialogs_qt_install();
  gui_hook.gps_settings = gps_wince_settings;
  gui_hook.select_dir = [](const char* caption, const char* start) {
    return select_dir_dialog(const_cast<char*>(caption), const_cast<char*>(start));
  };
  // Routing takes each fix first, then guidance follows the route with it.
  overlay.route_fix = [](map_pos pos, int valid, uint64_t way_id, uint16_t way_sid) {
    route_gps_fix(pos, valid, way_id, way_sid);
    guidance_update(gps_getposition()->speed);
  };
  shell_register_overlay();
}

void shell_register_overlay() {
  gui_register_hooks();
  overlay.draw_route = draw_gui_route;
  overlay.draw_favorites = draw_gui_favorites;
  overlay.draw_panel = gui_guidance_panel_draw;
  overlay.panel_tap = gui_guidance_panel_tap;
  overlay.route_closest = [](float* lon, float* lat) {
    if (!route) return 0;
    *lon = route->closest_lon;
    *lat = route->closest_lat;
    return 1;
  };
}

uint32_t shell_translate_key(unsigned code) {
  switch (code) {
    case 3:
    case 27:  // the keyboard's own Escape closes an on-map window too
      return 0xff1b;
    case 8:
      return 0xff08;
    case 13:
      return 0xff0d;
    // Keys without a character get their X11 keysyms, so that none of them types one
    // (the characters arrive as WM_UNICHAR).
    case 33: return 0xff55;  // Page Up
    case 34: return 0xff56;  // Page Down
    case 35: return 0xff57;  // End
    case 36: return 0xff50;  // Home
    case 37: return 0xff51;  // Left
    case 38: return 0xff52;  // Up
    case 39: return 0xff53;  // Right
    case 40: return 0xff54;  // Down
    case 45: return 0xff63;  // Insert
    case 46: return 0xffff;  // Delete
    default:
      if (code >= 112 && code <= 123) return 0xffbe + (code - 112);  // F1 to F12
      return code < 32 ? 0 : code;
  }
}

uint32_t shell_translate_char(uint32_t cp) {
  return (cp >= 0xff00 && cp <= 0xffff) ? GUI_KEY_UNICODE + cp : cp;
}

int InitApplication(win_instance hinstance) {
  return win_register_class("Varnel", WndProcedure, 3) != 0;
}

int InitInstance(win_instance hinstance, int nCmdShow) {
  hi = hinstance;
  hMainWnd = win_create_window("Varnel", "Varnel", shell_window_w, shell_window_h);
  if (!hMainWnd) return 0;
  win_show_window(hMainWnd, nCmdShow);
  win_update_window(hMainWnd);
  return 1;
}

namespace {

// config.cfg, or on a first start the demo installed beside the program.
void load_config() {
  char cfgfile[CONFIG_PATHLEN + 16];
  snprintf(cfgfile, sizeof(cfgfile), "%sconfig.cfg", configpath);
  struct stat st;
  const int first = configpath[0] && stat(cfgfile, &st) != 0;
  config_load();
  char demo[CONFIG_PATHLEN];
  char exe[1024];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  exe[n > 0 ? n : 0] = 0;
  if (shell_demo_dir(exe, demo, sizeof(demo))) shell_demo_setup(first, demo);
}

}  // namespace

int WinMain(win_instance hinstance, win_instance hPrevInstance, char* lpCmdLine, int nCmdShow) {
  shell_register_hooks();
  shell_config_register();
  draw_map_hint = 1;
  config_init();
  load_config();
  fav_load(fav_getfilename());
  struct stat st;
  if (stat(datapath, &st) != 0) mkdir(datapath, 0755);
  map_init();
  if (!InitApplication(hinstance)) return 0;
  if (!InitInstance(hinstance, nCmdShow)) return 0;

  win_msg msg = {nullptr, WM_NULL, 0, 0};
  for (;;) {
    shell_timer_arm();
    int r = win_get(&msg);
    if (r == 0 || r == -1) break;
    win_translate(&msg);
    win_dispatch(&msg);
  }
  int saved = config_save();
  if (saved != 0) fprintf(stderr, "varnel: the configuration was not saved: %s\n", config_save_error);
  route_stop();
  draw_shutdown();
  raster_shutdown();
  int code = static_cast<int>(msg.wparam);
  return saved != 0 && code == 0 ? 1 : code;  // a lost configuration is no clean exit
}

namespace {

// A GPS that fails or a file that ends brings no fix that would ask for a frame,
// yet the GPS button and the player's button show the state: a frame for them.
void show_gps_state() {
  const int g = gps_isrunning(), f = gps_file_get_state();
  if (g == tick_gps_state && f == tick_file_state) return;
  tick_gps_state = g;
  tick_file_state = f;
  if (currentwin) currentwin->screen_changed = 1;
  draw();
}

void timer_tick() {
  if (timer_active) return;
  timer_active = 1;
  draw_mouseloop();
  if (gps_isrunning()) {
    gps_data* fix = gps_loop();
    if (fix) drawgps_set_pos(fix);
    main_wnd_update();
  }
  show_gps_state();
  if (draw_notice_expired()) draw();
  timer_active = 0;
}

// The position clamped to the drawing area; *outside tells that it lay beyond it (Qt
// reports positions outside the window while the button is held).
GUIEvent pointer_event(int kind, lparam_t lParam, int btn, int* x, int* y, bool* outside) {
  int w, h;
  draw_getsize(&w, &h);
  *x = win_lparam_x(lParam);
  *y = win_lparam_y(lParam);
  *outside = false;
  if (w > 0 && h > 0) {
    *outside = *x < 0 || *y < 0 || *x >= w || *y >= h;
    *x = std::clamp(*x, 0, w - 1);
    *y = std::clamp(*y, 0, h - 1);
  }
  return GUIEvent{kind, 0, iPoint{*x, *y}, btn};
}

// A key goes to a focused entry first (it types there), then to the map's table;
// the rest goes to the toolkit as it always did.
void key_event(win_window* hWnd, uint32_t keyval, int mods) {
  int action = SHELL_KEY_NONE;
  if (!gui_entry_focused()) action = shell_key_action(keyval, mods);
  if (action != SHELL_KEY_NONE)
    shell_key_run(hWnd, action);
  else if (gui_event(GUIEvent{EGUI_KEYRELEASED, keyval, iPoint{0, 0}, 0}))
    draw();
}

// Wheel and pinch reach the map unless an on-map window covers their point.
bool over_window(lparam_t lParam, int* x, int* y) {
  bool outside;
  return gui_event(pointer_event(EGUI_NONE, lParam, 0, x, y, &outside)) != 0;
}

// The pointer messages; false for any other message.
bool pointer_message(unsigned Msg, wparam_t wParam, lparam_t lParam) {
  int x, y;
  bool outside;
  switch (Msg) {
    case WM_MOUSEMOVE:
      gui_event(pointer_event(EGUI_MOUSEMOVE, lParam, 0, &x, &y, &outside));
      draw_mousemove(x, y, -1);
      return true;
    case WM_LBUTTONDOWN:
      // A press that a window took shows its effect at once, not at the next move.
      if (gui_event(pointer_event(EGUI_MOUSEPRESSED, lParam, 1, &x, &y, &outside)))
        draw();
      else
        draw_mousebtndown(x, y, 1);
      return true;
    case WM_LBUTTONUP: {
      GUIEvent ev = pointer_event(EGUI_MOUSERELEASED, lParam, 1, &x, &y, &outside);
      if (outside && !mousedrag)  // beyond the window: neither a tap nor a long press
        draw_mousebtncancel();
      else if (mousedrag || !gui_event(ev))  // a drag ends on the map wherever it is let go
        draw_mousebtnup(x, y, 1);
      else if (mousebtn)  // a press on the map released on a window ends without acting
        draw_mousebtncancel();
      else
        draw();
      return true;
    }
    case WM_CANCELMODE:
      draw_mousebtncancel();
      return true;
    case WM_MOUSEWHEEL: {
      const int delta = static_cast<int>(static_cast<int64_t>(wParam));
      pointer_event(EGUI_NONE, lParam, 0, &x, &y, &outside);
      if (!gui_wheel(x, y, delta)) draw_mousewheel(x, y, delta);  // a list under it scrolls
      return true;
    }
    case WM_GESTURE:
      if (!over_window(lParam, &x, &y)) draw_zoomabout(x, y, static_cast<float>(wParam) / 65536.0f);
      return true;
    default:
      return false;
  }
}

}  // namespace

int shell_key_action(uint32_t keyval, int mods) {
  if (mods & SHELL_MOD_CTRL) return (keyval == 'Q' || keyval == 'q') ? SHELL_KEY_QUIT : SHELL_KEY_NONE;
  switch (keyval) {
    case '+':
    case '=':
    case 0xff55: return SHELL_KEY_ZOOMIN;   // Page Up
    case '-':
    case 0xff56: return SHELL_KEY_ZOOMOUT;  // Page Down
    case 0xff51: return SHELL_KEY_PANLEFT;
    case 0xff53: return SHELL_KEY_PANRIGHT;
    case 0xff52: return SHELL_KEY_PANUP;
    case 0xff54: return SHELL_KEY_PANDOWN;
    case 0xff50: return SHELL_KEY_HOME;
    case GUI_KEY_ESCAPE: return SHELL_KEY_CLOSE;
    case 0xffc8: return SHELL_KEY_FULLSCREEN;  // F11
    default: return SHELL_KEY_NONE;
  }
}

void shell_key_run(win_window* hWnd, int action) {
  int w = 0, h = 0;
  draw_getsize(&w, &h);
  switch (action) {
    case SHELL_KEY_ZOOMIN: draw_setscale(-1); break;
    case SHELL_KEY_ZOOMOUT: draw_setscale(1); break;
    // The map moves the other way, so that the view goes where the arrow points.
    case SHELL_KEY_PANLEFT: draw_pan(w / 4, 0); break;
    case SHELL_KEY_PANRIGHT: draw_pan(-(w / 4), 0); break;
    case SHELL_KEY_PANUP: draw_pan(0, h / 4); break;
    case SHELL_KEY_PANDOWN: draw_pan(0, -(h / 4)); break;
    case SHELL_KEY_HOME:
      if (view_flags & DRAW_GPSPOS) {
        view_lon = drawgps_data.lon;
        view_lat = drawgps_data.lat;
      }
      draw_set_flag(DRAW_GPSFOLLOW);
      break;
    case SHELL_KEY_CLOSE:
      if (currentwin && currentwin != &wbutton) gui_close();
      break;
    case SHELL_KEY_QUIT: gui_mainmenu_quit(0, 0); break;  // does not return
    case SHELL_KEY_FULLSCREEN:
      if (win_native.fullscreen) win_native.fullscreen(hWnd);
      break;
    default: return;
  }
  if (currentwin) currentwin->screen_changed = 1;  // the GPS button shows following
  draw();
}

lresult_t WndProcedure(win_window* hWnd, unsigned Msg, wparam_t wParam, lparam_t lParam) {
  if (pointer_message(Msg, wParam, lParam)) return 0;
  switch (Msg) {
    case WM_CREATE:
      timer_cyclicloop = static_cast<long>(win_set_timer(hWnd, 1, 0));
      timer_on = timer_cyclicloop > 0;
      return 0;
    case WM_DESTROY:
      wince_taskbar(hWnd, 1);
      route_stop();
      gps_stop();
      win_kill_timer(hWnd, static_cast<uintptr_t>(timer_cyclicloop));
      timer_on = false;
      win_post_quit(SHELL_EXIT_CLOSED);
      return 0;
    case WM_PAINT:
      draw_wm_paint = 1;
      draw();
      if (dont_draw) win_invalidate(hWnd);  // refused inside a frame: ask again later
      return 0;
    case WM_KEYUP:
      key_event(hWnd, shell_translate_key(static_cast<unsigned>(wParam)), static_cast<int>(lParam));
      return 0;
    case WM_UNICHAR:
      key_event(hWnd, shell_translate_char(static_cast<uint32_t>(wParam)), static_cast<int>(lParam));
      return 0;
    case WM_COMMAND:
      DoMenuActions(hWnd, static_cast<int>(wParam & 0xffff));
      return 0;
    case WM_TIMER:
      timer_tick();
      return 0;
    default:
      return win_def_proc(hWnd, Msg, wParam, lParam);
  }
}

namespace {

// A GPX export that did not happen: logged, and shown on the map.
void export_failed(const char* why, const char* fn) {
  d_printf("gpx export: %s, %s not written", why, fn);
  char text[STATUSLINE_LEN];
  snprintf(text, sizeof(text), "GPX not written: %s", why);
  main_wnd_notice(text);
}

// Save Route: the route on the way as GPX, or why not.
void save_route() {
  char* s = nullptr;
  if (route_has_path(route))
    s = dialog_getfilename(const_cast<char*>("Route Save"), const_cast<char*>("GPX-File"), 1);
  else
    main_wnd_notice("Save Route: there is no route to save");
  if (!s) return;
  if (route_export_gpx(route, s) != 0) {
    char text[STATUSLINE_LEN];
    snprintf(text, sizeof(text), "Route not saved: %s", route_has_path(route) ? file_replace_error() : "no route");
    main_wnd_notice(text);
  }
}

}  // namespace

void DoMenuActions(win_window* hWnd, int id) {
  char* s;
  switch (id) {
    case SHELL_CMD_EXIT:
      gps_stop();
      route_stop();
      wince_taskbar(hWnd, 1);
      win_post_quit(0);
      break;
    case SHELL_CMD_SELECTDIR:
      d_printf("nothing here yet..");
      break;
    case SHELL_CMD_MAP_PATH:
      if ((s = select_dir_dialog(const_cast<char*>("MapData"), datapath))) {
        d_printf("config: changed data path from '%s' to '%s'.", datapath, s);
        map_clear();
        snprintf(datapath, sizeof(datapath), "%s", s);
        map_clear();
        draw_redrawmap();
      }
      break;
    case SHELL_CMD_MAP_REFRESH:
      map_refresh(view_lon, view_lat);
      draw_redrawmap();
      break;
    case SHELL_CMD_MAP_REFRESH_INDEX:
      gui_refresh_index();
      break;
    case SHELL_CMD_GPS_SETTING:
      gps_wince_settings();
      break;
    case SHELL_CMD_GPS_START:
      gps_start();
      break;
    case SHELL_CMD_GPS_STOP:
      gps_stop();
      break;
    case SHELL_CMD_GPS_LOAD_LOG:
      if ((s = dialog_getfilename(const_cast<char*>("GPS-Logfile"), const_cast<char*>("NMEA-File"), 0)) &&
          gps_load_log(s) < 0)
        main_wnd_notice("Load Log: the file could not be read");
      break;
    case SHELL_CMD_GPS_EXPORT_GPX:
      if (!(s = dialog_getfilename(const_cast<char*>("GPX-Export"), const_cast<char*>("GPX-File"), 1))) break;
      if (!gpsroute)
        export_failed("no track recorded yet", s);
      else if (gpsroute_exportgpx(gpsroute, s) != 0)
        export_failed(file_replace_error(), s);
      break;
    case SHELL_CMD_GPS_STEPS:
      gui_steps_command();
      break;
    case SHELL_CMD_GPS_SAVE_ROUTE:
      save_route();
      break;
    case SHELL_CMD_LOG_PATH:
      if ((s = select_dir_dialog(const_cast<char*>("LOG Path"), logpath))) {
        d_printf("config: changed log path from '%s' to '%s'.", logpath, s);
        snprintf(logpath, sizeof(logpath), "%s", s);
      }
      break;
    default:
      break;
  }
}
