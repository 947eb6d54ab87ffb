/*
 * Implements two views for the main window. The gesture row is a set of push buttons made by add
 * and removed by clear; each button sends its id as a command to the host when clicked. The
 * pointer view reads, places and hides the cursor, and reports the viewport's client rectangle in
 * screen coordinates. gesture_row_qt_install makes one of each and registers them with
 * gesture_set_view and mouse_set_view. The register button is a bold button sent the same way.
 */
#include "client/ui/gesture_row.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>

#include "client/scene/display_viewport.h"
#include "client/servers/signup.h"
#include "client/shell/font.h"
#include "client/ui/fonts.h"
#include "client/ui/qt_dialog.h"
#include "client/ui/qt_host.h"
#include "client/ui/qt_main_child.h"
#include "client/ui/viewport.h"

namespace {

// Both objects are owned here and are replaced on each install.
QtGestureRow* row = nullptr;
QtPointer* pointer = nullptr;

// A bold push button that sends the sign-up command to the main window.
class QtRegisterButton : public RegisterButtonView {
 public:
  // The button's parent is the main window, so Qt may delete it before this object; the QPointer
  // then reads null.
  QtRegisterButton(QWidget* parent, QtHost* host) : button_(new QPushButton(parent)) {
    QFont f = button_->font();
    f.setBold(true);
    button_->setFont(f);
    button_->setObjectName(QString("command %1").arg(REGISTER_COMMAND));
    // Clicking the button leaves the keyboard focus where it was.
    button_->setFocusPolicy(Qt::NoFocus);
    QObject::connect(button_, &QPushButton::clicked, button_, [host] {
      if (host) host->send(HostEvent{HOST_WM_COMMAND, REGISTER_COMMAND, 0, 0});
    });
    button_->show();
  }
  // Deleting through a null QPointer does nothing, so this still works after the main window has
  // taken the button with it.
  ~QtRegisterButton() override { delete button_.data(); }
  void set_caption(const char* text) override {
    if (button_) button_->setText(qt_from_bytes(text));
  }
  void place(int x, int y, int width, int height) override {
    if (button_) button_->setGeometry(x, y, width, height);
  }

 private:
  QPointer<QPushButton> button_;  // goes with the main window when that goes first
};

}  // namespace

QtGestureRow::QtGestureRow(QtHost* host) : host_(host) {}

void QtGestureRow::clear() {
  // Entries whose button went with the main window are null here, and deleting them does nothing.
  for (auto& b : buttons_) delete b.data();
  buttons_.clear();
}

// '&' only marks a mnemonic in a button's text and is not drawn, so "&Wave" is measured as "Wave".
// The font is the one add gives its buttons.
int QtGestureRow::text_width(const char* label) {
  QString text = qt_from_bytes(label);
  text.remove('&');
  return QFontMetrics(qt_font(font_normal())).horizontalAdvance(text);
}

// Without a main widget no button is made and buttons_ does not grow, so later indices still count
// only the buttons that were made.
void QtGestureRow::add(int x, int y, int width, int height, const char* label, int id) {
  QWidget* main = host_ ? host_->main_widget() : nullptr;
  if (!main) return;
  auto* b = new QPushButton(qt_from_bytes(label), main);
  b->setObjectName(QString("gesture %1").arg(id));
  b->setFont(qt_font(font_normal()));
  b->setFocusPolicy(Qt::NoFocus);
  b->setGeometry(x, y, width, height);
  QtHost* host = host_;
  connect(b, &QPushButton::clicked, b, [host, id] {
    if (host) host->send(HostEvent{HOST_WM_COMMAND, id, 0, 0});
  });
  b->show();
  buttons_.push_back(b);
}

// Indices outside the row, or buttons already deleted, are ignored.
void QtGestureRow::set_pressed(size_t index, bool pressed) {
  if (QPushButton* b = button(index)) b->setDown(pressed);
}

RegisterButtonView* QtGestureRow::make_register_button() {
  return qt_main_child<QtRegisterButton>(host_, host_);
}

// Null when the index is past the end or the button has been deleted.
QPushButton* QtGestureRow::button(size_t index) const {
  return index < buttons_.size() ? buttons_[index].data() : nullptr;
}

void QtPointer::position(int* x, int* y) {
  // Steering with a hidden pointer puts it back at the centre every frame: only the window
  // system knows where it is since.
  QPoint p = hidden_ || !host_ ? QCursor::pos() : host_->pointer_global();
  // Any null out-parameter is skipped.
  if (x) *x = p.x();
  if (y) *y = p.y();
}

void QtPointer::set_position(int x, int y) {
  QCursor::setPos(x, y);
  // The host is told where the pointer was placed.
  if (host_) host_->pointer_placed(QPoint(x, y));
}

// Qt stacks override cursors, so this early return keeps one set matched by one restore; hiding
// twice would otherwise need two restores.
void QtPointer::show(bool shown) {
  if (shown == !hidden_) return;
  hidden_ = !shown;
  if (hidden_)
    QApplication::setOverrideCursor(Qt::BlankCursor);
  else
    QApplication::restoreOverrideCursor();
}

// With no Qt viewport widget, QRect() gives 0 for all four outputs. right and bottom are one past
// the last pixel: a 400x300 widget with an edge of 2 gives width 396, so right = left + 396.
void QtPointer::viewport_rect(int* left, int* top, int* right, int* bottom) {
  auto* surface = dynamic_cast<QtViewport*>(viewport_surface());
  QWidget* w = surface ? surface->widget() : nullptr;
  // The client area inside the window's edge.
  QRect r = w ? QRect(w->mapToGlobal(QPoint(VIEWPORT_EDGE, VIEWPORT_EDGE)),
                      w->size() - QSize(2 * VIEWPORT_EDGE, 2 * VIEWPORT_EDGE))
              : QRect();
  if (left) *left = r.left();
  if (top) *top = r.top();
  if (right) *right = r.left() + r.width();
  if (bottom) *bottom = r.top() + r.height();
}

// Deleting the previous objects first lets a second install replace them, and the views are then
// pointed at the new ones.
void gesture_row_qt_install(QtHost& host) {
  delete row;
  delete pointer;
  row = new QtGestureRow(&host);
  pointer = new QtPointer(&host);
  gesture_set_view(row);
  mouse_set_view(pointer);
}

QtGestureRow* gesture_row_qt() { return row; }
QtPointer* pointer_qt() { return pointer; }
