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
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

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
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMinimumSize(32, 32);
  }

  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TouchCancel:
        touch(static_cast<QTouchEvent*>(e));
        return true;
      default:
        return QWidget::event(e);
    }
  }

 protected:
  // Until the frame of a new size is ready the window image keeps the last picture:
  // a grown window shows it and, beside it, the map's black background.
  // On a HiDPI screen the map and the windows are drawn in device pixels (the
  // windows' scale follows), so texts and lines stay sharp.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QImage& img = gfx_window_image();
    img.setDevicePixelRatio(ratio());
    p.drawImage(0, 0, img);
    const QRect shown(QPoint(0, 0), img.deviceIndependentSize().toSize());
    for (const QRect& r : QRegion(rect()).subtracted(QRegion(shown))) p.fillRect(r, Qt::black);
  }
  void resizeEvent(QResizeEvent* e) override {
    gfx_window_resize(e->size().width() * ratio(), e->size().height() * ratio());
    // Full screen and maximised are states, not the size to come back to.
    if (!window()->isFullScreen() && !window()->isMaximized())
      shell_window_size(e->size().width(), e->size().height());  // in the window system's pixels
    win_invalidate(qt_hwnd);
  }
  // Touchpads send fractions of a notch; the map adds them up.
  void wheelEvent(QWheelEvent* e) override {
    const int d = e->angleDelta().y();
    QPoint p = (e->position() * ratio()).toPoint();
    if (d) win_post(qt_hwnd, WM_MOUSEWHEEL, static_cast<wparam_t>(static_cast<int64_t>(d)), win_makelparam(p.x(), p.y()));
    e->accept();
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
    if (shortcut(e)) {  // acts at its press (Control may be let go first) and types nothing
      if (!e->isAutoRepeat()) win_post(qt_hwnd, WM_KEYUP, qt_shell_keycode(e->key()), SHELL_MOD_CTRL);
      return;
    }
    uint32_t chars[8];
    int n = qt_shell_chars(e->text(), chars, 8);
    for (int i = 0; i < n; i++) win_post(qt_hwnd, WM_UNICHAR, chars[i], 0);
  }
  // Any other key arrives as its key code at the release (the arrows and Page Up/Down
  // also at each repeat while held). Letters, digits and space arrive so only as
  // text: without one (Control held) they arrive as nothing.
  void keyReleaseEvent(QKeyEvent* e) override {
    unsigned k = qt_shell_keycode(e->key());
    const bool moves_map = (k >= 33 && k <= 34) || (k >= 37 && k <= 40);  // Page Up/Down, arrows
    if (e->isAutoRepeat() && !moves_map) return;  // a held arrow keeps panning
    if (shortcut(e)) return;  // taken at the press
    uint32_t chars[8];
    if (qt_shell_chars(e->text(), chars, 8)) return;
    bool character_key = (k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9') || k == ' ';
    if (k && !character_key) win_post(qt_hwnd, WM_KEYUP, k, 0);
  }

 private:
  // Control with a letter, such as Control+Q (Control with Alt is AltGr on some
  // systems: that one types).
  static bool shortcut(QKeyEvent* e) {
    unsigned k = qt_shell_keycode(e->key());
    Qt::KeyboardModifiers m = e->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    return m == Qt::ControlModifier && k >= 'A' && k <= 'Z';
  }
  // One finger is the pointer (press, move, release); a second one turns the touch
  // into a pinch: the press ends without acting and the spread of the fingers zooms
  // about their centre, in steps of a tenth so the map is not drawn at every move.
  enum { TOUCH_NONE, TOUCH_POINTER, TOUCH_PINCH } touch_mode = TOUCH_NONE;
  double pinch_spread = 0;

  void touch(QTouchEvent* e) {
    QList<QPointF> down;
    for (const QEventPoint& p : e->points())
      if (p.state() != QEventPoint::Released) down.append(p.position());
    const bool ends = e->type() == QEvent::TouchEnd || e->type() == QEvent::TouchCancel;
    const QPointF first = e->points().isEmpty() ? QPointF() : e->points().first().position();
    if (ends) {
      if (touch_mode == TOUCH_POINTER)
        post_touch(e->type() == QEvent::TouchEnd ? WM_LBUTTONUP : WM_CANCELMODE, first, 0);
      touch_mode = TOUCH_NONE;
    } else if (down.size() >= 2) {
      pinch(down[0], down[1]);
    } else if (down.size() == 1 && touch_mode == TOUCH_NONE) {
      touch_mode = TOUCH_POINTER;
      post_touch(WM_LBUTTONDOWN, down[0], 1);
    } else if (down.size() == 1 && touch_mode == TOUCH_POINTER) {
      post_touch(WM_MOUSEMOVE, down[0], 1);
    }
    e->accept();
  }
  void pinch(QPointF a, QPointF b) {
    const double spread = std::hypot(a.x() - b.x(), a.y() - b.y());
    if (touch_mode != TOUCH_PINCH) {
      if (touch_mode == TOUCH_POINTER) win_post(qt_hwnd, WM_CANCELMODE, 0, 0);
      touch_mode = TOUCH_PINCH;
      pinch_spread = spread;
      return;
    }
    if (pinch_spread <= 0 || spread <= 0) return;
    const double factor = spread / pinch_spread;
    if (factor > 0.9 && factor < 1.1) return;
    pinch_spread = spread;
    QPointF c = (a + b) / 2 * ratio();
    win_post(qt_hwnd, WM_GESTURE, static_cast<wparam_t>(std::lround(factor * 65536)),
             win_makelparam(static_cast<int>(c.x()), static_cast<int>(c.y())));
  }
  void post_touch(unsigned msg, QPointF p, wparam_t buttons) {
    p *= ratio();
    win_post(qt_hwnd, msg, buttons, win_makelparam(static_cast<int>(p.x()), static_cast<int>(p.y())));
  }
  // Device pixels per pixel of the window system, whole.
  int ratio() const { return std::max(1, static_cast<int>(std::lround(devicePixelRatioF()))); }
  void post_pointer(unsigned msg, QMouseEvent* e) {
    QPoint p = (e->position() * ratio()).toPoint();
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

void native_fullscreen(win_window* w) {
  if (!mainwin) return;
  if (mainwin->isFullScreen())
    mainwin->showNormal();
  else
    mainwin->showFullScreen();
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
  win_native = win_native_ops{native_poll, native_wait, native_create, native_show, native_destroy, native_fullscreen};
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
