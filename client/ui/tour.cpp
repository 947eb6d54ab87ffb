#include "client/ui/tour.h"

// The exerciser's clicks go through the window, as the window system's do (pop-ups, grabs).
#define QTEST_QPA_MOUSE_HANDLING
#include <QTest>
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <iterator>
#include <random>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/app/command.h"
#include "client/core/log.h"
#include "client/core/tessel.h"
#include "client/ui/menu.h"
#include "client/ui/qt_host.h"
#include "client/ui/screenshot.h"
#include "client/ui/tab_control.h"
#include "client/ui/web_pane.h"

namespace {

// What an "until" line waits for in the trace log.
struct LogWait {
  int count = 0;
  QRegularExpression pattern;
  int cap_ms = 0;
  QElapsedTimer since;
  qint64 offset = 0;  // of the log, read so far
  QByteArray partial;  // a line not yet ended
  std::set<QString> seen;
};

struct Tour {
  QtHost* host = nullptr;
  std::vector<QStringList> lines;
  size_t next = 0;
  QString folder;
  LogWait wait;
};
Tour t;

// Where input goes: an open pop-up menu, the dialog in front, else the main window.
QWidget* target() {
  if (QWidget* w = QApplication::activePopupWidget()) return w;
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  return t.host->main_widget();
}

// Keys go where the window system sends them: to the control that has the focus in the
// window in front.
QWidget* key_target() {
  QWidget* w = target();
  if (!w) return nullptr;
  QWidget* focus = w->window()->focusWidget();
  return focus ? focus : w;
}

void save(const QString& name) {
  QImage image = screenshot_grab(*t.host);
  // Dialogs are windows of their own: drawn over the middle, as the user sees them.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w == t.host->main_widget() || w == t.host->about_widget()) continue;
    if (!w->isWindow() || w->windowType() == Qt::ToolTip || screenshot_embedded(w)) continue;
    QImage box = w->grab().toImage();
    if (image.isNull()) {
      image = box;
      continue;
    }
    QPainter p(&image);
    p.drawImage((image.width() - box.width()) / 2, (image.height() - box.height()) / 2, box);
  }
  QString path = t.folder + "/" + name + ".png";
  if (image.isNull() || !image.save(path, "PNG"))
    std::fprintf(stderr, "tour: nothing to save in %s\n", path.toLocal8Bit().constData());
  else
    std::printf("tour: shot %s\n", path.toLocal8Bit().constData());
  std::fflush(stdout);
}

