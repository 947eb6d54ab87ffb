// Damaged downloads never crash and never stop other models: cut, flipped and foreign
// archives, broken scripts and broken VRML, each as an ordinary case with a fixed seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "client/cache/disk.h"
#include "client/cache/unzip.h"
#include "client/core/identity.h"
#include "client/core/log.h"
#include "client/scene/model.h"
#include "model_fixture.h"

using namespace model_test;

namespace {

bool placeholder_shown(model_instance* i) {
  return i && i->clump && VxGetClumpNumVertices(i->clump) == 3 && all_polygons(i->clump) == 1;
}

}  // namespace

TEST_F(ModelTest, DamagedArchivesLeaveThePlaceholderAndAGoodModelStillLoads) {
  ASSERT_NO_FATAL_FAILURE(serve_model("good.vxx", quad_script("")));
  std::string good = testutil::read_file(www_ + "/w/models/good.zip");
  ASSERT_GT(good.size(), 40u);
  std::mt19937 random(20261208);
  std::vector<std::string> names;
  auto add = [&](const std::string& bytes) {
    std::string name = "bad" + std::to_string(names.size());
    serve_raw("models/" + name + ".zip", bytes);
    names.push_back(name);
  };
  add("");
  add("PK");
  add("not an archive at all");
  add(good.substr(0, 30));                 // the local header only
  add(good.substr(0, good.size() / 2));    // cut inside the data
  for (int n = 0; n < 24; ++n) {          // single and burst byte flips
    std::string bytes = good;
    int flips = 1 + static_cast<int>(random() % 8);
    for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] ^= static_cast<char>(1 + random() % 255);
    add(bytes);
  }
  for (int n = 0; n < 6; ++n) {            // random bytes behind a real signature
    std::string bytes = "PK\3\4";
    for (int k = 0; k < 200; ++k) bytes += static_cast<char>(random() % 256);
    add(bytes);
  }
  std::vector<model_instance*> bad;
  for (const std::string& name : names) bad.push_back(model_reference("models", (name + ".vxx").c_str(), nullptr));
  model_instance* ok = model_reference("models", "good.vxx", nullptr);
  ASSERT_TRUE(run_until([&] {
    for (model_instance* i : bad)
      if (i->model->download) return false;
    return ok->model->download == nullptr;
  }, 60000));
  settle(300);
  model_flush();
  EXPECT_TRUE(model_is_ready(ok));
  for (model_instance* i : bad) {
    ASSERT_NE(i->clump, nullptr) << i->model->file;
    EXPECT_EQ(VxGetClumpScene(i->clump), scene_world()) << i->model->file;
    // A flip inside the stored name or the dates can leave a readable archive; the rest stays a placeholder.
    if (!i->model->in_cache) {
      EXPECT_TRUE(placeholder_shown(i)) << i->model->file;
    }
  }
  for (model_instance* i : bad) model_dereference(i);
  model_dereference(ok);
}

TEST_F(ModelTest, BrokenScriptsBuildNothingAndKeepThePlaceholder) {
  const std::vector<std::string> scripts = {
      "",
      "clumpbegin\n vertex 0 0 0\n",                                        // ends inside a clump
      "clumpbegin\n triangle 1 2 3\nclumpend\n",                            // vertices that do not exist
      "clumpbegin\n vertex 1e40 0 0\nclumpend\n",                           // too large
      "clumpbegin\n vertex nan 0 0\nclumpend\n",
      "clumpbegin\n" + std::string(400, 'x') + "\nclumpend\n",             // a line over 255 bytes
      std::string("clumpbegin\n vertex 0 0 0\0\nclumpend\n", 33),           // a NUL byte
      "clumpbegin\n texture " + std::string(300, 'a') + "\nclumpend\n",    // a texture name no header can hold
      "clumpend\nclumpbegin\n",
      "\xff\xfe\x00\x01 binary \x80\x81\n",
  };
  std::vector<model_instance*> all;
  for (size_t n = 0; n < scripts.size(); ++n) {
    std::string file = "broken" + std::to_string(n) + ".vxx";
    ASSERT_NO_FATAL_FAILURE(serve_model(file, scripts[n]));
    all.push_back(model_reference("models", file.c_str(), nullptr));
  }
  std::string deep = "";
  for (int d = 0; d < 100; ++d) deep += "clumpbegin\n vertex 0 0 0\n";
  for (int d = 0; d < 100; ++d) deep += "clumpend\n";
  ASSERT_NO_FATAL_FAILURE(serve_model("deep.vxx", deep));
  all.push_back(model_reference("models", "deep.vxx", nullptr));
  ASSERT_TRUE(run_until([&] {
    for (model_instance* i : all)
      if (i->model->download) return false;
    return true;
  }, 60000));
  settle(500);
  model_flush();
  for (model_instance* i : all) {
    EXPECT_FALSE(i->model->in_cache) << i->model->file;
    EXPECT_TRUE(placeholder_shown(i)) << i->model->file;
    EXPECT_FALSE(model_is_ready(i)) << i->model->file;
  }
  for (model_instance* i : all) model_dereference(i);
}

