// The native side of winmsg on Qt 6: one main window with the command menu as its
// menu bar and the map in its central widget. Qt's handlers only feed our queue;
// the loop in shell.cpp takes one message at a time.
#pragma once

#include <cstdint>

class QString;
class QWidget;

// Plugs the Qt window system into win_native. Needs a QApplication.
void qt_shell_install();
// The main window while it exists (owner of the dialogs), else null.
QWidget* qt_shell_window();
// The printable characters of a key's text as Unicode code points (at most max);
// control characters (BackSpace, Return, Escape, Control combinations) are left out.
int qt_shell_chars(const QString& text, uint32_t* out, int max);
// Qt key code to our key code (Win32 virtual-key numbering); 0 for keys we do not pass.
unsigned qt_shell_keycode(int qtkey);
