/*
 * Every list a module asks for is made by make_recording, which SetUp installs as the list maker,
 * and is kept in the lists map under its window name, where tests find it with list().
 * RecordingList mirrors a real list's rows and selection in plain vectors and records the last
 * pop-up menu, answering it with menu_answer. SetUp resets the telegram, contacts, features and
 * tab modules and routes telegram console lines into console. start_shell then brings up the fake
 * universe, writes and loads the numbered messages and starts the database. TearDown resets the
 * modules again, restores the default hooks and drops the lists.
 */
#pragma once
// Shared pieces of the telegram, contacts and administration dialog tests: a list window that
// records what its module shows, installed as the program's list maker; numbered messages
// with the conversions these modules pass; the fake universe with the keyed-file engine up.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client/cache/database.h"
#include "client/shell/contacts.h"
#include "client/shell/features.h"
#include "client/shell/list_view.h"
#include "client/shell/tab.h"
#include "client/shell/telegram.h"
#include "keyfile/ostrel.h"
#include "tests/servers/servers_test_util.h"

namespace shtest {

using namespace stest;

struct Row {
  std::string c0, c1;
  int image;
};

class RecordingList : public ShellListView {
 public:
  RecordingList(std::string name, int icon, bool multiple, const shell_list_events& events)
      : name(std::move(name)), icon(icon), multiple(multiple), events(events) {}
  // Tells the module its list is gone, which happens when the lists map is cleared or a list of
  // the same name replaces this one.
  ~RecordingList() override {
    if (events.destroyed) events.destroyed();
  }
  std::string name;
  int icon;
  bool multiple;
  shell_list_events events;
  std::vector<Row> rows;
  std::vector<int> selected;
  std::string titles[2];
  // Stays -1 until the module sets a width, so column_width reports -1 for a column never sized.
  int widths[2] = {-1, -1};
  bool shown = true;
  // What popup_menu returns: a test sets it to the id of the item it wants chosen; 0 by default.
  int menu_answer = 0;
  std::vector<MenuItem> last_menu;
  std::vector<std::string> last_menu_texts;
  // Stays -1 until the module calls ensure_visible.
  int visible = -1;

  void set_redraw(bool) override {}
  void clear() override {
    rows.clear();
    selected.clear();
  }
  void insert(int index, const char* c0, const char* c1, int image) override {
    // An index past either end is clamped, so inserting at 5 into two rows appends at 2 and a
    // negative index prepends.
    index = std::clamp(index, 0, static_cast<int>(rows.size()));
    rows.insert(rows.begin() + index, {c0, c1, image});
  }
  void remove(int index) override {
    rows.erase(rows.begin() + index);
    // A removed row leaves the selection and later indexes move down one, so {0, 2} after
    // remove(1) becomes {0, 1}.
    selected.erase(std::remove(selected.begin(), selected.end(), index), selected.end());
    for (int& s : selected)
      if (s > index) --s;
  }
  void set_image(int index, int image) override { rows.at(static_cast<size_t>(index)).image = image; }
  void set_column_title(int column, const char* text) override { titles[column] = text; }
  void set_column_width(int column, int width) override { widths[column] = width; }
  int column_width(int column) override { return widths[column]; }
  std::vector<int> selection() override { return selected; }
  void select(int index) override { selected = {index}; }
  void ensure_visible(int index) override { visible = index; }
  void show(bool on) override { shown = on; }
  void move(int, int, int, int) override {}
  int popup_menu(const MenuItem* items, size_t count) override {
    last_menu.assign(items, items + count);
    last_menu_texts.clear();
    for (size_t i = 0; i < count; ++i) last_menu_texts.emplace_back(items[i].text);
    return menu_answer;
  }

  // False both for a disabled item and for an id the last menu did not hold.
  bool enabled(int id) const {
    for (const MenuItem& m : last_menu)
      if (m.id == id) return m.enabled;
    return false;
  }
  // Joins the first column with single spaces, e.g. rows "a" and "b" give "a b"; no rows give an
  // empty string.
  std::string column0() const {
    std::string s;
    for (const Row& r : rows) s += (s.empty() ? "" : " ") + r.c0;
    return s;
  }
};

// The lists the modules made, by window name.
inline std::map<std::string, std::unique_ptr<RecordingList>> lists;
inline ShellListView* make_recording(const char* name, int icon, bool multiple, const shell_list_events& events) {
  auto& slot = lists[name];
  // Assigning to an existing slot destroys the older list of that name and fires its destroyed
  // event.
  slot = std::make_unique<RecordingList>(name, icon, multiple, events);
  return slot.get();
}
inline RecordingList* list(const char* name) {
  auto it = lists.find(name);
  return it == lists.end() ? nullptr : it->second.get();
}

inline void write_shell_messages(const std::string& dir) {
  // Messages whose text is formatted get their conversions appended, so 210 is written as "210
  // m210 %d"; any other number is just "m" and the number.
  const std::map<int, std::string> args = {
      {3, " %s"},    {10, " %s"},  {16, " %d"},  {58, " %d"},  {98, " %s %s"}, {103, " %d"},
      {145, " %d"},  {196, " %s"}, {197, " %s"}, {198, " %s"}, {209, " %s"},   {210, " %d"},
      {211, " %s"},  {229, " %d"},  {248, " %s"},
  };
  std::ofstream m(dir + "/Messages/default.tzm", std::ios::trunc);
  // Writes every message from 1 to 519.
  for (int n = 1; n < 520; ++n) {
    auto it = args.find(n);
    m << n << " m" << n << (it == args.end() ? "" : it->second) << "\n";
  }
  m.close();
  msg_reset();
  msg_load("default");
}

// Console lines as "kind text".
inline std::vector<std::string> console;

class ShellFixture : public UniverseFixture {
 protected:
  void SetUp() override {
    UniverseFixture::SetUp();
    lists.clear();
    console.clear();
    shell_set_list_maker(make_recording);
    database_set_exits([] {}, [](int) {});
    telegram_reset();
    contacts_reset();
    features_reset();
    tab_reset();
    telegram_hook.console_print = [](int kind, const char* line) {
      console.push_back(std::to_string(kind) + " " + line);
    };
  }
  void TearDown() override {
    tab_reset();
    telegram_reset();
    contacts_reset();
    features_reset();
    telegram_hook = telegram_hooks{};
    join_hook = join_default_hooks();
    shell_set_list_maker(nullptr);
    lists.clear();
    // The engine is stopped only if it runs, since not every test starts it.
    if (KeyedFileEngineStarted()) StopKeyedFileEngine();
    database_set_exits(nullptr, nullptr);
    UniverseFixture::TearDown();
  }

  // The fake universe, our messages, the keyed-file engine.
  void start_shell(const std::string& config = "", const std::string& ini_extra = "") {
    // On a fatal failure the assertion returns at once, so neither the messages nor the database
    // are set up.
    ASSERT_NO_FATAL_FAILURE(start(config, ini_extra));
    write_shell_messages(dir->dir);
    ASSERT_EQ(0, database_init());
  }

  // Frames of the task table's universe, telegram and contacts rows until pred holds.
  static bool run_until(const std::function<bool()>& pred, int ms = testutil::kWaitMs) {
    return poll_until(
        [&] {
          // Each poll advances the universe, telegram and contacts modules one frame before pred
          // is checked.
          universe_update();
          telegram_update();
          contacts_update();
          return pred();
        },
        ms);
  }
};

}  // namespace shtest