TEST_F(ModelTest, AScriptWithMoreTexturesThanAHeaderHoldsKeepsTheFirstOnesWhole) {
  std::string script = "clumpbegin\n vertex 0 0 0\n vertex 1 0 0\n vertex 0 1 0\n";
  for (int n = 0; n < 120; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "texture%03d", n);  // 10 characters: 11 bytes an entry
    script += std::string(" texture ") + name + " mask m" + name + "\n triangle 1 2 3\n";
  }
  script += "clumpend\n";
  ASSERT_NO_FATAL_FAILURE(serve_model("many.vxx", script));
  model_instance* i = model_reference("models", "many.vxx", nullptr);
  ASSERT_TRUE(run_until([&] { return i->model->loaded != 0; }));
  // Entries of 11 + 13 bytes: 41 pairs fit in 999 bytes after the flags byte.
  EXPECT_LE(i->model->header_length, 1000);
  EXPECT_EQ(i->model->header_length, 1 + 41 * 24);
  int nodes = 0;
  for (model_texture_node* n = i->model->textures; n; n = n->next) ++nodes;
  EXPECT_EQ(nodes, 41);
  model_dereference(i);
}

namespace {

// Peak resident memory in KB since the last reset_peak().
long peak_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

uintmax_t folder_bytes(const std::string& dir) {
  uintmax_t total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); it != std::filesystem::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  return total;
}

}  // namespace

// Zipped models a few hundred kilobytes long whose member inflates to 64 MB, plain and
// enciphered: each is refused at the model limit with one log line naming it, its address and
// the limit, and neither the cache nor the memory grows by the member; a good model served
// beside them loads as usual.
TEST_F(ModelTest, ModelsThatInflatePastTheLimitAreRefusedWithoutFillingDiskOrMemory) {
  const std::string src = home_.file("src");
  std::filesystem::create_directories(src);
  ASSERT_EQ(run("truncate -s 64M " + shell_quote(src + "/bomb.vxx") + " && cp " + shell_quote(src + "/bomb.vxx") +
                " " + shell_quote(src + "/vault.vxx")),
            0);
  ASSERT_NO_FATAL_FAILURE(zip_member(www_ + "/w/models/bomb.zip", src + "/bomb.vxx"));
  ASSERT_NO_FATAL_FAILURE(zip_member(www_ + "/w/models/vault.zip", src + "/vault.vxx", "opensesame"));
  std::filesystem::remove(src + "/bomb.vxx");
  std::filesystem::remove(src + "/vault.vxx");
  ASSERT_LT(std::filesystem::file_size(www_ + "/w/models/bomb.zip"), 1u << 20);
  ASSERT_NO_FATAL_FAILURE(serve_model("good.vxx", quad_script("")));
  object_password_set("opensesame", 10);
  // The refusals are written to the trace log in the working folder.
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(home_.path());
  log_reset();
  trace_switches[TRACE_DOWNLOAD] = 1;
  reset_peak();
  const long before = peak_kb();

  model_instance* bomb = model_reference("models", "bomb.vxx", nullptr);
  model_instance* vault = model_reference("models", "vault.vxx", nullptr);
  model_instance* good = model_reference("models", "good.vxx", nullptr);
  const bool done = run_until([&] {
    model_flush();
    return !bomb->model->download && !vault->model->download && model_is_ready(good);
  });
  const long grown = peak_kb() - before;
  log_reset();
  const std::string log = testutil::read_file(home_.file("tessel.log"));
  std::filesystem::current_path(old_cwd);
  object_password_set("", 0);
  ASSERT_TRUE(done);

  for (model_instance* i : {bomb, vault}) {
    EXPECT_FALSE(i->model->loaded) << i->model->file;
    EXPECT_EQ(i->model->model_data, nullptr) << i->model->file;
    EXPECT_TRUE(placeholder_shown(i)) << i->model->file;
    const std::string zip = std::string(i->model->file) + ".zip";
    EXPECT_NE(log.find("refused " + zip + " (" + object_path() + "/models/" + zip + "): "), std::string::npos) << log;
  }
  EXPECT_NE(log.find("model limit of 4194304 bytes"), std::string::npos) << log;
  EXPECT_LT(folder_bytes(cache_dir()), 1u << 20);
  EXPECT_FALSE(std::filesystem::exists(home_.file("tz.tmp")));
  EXPECT_FALSE(std::filesystem::exists(home_.file("tz2.tmp")));
  EXPECT_LT(grown, 32 * 1024) << "peak resident memory grew by " << grown << " KB";
  for (model_instance* i : {bomb, vault, good}) model_dereference(i);
}

