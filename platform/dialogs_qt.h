// The dialogs shown on Qt widgets (see dialogs.h for what they do).
#pragma once

// Puts the Qt dialogs into dialog_native. A dialog needs the main window as its
// owner: while there is none (tests without a window) every dialog cancels.
void dialogs_qt_install();
