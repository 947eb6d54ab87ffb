/*
 * Drives the client from the host's window messages. tessel_frame is called on each timer message
 * and steps a start-up state machine: wait for the universe, wait for the login (or a login
 * dialog, or idle on one failure), start 3D, then run every row of the task table in order each
 * frame unless a splitter is being dragged. handle_window routes keys through the accelerators,
 * the builder key map and the held-key state; it sends commands to gestures first and then to the
 * menu, and hands size changes to tessel_layout. tessel_layout splits the window among toolbar,
 * tab, viewport, console, chat, status bar and web pane, and saves the window's size to the
 * profile. The busy flag stops a frame from starting inside another, and the links and task table
 * can be swapped for tests.
 */
#include "client/app/frame.h"

#include "client/cache/disk.h"
#include "client/cache/download.h"
#include "client/cache/http.h"
#include "client/cache/image.h"
#include "client/cache/picture.h"
#include "client/servers/about.h"
#include "client/app/command.h"
#include "client/core/keys.h"
#include "client/core/log.h"
#include "client/core/msg.h"
#include "client/core/profile.h"
#include "client/core/tessel.h"
#include "client/core/tick.h"
#include "client/scene/animate.h"
#include "client/scene/avatar.h"
#include "client/scene/backdrop.h"
#include "client/scene/behavior.h"
#include "client/scene/camera.h"
#include "client/scene/display_viewport.h"
#include "client/scene/element.h"
#include "client/scene/prop.h"
#include "client/scene/visible.h"
#include "client/scene/scene.h"
#include "client/scene/pick.h"
#include "client/scene/self.h"
#include "client/scene/sound.h"
#include "client/servers/join.h"
#include "client/servers/login.h"
#include "client/servers/teleport.h"
#include "client/servers/worlds.h"
#include "client/servers/universe.h"
#include "client/servers/world.h"
#include "client/shell/contacts.h"
#include "client/shell/telegram.h"
#include "client/shell/status.h"
#include "client/shell/logo.h"
#include "client/shell/tab.h"
#include "client/shell/focus.h"
#include "client/shell/gesture.h"
#include "client/shell/mouse.h"
#include "client/shell/slider.h"
#include "client/shell/toolbar.h"
#include "client/scene/balloon.h"
#include "client/scene/sign.h"
#include "client/shell/chat.h"
#include "client/shell/console.h"
#include "client/shell/meters.h"
#include "client/shell/web.h"
#include "platform/host.h"

// The task table, called in this order every frame. The 3D frame is drawn between
// camera_begin_update and camera_end_update.
const task_record task_table[] = {
    {"tick", task_update<tick_update>, 0, {}},
    {"world", task_update<world_update>, 1, {}},
    {"prop", task_update<prop_update>, 1, {}},
    {"camera", task_update<camera_update>, 1, {}},
    {"ground", task_update<ground_update>, 0, {}},
    {"backdrop", task_update<backdrop_update>, 1, {}},
    {"http", task_update<http_update>, 1, {}},
    {"download", task_update<download_update>, 1, {}},
    {"visible", task_update<visible_update>, 1, {}},
    {"sound", task_update<sound_update>, 1, {}},
    {"frame", task_update<frame_update>, 1, {}},
    {"sign", task_update<sign_update>, 1, {}},
    {"animate", task_update<animation_update>, 1, {}},
    {nullptr, task_update<camera_begin_update>, 0, {}},
    {"scene", task_update<scene_update>, 1, {}},
    {"self", task_update<self_update>, 1, {}},
    {"avatar", task_update<avatar_frame_update>, 1, {}},
    {"chat", task_update<chat_update>, 0, {}},
    {"pick", task_update<pick_update>, 1, {}},
    {nullptr, task_update<camera_end_update>, 0, {}},
    {"focus", task_update<focus_update>, 1, {}},
    {"balloon", task_update<balloon_update>, 1, {}},
    {"viewport", task_update<viewport_update>, 1, {}},
    {"fps", task_update<fps_update>, 0, {}},
    {"bps", task_update<bps_update>, 0, {}},
    {"behavior", task_update<behavior_update>, 0, {}},
    {"disk", task_update<disk_update>, 1, {}},
    {"image", task_update<image_update>, 1, {}},
    {"picture", task_update<picture_update>, 0, {}},
    {"web", task_update<web_update>, 0, {}},
    {"universe", task_update<universe_update>, 0, {}},
    {"telegram", task_update<telegram_update>, 0, {}},
    {"worlds", task_update<worlds_update>, 0, {}},
    {"contacts", task_update<contacts_update>, 0, {}},
    {"join", task_update<join_update>, 0, {}},
    {"teleport", task_update<teleport_update>, 0, {}},
    {"logo", task_update<logo_update>, 0, {}},
    {"vrt", task_update<vrt_update>, 0, {}},
};
// Rows in the program's table; frame_set_tasks and frame_reset_for_test fall back to it.
const size_t task_count = sizeof task_table / sizeof task_table[0];
static_assert(sizeof task_table / sizeof task_table[0] <= 38, "the table has 38 rows at most");

