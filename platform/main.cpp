// The program varnel: the Qt application object, then the shell's own start-up.
#include <QApplication>

#include "platform/qt_shell.h"
#include "platform/shell.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qt_shell_install();
  char cmdline[] = "";
  return WinMain(nullptr, nullptr, cmdline, 1);
}
