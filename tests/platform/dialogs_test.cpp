// The dialogs' rules without a display: each dialog runs against a scripted dialog
// of the test's own that keeps the controls' state, so the procedures are driven
// exactly as a window would drive them (an edit's set text notifies its change).
#include "platform/dialogs.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "gps/gps.h"
#include "gps/serial_device.h"
#include "tests/core/test_dir.h"

namespace {

// Runs the settings, file, directory and text dialogs without a display by standing in for the
// window system with an in-memory dialog. The fixture puts fake_run and fake_choose into
// dialog_native; a dialog function under test then reaches fake_run, which links a fake_dialog to
// the procedure, sends DLG_INIT, hands it to the test's script and returns the result the
// procedure set. Calls from the procedure come back through fake_ops and land in the maps and rows
// that the script inspects. The script and the chosen file are file-wide variables, so a test sets
// them before opening a dialog.
struct fake_dialog {
  dialog d;
  dialog_proc proc;
  const dialog_resource* res;
  std::map<int, std::string> text;
  std::map<int, int> checks;
  std::vector<std::string> rows;
  int selected = -1;
  int result = 0;  // 0 while open
  // Sends the notice and leaves the check state alone: a box or radio button changes only when the
  // procedure sets it.
  void click(int id) { proc(&d, DLG_COMMAND, id, DLG_CLICKED); }
  void type(int id, const std::string& t) {
    text[id] = t;
    proc(&d, DLG_COMMAND, id, DLG_CHANGED);
  }
  void dblclick(int row) {
    selected = row;
    proc(&d, DLG_COMMAND, IDC_DIR_LIST, DLG_DBLCLK);
  }
  // Which of the ids first..last are checked, as their numbers.
  std::vector<int> checked(int first, int last) {
    std::vector<int> on;
    // Indexing the map creates missing entries as 0, so a control the procedure never touched
    // counts as unchecked.
    for (int i = first; i <= last; i++)
      if (checks[i]) on.push_back(i);
    return on;
  }
};

fake_dialog* self(dialog* d) { return static_cast<fake_dialog*>(d->native); }

// Filled by position, so the functions must stay in the order in which dialog_ops declares its
// members.
const dialog_ops fake_ops = {
    [](dialog* d, int id, const char* t) {
      self(d)->text[id] = t;
      // Calls back into the procedure before the set-text call returns, so a procedure that writes
      // the edit is re-entered and must cope with that.
      self(d)->proc(d, DLG_COMMAND, id, DLG_CHANGED);
    },
    [](dialog* d, int id, char* buf, int len) { snprintf(buf, static_cast<size_t>(len), "%s", self(d)->text[id].c_str()); },
    [](dialog* d, int id, int on) { self(d)->checks[id] = on; },
    [](dialog* d, int id) { return self(d)->checks[id]; },
    [](dialog* d, int id) {
      self(d)->rows.clear();
      self(d)->selected = -1;
    },
    [](dialog* d, int id, const char* t) { self(d)->rows.push_back(t); },
    [](dialog* d, int id) { return self(d)->selected; },
    [](dialog* d, int id, int row, char* buf, int len) {
      // at() throws for a row outside the list, -1 included once it is cast to an unsigned size,
      // so a procedure that asks without a selection fails the test.
      snprintf(buf, static_cast<size_t>(len), "%s", self(d)->rows.at(static_cast<size_t>(row)).c_str());
    },
    [](dialog* d, int result) { self(d)->result = result; },
};

// What the user does while the dialog is open; a script that does not end the
// dialog leaves it open, which the platform reports as 0.
std::function<void(fake_dialog&)> script;
// Counts opened dialogs. The checks inside a script run only if its dialog opens, so a total
// proves they were reached.
int runs = 0;
// The file chooser: the path it returns ("" for Cancel), and what it was asked.
std::string chosen_file;
// Keeps the caller's pointer, not a copy; the tests walk the table after the call has returned, so
// it has to outlive that call.
const dialog_filter* asked_filters = nullptr;
int asked_save = -1;
dialog* asked_owner = nullptr;

int fake_run(const dialog_resource* res, dialog_proc proc) {
  runs++;
  fake_dialog f;
  // The links and the procedure must be in place before DLG_INIT: a set-text call made during it
  // goes through native to this object and calls proc again. The object lives on the stack, so the
  // dialog is valid for this call alone.
  f.d = dialog{&fake_ops, &f};
  f.proc = proc;
  f.res = res;
  proc(&f.d, DLG_INIT, 0, 0);
  if (script) script(f);
  return f.result;
}

int fake_choose(dialog* owner, const dialog_filter* filters, int save, char* out, int len) {
  asked_owner = owner;
  asked_filters = filters;
  asked_save = save;
  if (chosen_file.empty()) return 0;
  snprintf(out, static_cast<size_t>(len), "%s", chosen_file.c_str());
  return 1;
}

struct Dialogs : ::testing::Test {
  test_dir dir;
  void SetUp() override {
    dialog_native = dialog_platform{fake_run, fake_choose};
    script = nullptr;
    runs = 0;
    chosen_file.clear();
    asked_filters = nullptr;
    asked_save = -1;
    gps_stop();
    gpsflags = GPSFLAG_LOG;
    // Indexes, not numbers: port 0 is com1 and speed 5 is 38400, the button 210 less the first
    // speed button 205.
    gps_serial_comport = 0;
    gps_serial_baudrate = 5;
  }
  void TearDown() override {
    dialog_native = dialog_platform{nullptr, nullptr};
    script = nullptr;
    gps_stop();
    gps_set_device("serial:com1,38400");
  }
};

// ---- GPS settings ----

TEST_F(Dialogs, GpsSettingsShowTheDeviceString) {
  // Port and speed list the buttons expected to be on. Speed buttons run from 205 for 1200 to 212
  // for 115200; kinds other than serial have none on, and a serial path has a speed but no port.
  struct {
    const char* device;
    std::vector<int> port, speed;
    int sim;
  } cases[] = {
      {"serial:com1,38400", {201}, {210}, 0},
      {"serial:com2,1200", {202}, {205}, 0},
      {"serial:com1,9600", {201}, {208}, 0},
      {"serial:com1,12345", {201}, {212}, 0},  // an unknown speed means 115200
      {"serial:com3,4800", {}, {207}, 0},      // a third port has no button
      {"serial:/dev/ttyUSB0,4800", {}, {207}, 0},
      {"gpsd:", {}, {}, 0},
      {"gpsd:[::1]:2947", {}, {}, 0},
      {"file:/logs/drive.nmea", {}, {}, 0},
      {"file:sim,/logs/drive.nmea", {}, {}, 1},
      {"", {}, {}, 0},
  };
  for (auto& c : cases) {
    gps_set_device(c.device);
    script = [&c](fake_dialog& f) {
      EXPECT_EQ(f.res->id, 200);
      EXPECT_EQ(f.text[IDC_GPS_DEVICE], c.device) << "the whole string in the edit";
      EXPECT_EQ(f.checked(201, 202), c.port) << c.device;
      EXPECT_EQ(f.checked(205, 212), c.speed) << c.device;
      EXPECT_EQ(f.checks[IDC_GPS_SIM], c.sim) << c.device;
      EXPECT_EQ(f.checks[IDC_GPS_LOG], 1);
      f.click(DLG_OK);
    };
    gps_wince_settings();
    EXPECT_STREQ(gps_get_device(), c.device) << "OK without a change keeps it";
  }
  EXPECT_EQ(runs, 11);
}

// A sequence of presses, then OK or Cancel: what the edit shows after each and the
// device string afterwards.
TEST_F(Dialogs, GpsSettingsButtonsRebuildTheDeviceString) {
  struct step {
    int id;            // control pressed, or 0: type the text into the edit
    std::string arg;   // for 221 the chosen file ("" cancels the chooser), for 0 the text
    std::string edit;  // the edit afterwards
  };
  // A press changes one part of the string and keeps the rest where it can: 208 turns com1,38400
  // into com1,9600, and 202 then 212 give com2,115200. A gpsd device has no port to keep, so a
  // speed press falls back to com1. Pressing 222 adds or removes "sim," in front of the path, and
  // an empty edit on OK leaves the device as it was.
  struct {
    const char* device;
    std::vector<step> steps;
    int end;
    const char* after;
  } cases[] = {
      {"serial:com1,38400", {{208, "", "serial:com1,9600"}}, DLG_OK, "serial:com1,9600"},
      {"serial:com1,38400", {{202, "", "serial:com2,38400"}, {212, "", "serial:com2,115200"}}, DLG_OK,
       "serial:com2,115200"},
      {"serial:com1,38400", {{208, "", "serial:com1,9600"}}, DLG_CANCEL, "serial:com1,38400"},
      // simulation turns any other kind into a file device with an empty path
      {"serial:com1,38400",
       {{222, "", "file:sim,"}, {221, "/logs/a.nmea", "file:sim,/logs/a.nmea"}, {222, "", "file:/logs/a.nmea"}},
       DLG_OK, "file:/logs/a.nmea"},
      {"file:/logs/b.nmea", {{222, "", "file:sim,/logs/b.nmea"}}, DLG_OK, "file:sim,/logs/b.nmea"},
      {"file:/logs/b.nmea", {{221, "", "file:/logs/b.nmea"}}, DLG_OK, "file:/logs/b.nmea"},  // chooser cancelled
      {"gpsd:", {{221, "/x.nmea", "file:/x.nmea"}}, DLG_OK, "file:/x.nmea"},
      // a device named by its path keeps it when only the speed changes
      {"serial:/dev/ttyUSB0,4800", {{208, "", "serial:/dev/ttyUSB0,9600"}, {201, "", "serial:com1,9600"}}, DLG_OK,
       "serial:com1,9600"},
      {"serial:/dev/ttyUSB0", {{211, "", "serial:/dev/ttyUSB0,57600"}}, DLG_OK, "serial:/dev/ttyUSB0,57600"},
      {"gpsd:localhost:2947", {{207, "", "serial:com1,4800"}}, DLG_OK, "serial:com1,4800"},
      {"gpsd:", {}, DLG_OK, "gpsd:"},
      // typed strings: whatever the edit holds, blanks around it aside
      {"serial:com1,38400", {{0, "  gpsd:host:2947 ", "  gpsd:host:2947 "}}, DLG_OK, "gpsd:host:2947"},
      {"serial:com1,38400", {{0, "", ""}}, DLG_OK, "serial:com1,38400"},
      {"serial:com1,38400", {{0, "gpsd:", "gpsd:"}}, DLG_CANCEL, "serial:com1,38400"},
  };
  for (auto& c : cases) {
    gps_set_device(c.device);
    script = [&c](fake_dialog& f) {
      for (const step& s : c.steps) {
        if (s.id == 0) {
          f.type(IDC_GPS_DEVICE, s.arg);
        } else {
          chosen_file = s.arg;
          f.click(s.id);
        }
        EXPECT_EQ(f.text[IDC_GPS_DEVICE], s.edit) << c.device << " after " << s.id;
      }
      f.click(c.end);
      EXPECT_EQ(f.result, c.end);
    };
    gps_wince_settings();
    EXPECT_STREQ(gps_get_device(), c.after) << c.device;
  }
}

TEST_F(Dialogs, GpsSettingsRadioButtonsFollowThePresses) {
  gps_set_device("serial:/dev/ttyUSB0,4800");
  script = [](fake_dialog& f) {
    f.click(209);
    EXPECT_EQ(f.checked(205, 212), std::vector<int>{209});
    EXPECT_EQ(f.checked(201, 202), std::vector<int>{}) << "the path has no port button";
    f.click(202);
    EXPECT_EQ(f.checked(201, 202), std::vector<int>{202});
    f.click(201);
    EXPECT_EQ(f.checked(201, 202), std::vector<int>{201});
    EXPECT_EQ(f.checked(205, 212), std::vector<int>{209});
    f.click(DLG_OK);
  };
  gps_wince_settings();
  EXPECT_STREQ(gps_get_device(), "serial:com1,19200");
  // From the last buttons pressed: 201 less 201 is port 0, and 209 less 205 is speed 4.
  EXPECT_EQ(gps_serial_comport, 0);
  EXPECT_EQ(gps_serial_baudrate, 4);
}

TEST_F(Dialogs, GpsSettingsLogBoxTakesEffectAtOnceAndCancelRestores) {
  for (int end : {DLG_CANCEL, DLG_OK, 0}) {  // 0: the dialog could not be shown to the end
    gps_set_device("serial:com2,4800");
    gpsflags = GPSFLAG_LOG;
    script = [end](fake_dialog& f) {
      f.click(IDC_GPS_LOG);
      EXPECT_EQ(f.checks[IDC_GPS_LOG], 0);
      EXPECT_EQ(gpsflags & GPSFLAG_LOG, 0) << "at once";
      f.click(IDC_GPS_LOG);
      EXPECT_EQ(gpsflags & GPSFLAG_LOG, GPSFLAG_LOG);
      // Third press, so the flag ends cleared. The port and speed change as well, which gives
      // Cancel and an unfinished dialog something to restore.
      f.click(IDC_GPS_LOG);
      f.click(201);
      f.click(212);
      if (end) f.click(end);
    };
    gps_wince_settings();
    if (end == DLG_OK) {
      EXPECT_EQ(gpsflags & GPSFLAG_LOG, 0) << "OK keeps the change";
      EXPECT_STREQ(gps_get_device(), "serial:com1,115200");
      EXPECT_EQ(gps_serial_comport, 0);
    } else {
      EXPECT_EQ(gpsflags & GPSFLAG_LOG, GPSFLAG_LOG) << "Cancel restores the log flag";
      EXPECT_STREQ(gps_get_device(), "serial:com2,4800");
      EXPECT_EQ(gps_serial_comport, 1) << "and the port";
      EXPECT_EQ(gps_serial_baudrate, 2) << "and the speed";
    }
  }
}

TEST_F(Dialogs, GpsSettingsTooLongAStringKeepsTheDialogOpen) {
  gps_set_device("gpsd:");
  script = [](fake_dialog& f) {
    f.type(IDC_GPS_DEVICE, "file:/" + std::string(300, 'a'));
    f.click(DLG_OK);
    EXPECT_EQ(f.result, 0) << "a cut string would name another file";
    f.type(IDC_GPS_DEVICE, "file:/" + std::string(249, 'a'));  // 255 bytes fit
    f.click(DLG_OK);
  };
  gps_wince_settings();
  EXPECT_EQ(std::string(gps_get_device()), "file:/" + std::string(249, 'a'));
}

TEST_F(Dialogs, GpsSettingsWithoutADisplayChangeNothing) {
  dialog_native = dialog_platform{nullptr, nullptr};
  gps_set_device("serial:com2,4800");
  gpsflags = 0;
  gps_wince_settings();
  EXPECT_STREQ(gps_get_device(), "serial:com2,4800");
  EXPECT_EQ(gpsflags, 0);
}

// 9600 and OK on a running receiver: the GPS starts again on the new speed.
TEST_F(Dialogs, GpsSettingsOkRestartsARunningGps) {
  test_logpath logs(dir.slash());
  const char* kinds[3];
  memcpy(kinds, gps_serial_port_kinds, sizeof(kinds));
  // Patterns for the device names, with %d replaced by the port number: com1 is port 0 and leads
  // to ttyUSB0 in the test directory. The none patterns match no file there, which keeps the
  // search off the machine's real ports.
  std::string usb = dir.slash() + "ttyUSB%d", none = dir.slash() + "none%d";
  gps_serial_port_kinds[0] = usb.c_str();
  gps_serial_port_kinds[1] = none.c_str();
  gps_serial_port_kinds[2] = none.c_str();
  int master, slave;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // The link gives the slave side of the pseudo-terminal the name the port search builds, so the
  // GPS opens it like a serial port.
  ASSERT_EQ(symlink(name, (dir.slash() + "ttyUSB0").c_str()), 0);
  gpsflags = 0;
  gps_set_device("serial:com1,38400");
  gps_start();
  ASSERT_EQ(gps_isrunning(), 1);
  script = [](fake_dialog& f) {
    f.click(208);
    f.click(DLG_OK);
  };
  gps_wince_settings();
  EXPECT_STREQ(gps_get_device(), "serial:com1,9600");
  EXPECT_EQ(gps_isrunning(), 1) << "running again";
  struct termios t;
  // Terminal settings belong to the device, not to the descriptor, so the test's own slave
  // descriptor shows the speed the restarted GPS set.
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  gps_stop();
  close(master);
  close(slave);
  // The table points into strings local to this test and must be restored before they are
  // destroyed.
  memcpy(gps_serial_port_kinds, kinds, sizeof(kinds));
}

// ---- File dialogs ----

TEST_F(Dialogs, FileDialogsWithTheirFilters) {
  struct {
    const char* filter;
    std::vector<std::pair<std::string, std::string>> pairs;
  } cases[] = {
      {"NMEA-File", {{"NMEA-File", "*.nmea"}, {"All", "*.*"}}},
      {"GPX-File", {{"GPX-File", "*.gpx"}, {"All", "*.*"}}},
      {"Text File", {{"Text File", "*.txt"}, {"All", "*.*"}}},
      {"NMEA", {{"NMEA", "*.nmea"}, {"All", "*.*"}}},
      {"something else", {{"All", "*.*"}}},
  };
  for (auto& c : cases) {
    for (int save : {0, 1}) {
      chosen_file = "/data/logs/run.nmea";
      char caption[] = "caption", filter[64];
      snprintf(filter, sizeof(filter), "%s", c.filter);
      char* got = dialog_getfilename(caption, filter, save);
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, "/data/logs/run.nmea");
      // The result is a shared buffer, so the path must be used or copied before the next call.
      EXPECT_EQ(got, _get_path_);
      EXPECT_EQ(asked_save, save);
      EXPECT_EQ(asked_owner, nullptr) << "owned by the main window";
      std::vector<std::pair<std::string, std::string>> pairs;
      for (const dialog_filter* f = asked_filters; f->description; f++) pairs.emplace_back(f->description, f->pattern);
      EXPECT_EQ(pairs, c.pairs) << c.filter;
      EXPECT_NE(std::string(d_last_line()).find("selected file/path: /data/logs/run.nmea"), std::string::npos);
    }
  }
  chosen_file.clear();
  char caption[] = "c", filter[] = "GPX-File";
  EXPECT_EQ(dialog_getfilename(caption, filter, 1), nullptr) << "Cancel";
}

