// The start-up, 3D start, shutdown, reset and task tables keep their fixed order, and the
// runner applies each step's failure rule.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "client/app/program.h"
#include "client/cache/disk.h"
#include "client/cache/download.h"
#include "client/cache/http.h"
#include "client/cache/image.h"
#include "client/cache/picture.h"
#include "client/core/tick.h"
#include "client/scene/animate.h"
#include "client/scene/avatar.h"
#include "client/scene/backdrop.h"
#include "client/scene/balloon.h"
#include "client/scene/behavior.h"
#include "client/scene/camera.h"
#include "client/scene/display_viewport.h"
#include "client/scene/pick.h"
#include "client/scene/prop.h"
#include "client/scene/scene.h"
#include "client/scene/self.h"
#include "client/scene/sign.h"
#include "client/scene/sound.h"
#include "client/scene/visible.h"
#include "client/servers/join.h"
#include "client/servers/teleport.h"
#include "client/servers/universe.h"
#include "client/servers/world.h"
#include "client/servers/worlds.h"
#include "client/shell/chat.h"
#include "client/shell/contacts.h"
#include "client/shell/focus.h"
#include "client/shell/logo.h"
#include "client/shell/meters.h"
#include "client/shell/telegram.h"
#include "client/shell/web.h"
#include "engine/vxl21.h"
#include "spine_fixture.h"

