// The program varnel: the Qt application object, then the shell's own start-up.
#include <QApplication>

#include <csignal>
#include <cstdio>

#include "core/config.h"
#include "core/hooks.h"
#include "platform/qt_shell.h"
#include "platform/shell.h"

namespace {

// A fatal error ends the program at once; say why, and where the whole story is.
void program_fatal(int status, const char* reason, void*) {
  fprintf(stderr, "varnel: stopped by a fatal error (status %d): %s\nvarnel: the debug log is %slogfile.txt\n",
          status, reason, logpath);
}

}  // namespace

int main(int argc, char** argv) {
  fatal_hook_add(program_fatal, nullptr);
  // A file size limit (RLIMIT_FSIZE) must fail the write, which every writer checks
  // and reports, instead of killing the program with its unsaved state.
  signal(SIGXFSZ, SIG_IGN);
  QApplication app(argc, argv);
  qt_shell_install();
  char cmdline[] = "";
  return WinMain(nullptr, nullptr, cmdline, 1);
}
