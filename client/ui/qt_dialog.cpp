/*
 * Builds modal Qt dialogs from registered declarative tables and drives them through a
 * DialogController by way of the DialogView interface. qt_dialog_install makes run_registered the
 * dialog runner; it looks a table up by resource and qt_dialog_run builds a QtDialogView on the
 * stack, which owns a TableDialog and creates one widget per table entry, placed by qt_dialog_rect
 * scaling table units to the current font. run calls the controller's init, then exec blocks until
 * end is called. Control signals become controller commands; the close box, Escape and posted
 * closes route back to the controller's close or its Cancel command.
 */
#include "client/ui/qt_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QFontMetricsF>
#include <cmath>
#include <map>
#include <vector>

#include "client/core/msg.h"
#include "client/shell/font.h"
#include "client/ui/fonts.h"
#include "client/ui/qt_host.h"
#include "client/ui/text.h"
#include "platform/host.h"

namespace {

// The font the tables were laid out for: letters 6 pixels wide on average, lines 13 high.
constexpr double kTableLetterWidth = 6.0;
constexpr double kTableLineHeight = 13.0;

// Registered tables, one per resource; qt_dialog_register replaces an entry with the same resource
// in place.
std::vector<const qt_dialog_template*>& tables() {
  static std::vector<const qt_dialog_template*> t;
  return t;
}
// A QPointer, so it reads null once the widget is deleted, and run_registered then falls back to
// qt_dialog_parent.
QPointer<QWidget> default_parent;

class QtDialogView;

// The Qt window of a QtDialogView: Escape, the close box and Enter are handed to its view instead
// of ending the dialog themselves.
class TableDialog : public QDialog {
 public:
  explicit TableDialog(QWidget* parent) : QDialog(parent) {}
  QtDialogView* view = nullptr;
  bool had_keyboard = false;  // the dialog had the keyboard when it ended
  void reject() override;
  // Read before QDialog::done hides the dialog, since once hidden it is no longer the active
  // window.
  void done(int code) override {
    had_keyboard = isActiveWindow();
    QDialog::done(code);
  }
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
};

// Owns its TableDialog as a member, and every control is a child of it, so all widgets go when the
// view is destroyed. controls_ maps the table's ids to widgets; ended_ makes end idempotent and
// stops any further commands.
class QtDialogView : public DialogView {
 public:
  QtDialogView(const qt_dialog_template& t, DialogController& c, QWidget* parent)
      : controller_(c), dialog_(parent) {
    dialog_.view = this;
    dialog_.setModal(true);
    dialog_.setObjectName(QString("dialog %1").arg(t.resource));
    dialog_.setFont(qt_dialog_font());
    dialog_.setFixedSize(qt_dialog_rect(dialog_.font(), 0, 0, t.width, t.height).size());
    // Made in table order, which is also Qt's default tab order and so decides the first focusable
    // control in run.
    for (size_t i = 0; i < t.count; ++i) make(t.controls[i]);
  }

  int run() {
    // What the controls report while the table is being built is not the user's doing.
    started_ = true;
    // init may already call end; exec is then skipped and the code end was given is returned.
    controller_.init(*this);
    if (ended_) return code_;
    QWidget* first = focused_ ? focused_.data() : nullptr;
    // With no control named through focus, walks the tab chain for the first enabled, visible
    // control that takes Tab focus.
    for (QWidget* w = dialog_.nextInFocusChain(); !first && w && w != &dialog_; w = w->nextInFocusChain())
      if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(&dialog_)) first = w;
    if (first) take_keyboard(first);
    int code = dialog_.exec();
    // The keyboard goes back to the window the dialog was opened over: without a window
    // manager to pass it on it would go nowhere, and the main window's keys would be dead.
    QWidget* back = dialog_.parentWidget() ? dialog_.parentWidget()->window() : nullptr;
    // Only when the dialog itself had the keyboard at its end and no pop-up is open.
    if (dialog_.had_keyboard && back && back->isVisible() && !QApplication::activePopupWidget()) {
      back->activateWindow();
      if (!back->focusWidget()) back->setFocus(Qt::ActiveWindowFocusReason);
    }
    return code;
  }

