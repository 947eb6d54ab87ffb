// The worlds list: the fake universe's list filling a recording view, sorting, filters, the
// current world's mark, the minute's refresh, clicks that teleport, and bad lists.
#include <gtest/gtest.h>

#include "client/servers/teleport.h"
#include "client/servers/world.h"
#include "tests/servers/servers_test_util.h"

using namespace stest;

namespace {

// One entry as the recording view holds it: the handle that add returned, the two column texts,
// and the image index, which set_image may change later.
struct Row {
  intptr_t item;
  std::string name, users;
  int image;
};

// A WorldsListView that only keeps in memory what the worlds module asks of it. Tests read its
// rows, titles, widths, shown flag and last menu, and script the selection and the menu's answer.
class RecordingList : public WorldsListView {
 public:
  std::vector<Row> rows;
  std::string titles[2];
  int widths[2] = {-1, -1};
  intptr_t chosen = 0;
  bool shown = true;
  int menu_answer = 0;
  void (*during_menu)() = nullptr;  // what arrives while the menu's loop runs
  std::vector<MenuItem> last_menu;
  // Handles count up from 1 and clear does not reset them, so 0 can stand for "nothing selected"
  // in chosen and rows of a new list never reuse an old row's handle.
  intptr_t next = 1;

  void set_redraw(bool) override {}
  void clear() override { rows.clear(); }
  intptr_t add(const char* name, const char* users, int image) override {
    rows.push_back({next, name, users, image});
    return next++;
  }
  void set_image(intptr_t item, int image) override {
    for (Row& r : rows)
      if (r.item == item) r.image = image;
  }
  void set_column_title(int column, const char* text) override { titles[column] = text; }
  void set_column_width(int column, int width) override { widths[column] = width; }
  intptr_t selected() override { return chosen; }
  void show(bool on) override { shown = on; }
  void move(int, int, int, int) override {}
  // Copies the items, then runs during_menu so a test can change the module while the menu is
  // "open", and returns the scripted answer as the chosen command.
  int popup_menu(const MenuItem* items, size_t count) override {
    last_menu.assign(items, items + count);
    if (during_menu) during_menu();
    return menu_answer;
  }

  // Joins the rows as "name:users:image" with spaces between, e.g. "alpha:0:0 Beta:3:2", so one
  // string shows order, counts and marks at once.
  std::string names() const {
    std::string s;
    for (const Row& r : rows) s += (s.empty() ? "" : " ") + r.name + ":" + r.users + ":" + std::to_string(r.image);
    return s;
  }
  // Picks the last row whose name matches exactly, or 0 when none does.
  void select(const std::string& name) {
    chosen = 0;
    for (const Row& r : rows)
      if (r.name == name) chosen = r.item;
  }
};

// The hooks set in SetUp are lambdas without captures, so what they record lives in these globals,
// and SetUp resets each of them.
RecordingList* list = nullptr;
std::string current;
bool kiosk = false;
int focus_calls = 0;
std::vector<std::string> teleports, dialogs_opened;

class WorldsTest : public UniverseFixture {
 protected:
  // The module is reset and told to drop any earlier list before the new view exists, so each test
  // starts with an empty, hidden page.
  void SetUp() override {
    UniverseFixture::SetUp();
    current.clear();
    kiosk = false;
    focus_calls = 0;
    teleports.clear();
    dialogs_opened.clear();
    worlds_reset();
    worlds_list_destroyed(nullptr);
    view = std::make_unique<RecordingList>();
    list = view.get();
    // Every list the module makes is this fixture's view, which the unique_ptr below owns.
    worlds_set_list_maker([]() -> WorldsListView* { return list; });
    // Starting from a value-initialised struct leaves any hook that is not set below empty.
    worlds_hook = worlds_hooks{};
    // Records a teleport as "name x y z yaw n" with one decimal place, e.g. "gamma 0.0 0.1 0.0 0.0
    // 1".
    worlds_hook.teleport = [](const char* n, float x, float y, float z, float yaw, int h) {
      char b[128];
      std::snprintf(b, sizeof b, "%s %.1f %.1f %.1f %.1f %d", n, x, y, z, yaw, h);
      teleports.emplace_back(b);
    };
    worlds_hook.teleport_dialog = [](const char* n) {
      dialogs_opened.emplace_back(n);
      return 0;
    };
    worlds_hook.set_focus = [] { ++focus_calls; };
    worlds_hook.current_world = [] { return current.c_str(); };
    worlds_hook.kiosk = [] { return kiosk; };
  }
  // The module hears of the list's end while the view still exists. Then the default hooks come
  // back, and the mark hook that init put into the world module is cleared.
  void TearDown() override {
    worlds_list_destroyed(list);
    worlds_set_list_maker(nullptr);
    worlds_hook = worlds_default_hooks();
    world_hook.worlds_mark_current = nullptr;
    UniverseFixture::TearDown();
  }