namespace {

// Names of rows as they appear in the program's tables, in their fixed order.
const std::vector<std::string> kInitOrder = {
    "tick_update", "program_directory", "upgrade_recover", "cache_directory", "profile_init", "msg_init",
    "log_init", "version_init", "init_application", "os_init", "init_instance",
    "display_init", "resolve_init", "about_init", "color_init", "universe_init", "random_seed",
    "menu_init", "immigrate_set_parent", "prop_set_window", "advanced_init", "privilege_init",
    "privacy_init", "slider_init", "vslider_init", "perform_init", "database_init",
    "download_init", "toolbar_init", "toolbar_create", "show_toolbar", "kiosk", "font_init",
    "viewport_init", "tab_init", "status_init", "icon_init", "web_init", "avatar_init",
    "cell_init", "world_init", "focus_init", "chat_init", "console_init", "proxy_init",
    "http_init", "general_init", "dloptions_init", "sound_init", "mouse_init", "prop_init",
    "bps_init", "fps_init", "vrt_init", "sign_init", "disk_init", "gesture_init",
    "visible_init", "picture_init", "eject_init", "psheet_init", "url_init", "pdialog_init",
    "cgi_init", "web_start", "login_init", "tourist_set_parent", "upgrade_init",
    "about_set_message", "accelerators", "frame_timer"};

// The 3D start table is checked the same way as the start-up one. web_init appears in both lists,
// so a name alone does not tell the two tables apart.
const std::vector<std::string> kStart3dOrder = {
    "driver_init", "debug_settings", "viewport_palette", "camera_init", "scene_init",
    "web_init", "model_init", "pick_init", "show_window", "self_init", "balloon_init",
    "about_hide"};

// The shutdown table runs every row whatever came before; its order is only compared here, not
// run.
const std::vector<std::string> kTermOrder = {
    "avatar_term", "chat_term", "sound_term", "prop_term", "universe_term", "http_term",
    "file_term", "menu_term", "cgi_term", "resolve_term", "cell_term", "chunk_term",
    "telegram_term", "download_term", "world_term", "web_term", "image_term", "url_term",
    "console_term"};

// These rows are checked under the label "shutdown after the box", as a table separate from
// kTermOrder.
const std::vector<std::string> kTermLateOrder = {"scene_term", "backdrop_clear", "VxShutdown",
                                                 "perform_term"};

// backdrop_clear is listed both here and in kTermLateOrder. self_destroy_avatar must come before
// self_create_avatar, with the model, picture, image and texture resets between them.
const std::vector<std::string> kResetOrder = {
    "chat_reset", "visible_reset", "fps_reset", "pick_reset", "ground_clear", "avatar_reset",
    "self_destroy_avatar", "model_reset", "download_reset", "picture_reset", "image_reset",
    "texture_reset", "avatar_load_list", "chunk_reset", "self_create_avatar", "backdrop_clear",
    "sound_reset", "bump_cancel", "cell_reset"};

// The task table's rows: name, the function the row calls, flag.
struct TaskRow {
  // Null for the two camera_begin_update and camera_end_update rows, whose program rows are
  // expected to carry no name.
  const char* name;
  // Holds the task_update instantiation for the row's function, so comparing pointers tells which
  // function the program's row calls.
  void (*update)();
  // The function's own spelling, taken by the macro, used only in failure messages.
  const char* update_name;
  int flag;
};
// #update turns the function name into text, so one argument gives both the pointer and the name
// to report.
#define ROW(name, update, flag) {name, task_update<update>, #update, flag}
// Sized to match the ASSERT_EQ on task_count below; a row added to the program needs a row here
// too.
const TaskRow kTasks[38] = {
    ROW("tick", tick_update, 0), ROW("world", world_update, 1), ROW("prop", prop_update, 1),
    ROW("camera", camera_update, 1), ROW("ground", ground_update, 0), ROW("backdrop", backdrop_update, 1),
    ROW("http", http_update, 1), ROW("download", download_update, 1), ROW("visible", visible_update, 1),
    ROW("sound", sound_update, 1), ROW("frame", frame_update, 1), ROW("sign", sign_update, 1),
    ROW("animate", animation_update, 1), ROW(nullptr, camera_begin_update, 0), ROW("scene", scene_update, 1),
    ROW("self", self_update, 1), ROW("avatar", avatar_frame_update, 1), ROW("chat", chat_update, 0),
    ROW("pick", pick_update, 1), ROW(nullptr, camera_end_update, 0), ROW("focus", focus_update, 1),
    ROW("balloon", balloon_update, 1), ROW("viewport", viewport_update, 1), ROW("fps", fps_update, 0),
    ROW("bps", bps_update, 0), ROW("behavior", behavior_update, 0), ROW("disk", disk_update, 1),
    ROW("image", image_update, 1), ROW("picture", picture_update, 0), ROW("web", web_update, 0),
    ROW("universe", universe_update, 0), ROW("telegram", telegram_update, 0), ROW("worlds", worlds_update, 0),
    ROW("contacts", contacts_update, 0), ROW("join", join_update, 0), ROW("teleport", teleport_update, 0),
    ROW("logo", logo_update, 0), ROW("vrt", vrt_update, 0),
};
#undef ROW

// Rows the program has no use for on this platform; a row that joins the program must leave
// its list.
const std::set<std::string> kInitGaps = {};
// Every gap set is empty, so each table must hold its full list. Each name added to a set must
// still occur in its order list, or expect_exactly fails on it.
const std::set<std::string> kStart3dGaps = {};
const std::set<std::string> kTermGaps = {};
const std::set<std::string> kTermLateGaps = {};
const std::set<std::string> kResetGaps = {};

// Keeps the order list's sequence. A name in the gap set drops every occurrence of it, not just
// the first.
std::vector<std::string> without(const std::vector<std::string>& order,
                                 const std::set<std::string>& gaps) {
  std::vector<std::string> out;
  for (const std::string& n : order)
    if (!gaps.count(n)) out.push_back(n);
  return out;
}

// The table holds exactly the full list less its gaps, in order; the message names the first
// row that differs.
template <class Row>
void expect_exactly(const Row* rows, size_t count, const std::vector<std::string>& order,
                    const std::set<std::string>& gaps, const char* what) {
  // A gap that names no row of the full list fails at once, so a misspelt gap cannot pass
  // unnoticed.
  for (const std::string& g : gaps)
    ASSERT_NE(std::find(order.begin(), order.end(), g), order.end()) << what << ": gap " << g;
  std::vector<std::string> want = without(order, gaps);
  std::vector<std::string> have;
  for (size_t i = 0; i < count; ++i) have.push_back(rows[i].name);
  // Runs to the longer of the two lists and pads the shorter with "(end)". With 3 rows wanted and
  // 2 present, row 2 reports "(end)" where the third belongs.
  for (size_t i = 0; i < std::max(want.size(), have.size()); ++i) {
    std::string w = i < want.size() ? want[i] : "(end)";
    std::string h = i < have.size() ? have[i] : "(end)";
    // Stops at the first mismatch, since every later row would differ too once one is missing.
    ASSERT_EQ(h, w) << what << ": row " << i << " is \"" << h << "\" where \"" << w
                    << "\" belongs" << (gaps.count(h) ? " (still listed as a gap)" : "");
  }
}

}  // namespace

TEST(LifecycleTables, StartUpHoldsEveryRowInOrder) {
  const lifecycle_tables& t = app_tables();
  // Compares the program's start-up rows against kInitOrder less kInitGaps.
  ASSERT_NO_FATAL_FAILURE(expect_exactly(t.init, t.init_count, kInitOrder, kInitGaps, "start-up"));
}

