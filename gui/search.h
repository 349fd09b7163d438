// The search window: find places by name in the place index and step through them.
#pragma once

// Opens the window on top of the button bar with an empty entry.
void gui_search_show();
