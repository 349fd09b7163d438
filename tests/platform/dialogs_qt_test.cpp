// The dialogs on Qt widgets (offscreen platform) over the real main window: laid out
// from the resources, driven by clicks, keeping our message loop running.
#include "platform/dialogs_qt.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>

#include "core/config.h"
#include "draw/pointer.h"
#include "draw/renderer.h"
#include "gps/gps.h"
#include "platform/dialogs.h"
#include "platform/qt_shell.h"
#include "platform/shell.h"
#include "qt_app.h"
#include "tests/core/test_dir.h"

namespace {

// Drives the program's dialogs as real Qt widgets. The calls under test return only when their
// dialog is closed, so a test first arms on_dialog and then makes the call; the timer fires inside
// the dialog's own event loop, where the callback inspects the controls, clicks and closes it.
// Results are checked after the call returns. SetUp needs the main window to exist and installs
// the Qt platform, and TearDown clears dialog_native again. The device string and the GPS flags
// are global, so each test sets what it relies on.
struct QtDialogs : ::testing::Test {
  win_window* w = nullptr;
  void SetUp() override {
    w = qt_main_window();
    ASSERT_NE(w, nullptr);
    dialogs_qt_install();
    gps_stop();
    gpsflags = GPSFLAG_LOG;
  }
  void TearDown() override {
    gps_stop();
    gps_set_device("serial:com1,38400");
    dialog_native = dialog_platform{nullptr, nullptr};
  }
  // Runs act on the first modal dialog titled title (any title when empty) once it
  // is shown; the poll stops after ten seconds so that a missing dialog fails.
  static void on_dialog(const QString& title, std::function<void(QDialog*)> act) {
    auto* t = new QTimer(qApp);
    // The count is shared by pointer because the lambda's own captures are const.
    auto tries = std::make_shared<int>(0);
    QObject::connect(t, &QTimer::timeout, [t, title, act, tries] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (d && d->isVisible() && (title.isEmpty() || d->windowTitle() == title)) {
        // Stopped before act runs, because act may open a second dialog whose loop would fire this
        // timer again. The deletion is deferred since the timer is still emitting its signal.
        t->stop();
        t->deleteLater();
        // act may close the dialog and let it be destroyed; the guarded pointer then reads as
        // null.
        QPointer<QDialog> open(d);
        act(d);
        if (open && open->isVisible() && ::testing::Test::HasFailure()) open->reject();  // never hang on a failure
      } else if (++*tries > 200) {
        t->stop();
        t->deleteLater();
        ADD_FAILURE() << "no dialog " << title.toStdString();
      }
    });
    // Two hundred ticks of 50 ms make the ten seconds.
    t->start(50);
  }
  // Types the path into the chooser's file name line and accepts.
  static void choose(QFileDialog* f, const std::string& path) {
    // The object name is the one Qt gives the line in its own chooser, so this does not work on a
    // native one.
    auto* name = f->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    static_cast<QDialog*>(f)->accept();  // QFileDialog::accept through the public base
  }
  // The whole text must match, the ampersand of the shortcut included, as in "&Simmulation".
  template <class T>
  static T* find(QDialog* d, const QString& text) {
    for (T* c : d->findChildren<T*>())
      if (c->text() == text) return c;
    ADD_FAILURE() << "no control " << text.toStdString();
    return nullptr;
  }
  static void shot(QWidget* wdg, const char* name) {
    std::string dir = std::string(VARNEL_BINARY_DIR) + "/tests/platform/shots";
    std::filesystem::create_directories(dir);
    wdg->grab().save(QString::fromStdString(dir + "/" + name + ".png"));
  }
};

TEST_F(QtDialogs, SettingsPick9600AndOk) {
  gps_set_device("serial:com1,38400");
  bool seen = false;
  // The callback may hold locals by reference, because gps_wince_settings does not return before
  // the dialog has closed.
  on_dialog("Com Settings", [&seen](QDialog* d) {
    seen = true;
    EXPECT_EQ(d->parentWidget(), qt_shell_window()) << "owned by the main window";
    EXPECT_TRUE(find<QRadioButton>(d, "Com1")->isChecked());
    EXPECT_TRUE(find<QRadioButton>(d, "38400")->isChecked());
    EXPECT_FALSE(find<QRadioButton>(d, "9600")->isChecked());
    auto* edit = d->findChild<QLineEdit*>();
    EXPECT_EQ(edit->text(), "serial:com1,38400");
    shot(d, "dialog-gps-settings");
    QTest::mouseClick(find<QRadioButton>(d, "9600"), Qt::LeftButton);
    EXPECT_EQ(edit->text(), "serial:com1,9600");
    EXPECT_TRUE(find<QRadioButton>(d, "9600")->isChecked());
    EXPECT_FALSE(find<QRadioButton>(d, "38400")->isChecked()) << "one speed at a time";
    QTest::mouseClick(find<QPushButton>(d, "OK"), Qt::LeftButton);
  });
  gps_wince_settings();
  EXPECT_TRUE(seen);
  EXPECT_STREQ(gps_get_device(), "serial:com1,9600");
}