// A name saved without a suffix gets the one of its kind; names with one, and
// files opened, stay as chosen.
TEST_F(Dialogs, SavedNamesWithoutASuffixGetTheirKinds) {
  // A suffix counts only in the last name: the dot in /data.d/track does not, so .gpx is added.
  // Opening leaves the name alone, and an unknown kind has no suffix to add.
  const struct {
    const char* filter;
    int save;
    std::string chosen, got;
  } cases[] = {
      {"GPX-File", 1, "/data/track", "/data/track.gpx"},
      {"GPX-File", 1, "/data/track.xml", "/data/track.xml"},
      {"GPX-File", 1, "/data.d/track", "/data.d/track.gpx"},
      {"GPX-File", 0, "/data/track", "/data/track"},
      {"something else", 1, "/data/track", "/data/track"},
  };
  for (const auto& c : cases) {
    chosen_file = c.chosen;
    char caption[] = "c", filter[64];
    snprintf(filter, sizeof(filter), "%s", c.filter);
    char* got = dialog_getfilename(caption, filter, c.save);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), c.got) << c.chosen;
  }
  chosen_file.clear();
}

TEST_F(Dialogs, SelectPathKeepsTheDirectory) {
  // The path is cut after its last slash, so a bare file name gives an empty string, which is
  // still a result and not the null of a cancel.
  struct {
    std::string chosen, got;
  } cases[] = {{"/data/logs/run.nmea", "/data/logs/"}, {"/run.nmea", "/"}, {"run.nmea", ""}};
  for (auto& c : cases) {
    chosen_file = c.chosen;
    char* got = wince_get_path(nullptr, "NMEA", 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), c.got);
  }
}

