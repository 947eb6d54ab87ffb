// The patch library: reads a whole kit, checks its signature against the key the folder
// trusts, that it is for a newer build than this installation, and then its contents, writes
// every new file beside its target under a temporary name, and only then moves them into
// place. A kit that fails its checks, a write that fails,
// or a callback that asks to stop leaves the folder as it was.
//
// The move into place is kept in a journal in the folder (KIT_JOURNAL_FILE), written whole
// before the first temporary file and again before the first rename and after the last: each
// replaced or deleted file is set aside as "<name>.tkit-old" until every entry is in place (a
// replaced one by a second link to it, so that its name is never missing).
// A commit cut short (a failed rename, or the process killed) is finished when the journal
// says every file was in place, else put back, by this process or by the next patch_recover;
// either way the temporaries, the set-aside files and the stored kit go.
#include "patch/patchw32.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "patch/kit.h"
#include "platform/host_instance.h"

namespace {

constexpr const char* kTempSuffix = ".tkit-new";
constexpr const char* kOldSuffix = ".tkit-old";
constexpr const char* kJournalHead = "tessel kit journal 1";
// One install at a time in a folder: a lock file only this user can open.
constexpr const char* kLockFile = "kit-lock";
constexpr size_t kChunk = 64 * 1024;
constexpr off_t kMaxJournal = off_t(KIT_MAX_ENTRIES) * 1200;
constexpr off_t kMaxKeyFile = 4096;
// The build this installation is: only a kit for a newer one is applied.
constexpr uint32_t kInstalledBuild = TESSEL_BUILD_NUMBER;

// What a kit asks for becomes a plain program or a plain file: no set-id, sticky or
// group/world write bits reach the folder.
mode_t installed_mode(uint32_t kit_mode) { return (kit_mode & 0111) ? 0755 : 0644; }

struct Command {
  std::string kit;
  std::string target;
};

// "<kit> \"<folder>\"": either part may be quoted.
bool parse_command(const char* text, Command* out) {
  if (!text) return false;
  std::string s = text;
  size_t i = 0;
  auto word = [&](std::string* into, bool rest) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) return false;
    if (s[i] == '"') {
      size_t end = s.find('"', i + 1);
      if (end == std::string::npos) return false;
      *into = s.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      size_t end = rest ? s.size() : s.find(' ', i);
      if (end == std::string::npos) end = s.size();
      *into = s.substr(i, end - i);
      i = end;
    }
    return !into->empty();
  };
  return word(&out->kit, false) && word(&out->target, true);
}