  // Shows the page and takes the list the first frame asks for.
  void first_list() {
    // Init, show and one update make the first shown frame send the request, which the fake
    // universe must see at once. The poll then runs the universe until at least one world has
    // arrived.
    ASSERT_EQ(0, worlds_init());
    worlds_show();
    worlds_update();
    EXPECT_EQ("26", next_frame_of(38));
    ASSERT_TRUE(poll_until([] {
      universe_update();
      return worlds_count() > 0;
    }));
  }

  FakeClock clock;
  std::unique_ptr<RecordingList> view;
};

TEST_F(WorldsTest, FirstShownFrameAsksAtOnceAndTheListFillsByName) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(first_list());
  // The names are in order without regard to case (alpha, Beta, gamma, Zeta), and the first
  // column's title carries the row count, 4.
  EXPECT_EQ("alpha:0:0 Beta:3:2 gamma:12:1 Zeta:3:1", list->names());
  EXPECT_EQ("m164 4", list->titles[0]);
  EXPECT_EQ("m165 18", list->titles[1]);
  EXPECT_EQ(75, list->widths[0]);
  EXPECT_EQ(60, list->widths[1]);
  // Not again within the minute, and not at all while hidden.
  fake_now += WORLDS_REFRESH - 1;
  // One tick short of the refresh interval nothing is sent. A full interval while hidden also
  // sends nothing, and showing the page again asks at once.
  worlds_update();
  worlds_hide();
  fake_now += WORLDS_REFRESH;
  worlds_update();
  // Pumps the universe over 200 lines of traffic; none of them may be the request frame.
  for (auto& l : fake->collect(200, [] { universe_update(); })) EXPECT_NE("frame 1 26", l);
  worlds_show();
  worlds_update();
  EXPECT_EQ("26", next_frame_of(38));
}

TEST_F(WorldsTest, HiddenPageAsksNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(0, worlds_init());
  // Init leaves the view hidden until worlds_show.
  EXPECT_FALSE(list->shown);
  worlds_update();
  for (auto& l : fake->collect(200, [] { universe_update(); })) EXPECT_NE("frame 1 26", l);
}

TEST_F(WorldsTest, SortingByUsersKeepsEqualCountsInNameOrderAndIsStored) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(first_list());
  // Column 1 sorts by users, most first. Beta and Zeta both have 3 and keep name order, and the
  // mode is written as 1 to layout.world_sort.
  worlds_list_column_click(1);
  EXPECT_EQ("gamma:12:1 Beta:3:2 Zeta:3:1 alpha:0:0", list->names());
  EXPECT_EQ(1, profile_int("layout", "world_sort"));
  worlds_list_column_click(2);  // no such column: unchanged
  EXPECT_EQ(WORLDS_SORT_USERS, worlds_sort_mode());
  worlds_list_column_click(0);
  EXPECT_EQ("alpha:0:0 Beta:3:2 gamma:12:1 Zeta:3:1", list->names());
  EXPECT_EQ(0, profile_int("layout", "world_sort"));
}

