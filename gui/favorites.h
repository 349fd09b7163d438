// The favourites store (positions the user keeps), file favorites.txt.
#pragma once

// "%s/favorites.txt" with configpath, in a static 128-byte buffer.
char* fav_getfilename();
// Appends the favourites of the file; a missing file is not an error.
void fav_load(const char* filename);
// Opens the favourites window on top of the button bar.
void gui_fav_show();
