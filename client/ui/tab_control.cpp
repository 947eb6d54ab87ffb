/*
 * Draws a tab strip that wraps its tabs into rows for the control's width, and steers the keyboard
 * between the main window, the tabs and the pages. QtTabRows keeps each tab's text, tip, icon and
 * laid-out rectangle, and turns a click or key into a change of the current index. QtTabControl
 * fills the strip with TAB_PAGES empty tabs, passes the user's changes on to tab_select and draws
 * a frame round the area the pages cover. The constructor sets the file's panel pointer and
 * qt_tab_page fills pages; in_panel, enter_panel and qt_panel_key read both.
 * tab_control_qt_install must store the host before make_tabs runs.
 */
#include "client/ui/tab_control.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>
#include <QToolTip>
#include <algorithm>

#include "client/shell/font.h"
#include "client/ui/fonts.h"
#include "client/ui/qt_dialog.h"
#include "client/ui/qt_edge.h"
#include "client/ui/qt_host.h"
#include "client/ui/qt_main_child.h"

namespace {

QtHost* tab_host = nullptr;
constexpr int kIcon = 16;
// The one tab control; the QPointer turns null when it is destroyed, so each user checks it first.
QPointer<QtTabControl> panel;
// Filled by qt_tab_page and indexed by page; an entry may be null or destroyed, so each is checked
// before use.
QPointer<QWidget> pages[TAB_PAGES];

// True for the tab strip, a registered page, or anything inside a page; the control's frame itself
// counts as outside.
bool in_panel(const QWidget* w) {
  if (!panel || !w) return false;
  if (w == panel->bar()) return true;
  for (const QPointer<QWidget>& p : pages)
    if (p && (w == p || p->isAncestorOf(w))) return true;
  return false;
}

// The keyboard goes to the shown page, or to the tabs when the page shows nothing.
void enter_panel() {
  if (!panel) return;
  int i = panel->bar()->currentIndex();
  QWidget* page = i >= 0 && i < TAB_PAGES ? pages[i].data() : nullptr;
  if (page && page->isVisible())
    page->setFocus(Qt::ShortcutFocusReason);
  else
    panel->bar()->setFocus(Qt::ShortcutFocusReason);
}

TabView* make_tabs() {
  auto* tabs = qt_main_child<QtTabControl>(tab_host);
  if (!tabs) return nullptr;
  tabs->lower();  // the pages lie over it
  tabs->show();
  return tabs;
}

}  // namespace

// Q_INIT_RESOURCE registers the images resource before a path under it is looked up; a null name
// is taken as empty.
QIcon qt_image(const char* name) {
  Q_INIT_RESOURCE(images);
  return QIcon(QString(":/images/") + QString::fromLatin1(name ? name : ""));
}

void qt_tab_page(int index, QWidget* page) {
  if (index >= 0 && index < TAB_PAGES) pages[index] = page;
}

// Only a key from the panel's own window counts, and only while the panel is shown; a false return
// leaves the key to the caller.
bool qt_panel_key(QWidget* from, QKeyEvent* e) {
  if (!panel || !panel->isVisible() || !from || from->window() != panel->window()) return false;
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  const int key = e->key();
  int step = 0;
  // Ctrl without Alt picks the step: +1 for Tab and PgDn, -1 for Shift+Tab, Backtab and PgUp.
  if (mods & Qt::ControlModifier && !(mods & Qt::AltModifier)) {
    if (key == Qt::Key_Tab) step = mods & Qt::ShiftModifier ? -1 : 1;
    if (key == Qt::Key_Backtab) step = -1;
    if (key == Qt::Key_PageDown) step = 1;
    if (key == Qt::Key_PageUp) step = -1;
  }
  // Outside the panel only Ctrl+Tab and Ctrl+Shift+Tab (or Backtab) are taken, and they move the
  // keyboard in without changing the tab.
  if (!in_panel(from)) {
    // PgUp and PgDn with Ctrl still look up and down in the view.
    if (step == 0 || key == Qt::Key_PageDown || key == Qt::Key_PageUp) return false;
    e->accept();
    enter_panel();
    return true;
  }
  if (step) {
    e->accept();
    QtTabRows* bar = panel->bar();
    // Wraps at both ends: with 4 tabs, step -1 from tab 0 gives (0 - 1 + 4) % 4 = 3.
    bar->setCurrentIndex((bar->currentIndex() + step + bar->count()) % bar->count());
    enter_panel();
    return true;
  }
  if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
    e->accept();
    panel->window()->setFocus(Qt::ShortcutFocusReason);
    return true;
  }
  return false;
}