namespace {

// The universe connection and the login, filled in as those modules join the program:
// {universe_update, universe_connected, universe_logged_in, login_auto, login_done,
//  login_last_result, login, slider_update, vslider_update}.
bool slider_dragging() { return slider_update() != 0; }
// The slider functions return int; these wrappers turn that into the bool that FrameLinks holds.
bool vslider_dragging() { return vslider_update() != 0; }

const FrameLinks program_links = {universe_update, universe_connected, universe_logged_in,
                                  login_auto,      login_done,         login_last_result,
                                  login,           slider_dragging,    vslider_dragging};

// Replaced by frame_set_links; every access to the universe and login goes through it, so an empty
// entry means that step is skipped.
const FrameLinks* links = &program_links;
const task_record* tasks = task_table;
size_t tasks_count = task_count;

// Set while the tasks or the 3D start run. tessel_frame returns at once while it is set, so a
// timer message handled during that work does not start a frame inside a frame.
bool busy = false;
// The last size tessel_layout accepted; it stays zero until the first accepted layout, and
// tessel_relayout does nothing before that.
int layout_width = 0, layout_height = 0;
int status_placed_height = 0;  // the client height the status bar was last placed for

bool tracing() { return trace_switches[TRACE_GENERAL] != 0; }

void universe_poll() {
  if (links->universe_update) links->universe_update();
}

// -1 when no login module is linked, which takes neither the success nor the shutdown branch
// below.
int last_login_result() { return links->login_last_result ? links->login_last_result() : -1; }

// States 0, 1 and 3: Cancel on the splash box ends the program. True when it did.
bool splash_check() {
  if (!about_cancel_pressed()) return false;
  tessel_shutdown(nullptr);
  return true;
}

// Rows with no name (the camera's begin and end) run without a trace line.
void run_tasks() {
  busy = true;
  for (size_t i = 0; i < tasks_count; ++i) {
    if (trace_switches[TRACE_TASKS] && tasks[i].name) log_write("task %s", tasks[i].name);
    tasks[i].update();
    // A row that ended the program (a fatal note) leaves the rest unrun: their modules are gone.
    if (tessel_frame_state() != FRAME_RUNNING) break;
  }
  busy = false;
}

}  // namespace

const FrameLinks& frame_links() { return *links; }
// A null argument restores the program's own links.
void frame_set_links(const FrameLinks* l) { links = l ? l : &program_links; }

// The count is ignored when the table is null, and the program's full table is used instead.
void frame_set_tasks(const task_record* table, size_t count) {
  tasks = table ? table : task_table;
  tasks_count = table ? count : task_count;
}

bool frame_busy() { return busy; }