void mouse(QWidget* w, QEvent::Type type, QPointF local, Qt::MouseButtons held,
           Qt::MouseButton button = Qt::LeftButton) {
  QMouseEvent e(type, local, w->mapToGlobal(local), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// The widget at a point of the main window, and the point in its own coordinates.
QWidget* widget_at(int x, int y, QPointF* local) {
  QWidget* main = t.host->main_widget();
  if (!main) return nullptr;
  QWidget* w = main->childAt(x, y);
  if (!w) w = main;
  QPoint global = main->mapToGlobal(QPoint(x, y));
  // The web pane's view is a window of its own shown through a container: the click goes to
  // the view's widget under the point, and on to the widget that takes its input.
  QWidget* pane = web_pane_widget();
  if (pane && pane->isVisible() && w->inherits("QWindowContainer")) {
    QWidget* top = pane->window();
    QWidget* in = top->childAt(top->mapFromGlobal(global));
    w = in ? in : top;
    while (w->focusProxy() && w->focusProxy() != w && top->isAncestorOf(w->focusProxy())) w = w->focusProxy();
  }
  *local = w->mapFromGlobal(global);
  return w;
}

// A left click (two for a double click) on whatever widget is at that point of the window.
void click(int x, int y, bool twice) {
  QPointF local;
  QWidget* w = widget_at(x, y, &local);
  if (!w) return;
  // A person's pointer comes over a link before the click; the pane follows only that link.
  QWidget* pane = web_pane_widget();
  if (pane && pane->window()->isAncestorOf(w)) {
    mouse(w, QEvent::MouseMove, local, Qt::NoButton, Qt::NoButton);
    QElapsedTimer waited;
    waited.start();
    while (web_pane_hovered_link().empty() && waited.elapsed() < 10000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  mouse(w, QEvent::MouseButtonPress, local, Qt::LeftButton);
  mouse(w, QEvent::MouseButtonRelease, local, Qt::NoButton);
  if (!twice) return;
  mouse(w, QEvent::MouseButtonDblClick, local, Qt::LeftButton);
  mouse(w, QEvent::MouseButtonRelease, local, Qt::NoButton);
}

// The text a press of the key carries, as the window system gives it: the program reads
// Enter as a typed character too.
QString key_text(Qt::Key k) {
  switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return QStringLiteral("\r");
    case Qt::Key_Backspace: return QStringLiteral("\b");
    case Qt::Key_Tab: return QStringLiteral("\t");
    case Qt::Key_Escape: return QStringLiteral("\x1b");
    default: return QString();
  }
}

// A click on the button with that control id in the dialog in front.
void press(const QString& id) {
  QWidget* dialog = QApplication::activeModalWidget();
  if (!dialog)
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w != t.host->main_widget() && w->windowType() == Qt::Dialog) dialog = w;
  auto* button = dialog ? dialog->findChild<QAbstractButton*>(id) : nullptr;
  if (button && button->isVisible() && button->isEnabled())
    button->click();
  else
    std::fprintf(stderr, "tour: no button %s in front\n", id.toLocal8Bit().constData());
}

// A click on the tab of that label, wherever its row lies now: the rows move as tabs are chosen.
void click_tab(const QString& label) {
  QWidget* main = t.host->main_widget();
  auto* rows = main ? main->findChild<QtTabRows*>() : nullptr;
  for (int i = 0; rows && i < rows->count(); ++i) {
    if (rows->tabText(i) != label) continue;
    const QPointF centre = QRectF(rows->tabRect(i)).center();
    mouse(rows, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    mouse(rows, QEvent::MouseButtonRelease, centre, Qt::NoButton);
    return;
  }
  std::fprintf(stderr, "tour: no tab %s\n", label.toLocal8Bit().constData());
}

void right_click(int x, int y) {
  QPointF local;
  QWidget* w = widget_at(x, y, &local);
  if (!w) return;
  mouse(w, QEvent::MouseButtonPress, local, Qt::RightButton, Qt::RightButton);
  mouse(w, QEvent::MouseButtonRelease, local, Qt::NoButton, Qt::RightButton);
}

void key(const QString& name, bool down) {
  QKeySequence seq = QKeySequence::fromString(name);
  if (seq.isEmpty()) return;
  QKeyCombination k = seq[0];
  QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, k.key(), k.keyboardModifiers(),
              key_text(k.key()));
  if (QWidget* w = key_target()) QApplication::sendEvent(w, &e);
}

// Processor time of the whole process, all its threads.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void step();

// The exerciser: inputs queued as moves, each sent after the one before has been given its
// time. A move may open a modal loop; the moves after it then run inside that loop, as a
// person goes on clicking in the dialog that opened.
struct Move {
  int delay_ms;
  std::function<void()> act;
};
std::deque<Move> moves;
int endings = 0;  // the dialog endings taken so far: Apply, OK, Cancel, Escape in turn

void next_move() {
  if (moves.empty()) {
    step();
    return;
  }
  Move m = std::move(moves.front());
  moves.pop_front();
  QTimer::singleShot(m.delay_ms, next_move);
  m.act();
}

void run_moves() {
  QTimer::singleShot(0, next_move);
}

QtMenuBar* menu_bar() {
  QWidget* main = t.host->main_widget();
  return main ? main->findChild<QtMenuBar*>() : nullptr;
}

QAction* menu_item(QMenu* menu, int id) {
  for (QAction* a : menu->actions())
    if (!a->isSeparator() && a->data().toInt() == id) return a;
  return nullptr;
}

// The modal window in front, or a visible dialog of the program's.
QWidget* front_dialog() {
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w != t.host->main_widget() && qobject_cast<QDialog*>(w)) return w;
  return nullptr;
}

// A window of the system's own: input to it goes through the window system's path.
bool own_window(QWidget* w) {
  QWindow* window = w->window()->windowHandle();
  return window && !window->parent();
}

void mouse_click(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  if (!w) return;
  if (!own_window(w)) {
    // A pane shown through a container of another window: straight to the widget.
    mouse(w, QEvent::MouseButtonPress, at, button, button);
    mouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton, button);
    return;
  }
  QTest::mouseMove(w, at);
  QTest::mouseClick(w, button, Qt::NoModifier, at);
}