QtTabRows::QtTabRows(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_Hover); }

// The first tab added becomes current; the strip is laid out again for the last width it had, 0
// until the control places it.
int QtTabRows::addTab(const QString& text) {
  tabs_.push_back(Tab{text, QString(), QIcon(), QRect()});
  if (current_ < 0) current_ = 0;
  lay_out(laid_width_);
  return count() - 1;
}

// A new text changes the tab's width, so the rows are laid out again; the same text returns at
// once.
void QtTabRows::setTabText(int index, const QString& text) {
  if (index < 0 || index >= count() || tabs_[index].text == text) return;
  tabs_[index].text = text;
  lay_out(laid_width_);
}

// Only repaints; set_tab lays the rows out again after setting the icon.
void QtTabRows::setTabIcon(int index, const QIcon& icon) {
  if (index < 0 || index >= count()) return;
  tabs_[index].icon = icon;
  update();
}

void QtTabRows::setTabToolTip(int index, const QString& text) {
  if (index >= 0 && index < count()) tabs_[index].tip = text;
}

QString QtTabRows::tabText(int index) const {
  return index >= 0 && index < count() ? tabs_[index].text : QString();
}

QIcon QtTabRows::tabIcon(int index) const { return index >= 0 && index < count() ? tabs_[index].icon : QIcon(); }

QRect QtTabRows::tabRect(int index) const {
  return index >= 0 && index < count() ? tabs_[index].rect : QRect();
}

// Out-of-range or unchanged indexes are ignored, so currentChanged fires only on a real change;
// the layout is redone because the chosen tab's row moves next to the pages.
void QtTabRows::setCurrentIndex(int index) {
  if (index < 0 || index >= count() || index == current_) return;
  current_ = index;
  lay_out(laid_width_);
  emit currentChanged(index);
}

int QtTabRows::row_height() const { return std::max(kIcon, fontMetrics().height()) + 8; }

// The width the style wants for the tab's icon and text.
int QtTabRows::natural_width(const Tab& t) const {
  QStyleOptionTab opt;
  opt.initFrom(this);
  opt.shape = QTabBar::RoundedNorth;
  opt.text = t.text;
  opt.icon = t.icon;
  opt.iconSize = QSize(kIcon, kIcon);
  // Text gets 6 pixels beyond its advance; empty text adds nothing, so an untitled tab is sized
  // for its icon and the style's spacing.
  int text = t.text.isEmpty() ? 0 : fontMetrics().horizontalAdvance(t.text) + 6;
  int space = style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &opt, this);
  QSize contents(kIcon + text + space, row_height());
  return style()->sizeFromContents(QStyle::CT_TabBarTab, &opt, contents, this).width();
}

