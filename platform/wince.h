// Hooks of the handheld platform the program was first written for. Display-free,
// so the download and the menus can call them from any library.
#pragma once

struct win_window;

// Meant to block user input around a long operation; only logs on this platform.
void main_wnd_enable(int enabled);
// Shows or hides the handheld's task bar; there is none here.
void wince_taskbar(win_window* hWnd, int show);