TEST(LifecycleTables, Start3dShutdownAndResetHoldEveryRowInOrder) {
  const lifecycle_tables& t = app_tables();
  ASSERT_NO_FATAL_FAILURE(expect_exactly(t.start_3d, t.start_3d_count, kStart3dOrder, kStart3dGaps, "3D start"));
  ASSERT_NO_FATAL_FAILURE(expect_exactly(t.term, t.term_count, kTermOrder, kTermGaps, "shutdown"));
  ASSERT_NO_FATAL_FAILURE(expect_exactly(t.term_late, t.term_late_count, kTermLateOrder, kTermLateGaps,
                 "shutdown after the box"));
  ASSERT_NO_FATAL_FAILURE(expect_exactly(t.reset, t.reset_count, kResetOrder, kResetGaps, "reset"));
}

// Only the steps named below are checked, and a named step absent from the table passes quietly.
// For init_application and init_instance only the rule is checked, not any message.
TEST(LifecycleTables, FailureRulesOfPresentSteps) {
  const lifecycle_tables& t = app_tables();
  for (size_t i = 0; i < t.init_count; ++i) {
    std::string n = t.init[i].name;
    if (n == "profile_init") {
      EXPECT_EQ(t.init[i].failure, LC_FATAL_TEXT);
      EXPECT_STREQ(t.init[i].text,
                   "The initialization file couldn't be located. Ensure the working directory "
                   "is set to where this program resides.");
    } else if (n == "msg_init") {
      EXPECT_EQ(t.init[i].failure, LC_FATAL_TEXT);
      EXPECT_STREQ(t.init[i].text, "Unable to load default messages.  Please re-install Veldara.");
    } else if (n == "resolve_init") {
      EXPECT_EQ(t.init[i].failure, LC_FATAL_CODE);
      EXPECT_EQ(t.init[i].message, 18);
    } else if (n == "about_init") {
      EXPECT_EQ(t.init[i].failure, LC_FATAL_CODE);
      EXPECT_EQ(t.init[i].message, 151);
    } else if (n == "init_application" || n == "init_instance") {
      EXPECT_EQ(t.init[i].failure, LC_STOP);
    }
  }
}

TEST(TaskTable, EveryRowCallsItsFunctionInOrderWithItsNameAndFlag) {
  ASSERT_EQ(task_count, 38u);
  for (size_t i = 0; i < task_count; ++i) {
    const TaskRow& want = kTasks[i];
    EXPECT_EQ(task_table[i].update, want.update) << "row " << i << " should call " << want.update_name;
    if (want.name)
      EXPECT_STREQ(task_table[i].name, want.name) << want.update_name;
    else
      EXPECT_EQ(task_table[i].name, nullptr) << want.update_name;
    EXPECT_EQ(task_table[i].flag, want.flag) << want.update_name;
    // Every counter of every row starts at zero before any frame has run.
    for (int c : task_table[i].counters) EXPECT_EQ(c, 0);
  }
}

// --- The runner ---

namespace {
// A log of which test steps ran, in call order, cleared by each Runner test's SetUp.
std::vector<std::string> ran;
int step_ok() { ran.push_back("ok"); return 0; }
int step_fails_7() { ran.push_back("fails"); return 7; }
int step_after() { ran.push_back("after"); return 0; }
int pushed = 0;
// pushed counts the successful pushes, so the test can pop exactly that many back.
int step_engine_error_3() {
  // Overflowing the engine's scratch-matrix stack is its out-of-memory failure (error 3).
  while (VxPushScratchMatrix()) ++pushed;
  return 1;
}
int step_engine_error_other() {
  VxDestroyClump(nullptr);  // a bad argument
  return 1;
}
// Counts calls of the one shutdown row that use() installs, showing whether a failure ran the
// shutdown.
int terms = 0;
void count_term() { ++terms; }
}  // namespace

class Runner : public Spine {
 protected:
  void SetUp() override {
    Spine::SetUp();
    install();
    // Message boxes for fatal steps take their texts from the loaded messages, so loading must
    // succeed first.
    ASSERT_EQ(msg_init(), 0);
    ran.clear();
    terms = 0;
  }
  void use(const lifecycle_step* steps, size_t n) {
    // Static, so the shutdown row outlives tables_, which only points at it.
    static const lifecycle_call term[] = {{"count", count_term}};
    // The same steps serve as both the start-up and the 3D start tables; the late shutdown and
    // reset tables are empty.
    tables_ = lifecycle_tables{steps, n, steps, n, term, 1, nullptr, 0, nullptr, 0};
    // The runner keeps the pointer, so tables_ is a fixture member that lives through the whole
    // test.
    lifecycle_set_tables(&tables_);
  }
  lifecycle_tables tables_{};
};

TEST_F(Runner, IgnoredResultGoesOn) {
  const lifecycle_step steps[] = {{"a", step_fails_7, LC_IGNORE, 0, 0, nullptr},
                                  {"b", step_after, LC_IGNORE, 0, 0, nullptr}};
  use(steps, 2);
  // The first step returns 7 but is ignored, both steps run, and the run reports 1 for completing.
  EXPECT_EQ(lifecycle_run(steps, 2), 1);
  EXPECT_EQ(ran, (std::vector<std::string>{"fails", "after"}));
  EXPECT_EQ(terms, 0);
}

