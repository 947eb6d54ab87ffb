/*
 * Runs the modal tourist-login dialog. It fills the name field from the saved tourist name or,
 * failing that, the account's login name, then sends the typed name wrapped in double quotes as a
 * universe login with an empty password. The answer arrives later through tourist_login_result,
 * which the login module calls while the dialog is still open: success ends the dialog, and a
 * refusal writes its reason into the status line. The shared ts state carries the open view
 * between these two paths, so only one dialog can run. tourist_dialog maps the dialog's end code
 * to 0, NET_CANCELLED, a citizen login or 409.
 */
#include "client/servers/tourist.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>

#include "client/core/dialog.h"
#include "client/core/log.h"
#include "client/core/msg.h"
#include "client/core/profile.h"
#include "client/core/settings.h"
#include "client/net/netcodes.h"
#include "client/servers/login.h"
#include "client/servers/universe.h"

namespace {

#define TRACE(...) LOG_TRACE(TRACE_GENERAL, __VA_ARGS__)

// Result of the dialog besides 0 (a tourist login succeeded).
enum : int { TOURIST_CANCELLED = 1, TOURIST_AS_CITIZEN = 2 };

// State shared by the controller and tourist_login_result. view is non-null only while dialog_run
// is inside tourist_dialog, and tourist_login_result checks it to tell whether a dialog is
// waiting.
struct tourist_module {
  DialogView* view = nullptr;
  bool automatic = false;
  bool succeeded = false;
  std::string name;  // as typed, without quotes
};
tourist_module ts;
void* parent = nullptr;  // the owner outlives the dialog's state

class TouristDialog : public DialogController {
 public:
  void init(DialogView& v) override {
    ts.view = &v;
    v.set_title(msg_arg(446, msg(68)));
    static const dialog_label labels[] = {
        {1303, 447}, {1304, 448}, {1305, 449}, {DIALOG_OK, 136}, {TOURIST_CITIZEN, 450}, {DIALOG_CANCEL, 137},
    };
    dialog_apply_labels(v, labels);
    v.limit(TOURIST_NAME, TOURIST_EDIT_MAX);
    std::string name = settings_text("citizen", "tourist");
    if (name.empty()) name = tourist_default_name();
    v.set_text(TOURIST_NAME, name.c_str());
    // The automatic case shows a status text and offers the citizen button; a dialog the user
    // opened keeps that button hidden.
    if (ts.automatic) {
      v.set_text(TOURIST_STATUS, msg_arg(78, msg(163)));
      v.show(TOURIST_CITIZEN, true);
    } else {
      v.show(TOURIST_CITIZEN, false);
    }
  }

  void command(DialogView& v, int id) override {
    switch (id) {
      case DIALOG_OK: ok(v); break;
      // Cancel after a login has succeeded still ends with 0, so tourist_dialog reports the login
      // as done rather than cancelled.
      case DIALOG_CANCEL: v.end(ts.succeeded ? 0 : TOURIST_CANCELLED); break;
      case TOURIST_CITIZEN: v.end(TOURIST_AS_CITIZEN); break;
      default: break;
    }
  }

 private:
  void ok(DialogView& v) {
    std::string name = v.text(TOURIST_NAME, TOURIST_NAME_MAX);
    // Names shorter than two bytes are refused here, before any login is sent. For example, "a"
    // shows message 72, the same text the universe's RC_NAME_TOO_SHORT produces.
    if (name.size() < 2) {
      v.set_text(TOURIST_STATUS, msg(72));
      return;
    }
    ts.name = name;
    v.set_text(TOURIST_STATUS, msg(154));
    // The leading quote is what universe.cpp's is_tourist_name looks for, so this login goes out
    // without privilege data.
    std::string quoted = "\"" + name + "\"";
    // r is non-zero only when the request could not be sent. The universe's answer comes back
    // later through tourist_login_result.
    int r = universe_login(quoted.c_str(), "");
    // A login that could not be sent must not leave "logging in" standing.
    if (r) v.set_text(TOURIST_STATUS, msg_arg(155, r));
  }
};

}  // namespace

std::string tourist_default_name() {
  // Stands in for the desktop's registered user name: the account's login name.
  const passwd* pw = getpwuid(getuid());
  std::string name = (pw && pw->pw_name) ? pw->pw_name : "";
  // Cut to 16 bytes: a 19-byte login name keeps its first 16.
  if (name.size() > 16) name.resize(16);
  return name;
}

int tourist_dialog(int automatic) {
  TRACE("tourist_dialog");
  // A second call while one dialog is open returns 409 at once and leaves the open dialog's state
  // untouched.
  if (ts.view) return 409;  // one tourist dialog at a time
  ts.automatic = automatic != 0;
  ts.succeeded = false;
  TouristDialog dialog;
  int r = dialog_run(TOURIST_DIALOG, dialog);
  // Cleared only after dialog_run returns, so a login result arriving later returns 0 from
  // tourist_login_result.
  ts.view = nullptr;
  ts.automatic = false;
  switch (r) {
    case 0:
      if (login_hook.menu_identity_changed) login_hook.menu_identity_changed();
      return 0;
    case TOURIST_CANCELLED: return NET_CANCELLED;
    // The citizen button hands over to login(1) and returns whatever that gives.
    case TOURIST_AS_CITIZEN: return login(1);
    default: return 409;
  }
}

int tourist_login_result(int rc) {
  // Returns 0 when no tourist dialog is open, so the caller knows the result was not taken here;
  // otherwise it returns 1.
  if (!ts.view) return 0;
  DialogView& v = *ts.view;
  switch (rc) {
    case 0: {
      ts.succeeded = true;
      // The session name is stored quoted with citizen number 0. The unquoted name is saved to the
      // profile, and the next dialog's init reads it back through the "citizen"/"tourist" setting.
      std::string quoted = "\"" + ts.name + "\"";
      if (login_hook.citizen_set_name) login_hook.citizen_set_name(quoted.c_str());
      if (login_hook.citizen_store_number) login_hook.citizen_store_number(0);
      profile_set_string("citizen", "tourist", ts.name.c_str());
      v.end(0);  // as Cancel after a success
      break;
    }
    case RC_NAME_TOO_LONG: v.set_text(TOURIST_STATUS, msg(9)); break;
    case RC_NAME_ENDS: v.set_text(TOURIST_STATUS, msg(69)); break;
    case RC_NAME_CHARACTERS: v.set_text(TOURIST_STATUS, msg(70)); break;
    case RC_NAME_TOO_SHORT: v.set_text(TOURIST_STATUS, msg(72)); break;
    default: v.set_text(TOURIST_STATUS, msg_arg(155, rc)); break;
  }
  return 1;
}

bool tourist_dialog_open() { return ts.view != nullptr; }

void tourist_set_parent(void* window) {
  TRACE("tourist_set_parent");
  parent = window;
}
void* tourist_parent() { return parent; }

// Puts back every field of the shared state, including the view pointer, without ending any
// dialog.
void tourist_reset() { ts = tourist_module{}; }