// ---- Directory chooser ----

TEST_F(Dialogs, DirectoryTidying) {
  // ".." removes the name before it and repeated slashes collapse: in /home/user/..//sub/ user
  // goes, the empty name is dropped and /home/sub/ remains. At the root there is nothing to
  // remove, so / stays. Only a whole name of two dots counts, so ..hidden and a.. are kept.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/home/user/", "/home/user/"},
      {"/home/user/../", "/home/"},
      {"/home/user/../../", "/"},
      {"/home/user/../../../", "/"},
      {"/../", "/"},
      {"/..", "/"},
      {"/home/user/..", "/home/"},
      {"//home///user//", "/home/user/"},
      {"/home/user/..//sub/", "/home/sub/"},
      {"/home/..hidden/", "/home/..hidden/"},
      {"/home/a../", "/home/a../"},
      {"/a/b/c/../../d/", "/a/d/"},
      {"map/", "map/"},
      {"map/sub/../", "map/"},
      {"map/../", "map/"},  // the first name of a relative path is its top
      {"", ""},
      {"/", "/"},
  };
  for (auto& c : cases) {
    char out[128];
    select_dir_tidy(c.in, out, sizeof(out));
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // 202 characters for a buffer of 128: 127 remain, with the last byte for the terminating null.
  std::string longer = "/" + std::string(200, 'x') + "/";
  char out[128];
  select_dir_tidy(longer.c_str(), out, sizeof(out));
  EXPECT_EQ(strlen(out), 127u) << "cut to the buffer";
}