// An unpacked model file in the cache, a model script or a VRML file, is read only up to the
// size a member may unpack to: one byte more and it is refused, not read and built.
TEST_F(ModelTest, AModelFileLargerThanTheReadersBoundIsRefused) {
  const size_t bound = unzip_limit(UNZIP_KIND_MODEL);
  const std::string vrml = "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate"
                           " { point [ 0 0 0, 1 0 0, 0 2 0 ] } coordIndex [ 0 1 2 -1 ] } }\n#";
  for (const std::string& kind : {".vxx", ".wrl"})
    for (const size_t size : {bound, bound + 1}) {
      const std::string name = (kind == ".vxx" ? "sized" : "vrml") + std::to_string(size);
      std::string text = kind == ".vxx" ? quad_script("") : vrml;
      text += std::string(size - text.size() - 1, '#') + "\n";
      write(cache_dir() + "/models/" + name + kind, text);
      model_instance* i = model_reference("models", (name + kind).c_str(), nullptr);
      ASSERT_TRUE(run_until([&] { return !i->model->download; }));
      EXPECT_EQ(i->model->loaded != 0, size == bound) << kind << " " << size;
      model_dereference(i);
    }
}

// Distinct models each as large as a model may be, all kept in view, under the smallest disk
// limit: the chunk store gives up the oldest builds so the cache stays within the limit, and
// the built models in memory keep to their bound (the rest show the placeholder); the newest
// model is shown.
TEST_F(ModelTest, LargeDistinctModelsKeepTheCacheWithinTheLimitAndMemoryWithinItsBound) {
  write(home_.file("tessel.ini"), "[general]\n[disk]\nlimit=20\n");
  profile_init(home_.path().c_str(), "/tessel.ini");
  disk_init();
  std::string big = "clumpbegin\n";
  for (int v = 1; big.size() < (2u << 20); ++v) {
    big += "vertex " + std::to_string(v % 97) + " " + std::to_string(v / 97 % 89) + " 0\n";
    if (v % 3 == 0) big += "triangle " + std::to_string(v - 2) + " " + std::to_string(v - 1) + " " + std::to_string(v) + "\n";
  }
  big += "clumpend\n";
  const int n = 10;
  for (int i = 0; i < n; ++i) ASSERT_NO_FATAL_FAILURE(serve_model("big" + std::to_string(i) + ".vxx", "#" + std::to_string(i) + "\n" + big));
  model_set_memory_limit(6u << 20);
  reset_peak();
  const long before = peak_kb();
  std::vector<model_instance*> all;
  uintmax_t most = 0;
  for (int i = 0; i < n; ++i) {
    model_instance* m = model_reference("models", ("big" + std::to_string(i) + ".vxx").c_str(), nullptr);
    all.push_back(m);
    ASSERT_TRUE(run_until([&] { return !m->model->download && m->model->loaded; }, 60000)) << i;
    model_flush();
    most = std::max(most, folder_bytes(home_.file("cache")));
  }
  const long grown = peak_kb() - before;
  model_set_memory_limit(0);
  EXPECT_LT(most, 24u << 20) << "the cache grew to " << most << " bytes";
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer holds freed blocks back for a while
  EXPECT_LT(grown, 70 * 1024) << "peak resident memory grew by " << grown << " KB";
#else
  (void)grown;
#endif
  EXPECT_TRUE(model_is_ready(all.front()));
  EXPECT_TRUE(placeholder_shown(all.back()));
  // The first build went long ago: a new instance of it has the file fetched and built again.
  model_dereference(all.front());
  all.front() = model_reference("models", "big0.vxx", nullptr);
  EXPECT_TRUE(run_until([&] {
    model_flush();
    return model_is_ready(all.front());
  }, 60000));
  for (model_instance* m : all) model_dereference(m);
  write(home_.file("tessel.ini"), "[general]\n");
  profile_init(home_.path().c_str(), "/tessel.ini");
  disk_init();
}
