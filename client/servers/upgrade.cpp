#include "client/servers/upgrade.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/servers/about.h"
#include "platform/host.h"
#include "client/core/dialog.h"
#include "client/core/files.h"
#include "client/core/log.h"
#include "client/core/msg.h"
#include "client/core/profile.h"
#include "client/core/settings.h"
#include "client/core/tessel.h"
#include "client/net/netcodes.h"
#include "client/servers/login.h"
#include "client/servers/universe.h"
#include "patch/kit.h"
#include "patch/patchw32.h"
#include "platform/host_instance.h"
#include "platform/library.h"
#include "platform/progdir.h"
#include "platform/spawn.h"

#ifndef TESSEL_BUILD_NUMBER
#define TESSEL_BUILD_NUMBER 1
#endif

namespace {

#define TRACE(...) LOG_TRACE(TRACE_GENERAL, __VA_ARGS__)

// The version word pair the program carries: 1.00, and the build number.
constexpr unsigned kVersionWord = 100;
constexpr int kUpgradeTries = 30;
constexpr int kLockWaitMs = 60000;

float version_value = 0;
int build_value = 0;
bool offer = false, mandatory = false, skipped = false;
char command_line[1024];

std::string program_folder() {
  return upgrade_sys.program_folder ? std::string(upgrade_sys.program_folder) : platform_executable_dir();
}

void sleep_default(int ms) { usleep(useconds_t(ms) * 1000); }

// Copies from over to by way of a temporary file beside it, so that a running program or a
// loaded library is replaced, never written into. True when the copy is in place.
bool copy_over(const std::string& from, const std::string& to, mode_t mode) {
  uint8_t* data = nullptr;
  size_t size = 0;
  if (file_read(from.c_str(), &data, &size) != 0) return false;
  std::string temp = to + ".tmp";
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  bool ok = fd >= 0;
  size_t done = 0;
  while (ok && done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  std::free(data);
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), to.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// What the recovery found that the person should hear once the log and the window exist.
std::string recovery_said;
std::string recovery_told;  // the record not believed, as "device:inode:time", when it was one

// The identity of a file as the person last saw it told about.
std::string identity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::string();
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtime);
}

}  // namespace

char upgrade_recover_problem[4200];

// An install cut short by a kill is finished or undone by the patch library before anything
// in the folder is read: a mix of two builds would start otherwise, or none at all.
int upgrade_recover() {
  const std::string dir = platform_program_dir();
  const std::string library_folder =
      upgrade_sys.library_folder ? std::string(upgrade_sys.library_folder) + "/" : platform_library_dir();
  const std::string journal = dir + "/" KIT_JOURNAL_FILE;
  recovery_said.clear();
  recovery_told.clear();
  upgrade_recover_problem[0] = 0;
  void* library = dlopen((library_folder + PATCH_LIBRARY_FILE).c_str(), RTLD_NOW | RTLD_LOCAL);
  auto said_fn = library ? reinterpret_cast<patch_recover_said_fn>(dlsym(library, PATCH_RECOVER_SAID_SYMBOL)) : nullptr;
  auto plain = library ? reinterpret_cast<patch_recover_fn>(dlsym(library, PATCH_RECOVER_SYMBOL)) : nullptr;
  char said[4096] = "";
  int rc = said_fn ? said_fn(dir.c_str(), said, sizeof said) : plain ? plain(dir.c_str()) : -1;
  if (rc == -1 && file_exists(journal.c_str()))
    std::snprintf(said, sizeof said, "%s%s cannot be loaded: %s\n", library_folder.c_str(), PATCH_LIBRARY_FILE,
                  library ? "it has no recovery" : dlerror());
  if (library) dlclose(library);
  if (rc == -1 && !*said) return 0;
  if (rc == PATCH_RECOVER_BUSY && !*said)
    std::snprintf(said, sizeof said, "An upgrade is being installed in %s: start the program again when it has ended.\n",
                  dir.c_str());
  if (rc == PATCH_RECOVER_UNREADABLE && !*said)
    std::snprintf(said, sizeof said, "%s cannot be read as an install's record\n", journal.c_str());
  if (rc == 0 || rc == PATCH_RECOVER_NOT_OWN) {
    // Nothing of the person's was changed by what was not believed: the start goes on, and
    // the person hears once what to remove.
    recovery_said = said;
    if (rc == PATCH_RECOVER_NOT_OWN) recovery_told = identity(journal);
    return 0;
  }
  // An install under way is no install cut short: the person only waits for it.
  if (rc == PATCH_RECOVER_BUSY)
    std::snprintf(upgrade_recover_problem, sizeof upgrade_recover_problem, "%s", said);
  else
    std::snprintf(upgrade_recover_problem, sizeof upgrade_recover_problem,
                  "The last upgrade of %s was cut short and cannot be finished or undone:\n%s", dir.c_str(), said);
  std::fprintf(stderr, "%s", upgrade_recover_problem);
  tessel_set_exit_code(1);
  return 1;
}

namespace {

// Said once: in the log, and in a box unless this very record was told of at an earlier start.
void tell_recovery() {
  if (recovery_said.empty()) return;
  log_note("upgrade: %s", recovery_said.c_str());
  const char* told = settings_text("upgrade", "told");
  if (recovery_told.empty() || !told || recovery_told != told)
    host()->message_box(recovery_said.c_str(), msg(68), HOST_MB_ICONWARNING);
  if (!recovery_told.empty()) profile_set_string("upgrade", "told", recovery_told.c_str());
  recovery_said.clear();
}

}  // namespace