// Nothing happens while a frame is still running or a note is showing. Each waiting state polls
// the universe first and then checks the state again, because the poll may already have moved it
// on.
void tessel_frame() {
  if (busy || note_showing()) return;
  switch (tessel_frame_state()) {
    case FRAME_WAIT_UNIVERSE: {
      if (splash_check()) return;
      universe_poll();
      // A nested step (a dialog opened inside the poll) may have moved on already.
      if (tessel_frame_state() != FRAME_WAIT_UNIVERSE) return;
      // Once connected, the splash shows message 154 and an automatic login is tried; a nonzero
      // result is shown through message 155. The state only moves on if the login did not already
      // move it.
      if (links->universe_connected && links->universe_connected()) {
        about_set_message(msg(154));
        int r = links->login_auto ? links->login_auto() : 0;
        if (r) about_set_message(msg_arg(155, r));
        if (tessel_frame_state() == FRAME_WAIT_UNIVERSE) tessel_set_frame_state(FRAME_WAIT_LOGIN);
      }
      break;
    }
    case FRAME_WAIT_LOGIN: {
      if (splash_check()) return;
      universe_poll();
      if (tessel_frame_state() != FRAME_WAIT_LOGIN) return;
      // Results: 0 starts the 3D view, 407 and 408 end the program, 431 leaves an idle splash with
      // a message, and any other result opens the login dialog.
      if (!links->login_done || !links->login_done()) break;
      int r = last_login_result();
      if (r == 0) {
        tessel_set_frame_state(FRAME_START_3D);
      } else if (r == 407 || r == 408) {
        tessel_shutdown(nullptr);
      } else if (r == 431) {
        about_set_message(msg_arg(80, msg(68)));
        tessel_set_frame_state(FRAME_IDLE);
      } else {
        tessel_set_frame_state(FRAME_LOGIN_DIALOG);
        about_hide();
        if (links->login) links->login(0);
      }
      break;
    }
    // Only 0 and 407 act here; any other result keeps the dialog waiting.
    case FRAME_LOGIN_DIALOG: {
      universe_poll();
      if (tessel_frame_state() != FRAME_LOGIN_DIALOG) return;
      int r = last_login_result();
      if (r == 0)
        tessel_set_frame_state(FRAME_START_3D);
      else if (r == 407)
        tessel_shutdown(nullptr);
      break;
    }
    // Idle waits only for Cancel on the splash box.
    case FRAME_IDLE:
      splash_check();
      break;
    // busy is held during the start so timer messages cannot re-enter. A start that shut the
    // program down itself keeps FRAME_SHUT_DOWN rather than being overwritten.
    case FRAME_START_3D: {
      busy = true;
      int ok = tessel_start_3d();
      busy = false;
      if (tessel_frame_state() != FRAME_SHUT_DOWN)
        tessel_set_frame_state(ok ? FRAME_RUNNING : FRAME_SHUT_DOWN);
      break;
    }
    // A frame is skipped while either splitter is being dragged; the vertical splitter is polled
    // only when the horizontal one is not dragging.
    case FRAME_RUNNING: {
      bool drag = false;
      if (links->slider_update && links->slider_update()) drag = true;
      if (!drag && links->vslider_update && links->vslider_update()) drag = true;
      if (drag) return;
      tessel_begin_step();
      run_tasks();
      tessel_end_step();
      break;
    }
    default:
      break;  // shut down
  }
}

// Maps a key to a builder or camera command. For example, Left with a selection gives 114 and sets
// *record to false, so the key is not held. Pad plus gives 110 and leaves *record true, so it is
// both a command and a held key. Without a selection, Page Up gives 124. Unknown keys give 0 with
// *record true.
int frame_builder_command(int key, bool selection, bool* record) {
  if (record) *record = true;
  int command = 0;
  if (selection) {
    switch (key) {
      case VK_KEY_PRIOR: command = 116; break;
      case VK_KEY_NEXT: command = 117; break;
      case VK_KEY_LEFT: command = 114; break;
      case VK_KEY_UP: command = 112; break;
      case VK_KEY_RIGHT: command = 115; break;
      case VK_KEY_DOWN: command = 113; break;
      case VK_KEY_INSERT: command = 109; break;
      case VK_KEY_DELETE: command = 108; break;
      // The pad's plus and minus also stay recorded as held keys.
      case VK_KEY_ADD: return 110;
      case VK_KEY_SUBTRACT: return 111;
      default: break;
    }
  } else {
    switch (key) {
      case VK_KEY_PRIOR: command = 124; break;
      case VK_KEY_NEXT: command = 125; break;
      case VK_KEY_END: command = 127; break;
      case VK_KEY_HOME: command = 126; break;
      default: break;
    }
  }
  if (command && record) *record = false;
  return command;
}