void QtTabRows::lay_out(int width) {
  laid_width_ = width;
  // Tabs fill a row until the next one would pass the edge; a tab wider than the whole
  // control gets a row of its own, cut to the control.
  std::vector<std::vector<int>> rows(1);
  int x = 0;
  for (int i = 0; i < count(); ++i) {
    int w = natural_width(tabs_[i]);
    // A row always takes its first tab, even one wider than the width; otherwise a tab that would
    // pass the edge starts a new row. Example, width 200 and natural widths 80, 90, 70: tabs 0 and
    // 1 fill row 0 (x reaches 170), and tab 2 opens row 1 because 170 + 70 > 200.
    if (!rows.back().empty() && x + w > width) {
      rows.emplace_back();
      x = 0;
    }
    rows.back().push_back(i);
    // The width is cut to the control's, and to at least 1 when the width is 0 or less; x still
    // advances by the natural width.
    tabs_[i].rect = QRect(x, 0, std::min(w, std::max(width, 1)), row_height());
    x += w;
  }
  // The chosen tab's row lies next to the pages.
  auto chosen = std::find_if(rows.begin(), rows.end(), [this](const std::vector<int>& r) {
    return std::find(r.begin(), r.end(), current_) != r.end();
  });
  // Moving the chosen row to the end gives it the largest y, the bottom row; in the example with
  // tab 0 current, the rows become [2], [0, 1].
  if (chosen != rows.end()) std::rotate(chosen, chosen + 1, rows.end());
  int h = row_height();
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::vector<int>& row = rows[r];
    // Several rows are stretched to the full width, the extra pixels shared out.
    int used = 0;
    for (int i : row) used += tabs_[i].rect.width();
    // A single row keeps its natural widths; with several, each row is stretched to the full
    // width.
    int extra = rows.size() > 1 && width > used ? width - used : 0;
    int left = 0;
    for (size_t k = 0; k < row.size(); ++k) {
      Tab& t = tabs_[row[k]];
      // The remainder goes one pixel each to the first tabs. In the example, row [2] uses 70, so
      // tab 2 gets all 130 extra and spans 200; row [0, 1] uses 170, so its 30 extra gives 15
      // each, making 95 and 105.
      int share = extra / static_cast<int>(row.size()) + (static_cast<int>(k) < extra % static_cast<int>(row.size()) ? 1 : 0);
      t.rect = QRect(left, static_cast<int>(r) * h, t.rect.width() + share, h);
      left += t.rect.width();
    }
  }
  rows_ = static_cast<int>(rows.size());
  // The strip takes the rows' height plus 2 pixels; the control reads it back through
  // bar_->height() to place the pages and the frame.
  resize(std::max(width, 0), rows_ * h + 2);
  update();
}

bool QtTabRows::event(QEvent* e) {
  // A tab's tip shows only over that tab and is tied to its rectangle; where no tip applies, any
  // shown one is hidden and the event still counts as handled.
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    for (const Tab& t : tabs_)
      if (t.rect.contains(help->pos()) && !t.tip.isEmpty()) {
        QToolTip::showText(help->globalPos(), t.tip, this, t.rect);
        return true;
      }
    QToolTip::hideText();
    e->ignore();
    return true;
  }
  return QWidget::event(e);
}

void QtTabRows::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  // Two passes: every other tab first, the current one in the second.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < count(); ++i) {
      // The chosen tab last, over its neighbours' edges.
      if ((i == current_) != (pass == 1)) continue;
      const Tab& t = tabs_[i];
      QStyleOptionTab opt;
      opt.initFrom(this);
      opt.shape = QTabBar::RoundedNorth;
      opt.rect = t.rect;
      opt.text = t.text;
      opt.icon = t.icon;
      opt.iconSize = QSize(kIcon, kIcon);
      opt.position = QStyleOptionTab::Middle;
      opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
      if (i == current_) opt.state |= QStyle::State_Selected;
      // initFrom sets hover for the whole strip, so it is kept only on the tab under the cursor.
      if (!t.rect.contains(mapFromGlobal(QCursor::pos()))) opt.state &= ~QStyle::State_MouseOver;
      p.drawControl(QStyle::CE_TabBarTab, opt);
      if (i == current_ && hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = t.rect.adjusted(4, 4, -4, -3);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
      }
    }
}