// Double clicks as the chooser builds them: the entry below the edit's path, tidied.
TEST_F(Dialogs, DirectoryDoubleClicks) {
  struct {
    const char* path;
    const char* entry;
    const char* next;
  } cases[] = {
      {"/a/b/", "..", "/a/"}, {"/a/", "..", "/"}, {"/", "..", "/"},     {"/", "usr", "/usr/"},
      {"/a", "b", "/a/b/"},   {"/a//", "..", "/"}, {"/a/b", "..", "/a/"},
  };
  for (auto& c : cases) {
    char joined[128], out[128];
    ASSERT_EQ(select_dir_join(c.path, c.entry, joined, sizeof(joined)), 0);
    select_dir_tidy(joined, out, sizeof(out));
    EXPECT_STREQ(out, c.next) << c.path << " + " << c.entry;
  }
  char joined[128];
  // 121 characters, a separator and 8 more make 130, over the 127 that fit. A cut path would name
  // another directory, so the join returns -1 and leaves an empty string.
  EXPECT_EQ(select_dir_join(("/" + std::string(120, 'p')).c_str(), "longname", joined, sizeof(joined)), -1);
  EXPECT_STREQ(joined, "");
}

struct DirChooser : Dialogs {
  std::string top;
  void SetUp() override {
    Dialogs::SetUp();
    top = dir.slash();
    // The hidden directory and the plain file exist to be left out of the lists; deep, b and c are
    // to be shown.
    for (const char* d : {"a/b/deep", "a/c", "a/.hidden", "z"}) std::filesystem::create_directories(dir.path / d);
    std::ofstream(dir.path / "a" / "file.txt") << "x";
  }
  static char* choose(const std::string& start) {
    char caption[] = "MapData";
    // A writable copy, as the chooser takes a char pointer. It is gone when this function returns,
    // so the result must not point into it.
    std::string s = start;
    return select_dir_dialog(caption, s.data());
  }
};

