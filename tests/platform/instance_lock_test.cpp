// The program directory's locks: another user can neither hold nor plant one that stops a start.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/host_instance.h"
#include "tests/platform/other_user.h"
#include "tests/support/test_util.h"

namespace {

// A lock another user holds on the program directory, on the lock file the person made open to all
// before, or on one of theirs planted in a shared folder: the person's lock is taken all the same,
// and a second start of the person's still finds it held.
TEST(InstanceLock, AnotherUsersHoldStopsNoStart) {
  if (!other_user::possible()) GTEST_SKIP() << "making another user needs root";
  testutil::TempDir dir("tessel_lock_");
  const std::string lock = dir.file("tessel.lock");
  const struct { std::string held; mode_t folder; bool own_open_file; } cases[] = {
      {dir.path(), 0755, false}, {lock, 0755, true}, {lock, 01777, false}};
  for (const auto& c : cases) {
    ::unlink(lock.c_str());
    ::chmod(dir.path().c_str(), c.folder);
    if (c.own_open_file) testutil::write_file(lock, ""), ::chmod(lock.c_str(), 0644);
    other_user::Holder holder(c.held, c.held == lock && !c.own_open_file);
    ASSERT_TRUE(holder.held()) << c.held;
    const int fd = host_instance_lock(dir.path().c_str());
    EXPECT_GE(fd, 0) << c.held;
    EXPECT_TRUE(host_instance_running(dir.path().c_str())) << c.held;
    struct stat st {};
    EXPECT_TRUE(::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0600) << c.held;
    host_instance_unlock(fd);
    EXPECT_FALSE(host_instance_running(dir.path().c_str())) << c.held;
  }
}

}  // namespace