TEST_F(WorldsTest, FiltersHideEmptyWorldsEvenTheCurrentOneAndClosedWorlds) {
  ASSERT_NO_FATAL_FAILURE(start());
  current = "ALPHA";
  ASSERT_NO_FATAL_FAILURE(first_list());
  // "ALPHA" marks the row "alpha": the current world is found without regard to case.
  EXPECT_EQ(WORLDS_IMAGE_CURRENT, list->rows[0].image);
  EXPECT_STREQ("alpha", worlds_marked());
  // Turning empty worlds off drops alpha, which has 0 users, even though it is current, so the
  // mark becomes "".
  list->menu_answer = WORLDS_MENU_EMPTY;
  worlds_list_right_click();
  EXPECT_EQ("Beta:3:2 gamma:12:1 Zeta:3:1", list->names());
  EXPECT_STREQ("", worlds_marked());
  EXPECT_EQ(0, profile_int("layout", "show_empty"));
  // The first menu has four items. Item 0 is greyed while nothing is selected, and both filters
  // are ticked before the change.
  ASSERT_EQ(4u, list->last_menu.size());
  EXPECT_FALSE(list->last_menu[0].enabled);  // nothing selected
  EXPECT_TRUE(list->last_menu[2].checked);
  EXPECT_TRUE(list->last_menu[3].checked);
  list->menu_answer = WORLDS_MENU_CLOSED;
  worlds_list_right_click();
  // Beta, the row drawn with image 2, goes once closed worlds are hidden, and the count in the
  // title drops to 2. In this second menu, shown after empty worlds were hidden, item 3 is
  // unticked, so item 3 is the empty-worlds filter.
  EXPECT_EQ("gamma:12:1 Zeta:3:1", list->names());
  EXPECT_FALSE(list->last_menu[3].checked);
  EXPECT_EQ(0, profile_int("layout", "show_closed"));
  EXPECT_EQ("m164 2", list->titles[0]);
  // The stored filters hold for the next run.
  worlds_reset();
  // A fresh init reads both filters from the profile. Of the three entries given as {name, image,
  // users}, "shut" (image 2) and "none" (0 users) are dropped.
  ASSERT_EQ(0, worlds_init());
  worlds_receive_list(0, {{"one", 1, 1}, {"shut", 2, 5}, {"none", 0, 0}});
  EXPECT_EQ("one:1:1", list->names());
  EXPECT_EQ("m143", list->titles[0]);
  EXPECT_EQ("m147", list->titles[1]);
}

TEST_F(WorldsTest, CurrentWorldMarkMovesAndSurvivesANewList) {
  ASSERT_NO_FATAL_FAILURE(start());
  current = "zeta";
  ASSERT_NO_FATAL_FAILURE(first_list());
  // The current world's row takes image 3 in place of its own.
  EXPECT_EQ("alpha:0:0 Beta:3:2 gamma:12:1 Zeta:3:3", list->names());
  // The world connection's hook is this module's.
  ASSERT_NE(nullptr, world_hook.worlds_mark_current);
  // Marking gamma gives its row image 3, and Zeta returns to its own image 1.
  world_hook.worlds_mark_current("GAMMA");
  EXPECT_EQ("alpha:0:0 Beta:3:2 gamma:12:3 Zeta:3:1", list->names());
  // A name not in the list leaves the mark where it was.
  worlds_mark_current("nowhere");
  EXPECT_STREQ("gamma", worlds_marked());
  // A second list replaces the first whole; the old mark goes with it.
  inject(reply(0, 14, hex_string("Zeta") + "01" + hex_int16(7)));
  // The body holds one record: the name, a byte 01, and 7 users as a 16-bit value. The new list
  // keeps the current name "Zeta" marked, and gamma, no longer listed, cannot take the mark.
  ASSERT_TRUE(poll_until([] {
    universe_update();
    return worlds_count() == 1;
  }));
  EXPECT_EQ("Zeta:7:3", list->names());
  EXPECT_STREQ("Zeta", worlds_marked());
  worlds_mark_current("gamma");
  EXPECT_STREQ("Zeta", worlds_marked());
}

TEST_F(WorldsTest, ClickTeleportsOnlyWhileShownAndNotInKioskMode) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(first_list());
  worlds_list_click();  // nothing selected
  list->select("gamma");
  worlds_list_click();
  // Exactly one teleport, for the selected row. The click with nothing selected before it sent
  // none.
  EXPECT_EQ(std::vector<std::string>{"gamma 0.0 0.1 0.0 0.0 1"}, teleports);
  // In kiosk mode neither click nor menu acts, and a hidden page ignores clicks, so the count
  // stays at 1.
  kiosk = true;
  worlds_list_click();
  worlds_list_right_click();
  kiosk = false;
  worlds_hide();
  worlds_list_click();
  EXPECT_EQ(1u, teleports.size());
  worlds_show();
  // With a row selected, menu item 0 is enabled, and choosing teleport opens the dialog for that
  // row instead of teleporting.
  list->menu_answer = WORLDS_MENU_TELEPORT;
  worlds_list_right_click();
  EXPECT_TRUE(list->last_menu[0].enabled);
  EXPECT_EQ(std::vector<std::string>{"gamma"}, dialogs_opened);
  // A new list arriving while the menu is open replaces the entry right-clicked.
  list->during_menu = [] { worlds_receive_list(0, {{"delta", 1, 1}}); };
  // The dialog still gets "gamma", although the list now holds only delta. The name is taken
  // before the popup runs.
  worlds_list_right_click();
  list->during_menu = nullptr;
  EXPECT_EQ((std::vector<std::string>{"gamma", "gamma"}), dialogs_opened);
}

