/*
 * Backs the shell module's two-column lists with a Qt tree. shell_lists_qt_install records the
 * host and registers make_list, so each list the module asks for becomes a QtShellList child of
 * the main window. Rows are addressed by top-level index, and each row's icon is drawn when it is
 * set. The user's acts (clicks, Enter and Delete, header clicks and drags, mouse focus,
 * destruction) go back through whichever callbacks of the events table are set. Right press
 * selects, right release asks for the menu, and a left release is a click unless it ends a double
 * click.
 */
#include "client/ui/shell_list.h"

#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

#include "client/shell/tab.h"
#include "client/ui/qt_dialog.h"
#include "client/ui/qt_host.h"
#include "client/ui/qt_main_child.h"

namespace {

// Read by make_list, so shell_lists_qt_install has to run before the module asks for any list.
QtHost* list_host = nullptr;

ShellListView* make_list(const char* window_name, int icon, bool multiple, const shell_list_events& events) {
  return qt_main_child<QtShellList>(list_host, window_name, icon, multiple, events);
}

}  // namespace

QtShellList::QtShellList(QWidget* parent, const char* window_name, int icon, bool multiple,
                         const shell_list_events& events)
    : QtPageList(parent, window_name, 2), icon_(icon), events_(events) {
  setSelectionMode(multiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  setSortingEnabled(false);  // the module keeps the order
  header()->setSectionsClickable(true);
  const QString name(window_name);
  // Only these two window names also register the list as a tab page; any other name makes a plain
  // list.
  if (name == "Veldara Contacts") qt_tab_page(TAB_CONTACTS, this);
  if (name == "Veldara Telegrams") qt_tab_page(TAB_TELEGRAMS, this);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (events_.column_click) events_.column_click(column);
  });
  connect(header(), &QHeaderView::sectionResized, this, [this](int, int, int) {
    // sizing_ keeps widths set through set_column_width from being reported; only the user's drags
    // reach columns_resized, and always with both widths.
    if (!sizing_ && events_.columns_resized) events_.columns_resized(columnWidth(0), columnWidth(1));
  });
}

QtShellList::~QtShellList() {
  // Runs while the QtShellList part still exists, before the tree's rows are freed.
  if (events_.destroyed) events_.destroyed();
}

// 16 x 16: an envelope for an unread telegram, a green dot for a contact online.
QIcon QtShellList::icon_of(int image) const {
  // Any value other than SHELL_NO_IMAGE draws the same shape, chosen by the list's icon_ and not
  // by image.
  if (image == SHELL_NO_IMAGE) return QIcon();
  QPixmap p(16, 16);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(Qt::black);
  if (icon_ == SHELL_ICON_TELEGRAM) {
    g.setBrush(QColor(250, 240, 200));
    g.drawRect(1, 3, 13, 9);
    g.drawLine(1, 3, 8, 9);
    g.drawLine(14, 3, 8, 9);
  } else {
    g.setBrush(QColor(40, 170, 60));
    g.drawEllipse(2, 2, 11, 11);
  }
  return QIcon(p);
}

void QtShellList::clear() { QTreeWidget::clear(); }

void QtShellList::insert(int index, const char* column0, const char* column1, int image) {
  auto* item = new QTreeWidgetItem(QStringList{qt_from_bytes(column0), qt_from_bytes(column1)});
  item->setIcon(0, icon_of(image));
  // Out-of-range indexes are clamped: -5 inserts at the top, and 99 in a 3-row list appends at 3.
  insertTopLevelItem(std::clamp(index, 0, topLevelItemCount()), item);
}

// An index with no row takes nothing, and deleting the null result does nothing.
void QtShellList::remove(int index) { delete takeTopLevelItem(index); }

void QtShellList::set_image(int index, int image) {
  if (QTreeWidgetItem* item = topLevelItem(index)) item->setIcon(0, icon_of(image));
}

void QtShellList::set_column_title(int column, const char* text) {
  // Only the two columns made in the constructor can be titled.
  if (column < 0 || column > 1) return;
  if (QTreeWidgetItem* h = headerItem()) h->setText(column, qt_from_bytes(text));
}

void QtShellList::set_column_width(int column, int width) {
  sizing_ = true;  // the module's own widths are not the user's
  if (column >= 0 && column <= 1 && width >= 0) setColumnWidth(column, width);
  sizing_ = false;
}

int QtShellList::column_width(int column) { return columnWidth(column); }

std::vector<int> QtShellList::selection() {
  std::vector<int> out;
  // Indexes come out in ascending row order.
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (topLevelItem(i)->isSelected()) out.push_back(i);
  return out;
}

void QtShellList::select(int index) {
  // Cleared first, so an index with no row leaves nothing selected.
  clearSelection();
  if (QTreeWidgetItem* item = topLevelItem(index)) {
    setCurrentItem(item);
    item->setSelected(true);
  }
}

void QtShellList::ensure_visible(int index) {
  if (QTreeWidgetItem* item = topLevelItem(index)) scrollToItem(item);
}

void QtShellList::mousePressEvent(QMouseEvent* event) {
  QTreeWidgetItem* item = itemAt(event->position().toPoint());
  if (event->button() == Qt::RightButton) {
    // A right click on a row outside the selection selects that row alone.
    if (item && !item->isSelected()) select(indexOfTopLevelItem(item));
    // The press never reaches the tree, so it starts no drag and no rubber-band selection; the
    // release then calls right_released.
    event->accept();
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

void QtShellList::right_released() {
  if (events_.right_click) events_.right_click();
}

// As the right button does: a row outside the selection is selected alone first.
void QtShellList::row_menu(QTreeWidgetItem* item) {
  if (item && !item->isSelected()) select(indexOfTopLevelItem(item));
  if (events_.right_click) events_.right_click();
}

void QtShellList::released(QMouseEvent* event) {
  // A double click is one click: the release that ends its second press is not another.
  bool second = double_pressed_;
  double_pressed_ = false;
  if (second) return;
  // A release over empty space is no click, and the keyboard stays in the list.
  if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint()) && events_.click) {
    events_.click();
    acted();
  }
}

void QtShellList::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) double_pressed_ = true;
  QTreeWidget::mouseDoubleClickEvent(event);
}

void QtShellList::keyPressEvent(QKeyEvent* event) {
  // Enter here is taken with any modifiers and only when a key handler is set; without one, Enter
  // and Delete go on to the page list's own handling.
  if (events_.key && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    events_.key(SHELL_KEY_ENTER);
    acted();
    return;
  }
  if (events_.key && event->key() == Qt::Key_Delete) {
    events_.key(SHELL_KEY_DELETE);
    return;
  }
  QtPageList::keyPressEvent(event);
}

// A click gives the keyboard back to the main window at the next frame; the keyboard brought
// here on purpose stays.
void QtShellList::focusInEvent(QFocusEvent* event) {
  QTreeWidget::focusInEvent(event);
  // Keyboard focus given by Tab or by code is not reported, so it stays here.
  if (events_.focused && event->reason() == Qt::MouseFocusReason) events_.focused();
}

void shell_lists_qt_install(QtHost& host) {
  list_host = &host;
  shell_set_list_maker(&make_list);
}
