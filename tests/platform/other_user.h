#pragma once
// Another user, as a test makes one (only root can): a child process of uid 65534 that holds an
// flock on a file or folder of the person's, opened read-only (made 0644 as theirs when create).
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
  Holder(const std::string& path, bool create) {
    int ready[2];
    if (pipe(ready) != 0 || (pid_ = fork()) != 0) {
      char ok = 0;
      close(ready[1]);
      held_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
      close(ready[0]);
      return;
    }
    int fd = setgid(kUid) == 0 && setuid(kUid) == 0 ? open(path.c_str(), O_RDONLY | O_NONBLOCK | (create ? O_CREAT : 0), 0644) : -1;
    char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    (void)!write(ready[1], &ok, 1);
    for (;;) pause();
  }
  ~Holder() {
    if (pid_ > 0 && kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace other_user
