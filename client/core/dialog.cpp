/*
 * Gives every DialogView some default behaviour: an up-down position is written and read as
 * decimal text in its buddy edit, and no save-file dialog is offered. It also applies
 * message-table labels and sends dialog_run through the one runner installed. ScriptedView keeps
 * each control's state in a map by id, so a test can type into controls, press them and read them
 * back. While a ScriptedDialogs exists it is the runner: each dialog_run opens a ScriptedView,
 * calls the controller's init, runs the next script queued for that resource with a pump after
 * each step, gives idle turns, then posts a close and finally ends with Cancel. A posted close
 * runs only in pump, after the handler that posted it has returned.
 */
#include "client/core/dialog.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "client/core/msg.h"

DialogView::~DialogView() = default;
DialogController::~DialogController() = default;

void DialogView::set_range(int, int, int) {}
void DialogView::focus(int) {}

void DialogView::set_position(int id, int position) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", position);
  set_text(id, text);
}

// Reads at most 15 bytes and parses them in base 10, with no clamping here: "42" gives 42, while
// "" and "12x" give false and leave out untouched.
bool DialogView::position(int id, int* out) {
  std::string t = text(id, 15);
  if (t.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(t.c_str(), &end, 10);
  // A nonzero *end means characters followed the number. The INT_MIN and INT_MAX tests catch
  // values that fit a long but not an int.
  if (*end || v < INT_MIN || v > INT_MAX) return false;
  if (out) *out = static_cast<int>(v);
  return true;
}

bool DialogView::choose_save_file(const char*, const char*, const char*, const std::string&,
                                  std::string*) {
  return false;
}

// A null table sets nothing. Each entry's text comes from msg() by its message number.
void dialog_apply_labels(DialogView& view, const dialog_label* table, size_t count) {
  if (!table) return;
  for (size_t i = 0; i < count; ++i) view.set_text(table[i].id, msg(table[i].message));
}

namespace {
// Process-wide state: at most one runner, and at most one ScriptedDialogs receiving dialog_run
// through it.
dialog_runner_fn runner = nullptr;
ScriptedDialogs* scripted = nullptr;
}  // namespace

void dialog_set_runner(dialog_runner_fn r) { runner = r; }

int dialog_run(int resource, DialogController& controller) {
  if (!runner) return DIALOG_NO_VIEW;
  return runner(resource, controller);
}

// ---- ScriptedView ----------------------------------------------------------------------

ScriptedView::ScriptedView(int resource, DialogController& controller)
    : resource_(resource), controller_(controller) {}

void ScriptedView::set_title(const char* text) { title_ = text ? text : ""; }

// Every set_text is appended to history, so history(id) lists what the controller showed, in
// order. Text from type() is not recorded.
void ScriptedView::set_text(int id, const char* text) {
  controls_[id].text = text ? text : "";
  history_[id].push_back(controls_[id].text);
}

// operator[] creates an empty Control for an id never touched, so unknown controls read as "" and
// as enabled and shown.
std::string ScriptedView::text(int id, size_t max) {
  const std::string& t = controls_[id].text;
  return t.substr(0, std::min(max, t.size()));
}

void ScriptedView::limit(int id, size_t max) { controls_[id].limit = max; }
void ScriptedView::enable(int id, bool on) { controls_[id].enabled = on; }
void ScriptedView::show(int id, bool on) { controls_[id].shown = on; }
void ScriptedView::check(int id, bool on) { controls_[id].checked = on; }
bool ScriptedView::checked(int id) { return controls_[id].checked; }
void ScriptedView::list_clear(int id) {
  controls_[id].items.clear();
  controls_[id].selection = -1;
}
void ScriptedView::list_add(int id, const char* text) { controls_[id].items.emplace_back(text ? text : ""); }
void ScriptedView::list_select(int id, int index) {
  Control& c = controls_[id];
  // An index out of range clears the selection: index 3 with three items gives -1.
  c.selection = (index >= 0 && static_cast<size_t>(index) < c.items.size()) ? index : -1;
}
int ScriptedView::list_selection(int id) { return controls_[id].selection; }

void ScriptedView::set_range(int id, int low, int high) {
  controls_[id].low = low;
  controls_[id].high = high;
}

// A typed number outside the range is brought to the nearer end, as a spin box does.
bool ScriptedView::position(int id, int* out) {
  int v = 0;
  if (!DialogView::position(id, &v)) return false;
  const Control& c = controls_[id];
  // Clamps only once a range is set (high >= low). With range 1..10, a typed "25" reads as 10 and
  // "-3" as 1; the default 0..-1 leaves every number as typed.
  if (c.high >= c.low) v = v < c.low ? c.low : v > c.high ? c.high : v;
  if (out) *out = v;
  return true;
}

// Each request is recorded. The swap uses up the answer, so the next save dialog cancels unless
// answer_save_file is called again.
bool ScriptedView::choose_save_file(const char* title, const char* filter, const char* pattern,
                                    const std::string& start, std::string* out) {
  file_requests_.push_back({title ? title : "", filter ? filter : "", pattern ? pattern : "", start});
  std::string answer;
  answer.swap(save_answer_);
  if (answer.empty()) return false;
  if (out) *out = answer;
  return true;
}

// Only the first end counts; its code is what run_one returns.
void ScriptedView::end(int code) {
  if (ended_) return;
  ended_ = true;
  code_ = code;
}

void ScriptedView::post_close() { close_posted_ = true; }

void ScriptedView::type(int id, const std::string& text) {
  Control& c = controls_[id];
  // A limit of 0 means none. With limit 4, typing "abcdef" leaves "abcd".
  c.text = (c.limit && text.size() > c.limit) ? text.substr(0, c.limit) : text;
}

// The pump after command lets a close posted by the handler run only after the handler has
// returned.
bool ScriptedView::press(int id) {
  if (ended_) return false;
  Control& c = controls_[id];
  if (!c.enabled || !c.shown) return false;
  controller_.command(*this, id);
  pump();
  return true;
}

// A close posted while the view has already ended is dropped, not kept for later.
void ScriptedView::pump() {
  if (close_posted_ && !ended_) {
    close_posted_ = false;
    controller_.close(*this);
  }
  close_posted_ = false;
}

std::vector<std::string> ScriptedView::history(int id) const {
  auto it = history_.find(id);
  return it == history_.end() ? std::vector<std::string>{} : it->second;
}

// ---- ScriptedDialogs -------------------------------------------------------------------

ScriptedDialogs::ScriptedDialogs() {
  // A newer instance replaces any earlier one as the runner.
  scripted = this;
  dialog_set_runner(&ScriptedDialogs::run);
}

ScriptedDialogs::~ScriptedDialogs() {
  // Only the instance still installed uninstalls, so destroying an older one leaves a newer runner
  // in place.
  if (scripted == this) {
    scripted = nullptr;
    dialog_set_runner(nullptr);
  }
}

void ScriptedDialogs::add(int resource, Script script) { scripts_[resource].push_back(std::move(script)); }

// Iterates over a copy, because a close run by pump may open or end nested dialogs, and run_one
// changes open_ when that happens.
void ScriptedDialogs::idle_turn() {
  if (idle_) idle_();
  // Frames may have posted closes to any open dialog.
  for (ScriptedView* v : std::vector<ScriptedView*>(open_)) v->pump();
}

namespace dialog_steps {
ScriptedDialogs::Step type(int id, std::string text) {
  return [id, text](ScriptedView& v) { v.type(id, text); };
}
ScriptedDialogs::Step press(int id) {
  return [id](ScriptedView& v) { v.press(id); };
}
ScriptedDialogs::Step check(int id, bool on) {
  return [id, on](ScriptedView& v) { v.check(id, on); };
}
}  // namespace dialog_steps

// Captures this, so the ScriptedDialogs must outlive the step. The loop stops when the view ends,
// when pred holds, or after turns idle turns.
ScriptedDialogs::Step ScriptedDialogs::wait_until(std::function<bool(ScriptedView&)> pred, int turns) {
  return [this, pred, turns](ScriptedView& v) {
    for (int i = 0; i < turns && !v.ended() && !pred(v); ++i) idle_turn();
  };
}

int ScriptedDialogs::run(int resource, DialogController& controller) {
  // DIALOG_NO_VIEW when no instance is active.
  return scripted ? scripted->run_one(resource, controller) : DIALOG_NO_VIEW;
}

int ScriptedDialogs::run_one(int resource, DialogController& controller) {
  // The shared_ptr in opened_ keeps the view for inspection after run_one returns. open_ holds it
  // only while it is up.
  auto view = std::make_shared<ScriptedView>(resource, controller);
  opened_.push_back(view);
  open_.push_back(view.get());
  controller.init(*view);
  view->pump();
  Script script;
  auto it = scripts_.find(resource);
  // Scripts are used first in, first out per resource. Without one, the dialog gets only idle
  // turns and is then closed.
  if (it != scripts_.end() && !it->second.empty()) {
    script = std::move(it->second.front());
    it->second.pop_front();
  }
  for (auto& step : script) {
    if (view->ended()) break;
    step(*view);
    view->pump();
  }
  for (int i = 0; i < idle_limit_ && !view->ended(); ++i) idle_turn();
  if (!view->ended()) {
    // The controller's close defaults to the Cancel command. If that still does not end the
    // dialog, it is ended with DIALOG_CANCEL below.
    view->post_close();
    view->pump();
  }
  if (!view->ended()) view->end(DIALOG_CANCEL);
  // Nested dialogs run during this one have already removed themselves, so this view's pointer is
  // still present.
  open_.erase(std::find(open_.begin(), open_.end(), view.get()));
  return view->code();
}