  // The control the dialog opens with: the one the controller named, else its first that
  // takes the keyboard, whatever its kind. An edit there has its text selected, so that what
  // is typed replaces it.
  static void take_keyboard(QWidget* w) {
    w->setFocus(Qt::TabFocusReason);
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
  }
  void focus(int id) override {
    // Only recorded; run applies it after init, so a call once the dialog is showing moves
    // nothing.
    if (QWidget* w = find(id)) focused_ = w;
  }

  void set_title(const char* text) override {
    dialog_.setWindowTitle(text_to_qt_shown(text, true, TextUnassigned::Question));
  }
  void set_text(int id, const char* text) override {
    QWidget* w = find(id);
    QString s = qt_from_bytes(text);
    // A swatch takes the text as a CSS colour, e.g. "#ff0000" fills it and outlines it in red; the
    // text is kept in "colour" so text() returns it unchanged.
    if (w && w->property("swatch").toBool()) {
      // The colour itself, filled and outlined.
      w->setProperty("colour", s);
      w->setStyleSheet(QString("background-color: %1; border: 1px solid %1;").arg(s));
    } else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text_to_qt_shown(text, false, TextUnassigned::Question));
    else if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(s);
    else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) m->setPlainText(s);
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(s);
    else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(s);
    else if (auto* n = qobject_cast<QSpinBox*>(w)) {
      // Blocked so that setting the value does not come back as a valueChanged command.
      QSignalBlocker quiet(n);
      n->setValue(s.toInt());
    }
  }
  // An unknown id or a kind not handled here gives an empty string; the result is cut to max
  // bytes, e.g. "hello" with max 3 gives "hel".
  std::string text(int id, size_t max) override {
    QWidget* w = find(id);
    std::string s;
    if (w && w->property("swatch").toBool()) s = qt_to_bytes(w->property("colour").toString());
    else if (auto* l = qobject_cast<QLabel*>(w)) s = qt_to_bytes(l->text());
    else if (auto* e = qobject_cast<QLineEdit*>(w)) s = qt_to_bytes(e->text());
    else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) s = qt_to_bytes(m->toPlainText());
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) s = qt_to_bytes(b->text());
    else if (auto* n = qobject_cast<QSpinBox*>(w)) s = qt_to_bytes(n->cleanText());
    else if (auto* c = qobject_cast<QComboBox*>(w)) s = qt_to_bytes(c->currentText());
    if (s.size() > max) s.resize(max);
    return s;
  }
  void limit(int id, size_t max) override {
    // Only a QLineEdit takes a length limit; other kinds are left as they are.
    if (auto* e = qobject_cast<QLineEdit*>(find(id))) e->setMaxLength(static_cast<int>(max));
  }
  void enable(int id, bool on) override {
    if (QWidget* w = find(id)) w->setEnabled(on);
  }
  void show(int id, bool on) override {
    if (QWidget* w = find(id)) w->setVisible(on);
  }
  void check(int id, bool on) override {
    auto* b = qobject_cast<QAbstractButton*>(find(id));
    if (!b) return;
    // An exclusive group refuses to clear its checked button; the controller may.
    QButtonGroup* g = b->group();
    bool exclusive = g && g->exclusive();
    if (exclusive) g->setExclusive(false);
    b->setChecked(on);
    if (exclusive) g->setExclusive(true);
  }
  bool checked(int id) override {
    auto* b = qobject_cast<QAbstractButton*>(find(id));
    return b && b->isChecked();
  }
  // For a page selector only the title counter is reset: its pages stay, and the next list_add
  // titles page 0 again.
  void list_clear(int id) override {
    QWidget* w = find(id);
    if (auto* l = qobject_cast<QListWidget*>(w)) l->clear();
    else if (auto* c = qobject_cast<QComboBox*>(w)) {
      QSignalBlocker quiet(c);
      c->clear();
    } else if (qobject_cast<QTabWidget*>(w)) tab_titles_ = 0;
  }
  void list_add(int id, const char* text) override {
    QWidget* w = find(id);
    if (auto* l = qobject_cast<QListWidget*>(w)) l->addItem(qt_from_bytes(text));
    else if (auto* c = qobject_cast<QComboBox*>(w)) {
      QSignalBlocker quiet(c);
      c->addItem(qt_from_bytes(text));
    } else if (auto* t = qobject_cast<QTabWidget*>(w)) {
      // Each call titles the next page, making it if needed: after list_clear, three adds title
      // pages 0, 1 and 2.
      page(tab_titles_);
      t->setTabText(tab_titles_++, qt_from_bytes(text));
    }
  }
  void list_select(int id, int index) override {
    QWidget* w = find(id);
    if (auto* l = qobject_cast<QListWidget*>(w)) l->setCurrentRow(index);
    else if (auto* c = qobject_cast<QComboBox*>(w)) {
      QSignalBlocker quiet(c);
      c->setCurrentIndex(index);
    } else if (auto* t = qobject_cast<QTabWidget*>(w)) {
      // Blocked so the controller's own selection is not reported back as a currentChanged
      // command.
      QSignalBlocker quiet(t);
      t->setCurrentIndex(index);
    }
  }
  int list_selection(int id) override {
    QWidget* w = find(id);
    if (auto* l = qobject_cast<QListWidget*>(w)) return l->currentRow();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
    if (auto* t = qobject_cast<QTabWidget*>(w)) return t->currentIndex();
    // -1 for an unknown id or a control that is not a list, combo or page selector.
    return -1;
  }
  void set_range(int id, int low, int high) override {
    if (auto* n = qobject_cast<QSpinBox*>(find(id))) {
      QSignalBlocker quiet(n);
      n->setRange(low, high);
    }
  }
  void set_position(int id, int position) override {
    if (auto* n = qobject_cast<QSpinBox*>(find(id))) {
      QSignalBlocker quiet(n);
      n->setValue(position);
    }
  }
  bool position(int id, int* out) override {
    auto* n = qobject_cast<QSpinBox*>(find(id));
    // A control that is not a spin box falls back to the base class's answer.
    if (!n) return DialogView::position(id, out);
    if (out) *out = n->value();
    return true;
  }
  bool choose_save_file(const char* title, const char* filter, const char* pattern,
                        const std::string& start, std::string* out) override {
    // A filter "Pictures" with pattern "*.bmp" becomes "Pictures (*.bmp)"; an empty result from
    // the file dialog means it was cancelled and gives false.
    QString filters = qt_from_bytes(filter) + " (" + qt_from_bytes(pattern) + ")";
    QString chosen = QFileDialog::getSaveFileName(&dialog_, qt_from_bytes(title),
                                                  qt_from_bytes(start.c_str()), filters);
    if (chosen.isEmpty()) return false;
    if (out) *out = qt_to_bytes(chosen);
    return true;
  }
  void end(int code) override {
    // The first code wins; later calls, such as one from a queued close after the end, do nothing.
    if (ended_) return;
    ended_ = true;
    code_ = code;
    dialog_.done(code);
  }
  void post_close() override {
    // Queued, so the close reaches the controller after the current handler returns; the QPointer
    // and the view check skip it if the dialog is gone by then.
    QPointer<TableDialog> d(&dialog_);
    QMetaObject::invokeMethod(
        &dialog_, [d] {
          if (d && d->view) d->view->closed();
        },
        Qt::QueuedConnection);
  }

  // The close box, Escape (the system's Cancel), or a posted close.
  void closed() {
    if (!ended_) controller_.close(*this);
  }
  // With a Cancel control in the table this acts as if it were pressed, so the controller handles
  // Escape as it handles that button; without one it is a close.
  void cancel() {
    if (ended_) return;
    if (find(DIALOG_CANCEL)) controller_.command(*this, DIALOG_CANCEL);
    else controller_.close(*this);
  }
  bool ended() const { return ended_; }

 private:
  QWidget* find(int id) {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
  }

  // Page k of the dialog's page selector, made when first needed.
  QWidget* page(int k) {
    // Without a page selector, or for a negative index, a control is placed on the dialog itself,
    // so the Tabs entry must come before the table's paged controls.
    if (!tabs_ || k < 0) return &dialog_;
    while (tabs_->count() <= k) tabs_->addTab(new QWidget, QString());
    return tabs_->widget(k);
  }

  void notify(int id) {
    // Signals raised while init fills the controls, or after the end, are dropped.
    if (started_ && !ended_) controller_.command(*this, id);
  }
  // A control whose signal, once the dialog has started, is a command.
  template <class Control, class Signal>
  Control* notifying(QWidget* parent, Signal signal, int id) {
    auto* made = new Control(parent);
    QObject::connect(made, signal, &dialog_, [this, id] { notify(id); });
    return made;
  }

  void make(const qt_control& c) {
    QWidget* w = nullptr;
    // The table's page is counted from 1; 0 puts the control on the dialog itself.
    QWidget* parent = c.page > 0 ? page(c.page - 1) : &dialog_;
    int id = c.id;
    switch (c.kind) {
      case QtControl::Radio: {
        auto* b = notifying<QRadioButton>(parent, &QRadioButton::clicked, id);
        // Radios sharing a group number share one exclusive QButtonGroup, made with the first of
        // them.
        QButtonGroup*& g = groups_[c.group];
        if (!g) g = new QButtonGroup(&dialog_);
        g->addButton(b);
        w = b;
        break;
      }
      case QtControl::Combo: w = notifying<QComboBox>(parent, &QComboBox::activated, id); break;
      case QtControl::Spin:
        w = notifying<QSpinBox>(parent, &QSpinBox::valueChanged, id);
        // A spin box is also reachable under the id in its group field; a later control with that
        // id would take it over in controls_.
        if (c.group) controls_[c.group] = w;
        break;
      case QtControl::NotifyEdit: w = notifying<QLineEdit>(parent, &QLineEdit::textEdited, id); break;
      case QtControl::Frame: w = new QGroupBox(parent); break;
      case QtControl::Tabs:
        // Always a child of the dialog, never of a page.
        tabs_ = notifying<QTabWidget>(&dialog_, &QTabWidget::currentChanged, id);
        w = tabs_;
        break;
      case QtControl::Label: w = text_label(parent); break;
      case QtControl::Status: {
        auto* l = text_label(parent);
        l->setWordWrap(true);
        w = l;
        break;
      }
      case QtControl::Edit: w = new QLineEdit(parent); break;
      case QtControl::Password: {
        auto* e = new QLineEdit(parent);
        e->setEchoMode(QLineEdit::Password);
        w = e;
        break;
      }
      case QtControl::Button:
      case QtControl::DefaultButton: {
        auto* b = new QPushButton(parent);
        // Only a DefaultButton entry is the default; which button Enter presses is decided in
        // keyPressEvent.
        b->setAutoDefault(false);
        b->setDefault(c.kind == QtControl::DefaultButton);
        // Buttons and check boxes report even while init runs, as only a user's click emits
        // clicked; only the end silences them.
        QObject::connect(b, &QPushButton::clicked, &dialog_, [this, id] {
          if (!ended_) controller_.command(*this, id);
        });
        w = b;
        break;
      }
      case QtControl::Check: {
        auto* b = new QCheckBox(parent);
        QObject::connect(b, &QCheckBox::clicked, &dialog_, [this, id] {
          if (!ended_) controller_.command(*this, id);
        });
        w = b;
        break;
      }
      case QtControl::List: w = new QListWidget(parent); break;
      case QtControl::MultiEdit: {
        // Tab goes on to the next control, as in every other field of a dialog.
        auto* m = new QPlainTextEdit(parent);
        m->setTabChangesFocus(true);
        w = m;
        break;
      }
      case QtControl::Swatch: {
        auto* f = new QLabel(parent);
        f->setProperty("swatch", true);
        w = f;
        break;
      }
    }
    // A control the table gives no room is not shown: its text would be nowhere.
    if (c.width <= 0 || c.height <= 0) w->hide();
    w->setObjectName(QString::number(c.id));
    w->setGeometry(qt_dialog_rect(dialog_.font(), c.x, c.y, c.width, c.height));
    // The standard buttons carry their words from the start, as the system's own do; a
    // controller may word them otherwise.
    if (auto* b = qobject_cast<QPushButton*>(w); b && (c.id == DIALOG_OK || c.id == DIALOG_CANCEL))
      b->setText(qt_from_bytes(msg(c.id == DIALOG_OK ? 136 : 137)));
    // A duplicate id replaces the earlier entry, which then stays on screen but cannot be reached
    // by id.
    controls_[c.id] = w;
  }

  DialogController& controller_;
  TableDialog dialog_;
  std::map<int, QWidget*> controls_;
  std::map<int, QButtonGroup*> groups_;
  QTabWidget* tabs_ = nullptr;
  QPointer<QWidget> focused_;
  // Count of page titles set since the last list_clear on the page selector; the next list_add
  // titles page tab_titles_.
  int tab_titles_ = 0;
  // Set in run just before init; until then control signals are not commands.
  bool started_ = false;
  bool ended_ = false;
  int code_ = 0;
};

