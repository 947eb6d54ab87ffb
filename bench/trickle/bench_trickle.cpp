// A world of 30 models of which 10 trickle at about 300 bytes a second, on the odd server
// over loopback and the real download queue, in real time. Prints when the first and the
// last of the 20 others arrived, in seconds from the first request. BENCH_TRICKLE_SLOW and
// BENCH_TRICKLE_OTHERS set the two counts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/cache/database.h"
#include "client/cache/download.h"
#include "client/cache/http.h"
#include "client/core/files.h"
#include "client/core/profile.h"
#include "platform/progdir.h"
#include "transfer_util.h"

using namespace transfer_test;

namespace {

int count_from(const char* name, int otherwise) {
  const char* text = std::getenv(name);
  return text ? std::atoi(text) : otherwise;
}

void arrived(void* user, int status, uint8_t*, int) {
  if (status == DOWNLOAD_ARRIVED) *static_cast<double*>(user) = -1;
}

TEST(TrickleBench, OtherModelsArriveWhileTenTrickle) {
  clear_proxy_environment();
  ServerProcess odd(odd_server_command());
  ASSERT_GT(odd.port(), 0);
  TempDir home;
  file_term();
  platform_set_program_dir(home.path());
  write_file(home.file("tessel.ini"), "[general]\n");
  profile_init(home.path().c_str(), "/tessel.ini");
  ASSERT_EQ(database_init(), 0);
  ASSERT_EQ(http_init(0), 0);
  download_init();
  download_set_path((odd.base() + "/w").c_str());
  const int slow = count_from("BENCH_TRICKLE_SLOW", 10), others = count_from("BENCH_TRICKLE_OTHERS", 20);
  std::vector<double> slow_done(slow, 0), other_done(others, 0);
  // One byte every 3 ms, 60 s in all.
  for (int i = 0; i < slow; ++i)
    download_force(download_file("models", ("trickle_3_20000_s" + std::to_string(i) + ".zip").c_str(),
                                 DOWNLOAD_CLASS_MODELS, arrived, &slow_done[i]));
  for (int i = 0; i < others; ++i)
    download_force(download_file("models", ("length_20000_o" + std::to_string(i) + ".zip").c_str(),
                                 DOWNLOAD_CLASS_MODELS, arrived, &other_done[i]));
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  double first = 0, last = 0;
  int done = 0;
  poll_until([&] {
    http_update();
    download_update();
    for (double& d : other_done)
      if (d < 0) {
        d = seconds();
        if (!done++) first = d;
        last = d;
      }
    if (std::getenv("BENCH_TRICKLE_SHOW")) {
      static std::string before;
      std::string now;
      for (int slot = 0; slot < DOWNLOAD_SLOTS; ++slot) {
        char label[64];
        now += download_line(slot, nullptr, label, sizeof label, nullptr) ? label : "-";
        now += " ";
      }
      if (now != before) std::printf("%5.1f %s\n", seconds(), now.c_str());
      before = now;
    }
    return done == others;
  }, 120000);
  std::printf("others arrived: %d of %d, first at %.1f s, last at %.1f s\n", done, others, first, last);
  download_reset();
  download_term();
  http_term();
  file_term();
}

}  // namespace
