// One QApplication per test process (drawing text needs it; offscreen platform),
// and the program's main window opened on the Qt shell.
#pragma once

#include <QApplication>

#include "platform/qt_shell.h"
#include "platform/shell.h"
#include "platform/winmsg.h"

inline QApplication* qt_app() {
  static int argc = 1;
  static char name[] = "platform_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// A fresh window system with the Qt shell in it, and the main window registered and
// created there as the program does; null when either step fails.
inline win_window* qt_main_window() {
  qt_app();
  win_reset();
  qt_shell_install();
  if (!InitApplication(nullptr) || !InitInstance(nullptr, 1)) return nullptr;
  return hMainWnd;
}
