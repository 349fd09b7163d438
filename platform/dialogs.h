// The modal dialogs: file choosers, the GPS settings, a directory chooser and a
// one-line text editor. Each blocks its caller while the message loop keeps running
// (timer ticks, and with them the GPS, go on) and returns the choice, or null on
// Cancel. What the dialogs do is display-free (dialogs.cpp): procedures that talk
// to a small dialog interface of our own, laid out after the resources below; the
// platform (dialogs_qt.cpp) shows them. Without a platform every dialog cancels.
#pragma once

// ---- What the program calls ----

// Start path data; the chosen directory, ending in "/" (static buffer), or null.
char* select_dir_dialog(char* caption, char* data);
// filter: "NMEA-File", "GPX-File", "Text File" or "NMEA". save 0: an existing file
// to open, else a file to write. The path (static 260-byte buffer), or null.
char* dialog_getfilename(char* caption, char* filter, int save);
// Port, speed, simulation file and NMEA log; OK applies the device string
// (restarting a running or failed GPS), Cancel puts everything back.
void gps_wince_settings();
// Edits data (at most 127 bytes); the edited text (static buffer), or null.
char* textedit_dialog(char* caption, char* label, char* data);

// ---- The dialog interface ----

struct dialog;

// What a procedure can do to its dialog's controls (the controls are named by id).
// Setting an edit's text notifies the procedure of the change, as typing does.
struct dialog_ops {
  void (*set_text)(dialog* d, int id, const char* text);
  // At most len - 1 bytes, cut at a character boundary, NUL-terminated.
  void (*get_text)(dialog* d, int id, char* buf, int len);
  void (*check)(dialog* d, int id, int checked);
  int (*checked)(dialog* d, int id);
  void (*list_reset)(dialog* d, int id);
  void (*list_add)(dialog* d, int id, const char* text);
  int (*list_selected)(dialog* d, int id);  // -1 when no row is selected
  void (*list_text)(dialog* d, int id, int row, char* buf, int len);
  void (*end)(dialog* d, int result);       // closes the dialog; run returns result
};

struct dialog {
  const dialog_ops* ops;
  void* native;  // the platform's window
};

// Messages to a procedure: DLG_INIT once when the dialog opens, then DLG_COMMAND
// with the control's id and what happened to it.
enum { DLG_INIT = 1, DLG_COMMAND = 2 };
enum { DLG_CLICKED = 0, DLG_CHANGED = 1, DLG_DBLCLK = 2 };
constexpr int DLG_OK = 1;
constexpr int DLG_CANCEL = 2;  // also Escape and the close box

// Returns nonzero for a message it handled.
using dialog_proc = int (*)(dialog* d, int msg, int id, int code);

// Dialog resources: positions and sizes in dialog units (a quarter of the average
// character width, an eighth of the character height of the dialog font, 8 points).
enum {
  DLGC_DEFBUTTON,  // the default push button (Return)
  DLGC_BUTTON,
  DLGC_GROUP,      // a frame with a caption
  DLGC_RADIO,      // checked only by its procedure
  DLGC_CHECK,      // checked only by its procedure
  DLGC_EDIT,
  DLGC_STATIC,
  DLGC_LIST,       // unsorted, notifies double clicks
};
struct dialog_control {
  int kind;  // DLGC_*
  int id;    // 0 for frames
  const char* text;
  int x, y, w, h;
};
struct dialog_resource {
  int id;
  const char* title;
  int w, h;
  const dialog_control* controls;
  int count;
};

enum {
  IDC_GPS_COM1 = 201,  // ports 201-202
  IDC_GPS_COM2 = 202,
  IDC_GPS_BAUD = 205,  // speeds 205-212, index into gps_serial_baudratearray
  IDC_GPS_BAUD_LAST = 212,
  IDC_GPS_DEVICE = 220,
  IDC_GPS_FILE = 221,
  IDC_GPS_SIM = 222,
  IDC_GPS_LOG = 223,
  IDC_TEXT_LABEL = 251,
  IDC_TEXT_EDIT = 252,
  IDC_DIR_PATH = 252,
  IDC_DIR_LIST = 261,
};

extern const dialog_resource dialog_res_gps;       // 200 "Com Settings"
extern const dialog_resource dialog_res_textedit;  // 250 "Dataedit"
extern const dialog_resource dialog_res_selectdir;  // 260 "Select Dir"

// File type filters: description and pattern pairs ending with a null pair; the
// first is preselected. An unknown name gives "All" alone.
struct dialog_filter {
  const char* description;
  const char* pattern;
};
const dialog_filter* dialog_filters(const char* filter);

// What the platform provides. Both may be null (no display): dialogs cancel.
struct dialog_platform {
  // Shows res modally over the dialog open now (or the main window), sends
  // DLG_INIT and then each command to proc. Returns the result given to end, or 0
  // when the dialog could not be shown.
  int (*run)(const dialog_resource* res, dialog_proc proc);
  // A file chooser owned by owner (null: the main window). 1 with the path in out
  // (at most len - 1 bytes), 0 on Cancel or when the path does not fit.
  int (*choose_file)(dialog* owner, const dialog_filter* filters, int save, char* out, int len);
};
extern dialog_platform dialog_native;

// ---- The dialogs' own steps (tests drive them through a dialog of their own) ----

// The open-file chooser: the path in a 260-byte buffer; with selectpath, only its
// directory (up to and with the last "/"). Logs the choice. Null on Cancel.
char* wince_get_path(dialog* owner, const char* filter, int selectpath);
// The same with the save-file chooser.
char* wince_get_pathsave(dialog* owner, const char* filter, int selectpath);

int GpsSettingProc(dialog* d, int msg, int id, int code);
int SelDirProc(dialog* d, int msg, int id, int code);
int TextEditProc(dialog* d, int msg, int id, int code);

// Fills the list with ".." and the directories below path (none whose name begins
// with "."), sorted by name. A directory that cannot be opened shows ".." alone.
void select_dir_refresh(dialog* d, const char* path);
// The directory entry below path: path, "/" unless it ends with one, entry and "/".
// 0, or -1 when the result would not fit len bytes (out is then empty).
int select_dir_join(const char* path, const char* entry, char* out, int len);
// Tidies a path into out (at most len - 1 bytes): doubled "/" are dropped, and a
// ".." component removes the one before it; at the top ("/", or the first name of
// a relative path) a ".." stays there.
void select_dir_tidy(const char* path, char* out, int len);

// The dialogs' buffers, valid until the next call of the same dialog.
extern char _get_path_[260];
extern char edittext_label[128], edittext_data[128], edittext_caption[128];
extern char select_dir_path[128], select_dir_caption[128];
