/*
 * A QTreeWidget serves as the help module's topic tree. The module adds items under a parent
 * handle and gets back integer handles counting from 1. Two maps tie each handle to its item and
 * to its image number. Choosing a page calls tab_selection_changed(TAB_HELP); expanding or
 * collapsing calls help_item_expanded. filling_ silences these reports while items are added or
 * cleared, and keying_ stops a move made with the arrow keys from opening a page.
 * help_tree_qt_install registers a maker that builds the tree in the host's main window.
 */
#include "client/ui/help_tree.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include "client/shell/tab.h"
#include "client/ui/qt_dialog.h"
#include "client/ui/qt_host.h"
#include "client/ui/qt_main_child.h"

namespace {

// Set by help_tree_qt_install before make_tree is called.
QtHost* tree_host = nullptr;

// Registered with help_set_tree_maker; the tree is made as a child of tree_host's main window.
HelpTreeView* make_tree() {
  return qt_main_child<QtHelpTree>(tree_host);
}

// 16 x 16: a closed folder, a page, an open folder.
QIcon help_icon(int image) {
  QPixmap p(16, 16);
  // The transparent fill leaves only the drawn shapes visible.
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setPen(Qt::black);
  // Any image other than a page, including -1, draws a closed folder; HELP_IMAGE_OPEN adds the lid
  // on top.
  if (image == HELP_IMAGE_PAGE) {
    g.setBrush(Qt::white);
    g.drawRect(3, 1, 9, 13);
    // Draws three text lines, at y = 4, 7 and 10.
    for (int y = 4; y <= 11; y += 3) g.drawLine(5, y, 10, y);
  } else {
    g.setBrush(QColor(230, 190, 60));
    g.drawRect(1, 4, 13, 9);
    g.drawRect(1, 2, 5, 2);
    if (image == HELP_IMAGE_OPEN) {
      g.setBrush(QColor(250, 220, 110));
      QPolygon lid;
      lid << QPoint(3, 7) << QPoint(15, 7) << QPoint(13, 13) << QPoint(1, 13);
      g.drawPolygon(lid);
    }
  }
  return QIcon(p);
}

}  // namespace

QtHelpTree::QtHelpTree(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("Veldara Help Index");
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(true);
  setIconSize(QSize(16, 16));
  // Adding or clearing items can move the current item; filling_ keeps those moves from counting
  // as a choice.
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
    // The arrows only move along the tree: Enter opens what they reached.
    if (filling_ || !item || keying_) return;
    tab_selection_changed(TAB_HELP);
    // A page opened; a folder chosen keeps the keyboard for moving on in the tree.
    if (image_of(handle_of(item)) == HELP_IMAGE_PAGE) keyboard_.acted();
  });
  connect(this, &QTreeWidget::itemExpanded, this,
          [this](QTreeWidgetItem* item) { help_item_expanded(handle_of(item), true); });
  connect(this, &QTreeWidget::itemCollapsed, this,
          [this](QTreeWidgetItem* item) { help_item_expanded(handle_of(item), false); });
  // Registered as the help tab's page and hidden until that page is shown.
  qt_tab_page(TAB_HELP, this);
  hide();
}

// The help module is told this pointer is going away.
QtHelpTree::~QtHelpTree() { help_tree_destroyed(this); }

// next_ is not reset, so a handle from before the clear is never reused; item_of returns null for
// it.
void QtHelpTree::clear() {
  filling_ = true;
  QTreeWidget::clear();
  items_.clear();
  images_.clear();
  filling_ = false;
}

// A parent of 0, or any unknown handle, puts the item at the top level. Handles run 1, 2, 3 and so
// on.
intptr_t QtHelpTree::add(intptr_t parent, const char* title, int image) {
  auto* item = new QTreeWidgetItem(QStringList{qt_from_bytes(title)});
  item->setIcon(0, help_icon(image));
  QTreeWidgetItem* above = item_of(parent);
  filling_ = true;
  if (above)
    above->addChild(item);
  else
    addTopLevelItem(item);
  filling_ = false;
  intptr_t handle = next_++;
  items_[handle] = item;
  images_[handle] = image;
  return handle;
}

void QtHelpTree::set_image(intptr_t handle, int image) {
  QTreeWidgetItem* item = item_of(handle);
  if (!item) return;
  item->setIcon(0, help_icon(image));
  images_[handle] = image;
}

// keyboard_ sees each viewport event both before and after the tree handles it.
bool QtHelpTree::viewportEvent(QEvent* event) {
  keyboard_.before(event);
  bool taken = QTreeWidget::viewportEvent(event);
  keyboard_.after(event);
  return taken;
}

// Enter opens the page under the keyboard (and gives the keyboard back) or opens and closes
// a folder; the panel's keys come first.
void QtHelpTree::keyPressEvent(QKeyEvent* event) {
  // qt_panel_key gets the key first; when it takes the key, the tree does nothing more.
  if (qt_panel_key(this, event)) return;
  QTreeWidgetItem* item = currentItem();
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Only plain Enter counts; the keypad flag is allowed.
  if (enter && item && !(event->modifiers() & ~Qt::KeypadModifier)) {
    event->accept();
    if (image_of(handle_of(item)) == HELP_IMAGE_PAGE) {
      tab_selection_changed(TAB_HELP);
      keyboard_.acted();
    } else {
      // Toggling emits itemExpanded or itemCollapsed, which reach help_item_expanded.
      item->setExpanded(!item->isExpanded());
    }
    return;
  }
  // keying_ is set while the default handling moves the current row, so currentItemChanged returns
  // without opening anything.
  keying_ = true;
  QTreeWidget::keyPressEvent(event);
  keying_ = false;
}

// Reached by the keyboard, the tree marks its first row without opening it.
void QtHelpTree::focusInEvent(QFocusEvent* event) {
  // Focus from Tab or other keys may set a current row; keying_ keeps that from opening it.
  keying_ = event->reason() != Qt::MouseFocusReason;
  QTreeWidget::focusInEvent(event);
  keying_ = false;
}

// With no current item, handle_of returns 0.
intptr_t QtHelpTree::selected() { return handle_of(currentItem()); }

void QtHelpTree::show(bool shown) { setVisible(shown); }
void QtHelpTree::move(int x, int y, int width, int height) { setGeometry(x, y, width, height); }

QTreeWidgetItem* QtHelpTree::item_of(intptr_t handle) const {
  auto it = items_.find(handle);
  return it == items_.end() ? nullptr : it->second;
}

// A linear search over items_; gives 0 for null or unknown items.
intptr_t QtHelpTree::handle_of(const QTreeWidgetItem* item) const {
  for (const auto& [handle, i] : items_)
    if (i == item) return handle;
  return 0;
}

// Unknown handles give -1.
int QtHelpTree::image_of(intptr_t handle) const {
  auto it = images_.find(handle);
  return it == images_.end() ? -1 : it->second;
}

void help_tree_qt_install(QtHost& host) {
  tree_host = &host;
  help_set_tree_maker(&make_tree);
}
