// What the dialogs do, without a display: their resources, their procedures and the
// calls the program makes. The platform shows a resource and passes each command of
// its controls to the procedure, which works only through the dialog interface, so
// the rules are the same under Qt and in the tests' scripted dialogs.
#include "platform/dialogs.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "gps/gps.h"
#include "gps/serial_device.h"

// Turns the platform's control events into program settings and paths. Each entry point copies its
// arguments into the static buffers below, runs a resource with its procedure through dialog_box,
// and reads the outcome back from those buffers or from the GPS globals; a result other than
// DLG_OK counts as Cancel. File choosers skip the procedures and go straight through choose_path.
// Setting an edit's text calls the procedure again with DLG_CHANGED before set_text returns, and
// the directory chooser relies on this to refill its list. The buffers are shared, so a result
// must be copied before the same dialog runs again.
char _get_path_[260];
char edittext_label[128], edittext_data[128], edittext_caption[128];
char select_dir_path[128], select_dir_caption[128];

// Both pointers stay null until dialogs_qt_install fills them in. dialog_box then gives 0, which
// differs from DLG_OK, so callers take their Cancel path.
dialog_platform dialog_native = {nullptr, nullptr};

namespace {

// The speed buttons must keep consecutive ids in the order of gps_serial_baudratearray, because
// GpsSettingProc uses id - IDC_GPS_BAUD as the index: 208 gives entry 3.
const dialog_control gps_controls[] = {
    {DLGC_DEFBUTTON, DLG_OK, "OK", 5, 140, 50, 14},
    {DLGC_BUTTON, DLG_CANCEL, "Cancel", 85, 140, 50, 14},
    {DLGC_GROUP, 0, "Comport:", 5, 4, 60, 37},
    {DLGC_RADIO, IDC_GPS_COM1, "Com1", 20, 14, 38, 10},
    {DLGC_RADIO, IDC_GPS_COM2, "Com2", 20, 25, 38, 10},
    {DLGC_GROUP, 0, "Baud:", 5, 45, 130, 55},
    {DLGC_RADIO, 205, "1200", 20, 55, 38, 10},
    {DLGC_RADIO, 206, "2400", 20, 65, 38, 10},
    {DLGC_RADIO, 207, "4800", 20, 75, 38, 10},
    {DLGC_RADIO, 208, "9600", 20, 85, 38, 10},
    {DLGC_RADIO, 209, "19200", 75, 55, 38, 10},
    {DLGC_RADIO, 210, "38400", 75, 65, 38, 10},
    {DLGC_RADIO, 211, "57600", 75, 75, 38, 10},
    {DLGC_RADIO, 212, "115200", 75, 85, 38, 10},
    {DLGC_EDIT, IDC_GPS_DEVICE, "", 5, 105, 130, 12},
    {DLGC_CHECK, IDC_GPS_SIM, "&Simmulation", 10, 120, 50, 14},
    {DLGC_CHECK, IDC_GPS_LOG, "&Create Logfile", 75, 8, 60, 14},
    {DLGC_BUTTON, IDC_GPS_FILE, "File", 74, 120, 50, 14},
};

const dialog_control textedit_controls[] = {
    {DLGC_DEFBUTTON, DLG_OK, "OK", 5, 40, 50, 14},
    {DLGC_BUTTON, DLG_CANCEL, "Cancel", 65, 40, 50, 14},
    {DLGC_STATIC, IDC_TEXT_LABEL, "Name:", 5, 5, 130, 8},
    {DLGC_EDIT, IDC_TEXT_EDIT, "", 5, 20, 130, 12},
};

// Ids 251 and 252 also occur in textedit_controls. That works because a control is looked up
// within its own dialog.
const dialog_control selectdir_controls[] = {
    {DLGC_DEFBUTTON, DLG_OK, "OK", 5, 125, 50, 14},
    {DLGC_BUTTON, DLG_CANCEL, "Cancel", 60, 125, 50, 14},
    {DLGC_STATIC, 251, "Path:", 5, 5, 20, 8},
    {DLGC_EDIT, IDC_DIR_PATH, "", 25, 5, 85, 12},
    {DLGC_LIST, IDC_DIR_LIST, "", 5, 25, 105, 95},
};

template <int N>
constexpr int count(const dialog_control (&)[N]) {
  return N;
}

// In each filter table the first pair matters twice: the chooser preselects it, and choose_path
// takes the suffix for a saved file from it. The null pair ends the loops over the table.
const dialog_filter filters_nmea_file[] = {{"NMEA-File", "*.nmea"}, {"All", "*.*"}, {nullptr, nullptr}};
const dialog_filter filters_gpx_file[] = {{"GPX-File", "*.gpx"}, {"All", "*.*"}, {nullptr, nullptr}};
const dialog_filter filters_text_file[] = {{"Text File", "*.txt"}, {"All", "*.*"}, {nullptr, nullptr}};
const dialog_filter filters_nmea[] = {{"NMEA", "*.nmea"}, {"All", "*.*"}, {nullptr, nullptr}};
const dialog_filter filters_all[] = {{"All", "*.*"}, {nullptr, nullptr}};

// A dialog of the resource through the platform; 0 when there is none.
int dialog_box(const dialog_resource* res, dialog_proc proc) {
  if (!dialog_native.run) return 0;
  return dialog_native.run(res, proc);
}

// The platform writes to a local buffer first, so a cancelled chooser leaves the previous choice
// in _get_path_ intact.
char* choose_path(dialog* owner, const char* filter, int save, int selectpath) {
  if (!dialog_native.choose_file) return nullptr;
  char path[sizeof(_get_path_)];
  if (!dialog_native.choose_file(owner, dialog_filters(filter), save, path, sizeof(path))) return nullptr;
  snprintf(_get_path_, sizeof(_get_path_), "%s", path);
  // A name typed without a suffix gets the one of the kind asked for ("track" is
  // saved as "track.gpx"), as desktop save dialogs do.
  const dialog_filter* kinds = dialog_filters(filter);
  const char* base = strrchr(_get_path_, '/');
  base = base ? base + 1 : _get_path_;
  // "*.gpx" + 1 is ".gpx", so "/d/track" becomes "/d/track.gpx". A name that already has a dot is
  // kept, "*.*" offers no suffix, and a suffix that would not fit with its NUL is left off.
  if (save && !selectpath && kinds[0].pattern && !strncmp(kinds[0].pattern, "*.", 2) && strcmp(kinds[0].pattern, "*.*") &&
      *base && !strchr(base, '.') && strlen(_get_path_) + strlen(kinds[0].pattern + 1) < sizeof(_get_path_))
    strcat(_get_path_, kinds[0].pattern + 1);
  // "/a/b.nmea" becomes "/a/". A path without a slash becomes an empty string, which is still a
  // non-null result.
  if (selectpath) {
    char* slash = strrchr(_get_path_, '/');
    if (slash)
      slash[1] = 0;
    else
      _get_path_[0] = 0;
  }
  d_printf("selected file/path: %s", _get_path_);
  return _get_path_;
}

// The radio buttons do not exclude one another, so every one in the range is set here. An id
// outside the range, such as 0, clears them all.
void check_radio(dialog* d, int first, int last, int id) {
  for (int i = first; i <= last; i++) d->ops->check(d, i, i == id);
}

// The edit's text into out, when it fits whole: a device string or a path that was
// cut would name something else. Otherwise logged, and the dialog stays open.
bool edit_fits(dialog* d, int id, char* out, size_t len) {
  // Larger than the 128 bytes of select_dir_path, so that an overlong path is still seen as too
  // long: get_text cuts silently at the size of the buffer it is given.
  char text[1024];
  d->ops->get_text(d, id, text, sizeof(text));
  if (strlen(text) >= len) {
    d_printf("dialog: '%.60s...' is too long (at most %d bytes)", text, static_cast<int>(len) - 1);
    return false;
  }
  snprintf(out, len, "%s", text);
  return true;
}

bool starts(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// The port radio buttons show a numbered port of the first two; anything else
// (a third port, a device path, gpsd, a file) checks none.
void show_port(dialog* d, bool numbered) {
  // Port index 1 gives id 202; 0 stands for no button.
  int com = numbered && gps_serial_comport >= 0 && gps_serial_comport <= 1 ? IDC_GPS_COM1 + gps_serial_comport : 0;
  check_radio(d, IDC_GPS_COM1, IDC_GPS_COM2, com);
}

// A port or speed button: a serial device string from the chosen port and speed.
// A device named by its path keeps its path when only the speed changes.
void gps_rebuild_serial(dialog* d, bool port_pressed) {
  // Works from the globals GpsSettingProc has just updated. With a baud of 9600,
  // "serial:/dev/ttyS3,4800" becomes "serial:/dev/ttyS3,9600" after a speed press, while a port
  // press with index 1 gives "serial:com2,9600".
  char dev[256], cur[256];
  d->ops->get_text(d, IDC_GPS_DEVICE, cur, sizeof(cur));
  int baud = gps_serial_baudratearray[gps_serial_baudrate];
  if (!port_pressed && starts(cur, "serial:/")) {
    // Offset 7 skips "serial:" but keeps the slash; the path runs up to the comma, or to the end
    // if no speed was given.
    size_t len = strcspn(cur + 7, ",");
    snprintf(dev, sizeof(dev), "serial:%.*s,%d", static_cast<int>(len), cur + 7, baud);
  } else {
    snprintf(dev, sizeof(dev), "serial:com%d,%d", gps_serial_comport + 1, baud);
    show_port(d, true);
  }
  d->ops->set_text(d, IDC_GPS_DEVICE, dev);
}

// The file path of a file device string in the edit ("" for any other kind).
std::string gps_edit_path(dialog* d) {
  char cur[256];
  d->ops->get_text(d, IDC_GPS_DEVICE, cur, sizeof(cur));
  // The longer prefix has to be tested first: "file:sim,x" also starts with "file:", and would
  // otherwise yield the path "sim,x".
  if (starts(cur, "file:sim,")) return cur + 9;
  if (starts(cur, "file:")) return cur + 5;
  return "";
}

void gps_set_file(dialog* d, const std::string& path) {
  char dev[256];
  // Reads the simulation box as it stands now, so a caller that toggles the box must do so before
  // calling.
  snprintf(dev, sizeof(dev), d->ops->checked(d, IDC_GPS_SIM) ? "file:sim,%s" : "file:%s", path.c_str());
  d->ops->set_text(d, IDC_GPS_DEVICE, dev);
}

void gps_settings_init(dialog* d) {
  const char* dev = gps_get_device();
  d->ops->check(d, IDC_GPS_SIM, starts(dev, "file:sim,"));
  d->ops->set_text(d, IDC_GPS_DEVICE, dev);
  d->ops->check(d, IDC_GPS_LOG, (gpsflags & GPSFLAG_LOG) != 0);
  bool serial = gps_get_devicetype() == GPS_T_SERIAL;
  // A device named by its path has no numbered port, so neither port button is checked for it,
  // though its speed still is.
  show_port(d, serial && gps_serial_device[0] != '/');
  check_radio(d, IDC_GPS_BAUD, IDC_GPS_BAUD_LAST, serial ? IDC_GPS_BAUD + gps_serial_baudrate : 0);
}

// Blanks around a typed device string are no part of it.
void trim(char* s) {
  size_t start = strspn(s, " \t");
  size_t len = strlen(s + start);
  while (len > 0 && (s[start + len - 1] == ' ' || s[start + len - 1] == '\t')) len--;
  // Source and target overlap, hence memmove. For " gpsd " start is 1 and len shrinks from 5 to 4;
  // a string of blanks ends up empty.
  memmove(s, s + start, len);
  s[len] = 0;
}

// The absolute form of a relative start path, so that ".." can leave it; the path
// itself when it is absolute, empty or too long.
std::string absolute_dir(const char* path) {
  // select_dir_tidy cannot climb above the first name of a relative path, so the working directory
  // is put in front: "maps" in "/home/u" becomes "/home/u/maps".
  char cwd[4096];
  if (!path[0] || path[0] == '/' || !getcwd(cwd, sizeof(cwd))) return path;
  std::string joined = std::string(cwd) + "/" + path;
  char tidy[sizeof(select_dir_path)];
  if (joined.size() >= sizeof(tidy)) return path;
  select_dir_tidy(joined.c_str(), tidy, sizeof(tidy));
  return tidy;
}

}  // namespace

const dialog_resource dialog_res_gps = {200, "Com Settings", 140, 160, gps_controls, count(gps_controls)};
const dialog_resource dialog_res_textedit = {250, "Dataedit", 140, 60, textedit_controls, count(textedit_controls)};
const dialog_resource dialog_res_selectdir = {260, "Select Dir", 115, 145, selectdir_controls,
                                              count(selectdir_controls)};

// Matches the whole name, case included; a null or unknown name falls through to "All". The tables
// are static, so the caller frees nothing.
const dialog_filter* dialog_filters(const char* filter) {
  static const struct {
    const char* name;
    const dialog_filter* pairs;
  } table[] = {{"NMEA-File", filters_nmea_file}, {"GPX-File", filters_gpx_file}, {"Text File", filters_text_file},
               {"NMEA", filters_nmea}};
  for (auto& t : table)
    if (filter && strcmp(filter, t.name) == 0) return t.pairs;
  return filters_all;
}

char* wince_get_path(dialog* owner, const char* filter, int selectpath) {
  return choose_path(owner, filter, 0, selectpath);
}

char* wince_get_pathsave(dialog* owner, const char* filter, int selectpath) {
  return choose_path(owner, filter, 1, selectpath);
}

char* dialog_getfilename(char* caption, char* filter, int save) {
  return save ? wince_get_pathsave(nullptr, filter, 0) : wince_get_path(nullptr, filter, 0);
}

// Port, speed and log flag go into the globals at the click, while the dialog is still open;
// gps_wince_settings puts them back on Cancel. The device string lives only in the edit until OK
// copies it to gps_wince_device.
int GpsSettingProc(dialog* d, int msg, int id, int code) {
  if (msg == DLG_INIT) {
    gps_settings_init(d);
    return 1;
  }
  // Also drops the DLG_CHANGED that each set_text on the device edit sends back, so rebuilding the
  // string does not start another round.
  if (msg != DLG_COMMAND || code != DLG_CLICKED) return 0;
  if (id == IDC_GPS_COM1 || id == IDC_GPS_COM2) {
    gps_serial_comport = id - IDC_GPS_COM1;
    gps_rebuild_serial(d, true);
  } else if (id >= IDC_GPS_BAUD && id <= IDC_GPS_BAUD_LAST) {
    gps_serial_baudrate = id - IDC_GPS_BAUD;
    check_radio(d, IDC_GPS_BAUD, IDC_GPS_BAUD_LAST, id);
    gps_rebuild_serial(d, false);
  } else if (id == IDC_GPS_SIM) {
    // The box does not toggle by itself, and it must be toggled before gps_set_file reads it.
    // Ticking it turns "file:/a.nmea" into "file:sim,/a.nmea".
    d->ops->check(d, IDC_GPS_SIM, !d->ops->checked(d, IDC_GPS_SIM));
    gps_set_file(d, gps_edit_path(d));
  } else if (id == IDC_GPS_LOG) {
    int on = !d->ops->checked(d, IDC_GPS_LOG);
    d->ops->check(d, IDC_GPS_LOG, on);
    if (on)
      gpsflags |= GPSFLAG_LOG;
    else
      gpsflags &= ~GPSFLAG_LOG;
  } else if (id == IDC_GPS_FILE) {
    if (char* fn = wince_get_path(d, "NMEA", 0)) gps_set_file(d, fn);
  } else if (id == DLG_OK) {
    // Returning without end keeps the dialog open, so the user can shorten the text.
    if (!edit_fits(d, IDC_GPS_DEVICE, gps_wince_device, sizeof(gps_wince_device))) return 1;
    d->ops->end(d, DLG_OK);
  } else if (id == DLG_CANCEL) {
    d->ops->end(d, DLG_CANCEL);
  } else {
    return 0;
  }
  return 1;
}

void gps_wince_settings() {
  // Runs before the snapshot, so whatever it puts into the globals is both what the dialog opens
  // with and what Cancel restores.
  gps_serial_settings_read_device();
  int comport = gps_serial_comport, baudrate = gps_serial_baudrate, flags = gpsflags;
  gps_wince_device[0] = 0;
  if (dialog_box(&dialog_res_gps, GpsSettingProc) == DLG_OK) {
    trim(gps_wince_device);
    // A blank field leaves the device as it is, but the log flag chosen in the dialog stays.
    if (gps_wince_device[0]) {
      d_printf("selected gps device: %s", gps_wince_device);
      gps_set_device(gps_wince_device);
    }
    return;
  }
  // Reached on Cancel and also when no dialog could be shown, where the values are simply written
  // back unchanged.
  gpsflags = flags;
  gps_serial_baudrate = baudrate;
  gps_serial_comport = comport;
  gps_serial_settings_read_device();
}

int select_dir_join(const char* path, const char* entry, char* out, int len) {
  size_t n = strlen(path);
  const char* sep = n > 0 && path[n - 1] == '/' ? "" : "/";
  // snprintf returns the length it needed, so a result of len or more means the path was cut.
  // "/home" and "maps" give "/home/maps/"; "/" and "maps" give "/maps/".
  if (snprintf(out, static_cast<size_t>(len), "%s%s%s/", path, sep, entry) >= len) {
    out[0] = 0;
    return -1;
  }
  return 0;
}

// Copies the path byte by byte and cuts the output back at each "/..". "/a/b/../" first builds
// "/a/b", is cut to "/a/", and the last slash is then skipped, leaving "/a/". A ".." that opens a
// relative path has no slash before it and is copied as it is.
void select_dir_tidy(const char* path, char* out, int len) {
  int n = 0;
  for (int i = 0; path[i];) {
    if (path[i] == '/' && path[i + 1] == '/') {
      i++;
      continue;
    }
    // The character after the dots must be a slash or the end, so a name like "..b" is kept. The
    // tests stop at the first mismatch and thus never read past the NUL.
    bool up = path[i] == '/' && path[i + 1] == '.' && path[i + 2] == '.' && (path[i + 3] == '/' || !path[i + 3]);
    if (up) {
      // drop the last name: back to just after the separator before it, if any
      int end = n > 1 && out[n - 1] == '/' ? n - 1 : n;
      // Searches back for the slash before the last name. In "maps/.." there is none, so "maps"
      // stays and only the ".." is dropped.
      int k = end - 1;
      while (k >= 0 && out[k] != '/') k--;
      if (k >= 0)
        n = k + 1;
      else if (i == 0)  // "/.." at the very start: the top stays
        out[n++] = '/';
      i += 3;
      continue;
    }
    if (path[i] == '/' && n > 0 && out[n - 1] == '/') {  // the separator a cut left already
      i++;
      continue;
    }
    // Bytes beyond len - 1 are dropped, which keeps room for the NUL.
    if (n < len - 1) out[n++] = path[i];
    i++;
  }
  out[n] = 0;
}

void select_dir_refresh(dialog* d, const char* path) {
  d_printf("clear list");
  d->ops->list_reset(d, IDC_DIR_LIST);
  // Added before the directory is opened, so a half-typed or unreadable path still offers the way
  // up.
  d->ops->list_add(d, IDC_DIR_LIST, "..");
  DIR* dir = opendir(path);
  if (!dir) return;
  std::vector<std::string> names;
  size_t n = strlen(path);
  while (dirent* e = readdir(dir)) {
    // Skips "." and ".." as well as hidden names; ".." is already in the list.
    if (e->d_name[0] == '.') continue;
    char full[sizeof(select_dir_path)];
    const char* sep = n > 0 && path[n - 1] == '/' ? "" : "/";
    // A directory whose full path would not fit select_dir_path is not offered.
    if (snprintf(full, sizeof(full), "%s%s%s", path, sep, e->d_name) >= static_cast<int>(sizeof(full))) continue;
    if (dir_exist(full)) names.push_back(e->d_name);
  }
  closedir(dir);
  // readdir promises no order. The sort compares bytes, so capitals come before small letters.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) d->ops->list_add(d, IDC_DIR_LIST, name.c_str());
}

int SelDirProc(dialog* d, int msg, int id, int code) {
  char cur[sizeof(select_dir_path)];
  if (msg == DLG_INIT) {
    // Fills the list too: the DLG_CHANGED this causes reaches the branch below, which calls
    // select_dir_refresh.
    d->ops->set_text(d, IDC_DIR_PATH, select_dir_path);
    return 1;
  }
  if (msg != DLG_COMMAND) return 0;
  if (id == IDC_DIR_PATH && code == DLG_CHANGED) {
    d->ops->get_text(d, IDC_DIR_PATH, cur, sizeof(cur));
    select_dir_refresh(d, cur);
  } else if (id == IDC_DIR_LIST && code == DLG_DBLCLK) {
    int row = d->ops->list_selected(d, IDC_DIR_LIST);
    if (row < 0) return 1;
    char entry[256], joined[sizeof(select_dir_path)], tidy[sizeof(select_dir_path)];
    // The entry is copied out before set_text, whose change message clears the list.
    d->ops->list_text(d, IDC_DIR_LIST, row, entry, sizeof(entry));
    d->ops->get_text(d, IDC_DIR_PATH, cur, sizeof(cur));
    d_printf("selected curtext '%s' text '%s'", cur, entry);
    if (select_dir_join(cur, entry, joined, sizeof(joined)) != 0) {
      d_printf("select dir: '%s' below '%s' is too long a path", entry, cur);
      return 1;
    }
    // Double-clicking ".." in "/a/b/" joins to "/a/b/../", which is tidied to "/a/". The new text
    // then refreshes the list.
    select_dir_tidy(joined, tidy, sizeof(tidy));
    d->ops->set_text(d, IDC_DIR_PATH, tidy);
  } else if (id == DLG_OK && code == DLG_CLICKED) {
    if (!edit_fits(d, IDC_DIR_PATH, select_dir_path, sizeof(select_dir_path))) return 1;
    d->ops->end(d, DLG_OK);
  } else if (id == DLG_CANCEL && code == DLG_CLICKED) {
    d->ops->end(d, DLG_CANCEL);
  } else {
    return 0;
  }
  return 1;
}

char* select_dir_dialog(char* caption, char* data) {
  const char* start = data ? data : "";
  std::string shown = absolute_dir(start);
  snprintf(select_dir_path, sizeof(select_dir_path), "%s", shown.c_str());
  snprintf(select_dir_caption, sizeof(select_dir_caption), "%s", caption ? caption : "");
  if (dialog_box(&dialog_res_selectdir, SelDirProc) != DLG_OK) return nullptr;
  // Comparing with the text shown at the start reveals an untouched path, so a relative setting
  // stays relative instead of turning absolute.
  if (shown == select_dir_path) {  // kept as it was: the start path as it was given
    snprintf(select_dir_path, sizeof(select_dir_path), "%s", start);
    return select_dir_path;
  }
  size_t n = strlen(select_dir_path);
  if (n == 0) {
    d_printf("select dir: no directory given");
    return nullptr;
  }
  if (select_dir_path[n - 1] != '/') {  // every path setting ends in its separator
    // The slash and the NUL both need room: 126 bytes still fit, 127 are refused.
    if (n + 1 >= sizeof(select_dir_path)) {
      d_printf("select dir: '%s' is too long a path", select_dir_path);
      return nullptr;
    }
    select_dir_path[n] = '/';
    select_dir_path[n + 1] = 0;
  }
  return select_dir_path;
}

// edittext_data carries the text in and out. OK cuts it to the buffer instead of refusing it as
// edit_fits would; Cancel leaves the buffer alone.
int TextEditProc(dialog* d, int msg, int id, int code) {
  if (msg == DLG_INIT) {
    d->ops->set_text(d, IDC_TEXT_EDIT, edittext_data);
    return 1;
  }
  if (msg != DLG_COMMAND || code != DLG_CLICKED) return 0;
  if (id == DLG_OK) {
    d->ops->get_text(d, IDC_TEXT_EDIT, edittext_data, sizeof(edittext_data));
    d->ops->end(d, DLG_OK);
  } else if (id == DLG_CANCEL) {
    d->ops->end(d, DLG_CANCEL);
  } else {
    return 0;
  }
  return 1;
}

// Null arguments become empty strings. The caller's data is not written to; the edited text exists
// only in edittext_data.
char* textedit_dialog(char* caption, char* label, char* data) {
  snprintf(edittext_caption, sizeof(edittext_caption), "%s", caption ? caption : "");
  snprintf(edittext_label, sizeof(edittext_label), "%s", label ? label : "");
  snprintf(edittext_data, sizeof(edittext_data), "%s", data ? data : "");
  return dialog_box(&dialog_res_textedit, TextEditProc) == DLG_OK ? edittext_data : nullptr;
}