// Only a regular file is read, never through a link and never waiting on a FIFO. *seen: what
// was opened.
bool read_file(const std::string& path, std::vector<uint8_t>* out, off_t limit, struct stat* seen = nullptr) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool known = fstat(fd, &st) == 0;
  if (seen) *seen = st;
  if (!known || !S_ISREG(st.st_mode) || st.st_size > limit) {
    int e = !known ? errno : S_ISREG(st.st_mode) ? EFBIG : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = e;
    return false;
  }
  out->resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out->size()) {
    ssize_t n = read(fd, out->data() + got, out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  out->resize(got);
  return true;
}

// The build this folder is now: the library's own, or the last kit's it installed when that
// is newer (a kit need not bring a new library, and its replay must not pass then either).
// A record that is there but cannot be read as one refuses every kit (why says so): taking
// the library's build then would let an older kit over a newer one.
bool installed_build(const std::string& target, uint32_t* build, std::string* why) {
  *build = kInstalledBuild;
  const std::string path = target + "/" KIT_BUILD_FILE;
  std::vector<uint8_t> text;
  if (!read_file(path, &text, 32)) {
    if (errno == ENOENT) return true;
    *why = path + " cannot be read: " + std::strerror(errno);
    return false;
  }
  size_t digits = text.size() - (!text.empty() && text.back() == '\n');
  uint64_t recorded = 0;
  bool number = digits >= 1 && digits <= 10;
  for (size_t i = 0; number && i < digits; ++i) {
    number = text[i] >= '0' && text[i] <= '9';
    recorded = recorded * 10 + (text[i] - '0');
  }
  if (!number || recorded == 0 || recorded > UINT32_MAX) {
    *why = path + " holds no build number";
    return false;
  }
  if (recorded > *build) *build = uint32_t(recorded);
  return true;
}

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
  return out;
}
bool unhex(const std::string& s, std::string* out) {
  auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  if (s.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = value(s[i]), lo = value(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += char(hi * 16 + lo);
  }
  return true;
}

// What a commit in progress has done or will do, as the journal keeps it. Names are the
// kit's, relative to the folder (hex in the file, so that any byte of a name is kept).
struct Journal {
  enum Phase { WRITING, PLACING, PLACED } phase = WRITING;
  std::string kit;                // the stored kit, when it lies in the folder
  std::vector<std::string> dirs;  // folders made for the kit, outermost first
  struct Step {
    char kind;  // 'f' a new file, 'F' a file that replaces one, 'x' a deletion
    std::string name;
    // The file an 'F' or 'x' step sets aside, by device and inode: only that very file is
    // ever put back. A journal written before they were kept has none.
    bool known = false;
    uint64_t dev = 0, ino = 0;
  };
  std::vector<Step> steps;
};
const char* const kPhases[] = {"writing", "placing", "placed"};

bool sync_folder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Written whole to a fresh name, synced and renamed over the last one: a reader finds the
// old journal or the new one. errno says why when false.
bool journal_write(const std::string& target, const Journal& j) {
  std::string text = std::string(kJournalHead) + "\n" + kPhases[j.phase] + "\n";
  if (!j.kit.empty()) text += "k " + hex(j.kit) + "\n";
  for (const std::string& d : j.dirs) text += "d " + hex(d) + "\n";
  for (const Journal::Step& s : j.steps) {
    text += std::string(1, s.kind) + " " + hex(s.name) + "\n";
    // Written as a folder entry under the journal's own name, which no folder can be: a
    // library that does not know it reads the journal as before and passes it by.
    if (s.known)
      text += "d " + hex(std::string(KIT_JOURNAL_FILE) + "/" + std::to_string(s.dev) + "." + std::to_string(s.ino)) + "\n";
  }
  text += "end\n";
  const std::string path = target + "/" KIT_JOURNAL_FILE, temp = path + kTempSuffix;
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
  int reason = ok ? 0 : errno ? errno : ENOSPC;
  if (close(fd) != 0 && ok) ok = false, reason = errno;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false, reason = errno;
  if (ok && !sync_folder(target)) ok = false, reason = errno;
  if (!ok) unlink(temp.c_str());
  errno = reason;
  return ok;
}

// A file of the effective user's own that no one else may write (lstat: a link is not one).
bool own_file(const struct stat& st) {
  return st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

// Who can remove a file in the way that this user may not: its owner, named where it has a name.
std::string owner_must_remove(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || st.st_uid == geteuid()) return path + " is in the way: remove it";
  std::string who = "user " + std::to_string(st.st_uid);
  struct passwd pw {}, *found = nullptr;
  char buffer[1024];
  if (getpwuid_r(st.st_uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
    who += " (" + std::string(found->pw_name) + ")";
  return path + " is a file of " + who + ", not of this user: its owner or an administrator must remove it";
}

// The upgrade program's stored kit: the prefix and six letters or digits, nothing else.
bool stored_kit_name(const std::string& name) {
  const size_t prefix = std::strlen(PATCH_STORED_KIT_PREFIX);
  if (name.size() != prefix + 6 || name.compare(0, prefix, PATCH_STORED_KIT_PREFIX) != 0) return false;
  for (size_t i = prefix; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// 1 read, 0 no journal, -1 one of the person's own that cannot be read, -2 one that is not
// believed (a link, not a regular file, another user's, or one others may write). Nothing
// is done by either. An entry naming something outside the folder, or a kit not of the
// stored kit's form, is left out and said.
int journal_read(const std::string& target, Journal* j, std::string* said) {
  const std::string path = target + "/" KIT_JOURNAL_FILE;
  std::vector<uint8_t> bytes;
  struct stat st {};
  if (!read_file(path, &bytes, kMaxJournal, &st)) {
    if (errno == ENOENT) return 0;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !own_file(st)) return -2;
    return -1;
  }
  if (!S_ISREG(st.st_mode) || !own_file(st)) return -2;
  std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  if (lines.size() < 3 || lines[0] != kJournalHead || lines.back() != "end") return -1;
  int phase = 0;
  while (phase < 3 && lines[1] != kPhases[phase]) ++phase;
  if (phase == 3) return -1;
  j->phase = Journal::Phase(phase);
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    const std::string& l = lines[i];
    std::string name;
    if (l.size() < 3 || l[1] != ' ' || !unhex(l.substr(2), &name) || std::strchr("kdfFx", l[0]) == nullptr) return -1;
    // The identity of the file the step before sets aside.
    if (l[0] == 'd' && name.compare(0, sizeof KIT_JOURNAL_FILE, KIT_JOURNAL_FILE "/") == 0) {
      unsigned long long dev = 0, ino = 0;
      char tail = 0;
      if (std::sscanf(name.c_str() + sizeof KIT_JOURNAL_FILE, "%llu.%llu%c", &dev, &ino, &tail) != 2 ||
          j->steps.empty() || j->steps.back().kind == 'f')
        return -1;
      j->steps.back().known = true;
      j->steps.back().dev = dev;
      j->steps.back().ino = ino;
      continue;
    }
    // Every name stays inside the folder, as the kit's own did.
    if (!kit_name_safe(name) || (l[0] == 'k' && !stored_kit_name(name))) {
      *said += path + " names \"" + name + "\", which is not " +
               (l[0] == 'k' ? "a stored kit" : "a file inside the folder") + ": left as it is\n";
      continue;
    }
    if (l[0] == 'k')
      j->kit = name;
    else if (l[0] == 'd')
      j->dirs.push_back(name);
    else
      j->steps.push_back({l[0], name});
  }
  return 1;
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Whether every folder on name's way inside target is a real folder, never a link (errno
// says why not): nothing is written or removed through one.
bool real_way(const std::string& target, const std::string& name) {
  for (size_t slash = 0; (slash = name.find('/', slash)) != std::string::npos; ++slash) {
    struct stat st {};
    if (lstat((target + "/" + name.substr(0, slash)).c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
  }
  return true;
}

// Ends a commit the journal describes: forward when every file was in place (the set-aside
// files go), else back (each set-aside file returns, the new files go). Each step can be run
// again after a kill part-way. The journal goes last, and with it the stored kit. A set-aside
// file that is not the person's own regular file is left as it is and said. False (why set)
// when a file could not be put back or removed: the journal stays for the next try.
bool journal_settle(const std::string& target, const Journal& j, bool remove_kit, std::string* said,
                    std::string* why) {
  bool ok = true;
  auto check = [&](bool done, const std::string& what) {
    if (done || errno == ENOENT) return;
    if (ok) *why = what + ": " + std::strerror(errno);
    ok = false;
  };
  for (auto it = j.steps.rbegin(); it != j.steps.rend(); ++it) {
    const std::string path = target + "/" + it->name, old = path + kOldSuffix, temp = path + kTempSuffix;
    if (!real_way(target, it->name)) continue;
    struct stat aside {}, now {};
    if (lstat(old.c_str(), &aside) == 0) {
      // Still the file in place (killed between the link and the rename): only the link goes.
      const bool same = lstat(path.c_str(), &now) == 0 && now.st_dev == aside.st_dev && now.st_ino == aside.st_ino;
      const bool back = j.phase == Journal::PLACING && it->kind != 'f' && !same;
      // Only the very file the step set aside returns: a step whose set-aside failed finds
      // another file at the name. A journal that names none is believed only for a file no
      // other name shares, which a second link made to another file never is.
      const bool set_aside = it->known ? aside.st_dev == it->dev && aside.st_ino == it->ino
                                       : !back || aside.st_nlink == 1;
      const bool mine = set_aside && (back ? S_ISREG(aside.st_mode) && own_file(aside)
                                           : aside.st_uid == geteuid() && !S_ISDIR(aside.st_mode));
      if (!mine)
        *said += old + (set_aside ? " is not a file of this user's own" : " is not the file this install set aside") +
                 ": left as it is" + (aside.st_uid != geteuid() ? "; " + owner_must_remove(old) : std::string()) + "\n";
      else if (back)
        check(rename(old.c_str(), path.c_str()) == 0, "Cannot put back " + path);
      else if (same || j.phase == Journal::PLACED)
        check(unlink(old.c_str()) == 0, "Cannot remove " + old);
    }
    if (j.phase == Journal::PLACED) continue;
    if (j.phase == Journal::PLACING && it->kind == 'f' && !exists(temp))
      check(unlink(path.c_str()) == 0, "Cannot remove " + path);
    unlink(temp.c_str());
  }
  if (j.phase != Journal::PLACED)
    for (auto it = j.dirs.rbegin(); it != j.dirs.rend(); ++it)
      if (real_way(target, *it)) rmdir((target + "/" + *it).c_str());
  if (!ok) return false;
  if (remove_kit && !j.kit.empty()) unlink((target + "/" + j.kit).c_str());
  unlink((target + "/" KIT_JOURNAL_FILE).c_str());
  sync_folder(target);
  return true;
}

// One install at a time in a folder (a kill lets go): "kit-lock", and the folder itself, which
// installs by the library of before locked; a hold on the folder stands for an install only
// when it is one of this user's processes.
class InstallLock {
 public:
  explicit InstallLock(const std::string& target) : target_(target) {}
  ~InstallLock() {
    if (folder_ >= 0) close(folder_);
    host_lock_release(file_, target_.c_str(), kLockFile);
  }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  // False with why set when it cannot be taken; errno is EWOULDBLOCK when an install holds it.
  bool take(std::string* why) {
    long holder = 0;
    file_ = host_lock_named(target_.c_str(), kLockFile, &holder);
    if (file_ < 0) {
      const int reason = errno;
      if (file_ == -1) return busy(holder, why);
      *why = target_ + "/" + kLockFile + " cannot be locked: " + std::strerror(reason);
      errno = reason;
      return false;
    }
    folder_ = open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ >= 0 && flock(folder_, LOCK_EX | LOCK_NB) != 0) {
      holder = host_lock_holder(folder_);
      close(folder_);
      folder_ = -1;
      if (holder > 0 && host_process_ours(holder)) return busy(holder, why);
    }
    return true;
  }

 private:
  bool busy(long holder, std::string* why) {
    *why = "An upgrade is being installed in " + target_ +
           (holder > 0 ? " by process " + std::to_string(holder) : std::string());
    errno = EWOULDBLOCK;
    return false;
  }

  std::string target_;
  int file_ = -1, folder_ = -1;
};

// The installation's own records and the names its commits use beside a file.
bool reserved_name(const std::string& name) {
  auto ends = [&](const char* tail) {
    size_t n = std::strlen(tail);
    return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
  };
  return name == KIT_BUILD_FILE || name == KIT_JOURNAL_FILE || name == kLockFile || ends(kTempSuffix) ||
         ends(kOldSuffix);
}

class Applier {
 public:
  Applier(const std::string& target, patch_callback_fn callback) : target_(target), callback_(callback) {}
  // Whatever was begun and not finished is put back.
  ~Applier() {
    std::string said, why;
    if (active_) journal_settle(target_, journal_, false, &said, &why);
  }

  // False when the callback asked to stop.
  bool tell(int id, void* param) { return !callback_ || callback_(id, param) != nullptr; }
  // The text names the system's reason too; errno carries its number.
  bool tell_error(int id, const std::string& text, int reason) {
    std::string line = reason ? text + ": " + std::strerror(reason) : text;
    errno = reason;
    return tell(id, const_cast<char*>(line.c_str()));
  }

  // The journal of the writing, before any file is written: each file entry's temporary.
  bool begin(const std::vector<kit_entry>& entries, const std::string& kit) {
    if (kit.size() > target_.size() + 1 && kit.compare(0, target_.size() + 1, target_ + "/") == 0 &&
        stored_kit_name(kit.substr(target_.size() + 1)))
      journal_.kit = kit.substr(target_.size() + 1);
    for (const kit_entry& e : entries)
      if (e.kind == KIT_FILE) journal_.steps.push_back({'f', e.name});
    active_ = true;
    return journal_write(target_, journal_);
  }

  // Creates the folders of name inside the target; every existing part must be a real folder.
  // Each is in the journal before it is made.
  bool make_parents(const std::string& name) {
    size_t slash = 0;
    while ((slash = name.find('/', slash)) != std::string::npos) {
      std::string dir = target_ + "/" + name.substr(0, slash);
      struct stat st {};
      if (lstat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
          errno = ENOTDIR;
          return false;
        }
      } else {
        journal_.dirs.push_back(name.substr(0, slash));
        if (!journal_write(target_, journal_) || mkdir(dir.c_str(), 0755) != 0) return false;
      }
      ++slash;
    }
    return true;
  }

  // 0 written, 1 stopped by the callback, -1 write error.
  int write_temp(const kit_entry& e) {
    std::string temp = target_ + "/" + e.name + kTempSuffix;
    unlink(temp.c_str());  // left over from an interrupted run
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < e.data.size() || e.data.empty()) {
      size_t n = e.data.size() - done < kChunk ? e.data.size() - done : kChunk;
      if (n) {
        ssize_t w = write(fd, e.data.data() + done, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          int err = errno ? errno : ENOSPC;
          close(fd);
          errno = err;
          return -1;
        }
        done += size_t(w);
      }
      uint16_t v = uint16_t(e.data.empty() ? PATCH_PROGRESS_FULL
                                           : uint64_t(done) * PATCH_PROGRESS_FULL / e.data.size());
      if (!tell(PATCH_PROGRESS, &v)) {
        close(fd);
        return 1;
      }
      if (e.data.empty()) break;
    }
    if (fchmod(fd, installed_mode(e.mode)) != 0 || fsync(fd) != 0) {
      int err = errno;
      close(fd);
      errno = err;
      return -1;
    }
    return close(fd) == 0 ? 0 : -1;
  }

  // Whether the entry can be carried out as it stands: the folders on its way are real folders
  // (a deletion never reaches through a link, and a missing one leaves nothing to delete), and
  // its target is no folder. errno says why not.
  bool can_commit(const kit_entry& e) {
    if (!real_way(target_, e.name)) return errno == ENOENT && e.kind == KIT_DELETE;
    struct stat st {};
    if (lstat((target_ + "/" + e.name).c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    return true;
  }

  // Moves every written file into place and carries out the deletions, once every one of
  // them is known to be possible, each replaced or deleted file set aside until the last is
  // in place: a kit stopped half-way would leave a mix of two builds. *failed is the entry
  // that could not be carried out, null when the journal could not be written; *in_way says
  // why when a file that cannot be removed stands where one would be set aside.
  bool commit(const std::vector<kit_entry>& entries, const kit_entry** failed, std::string* in_way) {
    for (const kit_entry& e : entries)
      if (!can_commit(e)) {
        *failed = &e;
        return false;
      }
    std::vector<const kit_entry*> moved;
    // The written files stay in the journal until the new steps replace them: a refusal here
    // still removes them.
    std::vector<Journal::Step> steps;
    for (const kit_entry& e : entries) {
      const std::string path = target_ + "/" + e.name;
      if (e.kind == KIT_DELETE && !exists(path)) continue;
      char kind = e.kind == KIT_DELETE ? 'x' : exists(path) ? 'F' : 'f';
      Journal::Step step{kind, e.name};
      if (kind != 'f') {
        const std::string old = path + kOldSuffix;
        unlink(old.c_str());  // not one this commit set aside
        struct stat st {};
        if (exists(old) || lstat(path.c_str(), &st) != 0) {
          *in_way = exists(old) ? owner_must_remove(old) : path + ": " + std::strerror(errno);
          *failed = &e;
          errno = EEXIST;
          return false;
        }
        step.known = true;
        step.dev = st.st_dev;
        step.ino = st.st_ino;
      }
      steps.push_back(step);
      moved.push_back(&e);
    }
    journal_.steps = steps;
    journal_.phase = Journal::PLACING;
    if (!journal_write(target_, journal_)) {
      *failed = nullptr;
      return false;
    }
    unsigned renames = 0;
    auto move = [&](const std::string& from, const std::string& to) {
      if (patch_rename_hook) patch_rename_hook(++renames);
      return rename(from.c_str(), to.c_str()) == 0;
    };
    // A replaced file keeps its name until the new one takes it: a second link sets it aside.
    auto set_aside = [&](const std::string& path) {
      if (patch_rename_hook) patch_rename_hook(++renames);
      if (link(path.c_str(), (path + kOldSuffix).c_str()) == 0) return true;
      return errno == EPERM && rename(path.c_str(), (path + kOldSuffix).c_str()) == 0;  // no links here
    };
    for (size_t i = 0; i < moved.size(); ++i) {
      const Journal::Step& step = journal_.steps[i];
      const std::string path = target_ + "/" + step.name;
      if ((step.kind == 'F' && !set_aside(path)) || (step.kind == 'x' && !move(path, path + kOldSuffix)) ||
          (step.kind != 'x' && !move(path + kTempSuffix, path))) {
        *failed = moved[i];
        return false;
      }
    }
    journal_.phase = Journal::PLACED;
    if (!journal_write(target_, journal_)) {
      journal_.phase = Journal::PLACING;
      *failed = nullptr;
      return false;
    }
    if (patch_rename_hook) patch_rename_hook(++renames);
    std::string said, why;
    journal_settle(target_, journal_, false, &said, &why);
    active_ = false;
    return true;
  }

 private:
  std::string target_;
  patch_callback_fn callback_;
  Journal journal_;
  bool active_ = false;
};

// A journal being written when the process was killed goes, and the stored kit it names with
// it. False (why set) when it is not the person's own to remove.
bool clear_unfinished_journal(const std::string& target, std::string* why) {
  const std::string temp = target + "/" KIT_JOURNAL_FILE + kTempSuffix;
  struct stat st {};
  if (lstat(temp.c_str(), &st) != 0) return true;
  if (!S_ISREG(st.st_mode) || !own_file(st)) {
    *why = temp + " was not left by this user's install, and no upgrade can be installed until it is gone: " +
           owner_must_remove(temp);
    return false;
  }
  std::vector<uint8_t> bytes;
  std::string kit;
  if (read_file(temp, &bytes, kMaxJournal)) {
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find("\nk ");
    const size_t end = at == std::string::npos ? at : text.find('\n', at + 3);
    if (end != std::string::npos && unhex(text.substr(at + 3, end - at - 3), &kit) && stored_kit_name(kit)) {
      struct stat ks {};
      const std::string path = target + "/" + kit;
      if (lstat(path.c_str(), &ks) == 0 && S_ISREG(ks.st_mode) && ks.st_uid == geteuid()) unlink(path.c_str());
    }
  }
  unlink(temp.c_str());
  return true;
}

// Whether an install left anything in the folder for recover to end.
bool left_over(const std::string& target) {
  return exists(target + "/" KIT_JOURNAL_FILE) || exists(target + "/" KIT_JOURNAL_FILE + kTempSuffix);
}

// Ends what an interrupted commit left in the folder, which the caller has locked: 0 or a
// PATCH_RECOVER_ code, why set when not 0; said gets what the person should know either way.
int recover(const std::string& target, std::string* said, std::string* why) {
  Journal j;
  const std::string path = target + "/" KIT_JOURNAL_FILE;
  int got = journal_read(target, &j, said);
  struct stat st {};
  const bool found = lstat(path.c_str(), &st) == 0;
  if (got == -1)
    *why = path + " cannot be read as an install's record\n" + path +
           (found && st.st_size > kMaxJournal ? " is larger than any record an install keeps"
                                              : " is not a record as an install writes it") +
           ", so the install it was kept for cannot be finished or undone, and the files in " + target +
           " may be of two builds. Install the program again; or, if no upgrade was being installed, remove " + path +
           ". Then start the program again.";
  if (got == -2)
    *why = path + " is not this user's own record of an install (a link, not a file, another user's, or "
                  "one others may write); nothing was done by it, and no upgrade can be installed until "
                  "it is removed" +
           (found && st.st_uid != geteuid() ? ": " + owner_must_remove(path) : std::string());
  if (got < 0) return got == -1 ? PATCH_RECOVER_UNREADABLE : PATCH_RECOVER_NOT_OWN;
  if (got > 0 && !journal_settle(target, j, true, said, why)) return PATCH_RECOVER_FAILED;
  if (!clear_unfinished_journal(target, why)) return PATCH_RECOVER_NOT_OWN;
  return 0;
}

}  // namespace

__attribute__((visibility("default"))) void (*patch_rename_hook)(unsigned) = nullptr;

extern "C" __attribute__((visibility("default"))) int patch_recover_said(const char* folder, char* said,
                                                                         size_t size) {
  if (said && size) *said = 0;
  if (!folder || !*folder) return PATCH_RECOVER_UNREADABLE;
  std::string lines, why;
  // Nothing to guard, nothing locked: no lock anyone else holds can stop a start.
  if (!left_over(folder)) return 0;
  int rc = 0;
  {
    InstallLock lock(folder);
    if (!lock.take(&why))
      rc = errno == EWOULDBLOCK ? PATCH_RECOVER_BUSY : PATCH_RECOVER_UNREADABLE;
    else
      rc = recover(folder, &lines, &why);
  }
  if (rc == PATCH_RECOVER_BUSY) why += ": start the program again when it has ended";
  if (rc) lines = why + "\n" + lines;
  if (said && size) std::snprintf(said, size, "%s", lines.c_str());
  return rc;
}

extern "C" __attribute__((visibility("default"))) int patch_recover(const char* folder) {
  return patch_recover_said(folder, nullptr, 0);
}

extern "C" __attribute__((visibility("default"))) int patch_apply(const char* command,
                                                                  patch_callback_fn callback, int) {
  Command c;
  if (!parse_command(command, &c)) {
    Applier(std::string(), callback).tell_error(PATCH_ERROR, "The upgrade command cannot be read", EINVAL);
    return 1;
  }
  while (c.target.size() > 1 && c.target.back() == '/') c.target.pop_back();
  struct stat st {};
  if (stat(c.target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const int reason = errno ? errno : ENOTDIR;
    Applier(c.target, callback).tell_error(PATCH_ERROR, "The folder " + c.target + " cannot be found", reason);
    return 3;
  }
  // Held until the end, after the applier has put back what it began.
  InstallLock lock(c.target);
  std::string busy;
  const bool locked = lock.take(&busy);
  const bool other_install = !locked && errno == EWOULDBLOCK;
  Applier apply(c.target, callback);
  if (!locked) {
    apply.tell_error(PATCH_ERROR, busy + (other_install ? "; nothing was changed: try again when it has ended" : ""), 0);
    return 3;
  }
  if (!apply.tell(PATCH_SEARCHING, nullptr)) return 2;
  std::string why, said;
  if (recover(c.target, &said, &why) != 0) {
    apply.tell_error(PATCH_ERROR, "The upgrade cannot be installed: " + why, 0);
    return 3;
  }
  if (!said.empty()) apply.tell_error(PATCH_ERROR, said, 0);
  // Only a kit signed with the key this folder trusts is looked into.
  std::string key_path = c.target + "/" KIT_TRUSTED_KEY_FILE;
  std::vector<uint8_t> key_text, key;
  if (!read_file(key_path, &key_text, kMaxKeyFile)) {
    apply.tell_error(PATCH_ERROR, "The upgrade cannot be checked: " + key_path + " cannot be read", errno);
    return 3;
  }
  if (!kit_key_parse(std::string(key_text.begin(), key_text.end()), KIT_PUBLIC_KEY_SIZE, &key)) {
    apply.tell_error(PATCH_ERROR, "The upgrade cannot be checked: " + key_path + " holds no key", 0);
    return 3;
  }
  std::vector<uint8_t> bytes;
  if (!read_file(c.kit, &bytes, off_t(KIT_MAX_FILE) * 4)) {
    apply.tell_error(PATCH_ERROR, "The upgrade kit " + c.kit + " cannot be read", errno);
    return 3;
  }
  std::vector<kit_entry> entries;
  size_t body = 0;
  uint32_t build = 0;
  if (!kit_verify(bytes.data(), bytes.size(), key, &body, &build, &why)) {
    apply.tell_error(PATCH_ERROR, "The upgrade kit is refused: " + why, 0);
    return 4;
  }
  // A kit for this build or an older one would take the installation back: a server on the
  // way can send last year's kit, signed as it is.
  uint32_t installed = 0;
  if (!installed_build(c.target, &installed, &why)) {
    apply.tell_error(PATCH_ERROR, "The upgrade kit is refused: " + why + "; nothing was changed", 0);
    return 4;
  }
  if (build <= installed) {
    apply.tell_error(PATCH_ERROR,
                     "The upgrade kit is refused: it is for build " + std::to_string(build) +
                         ", and this installation is build " + std::to_string(installed) +
                         " already; nothing was changed",
                     0);
    return 4;
  }
  if (!kit_parse(bytes.data(), body, &entries, &why)) {
    apply.tell_error(PATCH_ERROR, "The upgrade kit is damaged: " + why, 0);
    return 4;
  }
  for (const kit_entry& e : entries)
    if (reserved_name(e.name)) {
      apply.tell_error(PATCH_ERROR, "The upgrade kit is refused: it names " + e.name + ", which the folder keeps", 0);
      return 4;
    }
  // The build is recorded as one more file of the commit: in place with the rest or not at all.
  const std::string record = std::to_string(build) + "\n";
  entries.push_back(kit_entry{KIT_BUILD_FILE, KIT_FILE, 0644, std::vector<uint8_t>(record.begin(), record.end())});
  if (!apply.begin(entries, c.kit)) {
    apply.tell_error(PATCH_FILE_ERROR, "Cannot write " + c.target + "/" KIT_JOURNAL_FILE, errno);
    return 5;
  }
  for (const kit_entry& e : entries) {
    if (e.kind != KIT_FILE) continue;
    if (e.name != KIT_BUILD_FILE && !apply.tell(PATCH_FILE, const_cast<char*>(e.name.c_str()))) return 2;
    if (!apply.make_parents(e.name)) {
      apply.tell_error(PATCH_FILE_ERROR, "Cannot make the folder for " + e.name, errno);
      return 5;
    }
    int r = apply.write_temp(e);
    if (r == 1) return 2;
    if (r < 0) {
      apply.tell_error(PATCH_FILE_ERROR, "Cannot write " + e.name, errno);
      return 5;
    }
  }
  const kit_entry* failed = nullptr;
  std::string in_way;
  if (!apply.commit(entries, &failed, &in_way)) {
    int reason = errno;
    std::string what = !failed ? "Cannot write " + c.target + "/" KIT_JOURNAL_FILE
                               : (failed->kind == KIT_DELETE ? "Cannot delete " : "Cannot replace ") + failed->name;
    if (!in_way.empty()) what += " (" + in_way + "); nothing was changed", reason = 0;
    apply.tell_error(PATCH_FILE_ERROR, what, reason);
    return 6;
  }
  return 0;
}