TEST_F(Runner, StopEndsQuietlyWithoutShutdown) {
  const lifecycle_step steps[] = {{"a", step_ok, LC_STOP, 0, 0, nullptr},
                                  {"b", step_fails_7, LC_STOP, 0, 0, nullptr},
                                  {"c", step_after, LC_IGNORE, 0, 0, nullptr}};
  use(steps, 3);
  // "ok" returns 0 and passes. "fails" returns 7 under LC_STOP, so the run returns 0 and "c" never
  // runs, with no box and no shutdown.
  EXPECT_EQ(lifecycle_run(steps, 3), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"ok", "fails"}));
  EXPECT_EQ(terms, 0);
  EXPECT_TRUE(host_.boxes().empty());
}

TEST_F(Runner, FatalCodeShowsItsMessageWithTheResultThroughTheShutdown) {
  const lifecycle_step steps[] = {{"a", step_fails_7, LC_FATAL_CODE, 18, 0, nullptr},
                                  {"b", step_after, LC_IGNORE, 0, 0, nullptr}};
  use(steps, 2);
  // A fatal code ends the run at its first step: "b" never runs and the shutdown row runs once.
  EXPECT_EQ(lifecycle_run(steps, 2), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"fails"}));
  EXPECT_EQ(terms, 1);
  ASSERT_EQ(host_.boxes().size(), 1u);
  // The box joins message 18's text with the failing result, 7.
  EXPECT_EQ(host_.boxes()[0].text, "eighteen 7");
  EXPECT_EQ(host_.boxes()[0].caption, "Error");
  EXPECT_EQ(host_.boxes()[0].flags & HOST_MB_ICONS, unsigned(HOST_MB_ICONERROR));
  EXPECT_EQ(tessel_frame_state(), FRAME_SHUT_DOWN);
}

TEST_F(Runner, FatalTitleFormatsWithTheProgramTitle) {
  const lifecycle_step steps[] = {{"a", step_fails_7, LC_FATAL_TITLE, 80, 0, nullptr}};
  use(steps, 1);
  EXPECT_EQ(lifecycle_run(steps, 1), 0);
  ASSERT_EQ(host_.boxes().size(), 1u);
  // Message 80 is formatted with the program's title in place of the step's result.
  EXPECT_EQ(host_.boxes()[0].text, "eighty Tessel");
}

TEST_F(Runner, EngineErrorThreeChoosesTheFirstMessage) {
  // The engine must be initialized, or the step could not raise the engine error that picks the
  // message.
  ASSERT_TRUE(VxInitialize(nullptr));
  const lifecycle_step steps[] = {{"camera", step_engine_error_3, LC_FATAL_ENGINE, 5, 6, nullptr}};
  use(steps, 1);
  EXPECT_EQ(lifecycle_run(steps, 1), 0);
  ASSERT_EQ(host_.boxes().size(), 1u);
  // The engine error is 3, so the first of the step's two messages (5, not 6) is shown.
  EXPECT_EQ(host_.boxes()[0].text, "five");
  // Empties the scratch stack again so later tests do not start with it full.
  for (; pushed > 0; --pushed) VxPopScratchMatrix();
}

TEST_F(Runner, OtherEngineErrorsChooseTheSecondMessage) {
  ASSERT_TRUE(VxInitialize(nullptr));
  const lifecycle_step steps[] = {
      {"camera", step_engine_error_other, LC_FATAL_ENGINE, 5, 6, nullptr}};
  use(steps, 1);
  EXPECT_EQ(lifecycle_run(steps, 1), 0);
  ASSERT_EQ(host_.boxes().size(), 1u);
  // Any engine error other than 3 picks the second message, 6.
  EXPECT_EQ(host_.boxes()[0].text, "six");
}

TEST_F(Runner, Start3dFailureEndsInStateSix) {
  // The 3D start runs its own table; a failing step ends the program from frame state 4.
  const lifecycle_step steps[] = {{"scene", step_fails_7, LC_FATAL, 5, 0, nullptr}};
  use(steps, 1);
  // use() put the failing step in the 3D start table too, so one frame in this state runs it.
  tessel_set_frame_state(FRAME_START_3D);
  tessel_frame();
  EXPECT_EQ(tessel_frame_state(), FRAME_SHUT_DOWN);
  ASSERT_EQ(host_.boxes().size(), 1u);
  // Plain LC_FATAL shows message 5's text without adding the result.
  EXPECT_EQ(host_.boxes()[0].text, "five");
}