// The resource's check boxes are not automatic: a click only tells the procedure,
// which sets them. Escape is Cancel.
TEST_F(QtDialogs, SettingsCheckBoxesAndEscape) {
  gps_set_device("serial:com2,4800");
  on_dialog("Com Settings", [](QDialog* d) {
    auto* sim = find<QCheckBox>(d, "&Simmulation");
    auto* log = find<QCheckBox>(d, "&Create Logfile");
    auto* edit = d->findChild<QLineEdit*>();
    EXPECT_TRUE(log->isChecked());
    // Simulation turns the serial device into a file device with an empty path. Clearing the box
    // leaves "file:" and does not bring the serial string back; the stored device survives because
    // Escape discards the edit.
    QTest::mouseClick(sim, Qt::LeftButton);
    EXPECT_TRUE(sim->isChecked());
    EXPECT_EQ(edit->text(), "file:sim,");
    QTest::mouseClick(sim, Qt::LeftButton);
    EXPECT_FALSE(sim->isChecked());
    EXPECT_EQ(edit->text(), "file:");
    QTest::mouseClick(log, Qt::LeftButton);
    EXPECT_FALSE(log->isChecked());
    EXPECT_EQ(gpsflags & GPSFLAG_LOG, 0) << "at once";
    QTest::keyClick(d, Qt::Key_Escape);
  });
  gps_wince_settings();
  EXPECT_STREQ(gps_get_device(), "serial:com2,4800");
  EXPECT_EQ(gpsflags & GPSFLAG_LOG, GPSFLAG_LOG) << "Cancel put the log flag back";
}

// "File" opens the file chooser over the settings; its choice lands in the edit.
TEST_F(QtDialogs, SettingsFileButtonOpensAChooserOverTheDialog) {
  test_dir dir;
  std::string log = dir.slash() + "drive.nmea";
  std::ofstream(log) << "$GPRMC\r\n";
  gps_set_device("serial:com1,38400");
  on_dialog("Com Settings", [log](QDialog* d) {
    QDialog* settings = d;
    // Armed before the click on File, as that click returns only when the chooser has closed. The
    // empty title matches the chooser whatever its caption, and the cast below makes sure that it
    // is not the settings dialog that was found.
    on_dialog("", [settings, log](QDialog* f) {
      auto* chooser = qobject_cast<QFileDialog*>(f);
      ASSERT_NE(chooser, nullptr);
      EXPECT_EQ(chooser->parentWidget(), settings) << "owned by the settings dialog";
      EXPECT_EQ(chooser->nameFilters(), (QStringList{"NMEA (*.nmea)", "All (*)"}));
      choose(chooser, log);
    });
    QTest::mouseClick(find<QPushButton>(d, "File"), Qt::LeftButton);
    auto* edit = d->findChild<QLineEdit*>();
    EXPECT_EQ(edit->text().toStdString(), "file:" + log);
    QTest::mouseClick(find<QPushButton>(d, "OK"), Qt::LeftButton);
  });
  gps_wince_settings();
  EXPECT_EQ(std::string(gps_get_device()), "file:" + log);
}

// Every caption fits its control at the dialog font: dialog units follow the font.
TEST_F(QtDialogs, CaptionsFitTheirControls) {
  auto check = [](QDialog* d) {
    for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) {
      // The ampersand marks the shortcut key and is not drawn, so it must not count as width.
      QString text = b->text().remove('&');
      // a push button needs its text; a check box or radio button also its mark
      int need = qobject_cast<QPushButton*>(b) ? b->fontMetrics().horizontalAdvance(text) + 4 : b->sizeHint().width();
      EXPECT_LE(need, b->width()) << d->windowTitle().toStdString() << ": " << text.toStdString();
      EXPECT_LE(b->geometry().right(), d->width());
      EXPECT_LE(b->geometry().bottom(), d->height());
    }
    for (QLabel* l : d->findChildren<QLabel*>())
      EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width()) << l->text().toStdString();
    EXPECT_EQ(d->font().pointSize(), 8);
  };
  on_dialog("Com Settings", [check](QDialog* d) {
    check(d);
    d->reject();
  });
  gps_wince_settings();
  // Armed only after the settings have closed, since each callback serves one dialog.
  on_dialog("Dataedit", [check](QDialog* d) {
    check(d);
    EXPECT_EQ(d->findChild<QLineEdit*>()->text(), "Home");
    shot(d, "dialog-textedit");
    d->reject();
  });
  char caption[] = "c", label[] = "Name:", data[] = "Home";
  EXPECT_EQ(textedit_dialog(caption, label, data), nullptr);
}