void QtTabRows::keyPressEvent(QKeyEvent* e) {
  if (qt_panel_key(this, e)) return;
  // Plain means no modifier besides the keypad one; any other mix reaches the default branch
  // through key 0.
  const bool plain = !(e->modifiers() & ~Qt::KeypadModifier);
  switch (plain ? e->key() : 0) {
    case Qt::Key_Left:
      // Left and Right stop at the ends rather than wrap as Ctrl+Tab does.
      setCurrentIndex(std::max(current_ - 1, 0));
      break;
    case Qt::Key_Right:
      setCurrentIndex(std::min(current_ + 1, count() - 1));
      break;
    case Qt::Key_Down:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      enter_panel();
      break;
    default:
      QWidget::keyPressEvent(e);
      return;
  }
  e->accept();
}

void QtTabRows::focusInEvent(QFocusEvent*) { update(); }
void QtTabRows::focusOutEvent(QFocusEvent*) { update(); }

void QtTabRows::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  for (int i = 0; i < count(); ++i)
    if (tabs_[i].rect.contains(e->position().toPoint())) {
      setCurrentIndex(i);
      return;
    }
}

QtTabControl::QtTabControl(QWidget* parent) : QWidget(parent), bar_(new QtTabRows(this)) {
  setObjectName("Veldara Tab");
  setWindowTitle("Veldara Tab");
  setFont(qt_font(font_normal()));
  bar_->setFont(font());
  // TAB_PAGES tabs with no text; set_tab names them later.
  for (int i = 0; i < TAB_PAGES; ++i) bar_->addTab(QString());
  connect(bar_, &QtTabRows::currentChanged, this, [this](int index) {
    // Set only inside select(), so an index the logic chooses is not sent back to tab_select.
    if (selecting_) return;
    // A page hidden with the keyboard in it hands it to the page shown.
    const bool had_keyboard = in_panel(QApplication::focusWidget()) && QApplication::focusWidget() != bar_;
    tab_select(index);
    if (had_keyboard) enter_panel();
  });
  panel = this;
}

QtTabControl::~QtTabControl() { tab_view_destroyed(this); }

void QtTabControl::set_tab(int index, const char* text, const char* image) {
  if (index < 0 || index >= bar_->count()) return;
  bar_->setTabText(index, qt_from_bytes(text));
  bar_->setTabIcon(index, qt_image(image));
  bar_->setTabToolTip(index, qt_from_bytes(text));
  place_bar(width());
}

void QtTabControl::select(int index) {
  selecting_ = true;
  bar_->setCurrentIndex(index);
  selecting_ = false;
}

void QtTabControl::place_bar(int width) {
  bar_->lay_out(width);
  bar_->move(0, 0);
}

void QtTabControl::move(int x, int y, int width, int height) {
  setGeometry(x, y, width, height);
  // At once: a hidden control has its resize event only when shown, and the pages are placed
  // from the rows' height now.
  place_bar(width);
}

void QtTabControl::display_rect(int* x, int* y, int* width, int* height) {
  int top = bar_->height();
  // In the main window's client coordinates, as the pages are placed.
  QVariant cy = property("client_y");
  // The client_y property, when set, replaces y() so the rectangle matches the pages' client
  // coordinates.
  int client_y = cy.isValid() ? cy.toInt() : this->y();
  if (x) *x = this->x();
  if (y) *y = client_y + top;
  if (width) *width = this->width();
  // The pages' area starts below the tab rows; a control no taller than the rows gives height 0.
  if (height) *height = this->height() - top > 0 ? this->height() - top : 0;
}

void QtTabControl::resizeEvent(QResizeEvent*) { place_bar(width()); }

void QtTabControl::paintEvent(QPaintEvent*) {
  QPainter g(this);
  int top = bar_->height();
  // The frame starts one pixel above the strip's bottom edge and runs to the control's right and
  // bottom edges.
  QRect r(0, top - 1, width() - 1, height() - top);
  qt_draw_edge(g, r, palette().color(QPalette::Light), palette().color(QPalette::Dark));
}

void tab_control_qt_install(QtHost& host) {
  tab_host = &host;
  tab_set_view_maker(make_tabs);
}