TEST_F(WorldsTest, ChoosingAWorldAsksTheTeleportModuleForIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(first_list());
  // The teleport module's hooks are saved and emptied, and the default worlds teleport hook is put
  // back, so the click reaches the real teleport module. Both are restored at the end.
  teleport_hooks saved = teleport_hook;
  teleport_hook = teleport_hooks{};
  teleport_reset_state();
  worlds_hook.teleport = worlds_default_hooks().teleport;
  list->select("Zeta");
  worlds_list_click();
  // The teleport module now waits for Zeta, with the target's y at 0.1.
  ASSERT_NE(nullptr, teleport_waiting_name());
  EXPECT_STREQ("Zeta", teleport_waiting_name());
  float x, y, z, yaw;
  teleport_target(&x, &y, &z, &yaw);
  EXPECT_FLOAT_EQ(0.1f, y);
  teleport_reset_state();
  teleport_hook = saved;
}

TEST_F(WorldsTest, FocusTakenByTheListGoesBackOnTheNextFrame) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(0, worlds_init());
  // Two updates after the list took focus give it back once: only the next frame acts.
  worlds_list_focused();
  worlds_update();
  worlds_update();
  EXPECT_EQ(1, focus_calls);
}

TEST_F(WorldsTest, StoredLayoutIsRead) {
  // Widths and sort mode come from the stored layout. With closed worlds hidden, b (image 2) goes.
  // With empty worlds shown, c stays, and a and c, both with 5 users, keep name order.
  ASSERT_NO_FATAL_FAILURE(start("", "[layout]\nworld_name=120\nworld_users=40\nworld_sort=1\nshow_closed=0\nshow_empty=1\n"));
  ASSERT_EQ(0, worlds_init());
  EXPECT_EQ(120, list->widths[0]);
  EXPECT_EQ(40, list->widths[1]);
  EXPECT_EQ(WORLDS_SORT_USERS, worlds_sort_mode());
  worlds_receive_list(0, {{"a", 1, 5}, {"b", 2, 9}, {"c", 0, 5}});
  EXPECT_EQ("a:5:1 c:5:0", list->names());
}

TEST_F(WorldsTest, BadListsNeverCrashAndRefusalsKeepTheList) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(first_list());
  // A refusal carries no list.
  inject(reply(3, 14, ""));
  // A reply with status 3 and no body leaves all 4 worlds in place.
  pump_for(150);
  EXPECT_EQ(4, worlds_count());
  // A list cut short inside a record, or a name that claims more bytes than the message has,
  // leaves the list shown and the table behind it whole.
  const std::string before = list->names();
  // The first message cuts off inside "cut", whose users are missing. The second has a length byte
  // of ff but only three bytes after it. Both are dropped whole.
  inject(reply(0, 14, hex_string("big") + "01" + "ffff" + hex_string("cut") + "01"));
  inject(reply(0, 14, "ff" + hex_of("abc")));
  pump_for(200);
  EXPECT_EQ(4, worlds_count());
  EXPECT_EQ(before, list->names());
  // Sorting still works on the kept table, so the data behind the view was not half-replaced.
  worlds_list_column_click(1);
  EXPECT_EQ("gamma:12:1 Beta:3:2 Zeta:3:1 alpha:0:0", list->names());
  worlds_list_column_click(0);
  // Users are 16-bit unsigned.
  inject(reply(0, 14, hex_string("big") + "01" + "ffff"));
  // ffff reads as 65535, not as a negative count.
  ASSERT_TRUE(poll_until([] {
    universe_update();
    return worlds_count() == 1;
  }));
  EXPECT_EQ("big:65535:1", list->names());
  // An empty list.
  inject(reply(0, 14, ""));
  // An empty body is a valid list of no worlds: the rows are cleared and the title shows 0.
  ASSERT_TRUE(poll_until([] {
    universe_update();
    return worlds_count() == 0;
  }));
  EXPECT_TRUE(list->rows.empty());
  EXPECT_EQ("m164 0", list->titles[0]);
  // Many worlds with the same name count as records but fill one row.
  std::string body;
  // 300 records named "same" with users 0 to 299. The count is 300, but the single row shows the
  // last record's 299 users.
  for (int i = 0; i < 300; ++i) body += hex_string("same") + "05" + hex_int16(i);
  inject(reply(0, 14, body));
  ASSERT_TRUE(poll_until([] {
    universe_update();
    return worlds_count() == 300;
  }));
  EXPECT_EQ("same:299:0", list->names());
}

}  // namespace
