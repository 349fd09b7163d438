// One QApplication per test process (drawing text needs it; offscreen platform).
#pragma once

#include <QApplication>

inline QApplication* qt_app() {
  static int argc = 1;
  static char name[] = "platform_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}