long handle_window(const HostEvent& e) {
  // The frame timer's message comes twice a second for good: a line of the frames.
  if (e.message == HOST_WM_TIMER ? trace_frames() : tracing()) {
    log_write("handle_window: 0x%x, %d", static_cast<unsigned>(e.message), e.message);
    log_write("handle_window: 0x%x, %d", static_cast<unsigned>(e.message), e.message);
  }
  Host* h = host();
  switch (e.message) {
    case HOST_WM_DESTROY:
      // The pointer goes back where it was before the program ends.
      mouse_deactivate();
      tessel_quit();
      return 0;
    // The position is saved only for a normal window, so an iconic or maximized window's
    // coordinates never reach the profile.
    case HOST_WM_MOVE:
      if (!h->window_iconic() && !h->window_maximized()) {
        HostRect r = h->window_rect();
        profile_set_int("layout", "main_x", r.x);
        profile_set_int("layout", "main_y", r.y);
      }
      return 0;
    // A minimized window keeps its last layout.
    case HOST_WM_SIZE:
      if (e.wparam != HOST_SIZE_MINIMIZED) tessel_layout(e.x, e.y);
      return 0;
    case HOST_WM_ACTIVATE:
      e.wparam ? mouse_activate() : mouse_deactivate();
      return 0;
    // Losing the application also marks the client as in the background.
    case HOST_WM_ACTIVATEAPP:
      e.wparam ? mouse_activate() : mouse_deactivate();
      tessel_set_background(e.wparam == 0);
      return 0;
    // Held keys are cleared, so a key released in another window does not stay down here.
    case HOST_WM_KILLFOCUS:
      key_reset();
      return HOST_DEFAULT;
    case HOST_WM_KEYDOWN: {
      // The accelerator table comes first: a function key is a command, never a held key.
      // A greyed item's key is taken and does nothing.
      if (int id = menu_translate_accelerator(static_cast<int>(e.wparam)))
        return menu_is_enabled(id) ? handle_window(HostEvent{HOST_WM_COMMAND, id, 0, 0}) : 0;
      bool record = true;
      // The builder command is posted rather than run here, so it is handled after this key
      // message.
      int command = frame_builder_command(static_cast<int>(e.wparam), pick_has_selection() != 0, &record);
      if (command) {
        h->post_event(HostEvent{HOST_WM_COMMAND, command, 0, 0});
        if (record) key_down(static_cast<unsigned>(e.wparam));
        return 0;
      }
      key_down(static_cast<unsigned>(e.wparam));
      return HOST_DEFAULT;
    }
    case HOST_WM_KEYUP:
    case HOST_WM_SYSKEYUP:
      key_up(static_cast<unsigned>(e.wparam));
      return HOST_DEFAULT;
    // '-' or '+' typed while the matching pad key is down counts as that held pad key; every other
    // character goes to the chat line.
    case HOST_WM_CHAR:
      if ((e.wparam == '-' && h->key_down(VK_KEY_SUBTRACT)) ||
          (e.wparam == '+' && h->key_down(VK_KEY_ADD))) {
        key_down(e.wparam == '-' ? VK_KEY_SUBTRACT : VK_KEY_ADD);
        return 0;
      }
      chat_send_char(static_cast<int>(e.wparam), static_cast<int>(e.x));
      return 0;
    // A gesture key is taken before it can become a held key.
    case HOST_WM_SYSKEYDOWN:
      if (gesture_key(static_cast<int>(e.wparam))) return 0;
      key_down(static_cast<unsigned>(e.wparam));
      return HOST_DEFAULT;
    // Gestures come first; only ids below MENU_GESTURE_FIRST reach the menu.
    case HOST_WM_COMMAND:
      if (gesture_handle(static_cast<int>(e.wparam))) {
        h->window_focus();
        return 0;
      }
      if (e.wparam >= 0 && e.wparam < MENU_GESTURE_FIRST)
        return menu_handle(static_cast<int>(e.wparam));
      return 0;
    case HOST_WM_SYSCOMMAND:
      // In kiosk mode the listed system commands, and any with y above 0xFFFF, are swallowed.
      if (tessel_kiosk()) {
        intptr_t c = e.wparam;
        if (e.y > 0xFFFF || c == HOST_SC_MINIMIZE || c == HOST_SC_CLOSE || c == 0xF093 ||
            c == HOST_SC_RESTORE || c == 0xF122)
          return 0;
      }
      // In mover mode system commands wait.
      if (mouse_is_mover()) return 0;
      return HOST_DEFAULT;
    // The timer is what drives every frame.
    case HOST_WM_TIMER:
      tessel_frame();
      return 0;
    case HOST_WM_LBUTTONDOWN:
      h->window_focus();
      // Clicks in the 3D view are the viewport's own; here only the splitters start.
      if (mouse_is_mover())
        mouse_as_picker();
      else if (!slider_begin(e.y))
        vslider_begin(e.x);
      return 0;
    case HOST_WM_RBUTTONDOWN:
      h->window_focus();
      return 0;
    // Both splitters are released, since either may hold the drag.
    case HOST_WM_LBUTTONUP:
      slider_release();
      vslider_release();
      return 0;
    // Losing the mouse capture ends any splitter drag.
    case HOST_WM_CAPTURECHANGED:
      slider_end();
      vslider_end();
      return 0;
    case HOST_WM_LBUTTONDBLCLK:
      return 0;
    default:
      return HOST_DEFAULT;
  }
}