// "Path" of the command menu: the chooser lists the directories, a double click
// goes into one, OK takes it (and the map is drawn again from it); Cancel keeps all.
TEST_F(QtDialogs, MapPathCommandCancelledOrChosen) {
  test_dir dir;
  std::filesystem::create_directories(dir.path / "maps" / "north");
  std::filesystem::create_directory(dir.path / "old");
  snprintf(datapath, sizeof(datapath), "%s", dir.slash().c_str());
  // Cancel comes first, so the second round still starts from the same directory.
  for (bool accept : {false, true}) {
    long maps_before = draw_map_count;
    on_dialog("Select Dir", [accept, &dir](QDialog* d) {
      auto* list = d->findChild<QListWidget*>();
      auto* edit = d->findChild<QLineEdit*>();
      EXPECT_EQ(edit->text().toStdString(), dir.slash());
      // A failed assertion only leaves the callback; on_dialog then closes the dialog, so the
      // blocked call can return.
      ASSERT_EQ(list->count(), 3);
      EXPECT_EQ(list->item(0)->text(), "..");
      EXPECT_EQ(list->item(1)->text(), "maps");
      EXPECT_EQ(list->item(2)->text(), "old");
      if (!accept) {
        QTest::mouseClick(find<QPushButton>(d, "Cancel"), Qt::LeftButton);
        return;
      }
      // The row's place is taken before the clicks, because entering the directory fills the list
      // anew. The click selects the row and the double click enters it; maps holds just north, so
      // the new list has the parent entry and that one.
      QRect r = list->visualItemRect(list->item(1));
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
      QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
      EXPECT_EQ(edit->text().toStdString(), dir.slash() + "maps/");
      ASSERT_EQ(list->count(), 2);
      EXPECT_EQ(list->item(1)->text(), "north");
      shot(d, "dialog-select-dir");
      QTest::keyClick(edit, Qt::Key_Return);  // the default button
    });
    // Blocks until the callback has closed the dialog, so the path and the draw count can be
    // compared right after.
    WndProcedure(w, WM_COMMAND, SHELL_CMD_MAP_PATH, 0);
    if (accept) {
      EXPECT_EQ(std::string(datapath), dir.slash() + "maps/");
      EXPECT_GT(draw_map_count, maps_before) << "the map is drawn again from it";
    } else {
      EXPECT_EQ(std::string(datapath), dir.slash()) << "Cancel changes nothing";
    }
  }
}

TEST_F(QtDialogs, FileDialogKeepsTheLoopRunningAndCancelGivesNull) {
  // A long press already older than a second: the first tick that runs marks it.
  draw_mousebtndown(10, 10, 1);
  // Only the press time is moved back. The mark starts at 0 and has to be 1 afterwards, so a timer
  // tick must have run in the dialog's loop.
  mousebtnpresstime -= 5;
  mousebtnpresslongtime = 0;
  int closed = 0;
  on_dialog("", [&closed](QDialog* d) {
    auto* f = qobject_cast<QFileDialog*>(d);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nameFilters(), (QStringList{"NMEA-File (*.nmea)", "All (*)"}));
    EXPECT_EQ(f->fileMode(), QFileDialog::ExistingFile);
    d->reject();
    closed = 1;
  });
  char caption[] = "GPS-Logfile", filter[] = "NMEA-File";
  // The last argument chooses between opening (0) and saving (1).
  EXPECT_EQ(dialog_getfilename(caption, filter, 0), nullptr);
  EXPECT_EQ(closed, 1) << "the dialog was open and modal";
  EXPECT_EQ(mousebtnpresslongtime, 1) << "timer ticks ran while the dialog was open";
  // Ends the press begun above, so that it does not reach into later tests.
  draw_mousebtncancel();
  EXPECT_TRUE(win_is_window(w));
}

TEST_F(QtDialogs, SaveDialogGivesTheChosenPath) {
  test_dir dir;
  // The file does not exist yet: a save dialog has to accept a new name.
  std::string target = dir.slash() + "track.gpx";
  on_dialog("", [target](QDialog* d) {
    auto* f = qobject_cast<QFileDialog*>(d);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(f->nameFilters(), (QStringList{"GPX-File (*.gpx)", "All (*)"}));
    choose(f, target);
  });
  char caption[] = "GPX-Export", filter[] = "GPX-File";
  char* got = dialog_getfilename(caption, filter, 1);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), target);
}

}  // namespace
