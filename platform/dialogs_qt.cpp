// The dialogs on Qt widgets: a resource laid out in dialog units scaled to the
// dialog font, its controls' commands passed to the procedure. A dialog is opened
// without a nested Qt loop of its own: our message loop keeps running until it
// closes, so paint and timer messages (and with them the GPS) go on underneath.
// Check boxes and radio buttons never change by themselves; only the procedure
// checks them, as the resources' non-automatic buttons want.
#include "platform/dialogs_qt.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "core/log.h"
#include "platform/dialogs.h"
#include "platform/qt_shell.h"
#include "platform/winmsg.h"

namespace {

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

template <class Button>
class ProcButton : public Button {
 public:
  using Button::Button;

 protected:
  void nextCheckState() override {}  // the procedure decides
};

// UTF-8 of text, at most len - 1 bytes cut at a character boundary.
void copy_text(const QString& text, char* buf, int len) {
  if (len <= 0) return;
  QByteArray u = text.toUtf8();
  int n = std::min(static_cast<int>(u.size()), len - 1);
  if (n < u.size())
    while (n > 0 && (static_cast<unsigned char>(u[n]) & 0xc0) == 0x80) n--;
  memcpy(buf, u.constData(), static_cast<size_t>(n));
  buf[n] = 0;
}

std::vector<QWidget*> open_dialogs;  // innermost last

class ResourceDialog : public QDialog {
 public:
  ResourceDialog(QWidget* owner, const dialog_resource* res, dialog_proc proc) : QDialog(owner), proc_(proc) {
    d_.ops = &ops;
    d_.native = this;
    QFont font = QApplication::font();
    font.setPointSize(8);
    setFont(font);
    QFontMetrics fm(font);
    // the average character width over the letters, and the line height
    bx_ = (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
    by_ = fm.height();
    setWindowTitle(QString::fromUtf8(res->title));
    setFixedSize(px(res->w, 4, bx_), px(res->h, 8, by_));
    d_printf("dialog %d '%s': %dx%d pixels, base units %d,%d", res->id, res->title, width(), height(), bx_, by_);
    for (int i = 0; i < res->count; i++) add(res->controls[i]);
  }
  dialog* handle() { return &d_; }
  // Escape and the close box are Cancel, for the procedure to handle.
  void reject() override { command(DLG_CANCEL, DLG_CLICKED); }
  void finish(int result) { QDialog::done(result); }
  void command(int id, int code) { proc_(&d_, DLG_COMMAND, id, code); }

 private:
  static int px(int units, int per, int base) { return (units * base + per / 2) / per; }


  void add(const dialog_control& c) {
    QString text = QString::fromUtf8(c.text);
    QWidget* w = nullptr;
    int id = c.id;
    switch (c.kind) {
      case DLGC_DEFBUTTON:
      case DLGC_BUTTON: {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        b->setDefault(c.kind == DLGC_DEFBUTTON);
        connect(b, &QPushButton::clicked, this, [this, id] { command(id, DLG_CLICKED); });
        w = b;
        break;
      }
      case DLGC_GROUP:
        w = new QGroupBox(text, this);
        break;
      case DLGC_RADIO: {
        auto* b = new ProcButton<QRadioButton>(text, this);
        b->setAutoExclusive(false);
        connect(b, &QRadioButton::clicked, this, [this, id] { command(id, DLG_CLICKED); });
        w = b;
        break;
      }
      case DLGC_CHECK: {
        auto* b = new ProcButton<QCheckBox>(text, this);
        connect(b, &QCheckBox::clicked, this, [this, id] { command(id, DLG_CLICKED); });
        w = b;
        break;
      }
      case DLGC_EDIT: {
        auto* e = new QLineEdit(this);
        e->setMaxLength(255);
        connect(e, &QLineEdit::textEdited, this, [this, id] { command(id, DLG_CHANGED); });
        w = e;
        break;
      }
      case DLGC_STATIC:
        w = new QLabel(text, this);
        break;
      case DLGC_LIST: {
        auto* l = new QListWidget(this);
        l->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        connect(l, &QListWidget::itemDoubleClicked, this, [this, id] { command(id, DLG_DBLCLK); });
        w = l;
        break;
      }
    }
    int x = px(c.x, 4, bx_), width = px(c.w, 4, bx_);
    // The resource's widths were measured for another font: a check or radio mark
    // with its caption may take its natural width, up to the dialog's edge.
    if (c.kind == DLGC_RADIO || c.kind == DLGC_CHECK) width = std::min(std::max(w->sizeHint().width(), width), this->width() - x);
    w->setGeometry(x, px(c.y, 8, by_), width, px(c.h, 8, by_));
    if (id) controls_[id] = w;
  }

  static const dialog_ops ops;

 public:
  static ResourceDialog* self(dialog* d) { return static_cast<ResourceDialog*>(d->native); }
  template <class T>
  static T* control(dialog* d, int id) {
    auto& m = self(d)->controls_;
    auto it = m.find(id);
    return it == m.end() ? nullptr : dynamic_cast<T*>(it->second);
  }

  static void set_text(dialog* d, int id, const char* text) {
    if (auto* e = control<QLineEdit>(d, id)) {
      e->setText(QString::fromUtf8(text));
      self(d)->command(id, DLG_CHANGED);  // a set text is a change, as a typed one
    } else if (auto* l = control<QLabel>(d, id)) {
      l->setText(QString::fromUtf8(text));
    }
  }
  static void get_text(dialog* d, int id, char* buf, int len) {
    if (len > 0) buf[0] = 0;
    if (auto* e = control<QLineEdit>(d, id)) copy_text(e->text(), buf, len);
  }
  static void check(dialog* d, int id, int on) {
    if (auto* b = control<QAbstractButton>(d, id)) b->setChecked(on != 0);
  }
  static int checked(dialog* d, int id) {
    auto* b = control<QAbstractButton>(d, id);
    return b && b->isChecked();
  }
  static void list_reset(dialog* d, int id) {
    if (auto* l = control<QListWidget>(d, id)) l->clear();
  }
  static void list_add(dialog* d, int id, const char* text) {
    if (auto* l = control<QListWidget>(d, id)) l->addItem(QString::fromUtf8(text));
  }
  static int list_selected(dialog* d, int id) {
    auto* l = control<QListWidget>(d, id);
    return l && l->currentItem() && l->currentItem()->isSelected() ? l->currentRow() : -1;
  }
  static void list_text(dialog* d, int id, int row, char* buf, int len) {
    if (len > 0) buf[0] = 0;
    auto* l = control<QListWidget>(d, id);
    if (l && l->item(row)) copy_text(l->item(row)->text(), buf, len);
  }
  static void end(dialog* d, int result) { self(d)->finish(result); }

 private:
  dialog d_;
  dialog_proc proc_;
  int bx_ = 0, by_ = 0;
  std::map<int, QWidget*> controls_;
};

const dialog_ops ResourceDialog::ops = {set_text, get_text, check, checked, list_reset, list_add,
                                       list_selected, list_text, end};

// Dialogs open over the innermost open dialog, else over the main window.
QWidget* owner_of(dialog* d) {
  if (d) return static_cast<QWidget*>(d->native);
  return open_dialogs.empty() ? qt_shell_window() : open_dialogs.back();
}

int qt_dialog_run(const dialog_resource* res, dialog_proc proc) {
  QWidget* owner = owner_of(nullptr);
  if (!owner) return 0;
  ResourceDialog dlg(owner, res, proc);
  open_dialogs.push_back(&dlg);
  proc(dlg.handle(), DLG_INIT, 0, 0);
  int r = run_modal(&dlg);
  open_dialogs.pop_back();
  return r;
}

// "*.*" means every file here, with a dot in its name or not.
QString filter_text(const dialog_filter* f) {
  QStringList parts;
  for (; f->description; f++) {
    QString pattern = strcmp(f->pattern, "*.*") == 0 ? "*" : QString::fromUtf8(f->pattern);
    parts << QString("%1 (%2)").arg(QString::fromUtf8(f->description), pattern);
  }
  return parts.join(";;");
}

int qt_choose_file(dialog* owner, const dialog_filter* filters, int save, char* out, int len) {
  QWidget* o = owner_of(owner);
  if (!o) return 0;
  QFileDialog d(o);
  d.setOption(QFileDialog::DontUseNativeDialog);
  d.setNameFilter(filter_text(filters));
  d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  d.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  open_dialogs.push_back(&d);
  int r = run_modal(&d);
  open_dialogs.pop_back();
  if (r != QDialog::Accepted || d.selectedFiles().isEmpty()) return 0;
  QByteArray path = d.selectedFiles().first().toUtf8();
  if (path.size() >= len) {
    d_printf("file dialog: '%s' is too long a path", path.constData());
    return 0;
  }
  snprintf(out, static_cast<size_t>(len), "%s", path.constData());
  return 1;
}

}  // namespace

void dialogs_qt_install() { dialog_native = dialog_platform{qt_dialog_run, qt_choose_file}; }
