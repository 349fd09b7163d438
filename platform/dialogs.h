// The modal dialogs the command menu needs: file choosers, a directory chooser and
// the GPS device setting. Each blocks its caller while the message loop keeps
// running (timer ticks go on); each returns the choice or null on Cancel. Without a
// window on screen (tests, no display) every dialog answers Cancel at once.
#pragma once

// Start path data; returns the chosen directory with a trailing "/" (static buffer).
char* select_dir_dialog(char* caption, char* data);
// filter: "NMEA-File", "GPX-File", "Text File" or "NMEA". save 0: an existing file
// to open, else a file to write. Returns the path (static 260-byte buffer).
char* dialog_getfilename(char* caption, char* filter, int save);
// Edits the GPS device string; OK applies it (restarting a running GPS).
void gps_wince_settings();
