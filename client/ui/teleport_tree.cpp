/*
 * Shows the remembered teleports as a one-column tree registered as the teleports tab page, and
 * defines the Teleport dialog's layout. The logic knows rows by the handles keep returns; left and
 * right presses, Enter and the menu key become teleport_tree_* calls with the row's handle. Label
 * edits go through the logic: it may refuse to start one, and when the editor closes it receives
 * the typed text, or null on cancel. teleport_tree_qt_install must store the host before make_tree
 * runs.
 */
#include "client/ui/teleport_tree.h"

#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

#include "client/shell/tab.h"
#include "client/ui/qt_host.h"
#include "client/ui/qt_main_child.h"

namespace {

QtHost* tree_host = nullptr;

TeleportTreeView* make_tree() {
  return qt_main_child<QtTeleportTree>(tree_host);
}

constexpr qt_form_row teleport_rows[] = {
    {TELEPORT_WORLD_LABEL, TELEPORT_WORLD},
    {TELEPORT_COORDINATES_LABEL, TELEPORT_COORDINATES},
};

// Dialog 605: world and coordinates with their labels, a hint line, OK and Cancel.
constexpr auto teleport_controls = qt_controls(
    qt_form_rows({12, 110, 128, 180, 12, 32}, teleport_rows),
    qt_control{TELEPORT_HINT_LABEL, QtControl::Status, 12, 76, 296, 40},
    qt_ok_button(320, 1, 124),
    qt_cancel_button(320, 124));

}  // namespace

const qt_dialog_template teleport_dialog_table = qt_dialog_table(TELEPORT_DIALOG, 320, 162, teleport_controls);

// Editing starts only from the pop-up menu.
QtTeleportTree::QtTeleportTree(QWidget* parent) : QtHandleList(parent, "Veldara Teleport List", 1) {
  setHeaderHidden(true);
  qt_tab_page(TAB_TELEPORTS, this);
}

QtTeleportTree::~QtTeleportTree() { teleport_tree_destroyed(this); }

intptr_t QtTeleportTree::add(const char* label) {
  auto* item = new QTreeWidgetItem(this, QStringList{qt_from_bytes(label)});
  // Editable so that editItem can open an editor; edit() still lets only that request reach the
  // logic.
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  return keep(item);
}

void QtTeleportTree::set_item_text(intptr_t handle, const char* label) {
  if (QTreeWidgetItem* item = item_of(handle)) item->setText(0, qt_from_bytes(label));
}

void QtTeleportTree::select(intptr_t handle) {
  QTreeWidgetItem* item = item_of(handle);
  if (item)
    setCurrentItem(item);
  else
    clearSelection();
}

void QtTeleportTree::edit_label(intptr_t handle) {
  if (QTreeWidgetItem* item = item_of(handle)) editItem(item, 0);
}

void QtTeleportTree::mousePressEvent(QMouseEvent* event) {
  QTreeWidgetItem* item = itemAt(event->position().toPoint());
  // A left press on a row goes to the logic at once, unless second_press holds, in which case the
  // press is swallowed.
  if (event->button() == Qt::LeftButton && item) {
    event->accept();
    if (second_press(event, item)) return;
    teleport_tree_left_down(handle_of(item));
    acted();
    return;
  }
  // A right press is passed on even off any row; the menu follows on release through
  // right_released.
  if (event->button() == Qt::RightButton) {
    teleport_tree_right_down(handle_of(item));
    event->accept();
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

// The double click's first press teleported; the pair is one click on the row.
void QtTeleportTree::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint())) {
    event->accept();
    return;
  }
  QTreeWidget::mouseDoubleClickEvent(event);
}

void QtTeleportTree::right_released() { teleport_tree_right_up(); }

// Enter on a place goes there, as a click does; the menu key opens its menu.
void QtTeleportTree::row_enter(QTreeWidgetItem* item) {
  teleport_tree_left_down(handle_of(item));
  acted();
}

void QtTeleportTree::row_menu(QTreeWidgetItem* item) {
  teleport_tree_right_down(handle_of(item));
  teleport_tree_right_up();
}

bool QtTeleportTree::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // editItem calls edit with AllEditTriggers; any other trigger takes the base path without asking
  // the logic.
  if (trigger != QAbstractItemView::AllEditTriggers) return QTreeWidget::edit(index, trigger, event);
  intptr_t handle = handle_of(itemFromIndex(index));
  // The logic may refuse; then no editor opens and nothing is recorded.
  if (!teleport_tree_begin_edit(handle)) return false;
  if (!QTreeWidget::edit(index, trigger, event)) return false;
  editing_ = handle;
  committed_ = false;
  return true;
}

// The logic sets the item's text itself when it takes the new label.
void QtTeleportTree::commitData(QWidget* editor) {
  // Keeps the text instead of writing it into the item, so the row changes only if the logic sets
  // it.
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    committed_ = true;
    committed_text_ = qt_to_bytes(line->text());
  }
}

void QtTeleportTree::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  QTreeWidget::closeEditor(editor, hint);
  intptr_t handle = editing_;
  // Nothing to report when no edit of ours began; editing_ is cleared before the call, so a second
  // close reports nothing.
  if (!handle) return;
  editing_ = 0;
  bool keep = committed_;
  committed_ = false;
  // Null text means the edit was cancelled, since commitData was never reached.
  teleport_tree_end_edit(handle, keep ? committed_text_.c_str() : nullptr);
}

void teleport_tree_qt_install(QtHost& host) {
  tree_host = &host;
  teleport_set_tree_maker(&make_tree);
  qt_dialog_register(&teleport_dialog_table);
}
