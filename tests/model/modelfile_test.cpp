// VRML models: texture names as header entries, the first top-level shape as the clump,
// scaling by the world's attribute, error reports, and a VRML model fetched end to end.
#include "client/scene/modelfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Parser/aglib.h"
#include "client/core/log.h"
#include "client/core/msg.h"
#include "model_fixture.h"

using namespace model_test;

namespace {

// Builds one VRML Shape: a square IndexedFaceSet over the four given points, with texture
// coordinates at the unit square's corners. The Appearance with an ImageTexture naming url is
// added only when url is non-empty, so shape(points, "") yields an untextured shape.
std::string shape(const std::string& points, const std::string& url) {
  std::string s = "Shape {\n";
  if (!url.empty())
    s += " appearance Appearance { material Material { diffuseColor 0.5 0.5 0.5 } texture ImageTexture { url \"" + url +
         "\" } }\n";
  s += " geometry IndexedFaceSet {\n  coord Coordinate { point [ " + points +
       " ] }\n  texCoord TextureCoordinate { point [ 0 0, 1 0, 1 1, 0 1 ] }\n  coordIndex [ 0 1 2 3 -1 ]\n"
       "  texCoordIndex [ 0 1 2 3 -1 ]\n }\n}\n";
  return s;
}
// kTall spans 4 units in y and kShort spans 1, so a clump's measured height shows which shape it
// came from.
const char kTall[] = "0 0 0, 1 0 0, 1 4 0, 0 4 0";
const char kShort[] = "0 0 0, 1 0 0, 1 1 0, 0 1 0";

// Measures a clump's height as the y extent of its bounding box.
float clump_height(VxClump* c) {
  VxVector lo, hi;
  VxGetClumpBoundingBox(c, &lo, &hi);
  return hi.y - lo.y;
}

// Returns the name buffer as a string of exactly the reported length, so the embedded length bytes
// survive. It returns "<null>" when vrml_texture_names hands back no buffer. The buffer is
// released with std::free.
std::string names_of(const std::string& path) {
  int length = -1;
  char* names = vrml_texture_names(path.c_str(), &length);
  if (!names) return "<null>";
  std::string s(names, static_cast<size_t>(length));
  std::free(names);
  return s;
}

}  // namespace

// Each test writes its files under home_ and reads them back through the model code.
TEST_F(ModelTest, VrmlTextureNamesBecomeLengthPrefixedEntriesCutAtTheLastDot) {
  std::string path = home_.file("two.wrl");
  // Expected: "Brick.Wall.jpg" is cut at its last dot, giving the 10-character "Brick.Wall" after
  // a length byte of 10. "stone.bmp" gives a length byte of 5 and then "stone". The third shape
  // has no texture and adds no entry.
  write(path, "#VRML V2.0 utf8\n" + shape(kTall, "Brick.Wall.jpg") + shape(kShort, "stone.bmp") + shape(kShort, ""));
  EXPECT_EQ(names_of(path), std::string("\x0a" "Brick.Wall" "\x05" "stone"));
  std::string plain = home_.file("plain.wrl");
  write(plain, "#VRML V2.0 utf8\n" + shape(kShort, ""));
  // A file that parses but has no textures gives an empty buffer, not a null one. A truncated file
  // or a missing file gives null.
  EXPECT_EQ(names_of(plain), "");
  std::string bad = home_.file("bad.wrl");
  write(bad, "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0");
  EXPECT_EQ(names_of(bad), "<null>");
  EXPECT_EQ(names_of(home_.file("missing.wrl")), "<null>");
}

TEST_F(ModelTest, VrmlTextureNamesStopAtTheirBufferAndSkipNamesNoHeaderCanHold) {
  std::string s = "#VRML V2.0 utf8\n";
  // Each name is "tex" plus a three-digit number plus "xx", so every entry takes 9 bytes: one
  // length byte and 8 characters.
  for (int n = 0; n < 120; ++n) s += shape(kShort, "tex" + std::to_string(100 + n) + "xx.jpg");  // 8 characters
  std::string path = home_.file("many.wrl");
  write(path, s);
  std::string got = names_of(path);
  // 113 entries of 9 bytes fit in 1024; the next would not.
  EXPECT_EQ(got.size(), 113u * 9u);
  // The first entry comes from the first shape, so entries keep file order.
  EXPECT_EQ(got.substr(0, 9), "\x08tex100xx");
}

TEST_F(ModelTest, AVrmlClumpIsItsFirstShapeScaledWhenTheWorldAsksForIt) {
  std::string path = home_.file("pair.wrl");
  // Two top-level groups, each a part of the root.
  auto group = [](const std::string& body) { return "Transform { children [\n" + body + "] }\n"; };
  write(path, "#VRML V2.0 utf8\n" + group(shape(kTall, "")) + group(shape(kShort, "")));
  // With the glue attribute "N", the clump keeps the file's units.
  attribute_set(ATTR_MODEL_GLUE, "N", 1);
  VxClump* c = vrml_load_clump(path.c_str(), 1);
  ASSERT_NE(c, nullptr);
  // The clump has no parent and no children. It holds only the first top-level group's shape; the
  // second group is dropped, so the height is that of the tall square.
  EXPECT_EQ(VxGetParentClump(c), nullptr);
  EXPECT_EQ(VxGetFirstChildClump(c), nullptr);
  EXPECT_FLOAT_EQ(clump_height(c), 4.0f);
  VxDestroyClump(c);
  // The other order: only the short one.
  write(path, "#VRML V2.0 utf8\n" + group(shape(kShort, "")) + group(shape(kTall, "")));
  c = vrml_load_clump(path.c_str(), 1);
  ASSERT_NE(c, nullptr);
  EXPECT_FLOAT_EQ(clump_height(c), 1.0f);
  VxDestroyClump(c);
  // With "Y", the one-unit shape measures 0.1 after loading.
  attribute_set(ATTR_MODEL_GLUE, "Y", 1);
  c = vrml_load_clump(path.c_str(), 1);
  ASSERT_NE(c, nullptr);
  EXPECT_NEAR(clump_height(c), 0.1f, 1e-5);
  VxDestroyClump(c);
  attribute_set(ATTR_MODEL_GLUE, "y", 1);  // exactly "Y" only
  c = vrml_load_clump(path.c_str(), 0);
  EXPECT_FLOAT_EQ(clump_height(c), 1.0f);
  VxDestroyClump(c);
  // A missing file gives no clump.
  EXPECT_EQ(vrml_load_clump(home_.file("missing.wrl").c_str(), 1), nullptr);
}

