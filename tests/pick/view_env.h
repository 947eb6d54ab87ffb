#pragma once
// The main camera over the scenes without a driver plug-in: the engine's null device keeps
// cameras and picking working.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "client/scene/camera.h"
#include "client/scene/driver.h"
#include "client/scene/scene.h"

namespace ptest {

inline void view_start(const std::string& dir) {
  std::filesystem::create_directories(dir + "/drivers");
  setenv("TESSEL_DRIVER_DIR", (dir + "/drivers").c_str(), 1);
  ASSERT_EQ(1, driver_init());
  camera_set_self_source(nullptr);
  ASSERT_EQ(1, camera_init());
  ASSERT_NE(nullptr, scene_init());
  camera_update();
}

inline void view_stop() {
  camera_term();
  scene_term();
  driver_reset_for_test();
  unsetenv("TESSEL_DRIVER_DIR");
}

}  // namespace ptest