// A key pressed and let go through the window, as the window system sends it: shortcuts,
// mnemonics and pop-ups see it as they see a person's.
void key_click(QWidget* w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  if (!w) return;
  if (own_window(w)) {
    if (w != w->window() && !w->hasFocus()) w->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(w->window()->windowHandle(), k, mods);
  } else {
    QTest::keyClick(w, k, mods);
  }
}

// Escape to whatever is in front: a pop-up menu, else a dialog.
void escape_front() {
  if (QWidget* p = QApplication::activePopupWidget()) key_click(p, Qt::Key_Escape);
  else if (QWidget* d = front_dialog()) key_click(d->focusWidget() ? d->focusWidget() : d, Qt::Key_Escape);
}

// Opens the bar's pop-up at a position, by a click on its title or by its Alt key.
void open_title(int position, bool by_key) {
  QtMenuBar* bar = menu_bar();
  QMenu* menu = bar ? bar->popup(position) : nullptr;
  if (!menu) return;
  if (by_key) {
    const QString title = menu->title();
    const qsizetype amp = title.indexOf('&');
    if (amp < 0 || amp + 1 >= title.size()) return;
    const QKeySequence letter(title.mid(amp + 1, 1));
    // The keys of the main window: a pane of a window of its own (the web pane) keeps its own.
    QWidget* main = t.host->main_widget();
    QWidget* focus = main ? main->focusWidget() : nullptr;
    if (!focus || !own_window(focus)) focus = main;
    // As a person first brings the main window to the front (after the About box, say).
    if (main && !main->isActiveWindow()) main->activateWindow();
    if (!letter.isEmpty()) key_click(focus, letter[0].key(), Qt::AltModifier);
  } else {
    mouse_click(bar, bar->actionGeometry(menu->menuAction()).center());
  }
}

// The item of the open pop-up chosen: clicked, or reached with the arrows and Enter.
void choose_item(int position, int id, bool by_key) {
  QtMenuBar* bar = menu_bar();
  QMenu* menu = bar ? bar->popup(position) : nullptr;
  if (!menu || !menu->isVisible()) {
    std::printf("tour: menu %d did not open for %d\n", position, id);
    escape_front();
    return;
  }
  QAction* a = menu_item(menu, id);
  if (!a || !a->isEnabled()) {
    escape_front();
    escape_front();
    return;
  }
  if (by_key) {
    for (int i = 0; i < 64 && menu->activeAction() != a; ++i) key_click(menu, Qt::Key_Down);
    key_click(menu, Qt::Key_Return);
  } else {
    mouse_click(menu, menu->actionGeometry(a).center());
  }
}

void walk_front(int depth);

// One of the dialog's controls changed as a person changes it.
void change(QWidget* w) {
  if (!w || !w->isVisible() || !w->isEnabled()) return;
  if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
    mouse_click(w, QPoint(8, w->height() / 2));
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    if (e->isReadOnly()) return;
    mouse_click(e, e->rect().center());
    key_click(e, Qt::Key_7);
  } else if (qobject_cast<QAbstractSpinBox*>(w)) {
    w->setFocus(Qt::TabFocusReason);
    key_click(w, Qt::Key_Up);
  } else if (qobject_cast<QComboBox*>(w)) {
    w->setFocus(Qt::TabFocusReason);
    key_click(w, Qt::Key_Down);
  }
}

QString plain(QString text) { return text.remove('&').trimmed(); }

