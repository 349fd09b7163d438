// The program's keys of config.cfg, gathered from the modules that own them.
#pragma once

// Adds every key in the order config.cfg has always listed them. Safe to call again.
void shell_config_register();

// The size of the drawing area to open the window with: the one config.cfg kept
// (window_w, window_h), else the design size. The native side reports each new
// size of a window that is neither full screen nor maximised.
constexpr int SHELL_WINDOW_MIN = 100;  // pixels; a size outside is not kept
constexpr int SHELL_WINDOW_MAX = 16384;
extern int shell_window_w;
extern int shell_window_h;
void shell_window_size(int w, int h);
// The keys window_w and window_h of config.cfg.
struct config_key;
extern const config_key shell_window_w_key;
extern const config_key shell_window_h_key;
