/*
 * Keeps the tab control that switches among the pages listed in tab_pages, and routes each page's
 * lifecycle and events through that table's callbacks. tab_init makes the view through an optional
 * maker, sets the tab labels, registers for message-set changes, initialises every page and
 * restores the page stored in the layout settings. tab_size keeps the last edges, chooses labels
 * or icons only, and passes an inset rectangle to every page's move callback. Pages send their
 * clicks back through tab_click and its siblings, which forward them only to the page that is
 * current. All state sits in one file-local struct that tab_reset returns to its defaults.
 */
#include "client/shell/tab.h"

#include "client/core/log.h"
#include "client/core/msg.h"
#include "client/core/profile.h"
#include "client/core/settings.h"
#include "client/servers/teleport.h"
#include "client/servers/worlds.h"
#include "client/shell/help.h"
#include "client/shell/contacts.h"
#include "client/shell/telegram.h"

TabView::~TabView() = default;

// Entry i must carry index i, because page(i) returns &tab_pages[i] and callers also read
// tab_pages[TAB_TELEGRAMS] directly. Each entry holds a tab-text message number, an image,
// show/hide/move callbacks and optional event callbacks, plus two profile keys for column widths;
// nullptr means the page takes no such event or has no such key.
const tab_page tab_pages[TAB_PAGES] = {
    {TAB_WORLDS, 193, "tab0.png", worlds_init, worlds_show, worlds_hide, worlds_move_window,
     worlds_list_click, worlds_list_right_click, worlds_list_column_click, nullptr,
     {"world_name", "world_users"}},
    {TAB_CONTACTS, 194, "tab1.png", contacts_init, contacts_show, contacts_hide, contacts_move_window,
     nullptr, contacts_right_click, nullptr, nullptr, {"contacts_name", "contacts_world"}},
    {TAB_TELEGRAMS, 213, "tab2.png", telegram_init, telegram_show, telegram_hide, telegram_move_window,
     telegram_click, telegram_right_click, telegram_column_click, nullptr, {"from", "date"}},
    {TAB_TELEPORTS, 251, "tab3.png", teleport_init, teleport_show, teleport_hide,
     teleport_move_window, nullptr, nullptr, nullptr, nullptr, {nullptr, nullptr}},
    {TAB_HELP, 195, "tab4.png", help_init, help_show, help_hide, help_size, nullptr, nullptr, nullptr,
     help_selection_changed, {nullptr, nullptr}},
};

namespace {

// made stays false until tab_init succeeds, and tab_size ignores every call until then; current
// starts at the same teleports page tab_init falls back to.
struct state {
  TabView* view = nullptr;
  bool made = false;
  int current = TAB_TELEPORTS;
  bool texts = true;
  bool sized = false;
  int left = 0, right = 0, top = 0, bottom = 0;  // as last sized
  int x = 0, y = 0, width = 0, height = 0;  // the pages' rectangle
};
state s;
tab_view_maker maker = nullptr;

// Returns null for any index outside 0..TAB_PAGES-1, so each public entry point that takes an
// index validates it here.
const tab_page* page(int index) {
  return index >= 0 && index < TAB_PAGES ? &tab_pages[index] : nullptr;
}

// Set on every size, not only when the width crosses the line: the texts follow the message
// set in use.
void set_texts(bool texts) {
  // The flag is kept even without a view, so tab_texts_shown and texts_again still see the last
  // choice; with texts false each tab gets an empty label and shows only its image.
  s.texts = texts;
  if (!s.view) return;
  for (const tab_page& p : tab_pages) s.view->set_tab(p.index, texts ? msg(p.text_message) : "", p.image);
}

// A new message set: the texts again, and the pages placed below rows that may wrap anew.
void texts_again() {
  // Before the first tab_size there are no edges to redo, so only the labels are refreshed with
  // the current flag.
  if (s.sized) tab_size(s.left, s.right, s.top, s.bottom);
  else set_texts(s.texts);
}

// The other pages are hidden before the current one is shown, so the outgoing page is out of the
// way first.
void show_current() {
  for (const tab_page& p : tab_pages) {
    if (p.index == s.current) continue;
    if (p.hide) p.hide();
  }
  if (const tab_page* p = page(s.current))
    if (p->show) p->show();
}

}  // namespace