// Ignored while iconic or before the 3D start. top lies under the toolbar and gestures, bottom
// above the status bar, and vslider_limit places the view between the tab and web panes. The view
// may then be shrunk by camera_resize, e.g. top 40, wanted height 400, granted 300, which moves
// the splitter to 340.
int tessel_layout(int width, int height) {
  Host* h = host();
  int32_t state = tessel_frame_state();
  if (h->window_iconic() || (state != FRAME_START_3D && state != FRAME_RUNNING)) return 0;
  layout_width = width;
  layout_height = height;
  tessel_owe_frame();
  int top = toolbar_height() + gesture_height();
  int bottom = height - status_height();
  int left = 0, right = 0;
  vslider_limit(top, bottom, width, &left, &right);
  if (!web_visible()) right = width;
  int split = slider_limit(left, right, height);
  // The 1 subtracted on each side leaves room for the splitter lines.
  int view_width = right - left - 1, view_height = split - top - 1;
  int want_width = view_width, want_height = view_height;
  camera_resize(&view_width, &view_height);
  logo_size(width);
  if (view_height < want_height) {
    split = top + view_height;
    slider_set(split);
  }
  if (view_width < want_width) {
    // The view keeps its left edge beside the web pane, its right edge without one.
    if (web_visible())
      right = left + view_width;
    else
      left = width - view_width;
    split = slider_limit(left, right, height);
    // Without the web pane its splitter goes to the right edge with the view: left where it
    // was, it would lie left of the tab splitter and squeeze the view when the pane is shown.
    vslider_set(left, right);
  }
  // The chat line sits on the status bar, the console between it and the splitter.
  int chat_h = chat_view() ? chat_height() : 0;
  // A window that grew gets its status bar first, one that shrank its chat line first, so
  // neither is placed over where the other still is.
  bool grew = height > status_placed_height;
  if (grew) status_size(width, height);
  chat_size(left + 1, right - 1, bottom - chat_h + 1);
  if (!grew) status_size(width, height);
  status_placed_height = height;
  // The tab pane takes the strip left of the view, and the console takes the band between the
  // splitter and the chat line.
  tab_size(0, left - 1, top, bottom);
  viewport_size(left + 1, top, right, split - 1);
  console_size(left + 1, right - 1, split + 1, bottom - chat_h - 1);
  camera_size_viewwindow();
  backdrop_update();
  toolbar_autosize();
  // The web pane gets everything right of the view, with its width clamped at 0.
  web_size(right + 1, top, width - right - 1 > 0 ? width - right - 1 : 0, bottom - top);
  // The window's size is saved only when it is not maximized, so it can be restored later;
  // otherwise only the maximized flag is saved.
  if (!h->window_maximized()) {
    HostRect r = h->window_rect();
    profile_set_int("layout", "main_height", r.height);
    profile_set_int("layout", "main_width", r.width);
    profile_set_int("layout", "maximized", 0);
  } else {
    profile_set_int("layout", "maximized", 1);
  }
  return 0;
}

// Repeats the last accepted size, so toolbar or pane changes can reflow the window without a size
// message.
void tessel_relayout() {
  if (layout_width && layout_height) tessel_layout(layout_width, layout_height);
}

void tessel_toggle_toolbar() {
  // Menu item 129's tick is the menu's (menu_handle).
  bool shown = !tessel_toolbar_shown();
  if (shown)
    toolbar_show();
  else
    toolbar_hide();
  // Saved so the next run starts with the same toolbar setting.
  profile_set_int("show", "toolbar", shown ? 1 : 0);
  tessel_set_toolbar_shown(shown);
  // The layout is redone so the view takes or gives up the toolbar's height.
  tessel_relayout();
}

void tessel_layout_size(int* width, int* height) {
  if (width) *width = layout_width;
  if (height) *height = layout_height;
}

// Restores the program's links and task table and forgets every saved layout size.
void frame_reset_for_test() {
  links = &program_links;
  tasks = task_table;
  tasks_count = task_count;
  busy = false;
  layout_width = layout_height = 0;
  status_placed_height = 0;
}
