// Qt window, menu bar and event feed. Invariant: no handler of ours runs from inside
// a Qt event handler; each Qt event becomes at most one posted message (pointer
// moves merge), and a resize only tells the surface its new size and asks for paint.
#include "platform/qt_shell.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QTimer>

#include "draw/surface_qt.h"
#include "platform/shell.h"
#include "platform/winmsg.h"

namespace {

win_window* qt_hwnd = nullptr;

class MapWidget : public QWidget {
 public:
  MapWidget() {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(32, 32);
  }

 protected:
  // Until the frame of a new size is ready the window image keeps the last picture:
  // a grown window shows it and, beside it, the map's black background.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QImage& img = gfx_window_image();
    p.drawImage(0, 0, img);
    for (const QRect& r : QRegion(rect()).subtracted(QRegion(img.rect()))) p.fillRect(r, Qt::black);
  }
  void resizeEvent(QResizeEvent* e) override {
    gfx_window_resize(e->size().width(), e->size().height());
    win_invalidate(qt_hwnd);
  }
  void mouseMoveEvent(QMouseEvent* e) override { post_pointer(WM_MOUSEMOVE, e); }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) post_pointer(WM_LBUTTONDOWN, e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) post_pointer(WM_LBUTTONUP, e);
  }
  // A key that types text arrives as its characters, taken at the press (as Win32
  // sends WM_CHAR, repeating while held): the text of the release follows the
  // modifiers of that moment, so a Shift let go first would type "s" for "S".
  void keyPressEvent(QKeyEvent* e) override {
    if (unsigned k = qt_shell_keycode(e->key()); k && !e->isAutoRepeat()) win_post(qt_hwnd, WM_KEYDOWN, k, 0);
    uint32_t chars[8];
    int n = qt_shell_chars(e->text(), chars, 8);
    for (int i = 0; i < n; i++) win_post(qt_hwnd, WM_UNICHAR, chars[i], 0);
  }
  // Any other key arrives as its key code at the release. Letters, digits and space
  // arrive so only as text: without one (Control held) they arrive as nothing.
  void keyReleaseEvent(QKeyEvent* e) override {
    if (e->isAutoRepeat()) return;
    uint32_t chars[8];
    if (qt_shell_chars(e->text(), chars, 8)) return;
    unsigned k = qt_shell_keycode(e->key());
    bool character_key = (k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9') || k == ' ';
    if (k && !character_key) win_post(qt_hwnd, WM_KEYUP, k, 0);
  }

 private:
  static void post_pointer(unsigned msg, QMouseEvent* e) {
    QPoint p = e->position().toPoint();
    wparam_t buttons = (e->buttons() & Qt::LeftButton) ? 1 : 0;
    win_post(qt_hwnd, msg, buttons, win_makelparam(p.x(), p.y()));
  }
};

class MainWindow : public QMainWindow {
 protected:
  // The close box asks; the window procedure decides (its default destroys us).
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    win_post(qt_hwnd, WM_CLOSE, 0, 0);
  }
};

MainWindow* mainwin = nullptr;
MapWidget* mapwidget = nullptr;
QTimer* wake = nullptr;

void build_menu(QMenuBar* bar) {
  QMenu* stack[8] = {};
  int depth = 0;
  for (const shell_menu_item* it = shell_menu101; it->kind != MENU_LAST; it++) {
    switch (it->kind) {
      case MENU_POPUP: {
        QString t = QString::fromUtf8(it->text);
        QMenu* m = depth == 0 ? bar->addMenu(t) : stack[depth - 1]->addMenu(t);
        stack[depth++] = m;
        break;
      }
      case MENU_END:
        depth--;
        break;
      case MENU_SEPARATOR:
        stack[depth - 1]->addSeparator();
        break;
      case MENU_ITEM: {
        int id = it->id;
        QAction* a = stack[depth - 1]->addAction(QString::fromUtf8(it->text));
        QObject::connect(a, &QAction::triggered, [id] { win_post(qt_hwnd, WM_COMMAND, static_cast<wparam_t>(id), 0); });
        break;
      }
    }
  }
}

void window_changed() {
  if (mapwidget) mapwidget->update();
}

int native_create(win_window* w, const char* caption, int width, int height) {
  qt_hwnd = w;
  mainwin = new MainWindow;
  mainwin->setWindowTitle(QString::fromUtf8(caption));
  build_menu(mainwin->menuBar());
  mapwidget = new MapWidget;
  mainwin->setCentralWidget(mapwidget);
  // The drawing area, not the outer window, is what starts at width x height.
  mainwin->resize(width, height + mainwin->menuBar()->sizeHint().height());
  gfx_window_resize(width, height);
  gfx_window_changed = window_changed;
  return 1;
}

void native_show(win_window* w, int show) {
  if (!mainwin) return;
  if (show) {
    mainwin->show();
    mapwidget->setFocus();
  } else {
    mainwin->hide();
  }
}

void native_destroy(win_window* w) {
  gfx_window_changed = nullptr;
  // Destruction always comes from our own dispatch, never from inside a Qt handler.
  delete mainwin;
  mainwin = nullptr;
  mapwidget = nullptr;
  qt_hwnd = nullptr;
}

void native_poll() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void native_wait(int timeout_ms) {
  if (timeout_ms >= 0) wake->start(timeout_ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  wake->stop();
}

}  // namespace

void qt_shell_install() {
  wake = new QTimer(qApp);
  wake->setSingleShot(true);
  wake->setTimerType(Qt::PreciseTimer);
  win_native = win_native_ops{native_poll, native_wait, native_create, native_show, native_destroy};
}

QWidget* qt_shell_window() { return mainwin; }

int qt_shell_chars(const QString& text, uint32_t* out, int max) {
  int n = 0;
  for (char32_t cp : text.toUcs4()) {
    bool control = cp < 0x20 || (cp >= 0x7f && cp < 0xa0);
    if (!control && n < max) out[n++] = cp;
  }
  return n;
}

unsigned qt_shell_keycode(int k) {
  if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9) || k == Qt::Key_Space)
    return static_cast<unsigned>(k);  // Qt and the virtual keys agree here
  if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return 112 + static_cast<unsigned>(k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Escape: return 27;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    default: return 0;
  }
}