void tab_set_view_maker(tab_view_maker m) { maker = m; }

// A pointer to a different view leaves the state alone; after a match, every later call that
// checks s.view skips the view.
void tab_view_destroyed(TabView* view) {
  if (s.view == view) s.view = nullptr;
}

int tab_init() {
  if (trace_switches[TRACE_GENERAL]) log_write("tab_init");
  // With no maker the module runs without a view and made is true; a maker that returns null
  // counts as failure, and tab_init returns 0 before touching any page.
  s.view = maker ? maker() : nullptr;
  s.made = !maker || s.view;
  if (!s.made) return 0;
  set_texts(true);
  // tab_reset removes this registration again.
  msg_add_refresh(texts_again);
  for (const tab_page& p : tab_pages)
    if (p.init) p.init();
  int stored = layout_setting("tabpage");
  // A stored value that is not a valid page index falls back to the teleports page.
  s.current = page(stored) ? stored : TAB_TELEPORTS;
  if (s.view) s.view->select(s.current);
  show_current();
  return 1;
}

// Example: edges 10, 200, 20, 300 give width 190 and height 280; without a view the pages then get
// x 11, y 23, width 188, height 276. Labels show only when the width exceeds TAB_ICONS_ONLY_WIDTH.
void tab_size(int left, int right, int top, int bottom) {
  if (!s.made) return;
  s.sized = true;
  s.left = left;
  s.right = right;
  s.top = top;
  s.bottom = bottom;
  int width = right - left, height = bottom - top;
  // Inverted edges clamp to zero rather than giving a negative size.
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  set_texts(width > TAB_ICONS_ONLY_WIDTH);
  if (s.view) {
    s.view->move(left, top, width, height);
    s.view->display_rect(&s.x, &s.y, &s.width, &s.height);
  } else {
    s.x = left;
    s.y = top;
    s.width = width;
    s.height = height;
  }
  // Inside the control's edge.
  s.x += 1;
  s.y += 3;
  // Widths of 2 or less and heights of 4 or less become 0 instead of going negative after the
  // inset.
  s.width = s.width > 2 ? s.width - 2 : 0;
  s.height = s.height > 4 ? s.height - 4 : 0;
  for (const tab_page& p : tab_pages)
    if (p.move) p.move(s.x, s.y, s.width, s.height);
}

// This does not move the view's selection; tab_show_help selects the view itself first. The index
// is stored under layout/tabpage, which tab_init reads back.
void tab_select(int index) {
  if (!page(index)) return;
  s.current = index;
  show_current();
  profile_set_int("layout", "tabpage", index);
}

void tab_show_help() {
  if (s.view) s.view->select(TAB_HELP);
  tab_select(TAB_HELP);
}

// A notification is the sending page's alone: a click on any other control (the toolbar,
// the tab strip itself) must not reach the page that happens to be shown.
void tab_click(int source) {
  const tab_page* p = page(source);
  if (p && p->click && source == s.current) p->click();
}

void tab_right_click(int source) {
  const tab_page* p = page(source);
  if (p && p->right_click && source == s.current) p->right_click();
}

void tab_column_click(int source, int column) {
  const tab_page* p = page(source);
  if (p && p->column_click && source == s.current) p->column_click(column);
}

void tab_selection_changed(int source) {
  const tab_page* p = page(source);
  if (p && p->selection_changed && source == s.current) p->selection_changed();
}

// Unlike the click routes, this does not require the page to be current; a null key skips that
// column.
void tab_save_columns(int source, int width0, int width1) {
  const tab_page* p = page(source);
  if (!p) return;
  if (p->column_keys[0]) profile_set_int("layout", p->column_keys[0], width0);
  if (p->column_keys[1]) profile_set_int("layout", p->column_keys[1], width1);
}

int tab_current() { return s.current; }
bool tab_texts_shown() { return s.texts; }

// Null out-pointers are skipped; the values are zero until the first tab_size.
void tab_page_rect(int* x, int* y, int* width, int* height) {
  if (x) *x = s.x;
  if (y) *y = s.y;
  if (width) *width = s.width;
  if (height) *height = s.height;
}

void tab_reset() {
  // This pairs with msg_add_refresh in tab_init, dropping the refresh before the state returns to
  // its defaults.
  msg_remove_refresh(texts_again);
  s = state{};
}