upgrade_system upgrade_sys = upgrade_default_system();

namespace {

class OfferDialog : public DialogController {
 public:
  void init(DialogView& v) override {
    static const dialog_label labels[] = {{UPGRADE_OK, 136}, {UPGRADE_SKIP, 152}, {DIALOG_CANCEL, 137}};
    v.set_title(msg(445));
    dialog_apply_labels(v, labels);
    if (mandatory) {
      v.set_text(UPGRADE_TEXT, msg_arg(48, msg(68)));
      v.show(UPGRADE_SKIP, false);
    } else {
      v.set_text(UPGRADE_TEXT, msg_arg(49, msg(68)));
    }
  }
  void command(DialogView& v, int id) override {
    if (id == DIALOG_CANCEL) {
      offer = false;
      v.end(NET_CANCELLED);
    } else if (id == UPGRADE_SKIP) {
      if (mandatory) return;  // hidden: there is nothing to skip
      offer = false;
      skipped = true;
      v.end(0);
    } else if (id == UPGRADE_OK) {
      offer = false;
      int rc = upgrade_sys.start_program ? upgrade_sys.start_program(upgrade_command_line()) : ENOENT;
      // Only a program that was really started ends this one; any failure leaves the dialog
      // with its message and the system's reason, and the program running.
      if (rc == 0) {
        tessel_quit();
        v.end(NET_UPGRADE_QUIT);
        return;
      }
      std::string text = rc == ENOENT ? msg(54) : rc == ENOMEM ? msg(53) : msg_arg(52, rc);
      TRACE("upgrade: %s cannot be started: %s", command_line, std::strerror(rc));
      v.set_text(UPGRADE_TEXT, (text + " (" + std::strerror(rc) + ")").c_str());
    }
  }
};

}  // namespace

upgrade_system upgrade_default_system() {
  return upgrade_system{platform_spawn_detached, sleep_default, "objects.veldara.example", nullptr, nullptr};
}
int version_init() {
  version_value = float(kVersionWord) * 0.01f;
  build_value = TESSEL_BUILD_NUMBER;
  return 0;
}

float version() {
  TRACE("version: %.2f", version_value);
  return version_value;
}

int version_build() {
  TRACE("version_build: %d", build_value);
  return build_value;
}

int upgrade_decide(int own, int minimum, int target, bool skipped) {
  if (own < minimum) return 2;
  if (own >= target || skipped) return 0;
  return 1;
}

void upgrade_check() {
  int target = universe_beta() ? universe_beta_browser() : universe_latest_browser();
  int decision = upgrade_decide(version_build(), universe_minimum_browser(), target, skipped);
  offer = decision != 0;
  mandatory = decision == 2;
}

int upgrade_offered() { return offer ? 1 : 0; }

const char* upgrade_command_line() {
  // [upgrade] host names another object server (a local universe's); else the service's own.
  std::string host = upgrade_sys.object_host ? upgrade_sys.object_host : "";
  const char* configured = settings_text("upgrade", "host");
  if (configured && *configured && !std::strpbrk(configured, " \t\"")) host = configured;
  std::snprintf(command_line, sizeof command_line, "\"%s/upgrade\" %s upgrade/%skit%d.rtp %s",
                program_folder().c_str(), host.c_str(),
                universe_beta() ? "beta/" : "", version_build(), "tessel");
  return command_line;
}

int upgrade_offer(int running) {
  about_hide();
  tessel_background();
  OfferDialog dialog;
  int rc = dialog_run(running ? UPGRADE_DIALOG_RUNNING : UPGRADE_DIALOG, dialog);
  tessel_foreground();
  return rc;
}

int upgrade_init() {
  TRACE("upgrade_init");
  const std::string dir = platform_program_dir();
  const std::string library_folder =
      upgrade_sys.library_folder ? std::string(upgrade_sys.library_folder) + "/" : platform_library_dir();
  tell_recovery();
  const std::string fresh = dir + "/upgrade.new";
  if (file_exists(fresh.c_str())) {
    // The upgrade program may still be closing its window.
    for (int waited = 0; waited < kLockWaitMs && host_lock_held(dir.c_str(), "upgrade.lock"); waited += 50)
      if (upgrade_sys.sleep_ms) upgrade_sys.sleep_ms(50);
    std::string program = program_folder() + "/upgrade";
    for (int tries = 1; !copy_over(fresh, program, 0755) && tries < kUpgradeTries; ++tries)
      if (upgrade_sys.sleep_ms) upgrade_sys.sleep_ms(1000);
    file_delete(fresh.c_str());
    const std::string library = dir + "/patchw32.new";
    if (file_exists(library.c_str())) {
      copy_over(library, library_folder + PATCH_LIBRARY_FILE, 0755);
      file_delete(library.c_str());
    }
  }
  login_hook.upgrade_check = upgrade_check;
  login_hook.upgrade_offered = upgrade_offered;
  login_hook.upgrade_offer = upgrade_offer;
  universe_receiver.upgrade_check = upgrade_check;
  universe_receiver.upgrade_offered = upgrade_offered;
  universe_receiver.upgrade_offer = upgrade_offer;
  return 0;
}

void upgrade_reset() {
  offer = mandatory = skipped = false;
  upgrade_sys = upgrade_default_system();
}
