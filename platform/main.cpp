// The program varnel: the Qt application object, then the shell's own start-up.
#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/hooks.h"
#include "core/version.h"
#include "platform/qt_shell.h"
#include "platform/shell.h"

namespace {

// A fatal error ends the program at once; say why, and where the whole story is.
void program_fatal(int status, const char* reason, void*) {
  fprintf(stderr, "varnel: stopped by a fatal error (status %d): %s\nvarnel: the debug log is %slogfile.txt\n",
          status, reason, logpath);
}

// --help and --version; the program takes no other argument. -1: start the program.
int program_args(int argc, char** argv) {
  if (argc < 2) return -1;
  if (argc == 2 && !strcmp(argv[1], "--version")) {
    printf("varnel %s\n", VARNEL_VERSION);
    return 0;
  }
  if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
    printf("usage: varnel [--help | --version]\n"
           "An offline road map and GPS navigator in one window. It takes no other arguments:\n"
           "its settings are in config.cfg in the Varnel folder of the documents directory\n"
           "(~/Documents/Varnel), the map files in its data directory (MAP Config). On a first\n"
           "start it shows the demo town and plays the demo drive when these are installed.\n"
           "See varnel(1).\n");
    return 0;
  }
  fprintf(stderr, "varnel: unknown argument '%s' (the program takes none; see varnel --help)\n", argv[1]);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = program_args(argc, argv); rc >= 0) return rc;
  fatal_hook_add(program_fatal, nullptr);
  // A file size limit (RLIMIT_FSIZE) must fail the write, which every writer checks
  // and reports, instead of killing the program with its unsaved state.
  signal(SIGXFSZ, SIG_IGN);
  QApplication app(argc, argv);
  qt_shell_install();
  char cmdline[] = "";
  return WinMain(nullptr, nullptr, cmdline, 1);
}
