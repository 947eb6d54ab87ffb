#pragma once
// The Qt side every page list shares: a sunken tree named after its window, without root
// decoration, that edits nothing by itself and opens its pop-up menus at the pointer.
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QMouseEvent>
#include <QTreeWidget>
#include <cstdint>
#include <map>

#include "client/core/page_view.h"
#include "client/ui/qt_menu.h"
#include "client/ui/tab_control.h"

// A page list gives the keyboard back to the main window, where the arrows move the view, once
// one of its rows was acted on (opened, joined, teleported to). A double click's second press
// hands the list the keyboard anew: the double click whose first click acted gives it back
// again. The list passes its viewport's events through, before and after handling them.
class QtKeyboardReturn {
 public:
  explicit QtKeyboardReturn(QWidget* list) : list_(list) {}
  void acted() {
    if (QWidget* main = list_->window(); main && main != list_) main->setFocus(Qt::OtherFocusReason);
    acted_ = true;
    acted_at_ = presses_;
  }
  void before(const QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) ++presses_;
  }
  void after(const QEvent* event) {
    // The second press of the pair may or may not come as a press of its own before this.
    if (event->type() == QEvent::MouseButtonDblClick && acted_ && presses_ - acted_at_ <= 1) acted();
  }

 private:
  QWidget* list_;
  bool acted_ = false;
  unsigned presses_ = 0, acted_at_ = 0;
};

template <class View>
class QtPageList : public QTreeWidget, public View {
 public:
  QtPageList(QWidget* parent, const char* window_name, int columns) : QTreeWidget(parent) {
    setObjectName(window_name);
    setWindowTitle(window_name);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setRootIsDecorated(false);
    setColumnCount(columns);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::NoContextMenu);
  }

  void set_redraw(bool on) override { setUpdatesEnabled(on); }
  void show(bool shown) override { setVisible(shown); }
  void move(int x, int y, int width, int height) override { setGeometry(x, y, width, height); }
  int popup_menu(const PageListView::MenuItem* items, size_t count) override {
    return qt_popup_menu(this, items, count, menu_at_.isNull() ? nullptr : &menu_at_);
  }

 protected:
  // A row was acted on: the main window has the keyboard again.
  void acted() { keyboard_.acted(); }
  // A double click's second press (the window system sends it as a press and as a double
  // click) acts no second time: the first press did. It is second only on the same row, near
  // the first press and within the double-click time; a quick press on another row is a
  // click of its own.
  bool second_press(const QMouseEvent* event, const QTreeWidgetItem* item) {
    const QPoint at = event->position().toPoint();
    const quint64 interval = static_cast<quint64>(QApplication::doubleClickInterval());
    const bool second = pressed_ && item == pressed_item_ && event->timestamp() - pressed_time_ < interval &&
                        (at - pressed_at_).manhattanLength() <= QApplication::startDragDistance();
    // The press after a second one begins a new pair.
    pressed_ = !second;
    pressed_item_ = item;
    pressed_at_ = at;
    pressed_time_ = event->timestamp();
    return second;
  }
  bool viewportEvent(QEvent* event) override {
    keyboard_.before(event);
    bool taken = QTreeWidget::viewportEvent(event);
    keyboard_.after(event);
    return taken;
  }
  // The keyboard on a row: Enter does what a double click does, the menu key or Shift+F10
  // opens the row's menu at the row; the panel's keys come first.
  virtual void row_enter(QTreeWidgetItem*) {}
  virtual void row_menu(QTreeWidgetItem*) {}
  void keyPressEvent(QKeyEvent* event) override {
    if (qt_panel_key(this, event)) return;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    QTreeWidgetItem* item = currentItem();
    if ((key == Qt::Key_Menu && mods == Qt::NoModifier) || (key == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
      event->accept();
      QRect row = item ? visualItemRect(item) : QRect();
      menu_at_ = viewport()->mapToGlobal(row.isValid() ? row.bottomLeft() : QPoint(0, 0));
      QPointer<QWidget> alive(this);
      row_menu(item);
      if (alive) menu_at_ = QPoint();
      return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier && item) {
      event->accept();
      row_enter(item);
      return;
    }
    QTreeWidget::keyPressEvent(event);
  }
  // The right button's release is the list's own (its pop-up menu opens from there) and goes
  // no further; the others' go to the tree, then to released.
  virtual void right_released() {}
  virtual void released(QMouseEvent*) {}
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::RightButton) {
      event->accept();
      right_released();
      return;
    }
    QTreeWidget::mouseReleaseEvent(event);
    released(event);
  }

 private:
  QtKeyboardReturn keyboard_{this};
  QPoint menu_at_;  // where a menu the keyboard asked for opens; null: at the pointer
  bool pressed_ = false;  // a left press was seen, on pressed_item_ at pressed_at_ and pressed_time_
  const QTreeWidgetItem* pressed_item_ = nullptr;
  QPoint pressed_at_;
  quint64 pressed_time_ = 0;
};

// A page list whose rows the logic knows by handles the list gives out (never 0).
template <class View>
class QtHandleList : public QtPageList<View> {
 public:
  using QtPageList<View>::QtPageList;

  void clear() override {
    items_.clear();
    QTreeWidget::clear();
  }

  QTreeWidgetItem* item_of(intptr_t handle) const {
    auto it = items_.find(handle);
    return it == items_.end() ? nullptr : it->second;
  }
  intptr_t handle_of(const QTreeWidgetItem* item) const {
    return item ? static_cast<intptr_t>(item->data(0, Qt::UserRole).toLongLong()) : 0;
  }

 protected:
  // Gives the new row its handle.
  intptr_t keep(QTreeWidgetItem* item) {
    intptr_t handle = next_++;
    item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(handle));
    items_[handle] = item;
    return handle;
  }

 private:
  std::map<intptr_t, QTreeWidgetItem*> items_;
  intptr_t next_ = 1;
};
