#pragma once
// Another user, as a test makes one: a child process that takes uid 65534 and holds a lock on a
// file or folder of the person's program directory (making the file first when asked). Only
// root can make one; a test skips otherwise.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace other_user {

constexpr uid_t kUid = 65534;

inline bool possible() { return geteuid() == 0; }

class Holder {
 public:
  // Holds an flock on path, opened read-only (created 0644 as that user's when create).
  Holder(const std::string& path, bool create) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      char ok = 0;
      if (setgid(kUid) == 0 && setuid(kUid) == 0) {
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | (create ? O_CREAT : 0), 0644);
        ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
      }
      (void)!write(ready[1], &ok, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char ok = 0;
    held_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~Holder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace other_user