TEST_F(ModelTest, ParseErrorsReachTheConsoleOnlyWithTheVrmlSwitch) {
  // The hook lambda captures nothing, so the collected lines must live in a static vector. It is
  // cleared so that each run of the test starts empty.
  static std::vector<std::string> lines;
  lines.clear();
  // The console line is made of message texts.
  write(home_.file("Messages/default.tzm"), testutil::read_file(std::string(TESSEL_SOURCE_DIR) + "/data/Messages/default.tzm"));
  ASSERT_EQ(msg_init(), 0);
  model_hook.console_print = [](int kind, const char* line) { lines.push_back(std::to_string(kind) + line); };
  std::string bad = home_.file("sub/broken.wrl");
  write(bad, "#VRML V2.0 utf8\nShape { geometry Sphere { radius }");
  // With the vrml trace switch off, the parse error is not printed.
  EXPECT_EQ(vrml_load_clump(bad.c_str(), 1), nullptr);
  EXPECT_TRUE(lines.empty());
  trace_switches[TRACE_VRML] = 1;
  EXPECT_EQ(vrml_load_clump(bad.c_str(), 1), nullptr);
  trace_switches[TRACE_VRML] = 0;
  model_hook.console_print = nullptr;
  // Exactly one line is expected. It has kind 2 and names the file by its base name, without the
  // "sub/" directory.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 1), "2");
  EXPECT_NE(lines[0].find("broken.wrl"), std::string::npos);
  EXPECT_EQ(lines[0].find("sub/"), std::string::npos);
}

// A file that parses but cannot be built (texture coordinates 40 apart): its error text
// reaches the trace with the vrml switch on.
TEST_F(ModelTest, ABuildErrorReachesTheTrace) {
  std::string bad = home_.file("badtex.wrl"), text = "#VRML V2.0 utf8\n" + shape(kShort, "wood.jpg");
  // The only match for "point [ 0 0, 1 0" is in the texture coordinates, because the coordinates
  // read "0 0 0, 1". Replacing it makes the second texture point's u equal 40 while the file still
  // parses.
  write(bad, text.replace(text.find("point [ 0 0, 1 0"), 16, "point [ 0 0, 40 0"));
  trace_switches[TRACE_VRML] = 1;
  EXPECT_EQ(vrml_load_clump(bad.c_str(), 1), nullptr);
  trace_switches[TRACE_VRML] = 0;
  // The log file is read from disk only after log_reset.
  log_reset();
  EXPECT_NE(testutil::read_file(home_.file("tessel.log")).find("Error loading badtex.wrl: Vectrix cannot use texture coords"),
            std::string::npos);
}

// The trace says what is done with a converted picture: it is read in slices and made a texture.
TEST_F(ModelTest, TextureTraceLinesNameTheCallsMade) {
  ASSERT_NO_FATAL_FAILURE(serve_texture("plank", 8, 8));
  trace_switches[TRACE_TEXTURE] = 1;
  texture_record* t = texture_download("plank", nullptr, nullptr);
  ASSERT_TRUE(run_until([&] { return texture_ready(t) != 0; }));
  trace_switches[TRACE_TEXTURE] = 0;
  log_reset();
  const std::string log = testutil::read_file(home_.file("tessel.log"));
  // The converted picture is read as a .bmp from the cache's textures directory. The trace names
  // VxCreateTexture and never VxRead.
  EXPECT_NE(log.find("image_read (" + cache_dir() + "/textures/plank.bmp)"), std::string::npos) << log;
  EXPECT_NE(log.find("VxCreateTexture\n"), std::string::npos);
  EXPECT_EQ(log.find("VxRead"), std::string::npos);
}

TEST_F(ModelTest, AVrmlModelIsFetchedTexturedAndMeasured) {
  attribute_set(ATTR_MODEL_GLUE, "N", 1);
  ASSERT_NO_FATAL_FAILURE(serve_model("ball.wrl", "#VRML V2.0 utf8\n" + shape(kTall, "Wood.jpg")));
  ASSERT_NO_FATAL_FAILURE(serve_texture("wood"));
  // The upper-case ".WRL" extension still marks the model as VRML.
  model_instance* i = model_reference("models", "ball.WRL", nullptr);
  ASSERT_EQ(i->model->vrml, 1);
  // Waits until the model is in the cache and no textures are pending. model_flush runs before the
  // instance is checked for readiness.
  ASSERT_TRUE(run_until([&] { return i->model->in_cache && !i->model->pending_textures; }));
  model_flush();
  ASSERT_TRUE(model_is_ready(i));
  EXPECT_EQ(textured_polygons(i->clump), 1);
  float h = 0;
  // With glue "N", the kTall shape measures its full 4 units.
  ASSERT_EQ(model_height(i, &h), 1);
  EXPECT_FLOAT_EQ(h, 4.0f);
  EXPECT_FALSE(chunk_exists("modelsflat", "ball"));  // VRML models have no untextured version
  model_dereference(i);
}
