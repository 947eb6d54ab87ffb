// An object of a cell the person stands in takes its model, and then its texture, the frame
// after each has arrived from the object server, not at the scene's next commit (seconds
// later): the whole program on a stepped clock, with a cold cache.
#include "world_env.h"
#include "../model/model_fixture.h"
#include "client/scene/visible.h"

using namespace world_env;

namespace {

uint32_t stepped_now = 100000;
uint32_t stepped_clock() { return stepped_now; }

class Arrival : public WorldChat {
 protected:
  void SetUp() override {
    std::string www = www_.path();
    ASSERT_NO_FATAL_FAILURE(model_test::make_jpeg(www + "/w/textures/planks.jpg", 16, 16));
    std::string member = www_.file("src/crate.vxx");
    model_test::write(member, model_test::quad_script("planks"));
    ASSERT_NO_FATAL_FAILURE(model_test::zip_member(www + "/w/models/crate.zip", member));
    objects_ = std::make_unique<model_test::ObjectServer>(www, www_.file("server.log"));
    ASSERT_GT(objects_->port(), 0);
    extra_attributes_ = R"(,[3,"127.0.0.1:)" + std::to_string(objects_->port()) + R"(/w"])";
    extra_world_ = R"(,"push_cells":true,"cells":[{"x":0,"z":0,"objects":[{"number":1,"owner":1,"time":0,)"
                   R"("x":500,"y":0,"z":900,"yaw":0,"model":"crate.vxx","description":"","action":""}]}])";
    WorldChat::SetUp();
  }
  void TearDown() override {
    platform_set_clock(nullptr);
    WorldChat::TearDown();
  }
  // One frame, the clock a millisecond on: the scene's commits come 5000 frames apart.
  void frame() {
    QApplication::processEvents();
    ++stepped_now;
    tessel_frame();
  }
  bool frames_until(const std::function<bool()>& done) { return testutil::poll_until([&] { return frame(), done(); }); }

  testutil::TempDir www_{"tessel_arrival_"};
  std::unique_ptr<model_test::ObjectServer> objects_;
};

TEST_F(Arrival, AnObjectTakesItsModelAndThenItsTextureTheFrameAfterEachArrives) {
  platform_set_clock(stepped_clock);
  ASSERT_NE(0, tessel_init(0, "", 1));
  ASSERT_TRUE(frames_until([] { return world_state() == WORLD_IN && visible_cell_count(0, 0) == 1; }))
      << "world state " << world_state();
  model_record* model = model_find("models", "crate");
  ASSERT_TRUE(model && model->instances);
  model_instance* crate = model->instances;
  // In the scene as the stand-in while its file is on the way.
  ASSERT_EQ(0, model->loaded) << "the file came before the object was shown";
  EXPECT_EQ(1, crate->placeholder);
  EXPECT_EQ(scene_world(), VxGetClumpScene(crate->clump));

  // The model's file: its untextured version is shown one frame on.
  ASSERT_TRUE(frames_until([model] { return model->loaded != 0; }));
  uint32_t arrived = stepped_now;
  frame();
  EXPECT_EQ(0, crate->placeholder);
  EXPECT_EQ(scene_world(), VxGetClumpScene(crate->clump));
  EXPECT_EQ(2, model_test::all_polygons(crate->clump));
  EXPECT_EQ(0, model_test::textured_polygons(crate->clump));

  // The texture, once fetched and converted: the textured model one frame on.
  ASSERT_NE(nullptr, model->textures);
  texture_record* planks = model->textures->texture;
  ASSERT_TRUE(frames_until([planks] { return texture_ready(planks) != 0; }));
  frame();
  EXPECT_EQ(scene_world(), VxGetClumpScene(crate->clump));
  EXPECT_EQ(1, model_test::textured_polygons(crate->clump));
  // Both within the time the scene waits between its commits: no commit did it.
  EXPECT_LT(stepped_now - arrived, 5000u);
}

}  // namespace