QAbstractButton* button(QWidget* dialog, const QString& text, const QString& id) {
  for (auto* b : dialog->findChildren<QAbstractButton*>())
    if (b->isVisible() && b->isEnabled() && (plain(b->text()) == text || b->objectName() == id)) return b;
  return nullptr;
}

// The dialog ended one way: Apply then OK, OK, Cancel or Escape, each in its turn.
void end_dialog(QPointer<QWidget> dialog, int depth) {
  const int way = endings++ % 4;
  auto press = [dialog](const QString& text, const QString& id) {
    if (!dialog) return;
    QAbstractButton* b = button(dialog, text, id);
    if (b) mouse_click(b, b->rect().center());
    else escape_front();
  };
  std::printf("tour: ending %s with %s\n", dialog ? qPrintable(dialog->objectName()) : "a gone dialog",
              way == 0 ? "Apply, OK" : way == 1 ? "OK" : way == 2 ? "Cancel" : "Escape");
  std::fflush(stdout);
  std::deque<Move> more;
  if (way == 0) {
    more.push_back({400, [press] { press("Apply", "-"); }});
    more.push_back({400, [press] { press("OK", "1"); }});
  } else if (way == 1) {
    more.push_back({400, [press] { press("OK", "1"); }});
  } else if (way == 2) {
    more.push_back({400, [press] { press("Cancel", "2"); }});
  } else {
    more.push_back({400, [] { escape_front(); }});
  }
  // What the ending opened (a message, a question) is walked too; a dialog still open goes.
  more.push_back({100, [depth] { walk_front(depth + 1); }});
  moves.insert(moves.begin(), more.begin(), more.end());
}

// Walks the dialog in front: each tab page, each control changed, then an ending.
void walk_front(int depth) {
  QWidget* front = front_dialog();
  if (QApplication::activePopupWidget()) {
    escape_front();
    moves.push_front({100, [depth] { walk_front(depth); }});
    return;
  }
  if (!front) {
    // The About box is a window of its own: a person closes it before going on.
    QWidget* about = t.host->about_widget();
    if (about && about->isVisible()) key_click(about, Qt::Key_Escape);
    return;
  }
  if (depth > 4) {
    // A dialog that keeps opening dialogs is left by Escape.
    moves.push_front({200, [depth] { if (front_dialog()) { escape_front(); walk_front(depth); } }});
    return;
  }
  QPointer<QWidget> dialog = front;
  std::printf("tour: walking %s \"%s\"\n", qPrintable(front->objectName()), qPrintable(front->windowTitle()));
  std::fflush(stdout);
  std::deque<Move> more;
  auto controls = [dialog, &more](QWidget* page) {
    for (QWidget* w : page->findChildren<QWidget*>()) {
      if (!(qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w) || qobject_cast<QLineEdit*>(w) ||
            qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w)))
        continue;
      // A spin box's own edit is changed through the spin box.
      if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget())) continue;
      QPointer<QWidget> c = w;
      more.push_back({60, [dialog, c] { if (dialog && c) change(c); }});
    }
  };
  if (!qobject_cast<QMessageBox*>(front)) {
    auto* tabs = front->findChild<QTabWidget*>();
    if (tabs) {
      for (int i = 0; i < tabs->count(); ++i) {
        QPointer<QTabWidget> tw = tabs;
        more.push_back({150, [tw, i] { if (tw) mouse_click(tw->tabBar(), tw->tabBar()->tabRect(i).center()); }});
        controls(tabs->widget(i));
      }
    } else {
      controls(front);
    }
  }
  more.push_back({100, [dialog, depth] { if (dialog && dialog->isVisible()) end_dialog(dialog, depth); }});
  moves.insert(moves.begin(), more.begin(), more.end());
}

