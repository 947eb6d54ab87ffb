/*
 * Builds the Qt toolbar view for the shell. toolbar_qt_install stores the host and registers
 * make_bar, so it must run before any view is made. add places each image button or separator left
 * to right in entries_. A button's click sends its id to the host as a command event, and its tip
 * is fetched again whenever Qt asks for one. The enable, check and show calls find a button by id,
 * and showing or hiding one lays the row out again.
 */
#include "client/ui/toolbar_bar.h"

#include <QEvent>
#include <QFrame>

#include "client/ui/qt_dialog.h"
#include "client/ui/qt_host.h"
#include "client/ui/qt_main_child.h"
#include "client/ui/tab_control.h"

namespace {

QtHost* bar_host = nullptr;
// Pixel sizes: a button slot is 23 wide, a separator 8, and both are 22 high.
constexpr int kButton = 23, kHeight = 22, kSeparator = 8;

ToolbarView* make_bar() {
  return qt_main_child_shown<QtToolbar>(bar_host, bar_host);
}

}  // namespace

QtToolbar::QtToolbar(QWidget* parent, QtHost* host) : QWidget(parent), host_(host) {
  setObjectName("toolbar");
  setAutoFillBackground(true);
}

QtToolbar::~QtToolbar() { toolbar_view_destroyed(this); }

namespace {

// A button's tip is looked up again each time it is asked for, so it speaks the message set
// in use.
class CommandTips : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ToolTip)
      if (auto* w = qobject_cast<QWidget*>(watched)) refresh(w);
    // Returning false lets Qt go on and show the tip that refresh just set.
    return false;
  }
  static void refresh(QWidget* w) { w->setToolTip(qt_from_bytes(toolbar_tooltip(w->property("command").toInt()))); }
};

}  // namespace

void qt_command_tips(QWidget* button, int id) {
  // A single filter, made on first use and never freed, serves every button, since it reads the id
  // from each button's "command" property.
  static CommandTips* tips = new CommandTips;
  button->setProperty("command", id);
  CommandTips::refresh(button);
  button->installEventFilter(tips);
}

void QtToolbar::add(const toolbar_button& b) {
  if (b.style == TOOLBAR_SEPARATOR) {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    // Id 0 marks a separator, and arrange relies on this for the width it gives and for the hidden
    // check.
    entries_.push_back({line, 0});
  } else {
    auto* button = new QToolButton(this);
    char name[32];
    // For example, image 5 gives "button05.png".
    std::snprintf(name, sizeof name, "button%02d.png", b.image);
    button->setIcon(qt_image(name));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    button->setCheckable(b.style == TOOLBAR_CHECK);
    button->setEnabled(b.state == TOOLBAR_ENABLED);
    // The keyboard stays with the view: a space typed there never presses a button.
    button->setFocusPolicy(Qt::NoFocus);
    qt_command_tips(button, b.id);
    int id = b.id;
    // The lambda copies the host and id, not the button_struct reference b.
    QtHost* host = host_;
    connect(button, &QToolButton::clicked, this, [host, id] {
      if (host) host->send(HostEvent{HOST_WM_COMMAND, id, 0, 0});
    });
    entries_.push_back({button, b.id});
  }
  arrange();
}

QToolButton* QtToolbar::button(int id) const {
  for (const Entry& e : entries_)
    if (e.id == id) return static_cast<QToolButton*>(e.widget);
  return nullptr;
}

void QtToolbar::set_enabled(int id, bool on) {
  if (QToolButton* b = button(id)) b->setEnabled(on);
}

void QtToolbar::set_checked(int id, bool on) {
  QToolButton* b = button(id);
  if (!b) return;
  // A plain button shows pressed while its mode is on (the mover).
  if (!b->isCheckable()) b->setCheckable(true);
  b->setChecked(on);
}

void QtToolbar::set_button_shown(int id, bool shown) {
  if (QToolButton* b = button(id)) b->setVisible(shown);
  arrange();
}

void QtToolbar::set_shown(bool shown) { setVisible(shown); }

void QtToolbar::arrange() {
  int x = 0;
  for (const Entry& e : entries_) {
    // A hidden button takes no room, but a separator is placed even when hidden.
    if (!e.widget->isVisibleTo(this) && e.id) continue;
    int w = e.id ? kButton : kSeparator;
    e.widget->setGeometry(x, 1, w, kHeight);
    x += w;
  }
}

int QtToolbar::autosize(int) {
  QWidget* p = parentWidget();
  // The bar is 24 high, 22 for the buttons plus one pixel above and below. Its width comes from
  // the parent, and the width argument is ignored.
  setGeometry(0, 0, p ? p->width() : width(), kHeight + 2);
  arrange();
  return kHeight + 2;
}

void toolbar_qt_install(QtHost& host) {
  bar_host = &host;
  toolbar_set_view_maker(make_bar);
}