TEST_F(DirChooser, ListsDirectoriesAndWalksTheTree) {
  std::vector<std::vector<std::string>> lists;
  script = [&](fake_dialog& f) {
    EXPECT_EQ(f.res->id, 260);
    EXPECT_EQ(f.text[IDC_DIR_PATH], top + "a/b/");
    lists.push_back(f.rows);
    f.dblclick(0);  // ".."
    EXPECT_EQ(f.text[IDC_DIR_PATH], top + "a/");
    lists.push_back(f.rows);
    f.dblclick(2);  // "c"
    EXPECT_EQ(f.text[IDC_DIR_PATH], top + "a/c/");
    lists.push_back(f.rows);
    // Without a selection the procedure has to stop before asking for the row's text, which would
    // throw here for -1.
    f.selected = -1;
    f.proc(&f.d, DLG_COMMAND, IDC_DIR_LIST, DLG_DBLCLK);
    EXPECT_EQ(f.text[IDC_DIR_PATH], top + "a/c/") << "no selection: nothing happens";
    f.click(DLG_OK);
  };
  char* got = choose(top + "a/b/");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), top + "a/c/");
  EXPECT_EQ(got, select_dir_path);
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0], (std::vector<std::string>{"..", "deep"}));
  EXPECT_EQ(lists[1], (std::vector<std::string>{"..", "b", "c"})) << "no file, no hidden directory, sorted";
  EXPECT_EQ(lists[2], (std::vector<std::string>{".."}));
}