// Every item of every pop-up of the bar, from the bar itself, each dialog walked; Exit last
// of all only when asked.
void walk_menus(bool by_key) {
  QtMenuBar* bar = menu_bar();
  if (!bar) return;
  for (int p = 0; p < menu_title_count(); ++p) {
    for (int i = 0; i < menu_item_count(p); ++i) {
      menu_item_view item;
      if (!menu_item_at(p, i, &item) || item.id == 0 || item.id == MENU_EXIT) continue;
      const int id = item.id;
      moves.push_back({200, [p, by_key] { open_title(p, by_key); }});
      moves.push_back({700, [p, id, by_key] {
        std::printf("tour: menu %d item %d by %s\n", p, id, by_key ? "keys" : "mouse");
        std::fflush(stdout);
        choose_item(p, id, by_key);
      }});
      moves.push_back({100, [] { walk_front(0); }});
    }
  }
}

// A seeded random walk of keys, clicks and menu picks over the main window, its panes and
// whatever opens from them, for a while.
void random_walk(unsigned seed, int ms) {
  std::printf("tour: random walk, seed %u\n", seed);
  std::fflush(stdout);
  auto rng = std::make_shared<std::mt19937>(seed);
  auto since = std::make_shared<QElapsedTimer>();
  since->start();
  auto pick = [rng](int n) { return static_cast<int>((*rng)() % static_cast<unsigned>(n)); };
  static const Qt::Key kKeys[] = {Qt::Key_Up,   Qt::Key_Down,   Qt::Key_Left,  Qt::Key_Right, Qt::Key_PageUp,
                                  Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End, Qt::Key_Tab,   Qt::Key_Return,
                                  Qt::Key_Escape, Qt::Key_Space,  Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_F1,
                                  Qt::Key_F2,   Qt::Key_F3,     Qt::Key_F4,    Qt::Key_F5,    Qt::Key_F6,
                                  Qt::Key_F11,  Qt::Key_F12,    Qt::Key_A,     Qt::Key_Z,     Qt::Key_Plus,
                                  Qt::Key_Minus};
  auto one = std::make_shared<std::function<void()>>();
  *one = [rng, since, ms, pick, one] {
    if (since->elapsed() < ms) moves.push_front({pick(4) == 0 ? 400 : 60, *one});
    QWidget* popup = QApplication::activePopupWidget();
    QWidget* dialog = front_dialog();
    const int r = pick(100);
    if (popup) {
      auto* menu = qobject_cast<QMenu*>(popup);
      QList<QAction*> actions = menu ? menu->actions() : QList<QAction*>();
      if (r < 60 && !actions.isEmpty()) {
        QAction* a = actions[pick(static_cast<int>(actions.size()))];
        if (a->isSeparator() || a->data().toInt() == MENU_EXIT) return;
        mouse_click(menu, menu->actionGeometry(a).center());
      } else {
        Qt::Key k = r < 80 ? Qt::Key_Down : r < 90 ? Qt::Key_Return : Qt::Key_Escape;
        // The walk goes on: Exit is never chosen.
        if (k == Qt::Key_Return && menu && menu->activeAction() && menu->activeAction()->data().toInt() == MENU_EXIT)
          k = Qt::Key_Escape;
        key_click(popup, k);
      }
    } else if (dialog) {
      QList<QWidget*> all = dialog->findChildren<QWidget*>();
      if (r < 60 && !all.isEmpty()) {
        change(all[pick(static_cast<int>(all.size()))]);
      } else if (r < 75) {
        auto* tabs = dialog->findChild<QTabWidget*>();
        if (tabs && tabs->count()) mouse_click(tabs->tabBar(), tabs->tabBar()->tabRect(pick(tabs->count())).center());
      } else if (r < 85) {
        QAbstractButton* b = button(dialog, r < 80 ? "OK" : "Apply", r < 80 ? "1" : "-");
        if (b) mouse_click(b, b->rect().center());
      } else {
        escape_front();
      }
    } else if (r < 15) {
      const int p = pick(menu_title_count() > 0 ? menu_title_count() : 1);
      const bool by_key = pick(2) == 0;
      open_title(p, by_key);
    } else if (r < 55) {
      const Qt::Key k = kKeys[pick(static_cast<int>(std::size(kKeys)))];
      key_click(key_target(), k);
    } else {
      QWidget* main = t.host->main_widget();
      if (!main) return;
      QPointF local;
      QWidget* w = widget_at(pick(std::max(1, main->width())), pick(std::max(1, main->height())), &local);
      if (!w) return;
      const int how = pick(10);
      if (how < 6) {
        mouse_click(w, local.toPoint());
      } else if (how < 8) {
        mouse_click(w, local.toPoint(), Qt::RightButton);
      } else {
        QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, local.toPoint());
      }
    }
  };
  moves.push_back({0, *one});
}