// Escape and a reject go to the view, so the dialog ends only when the controller calls end.
void TableDialog::reject() {
  if (view) view->cancel();
}

// Enter presses the button that has the keyboard, whichever it is; elsewhere the default one.
void TableDialog::keyPressEvent(QKeyEvent* e) {
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  auto* b = qobject_cast<QPushButton*>(focusWidget());
  // Enter with no modifier but the keypad's clicks the focused push button if it is enabled and
  // visible; anything else gets QDialog's own handling.
  if (enter && !(e->modifiers() & ~Qt::KeypadModifier) && b && b->isEnabled() && b->isVisible()) {
    e->accept();
    b->click();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TableDialog::closeEvent(QCloseEvent* e) {
  // Ignored so the window stays open; the controller decides whether to end it.
  e->ignore();
  if (view) view->closed();
}

int run_registered(int resource, DialogController& controller) {
  for (const qt_dialog_template* t : tables())
    if (t->resource == resource)
      return qt_dialog_run(t, controller, default_parent ? default_parent.data() : qt_dialog_parent());
  // No table for the resource gives DIALOG_NO_VIEW and no dialog is shown.
  return DIALOG_NO_VIEW;
}

}  // namespace

QFont qt_dialog_font() {
  // Without a normal font, 11-pixel Arial.
  if (const ui_font* f = font_normal()) return qt_font(f);
  QFont f("Arial");
  f.setPixelSize(11);
  return f;
}

QRect qt_dialog_rect(const QFont& font, int x, int y, int width, int height) {
  // Letters measured as the system measures its dialog font: the mean of the 52 letters.
  static const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  QFontMetricsF m(font);
  double ux = m.horizontalAdvance(letters) / letters.size() / kTableLetterWidth;
  double uy = m.height() / kTableLineHeight;
  // Below the table's own font nothing shrinks: the tables' gaps are already the least.
  ux = std::max(ux, 1.0);
  uy = std::max(uy, 1.0);
  auto at = [](int v, double u) { return static_cast<int>(std::lround(v * u)); };
  int left = at(x, ux), top = at(y, uy);
  // Edges are rounded, not sizes, so adjacent controls still meet: x 10 and width 50 at 1.2 give
  // left 12 and right 72, width 60.
  return QRect(left, top, at(x + width, ux) - left, at(y + height, uy) - top);
}

void qt_dialog_register(const qt_dialog_template* table) {
  // A null table is ignored.
  if (!table) return;
  for (auto& t : tables()) {
    if (t->resource == table->resource) {
      t = table;
      return;
    }
  }
  tables().push_back(table);
}

// Qt centres a dialog over its parent, with a window manager or without one.
QWidget* qt_dialog_parent() {
  auto* qt = dynamic_cast<QtHost*>(host());
  // When the host is not a QtHost, the active modal widget, which may be null.
  return qt ? qt->dialog_parent() : QApplication::activeModalWidget();
}

std::vector<int> qt_dialog_resources() {
  std::vector<int> r;
  for (const qt_dialog_template* t : tables()) r.push_back(t->resource);
  return r;
}

void qt_dialog_install(QWidget* parent) {
  // May be null; run_registered then asks qt_dialog_parent at each run.
  default_parent = parent;
  dialog_set_runner(run_registered);
}

int qt_dialog_run(const qt_dialog_template* table, DialogController& controller, QWidget* parent) {
  if (!table) return DIALOG_NO_VIEW;
  // The view lives only for this call, so a controller must not keep the view after the dialog
  // returns.
  QtDialogView view(*table, controller, parent);
  int code = view.run();
  return code;
}

QString qt_from_bytes(const char* text) { return text_to_qt(text, TextUnassigned::Question); }

std::string qt_to_bytes(const QString& text) { return text_from_qt(text, TextUnassigned::Question); }
