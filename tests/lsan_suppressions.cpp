// Leaks inside fontconfig and Qt's plugins are not ours; built into every test
// of the sanitizer tree and into the program (which the window test starts), so
// the suppression holds however they are started.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt6\nleak:libdbus\n";
}