TEST_F(DirChooser, TypedPathsAndTheirEnds) {
  // The slash and 126 letters make 127 characters, which fill a buffer of 128 with the terminating
  // null; the closing slash does not fit, so the result is null. A directory that does not exist
  // is still accepted, with just ".." in its list.
  struct {
    std::string typed;  // "" types nothing
    int end;
    bool null;
    std::string got;
  } cases[] = {
      {"", DLG_OK, false, top + "a/"},
      {"", DLG_CANCEL, true, ""},
      {top + "z", DLG_OK, false, top + "z/"},
      {top + "missing/", DLG_OK, false, top + "missing/"},
      {"/" + std::string(126, 'q'), DLG_OK, true, ""},  // no room for the separator
  };
  for (auto& c : cases) {
    std::vector<std::string> rows;
    script = [&](fake_dialog& f) {
      if (!c.typed.empty()) f.type(IDC_DIR_PATH, c.typed);
      // Copied before the dialog closes, since the fake dialog and its rows are destroyed when the
      // chooser returns.
      rows = f.rows;
      f.click(c.end);
    };
    char* got = choose(top + "a/");
    if (c.null) {
      EXPECT_EQ(got, nullptr) << c.typed;
      continue;
    }
    ASSERT_NE(got, nullptr) << c.typed;
    EXPECT_EQ(std::string(got), c.got);
    if (c.typed == top + "missing/") {
      EXPECT_EQ(rows, std::vector<std::string>{".."}) << "an unopenable directory";
    }
  }
}

