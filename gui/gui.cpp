// Placeholder of the widget toolkit: no window, every event goes to the map.
#include "gui/gui.h"

GUIWindow* currentwin = nullptr;

int gui_event(GUIEvent event) { return 0; }
