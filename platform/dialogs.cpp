// Modal dialogs on Qt. A dialog is opened without a nested Qt loop of its own: our
// message loop keeps running until it closes, so paint and timer messages (and with
// them the GPS) go on underneath, as the callers expect.
#include "platform/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>

#include <cstdio>

#include "core/log.h"
#include "gps/gps.h"
#include "platform/qt_shell.h"
#include "platform/winmsg.h"

namespace {

char _get_path_[260];
char select_dir_path[128];
char select_dir_caption[128];

// Runs our loop until the dialog is closed; a quit seen meanwhile is kept for the
// main loop and cancels the dialog. Returns the dialog's result.
int run_modal(QDialog* d) {
  d->setWindowModality(Qt::ApplicationModal);
  d->open();
  while (d->isVisible()) {
    win_msg m;
    int r = win_get(&m);
    if (r <= 0) {
      if (r == 0) win_post_quit(static_cast<int>(m.wparam));
      d->reject();
      break;
    }
    win_translate(&m);
    win_dispatch(&m);
  }
  return d->result();
}

QString filter_text(const char* filter) {
  static const struct {
    const char* name;
    const char* pattern;
  } filters[] = {{"NMEA-File", "*.nmea"}, {"GPX-File", "*.gpx"}, {"Text File", "*.txt"}, {"NMEA", "*.nmea"}};
  for (auto& f : filters)
    if (filter && strcmp(filter, f.name) == 0) return QString("%1 (%2);;All (*)").arg(f.name, f.pattern);
  return "All (*)";
}

}  // namespace

char* dialog_getfilename(char* caption, char* filter, int save) {
  QWidget* owner = qt_shell_window();
  if (!owner) return nullptr;
  QFileDialog d(owner);
  d.setOption(QFileDialog::DontUseNativeDialog);
  d.setNameFilter(filter_text(filter));
  d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  d.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (run_modal(&d) != QDialog::Accepted || d.selectedFiles().isEmpty()) return nullptr;
  snprintf(_get_path_, sizeof(_get_path_), "%s", d.selectedFiles().first().toUtf8().constData());
  d_printf("selected file/path: %s", _get_path_);
  return _get_path_;
}

char* select_dir_dialog(char* caption, char* data) {
  snprintf(select_dir_path, sizeof(select_dir_path), "%s", data ? data : "");
  snprintf(select_dir_caption, sizeof(select_dir_caption), "%s", caption ? caption : "");
  QWidget* owner = qt_shell_window();
  if (!owner) return nullptr;
  QFileDialog d(owner, "Select Dir", QString::fromUtf8(select_dir_path));
  d.setOption(QFileDialog::DontUseNativeDialog);
  d.setOption(QFileDialog::ShowDirsOnly);
  d.setFileMode(QFileDialog::Directory);
  if (run_modal(&d) != QDialog::Accepted || d.selectedFiles().isEmpty()) return nullptr;
  QByteArray dir = d.selectedFiles().first().toUtf8();
  if (!dir.endsWith('/')) dir += '/';
  if (dir.size() >= static_cast<int>(sizeof(select_dir_path))) {
    d_printf("select_dir_dialog: path too long: %s", dir.constData());
    return nullptr;
  }
  snprintf(select_dir_path, sizeof(select_dir_path), "%s", dir.constData());
  return select_dir_path;
}

void gps_wince_settings() {
  QWidget* owner = qt_shell_window();
  if (!owner) return;
  QInputDialog d(owner);
  d.setWindowTitle("Com Settings");
  d.setLabelText("GPS device:");
  d.setTextValue(QString::fromUtf8(gps_get_device()));
  if (run_modal(&d) != QDialog::Accepted) return;
  QByteArray dev = d.textValue().trimmed().toUtf8();
  if (dev.isEmpty()) return;
  d_printf("selected gps device: %s", dev.constData());
  gps_set_device(dev.constData());
}
