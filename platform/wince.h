// Hooks of the handheld platform the program was first written for. Display-free,
// so the download and the menus can call them from any library.
#pragma once

struct win_window;

// Shows or hides the handheld's task bar; there is none here.
void wince_taskbar(win_window* hWnd, int show);