// "until <count> <regex> [cap ms]": goes on once the trace log holds count different lines
// (their text after the tick) that match, or when the cap has passed (60 s), so that a busy
// machine's slow start is waited for rather than raced.
void poll_log() {
  LogWait& w = t.wait;
  QFile f(QString::fromLocal8Bit(log_file_path()));
  if (f.open(QIODevice::ReadOnly) && f.size() < w.offset) w.offset = 0;  // a fresh log
  if (f.isOpen() && f.seek(w.offset)) {
    QByteArray more = f.readAll();
    w.offset += more.size();
    w.partial += more;
    qsizetype end;
    while ((end = w.partial.indexOf('\n')) >= 0) {
      QString line = QString::fromLatin1(w.partial.left(end));
      w.partial.remove(0, end + 1);
      static const QRegularExpression tick(QStringLiteral("^\\s*\\d+: "));
      line.remove(tick);
      if (w.pattern.match(line).hasMatch()) w.seen.insert(line);
    }
  }
  const int seen = static_cast<int>(w.seen.size());
  if (seen < w.count && w.since.elapsed() <= w.cap_ms) {
    QTimer::singleShot(100, poll_log);
    return;
  }
  if (seen < w.count) std::printf("tour: until: %d of %d lines after %d ms\n", seen, w.count, w.cap_ms);
  std::fflush(stdout);
  step();
}

void wait_for_log(int count, const QString& pattern, int cap_ms) {
  t.wait.count = count;
  t.wait.pattern = QRegularExpression(pattern);
  t.wait.cap_ms = cap_ms;
  t.wait.seen.clear();
  t.wait.since.start();
  // Every "until" reads the log from its start: an event that came before it counts.
  t.wait.offset = 0;
  t.wait.partial.clear();
  QTimer::singleShot(0, poll_log);
}

