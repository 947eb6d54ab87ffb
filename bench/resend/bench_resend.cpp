// A world that sends its cell again every 3 s with 24 large models in view, under the
// smallest disk limit (20 MB), on the standard library's file server over loopback and the
// real download queue, chunk store and model module. The clock is stepped 3 s per resend;
// each resend drops every instance and makes it again, then runs frames until no transfer
// runs. Prints per resend the model files fetched over the network, the models
// shown and their triangles, and the processor time the resend took; then the totals as
// fetches per second of world time. BENCH_RESEND_CYCLES sets the resends (20 by default),
// BENCH_RESEND_MODELS the models in view (24 by default). The disk task runs in every frame as
// the program runs it; at the end a last run is made, and the cache's bytes on disk and the
// process's resident memory are printed.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/cache/disk.h"
#include "client/scene/model.h"
#include "tests/model/model_fixture.h"

using namespace model_test;

namespace {

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

size_t gets(const std::string& log) {
  size_t n = 0;
  for (size_t at = 0; (at = log.find("GET /w/models/", at)) != std::string::npos; ++at) ++n;
  return n;
}

// Bytes of the regular files under dir.
double megabytes_under(const std::string& dir) {
  std::error_code ec;
  uintmax_t n = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) n += it->file_size(ec);
  return n / 1048576.0;
}

long resident_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

TEST_F(ModelTest, ACellOfLargeModelsSentAgainEveryThreeSeconds) {
  const char* models_text = std::getenv("BENCH_RESEND_MODELS");
  const int models = models_text ? std::atoi(models_text) : 24;
  const char* cycles_text = std::getenv("BENCH_RESEND_CYCLES");
  const int cycles = cycles_text ? std::atoi(cycles_text) : 20;
  write(home_.file("tessel.ini"), "[general]\n[disk]\nlimit=20\n");
  profile_init(home_.path().c_str(), "/tessel.ini");
  disk_init();
  std::string body;
  for (int v = 1; body.size() < (600u << 10); ++v) {
    body += "vertex " + std::to_string(v % 97) + " " + std::to_string(v / 97 % 89) + " 0\n";
    if (v % 3 == 0) body += "triangle " + std::to_string(v - 2) + " " + std::to_string(v - 1) + " " + std::to_string(v) + "\n";
  }
  for (int i = 0; i < models; ++i)
    ASSERT_NO_FATAL_FAILURE(serve_model("big" + std::to_string(i) + ".vxx", "#" + std::to_string(i) + "\nclumpbegin\n" + body + "clumpend\n"));
  testutil::FakeClock clock;
  std::vector<model_instance*> shown(models);
  auto resend = [&] {
    for (model_instance*& i : shown) {
      model_dereference(i);
      i = nullptr;
    }
    for (int i = 0; i < models; ++i) shown[i] = model_reference("models", ("big" + std::to_string(i) + ".vxx").c_str(), nullptr);
    // Until no transfer runs: a file held back for its bound waits for the world's clock.
    run_until([&] {
      disk_update();
      model_flush();
      for (int slot = 0; slot < DOWNLOAD_SLOTS; ++slot)
        if (download_line(slot, nullptr, nullptr, 0, nullptr)) return false;
      return true;
    }, 120000);
    model_flush();
  };
  resend();
  size_t before = gets(server_log());
  std::printf("first: %zu fetches\n", before);
  size_t fetched = 0;
  for (int c = 1; c <= cycles; ++c) {
    clock.advance(3000);
    const double start = cpu_ms();
    resend();
    const double spent = cpu_ms() - start;
    const size_t now = gets(server_log());
    int ready = 0, triangles = 0;
    for (model_instance* i : shown)
      if (model_is_ready(i)) ++ready, triangles += all_polygons(i->clump);
    std::printf("resend %2d: %2zu fetched, %2d of %d shown, %7d triangles, %7.1f ms\n", c, now - before, ready, models,
                triangles, spent);
    std::fflush(stdout);
    fetched += now - before;
    before = now;
  }
  std::printf("fetches a second of world time: %.2f\n", fetched / (cycles * 3.0));
  // A last run of the disk task with every model still in view.
  clock.advance(15 * 60 * 1000);
  run_until([] {
    disk_update();
    return !disk_running();
  }, 120000);
  std::printf("cache on disk: %.1f MB under a %d MB limit; resident: %.0f MB\n", megabytes_under(home_.file("cache")),
              disk_limit(), resident_kb() / 1024.0);
  for (model_instance* i : shown) model_dereference(i);
}

}  // namespace