TEST_F(DirChooser, EmptyPathIsNoChoice) {
  script = [](fake_dialog& f) {
    f.type(IDC_DIR_PATH, "");
    f.click(DLG_OK);
  };
  EXPECT_EQ(choose(top), nullptr);
}

// A relative start path is shown from the working directory, so that ".." can
// leave it; kept as it was, it comes back as it was given.
TEST_F(DirChooser, RelativeStartPath) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // The working directory belongs to the whole process, so it is noted first and restored at the
  // end for the tests that follow.
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  script = [&](fake_dialog& f) {
    EXPECT_EQ(f.text[IDC_DIR_PATH], top + "a/");
    f.click(DLG_OK);
  };
  char* got = choose("a/");
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "a/");
  script = [&](fake_dialog& f) {
    // Once the path has changed, the result is the absolute path from the edit; the relative form
    // comes back only for an unchanged one.
    f.dblclick(0);
    EXPECT_EQ(f.text[IDC_DIR_PATH], top);
    f.click(DLG_OK);
  };
  got = choose("a/");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), top);
  ASSERT_EQ(chdir(cwd), 0);
}

// ---- Text editor ----

TEST_F(Dialogs, TextEditor) {
  char caption[] = "Name", label[] = "Name:", data[] = "Home";
  script = [](fake_dialog& f) {
    EXPECT_EQ(f.res->id, 250);
    EXPECT_EQ(f.text[IDC_TEXT_EDIT], "Home");
    f.type(IDC_TEXT_EDIT, "Work");
    f.click(DLG_OK);
  };
  char* got = textedit_dialog(caption, label, data);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "Work");
  EXPECT_STREQ(data, "Home") << "the caller's text is not touched";
  script = [](fake_dialog& f) {
    // Longer text is cut here, unlike the GPS device string: 200 characters come back as 127, a
    // 128-byte buffer less the null.
    f.type(IDC_TEXT_EDIT, std::string(200, 't'));
    f.click(DLG_OK);
  };
  got = textedit_dialog(caption, label, data);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(strlen(got), 127u);
  script = [](fake_dialog& f) {
    f.type(IDC_TEXT_EDIT, "x");
    f.click(DLG_CANCEL);
  };
  EXPECT_EQ(textedit_dialog(caption, label, data), nullptr);
}

}  // namespace