// Runs lines until one that waits; the rest go on from the event loop.
void step() {
  while (t.next < t.lines.size()) {
    const QStringList& a = t.lines[t.next++];
    const QString& op = a[0];
    std::printf("tour: %s\n", a.join(' ').toLocal8Bit().constData());
    std::fflush(stdout);
    if (op == "wait" && a.size() > 1) {
      QTimer::singleShot(a[1].toInt(), step);
      return;
    } else if (op == "until" && a.size() > 2) {
      wait_for_log(a[1].toInt(), a[2], a.size() > 3 ? a[3].toInt() : 60000);
      return;
    } else if (op == "command" && a.size() > 1) {
      int id = a[1].toInt();
      // A modal dialog runs its own loop inside the command: the script goes on meanwhile.
      QTimer::singleShot(0, step);
      t.host->send(HostEvent{HOST_WM_COMMAND, id, 0, 0});
      return;
    } else if (op == "key" && a.size() > 1) {
      key(a[1], true);
      QString name = a[1];
      QTimer::singleShot(a.size() > 2 ? a[2].toInt() : 50, [name] {
        key(name, false);
        step();
      });
      return;
    } else if ((op == "click" || op == "dclick") && a.size() > 2) {
      QTimer::singleShot(0, step);
      click(a[1].toInt(), a[2].toInt(), op == "dclick");
      return;
    } else if (op == "tab" && a.size() > 1) {
      QTimer::singleShot(0, step);
      click_tab(a.mid(1).join(' '));
      return;
    } else if (op == "rclick" && a.size() > 2) {
      QTimer::singleShot(0, step);
      right_click(a[1].toInt(), a[2].toInt());
      return;
    } else if (op == "spawn") {
      // A second start of this program, as a user would make it, without the tour's settings.
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      for (const char* name : {"TESSEL_TOUR", "TESSEL_SCREENSHOT", "TESSEL_EXIT_AFTER_MS"}) env.remove(name);
      p.setProcessEnvironment(env);
      p.setProgram(QCoreApplication::applicationFilePath());
      p.setArguments(a.mid(1));
      if (!p.startDetached()) std::fprintf(stderr, "tour: the second start failed\n");
    } else if (op == "type" && a.size() > 1) {
      QString text = a.mid(1).join(' ');
      for (QChar c : text) {
        QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        if (QWidget* w = key_target())
          QApplication::sendEvent(w, &e);
      }
    } else if (op == "close") {
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w != t.host->main_widget() && w->isWindow() &&
            w->windowType() == Qt::Dialog)
          w->close();
    } else if (op == "press" && a.size() > 1) {
      // A modal dialog's button runs its own loop inside the click: the script goes on meanwhile.
      QTimer::singleShot(0, step);
      press(a[1]);
      return;
    } else if (op == "pace" && a.size() > 1) {
      // Frame steps and the process's processor time over a while, for the frame-rate check.
      auto since = std::make_shared<QElapsedTimer>();
      since->start();
      uint64_t steps = t.host->frame_steps();
      double cpu = cpu_seconds();
      QTimer::singleShot(a[1].toInt(), [since, steps, cpu] {
        double seconds = since->nsecsElapsed() / 1e9;
        std::printf("tour: pace %llu frame steps in %.3f s at %.1f Hz, %.3f s of processor time\n",
                    static_cast<unsigned long long>(t.host->frame_steps() - steps), seconds,
                    t.host->refresh_rate(), cpu_seconds() - cpu);
        std::fflush(stdout);
        step();
      });
      return;
    } else if (op == "menu" && a.size() > 2) {
      // An item picked from the bar itself, and the dialog it opens walked.
      const int p = a[1].toInt(), id = a[2].toInt();
      const bool by_key = a.size() > 3 && a[3] == "key";
      moves.push_back({200, [p, by_key] { open_title(p, by_key); }});
      moves.push_back({700, [p, id, by_key] { choose_item(p, id, by_key); }});
      moves.push_back({100, [] { walk_front(0); }});
      run_moves();
      return;
    } else if (op == "menus" && a.size() > 1) {
      walk_menus(a[1] == "key");
      run_moves();
      return;
    } else if (op == "random" && a.size() > 2) {
      // The seed is printed so that a failed walk can be taken again: TESSEL_SEED names one.
      const char* given = std::getenv("TESSEL_SEED");
      unsigned seed = given && *given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                      : a[1] == "any" ? static_cast<unsigned>(std::random_device{}())
                                       : a[1].toUInt();
      const char* length = std::getenv("TESSEL_WALK_MS");
      random_walk(seed, length && *length ? std::atoi(length) : a[2].toInt());
      run_moves();
      return;
    } else if (op == "settle") {
      // Whatever is still open in front goes, by Escape.
      moves.push_back({300, [] { walk_front(5); }});
      run_moves();
      return;
    } else if (op == "shot" && a.size() > 1) {
      save(a[1]);
    } else if (op == "quit") {
      // The last picture also goes where a scripted run asks for one.
      const char* shot = std::getenv("TESSEL_SCREENSHOT");
      if (shot && *shot) screenshot_save(*t.host, shot);
      t.host->close_boxes();
      tessel_quit();
      return;
    } else {
      std::fprintf(stderr, "tour: line not understood: %s\n", a.join(' ').toLocal8Bit().constData());
    }
  }
}

}  // namespace

bool tour_start(QtHost& host, const char* script, const char* folder) {
  QFile f(QString::fromLocal8Bit(script));
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  t = Tour{};
  t.host = &host;
  t.folder = folder && *folder ? QString::fromLocal8Bit(folder) : QString(".");
  while (!f.atEnd()) {
    QString line = QString::fromUtf8(f.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    QStringList parts = line.split(' ', Qt::SkipEmptyParts);
    t.lines.push_back(parts);
  }
  QTimer::singleShot(0, step);
  return true;
}
