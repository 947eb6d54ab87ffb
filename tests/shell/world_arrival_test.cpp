// An object of the cell the person stands in takes its model, then its texture, the frame
// after each has arrived, not at the scene's next commit: the whole program on a stepped
// clock, a cold cache and the standard library's file server.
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
    std::string www = www_.path(), member = www_.file("crate.vxx");
    ASSERT_NO_FATAL_FAILURE(model_test::make_jpeg(www + "/w/textures/planks.jpg", 16, 16));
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
  // Frames until done, the clock a millisecond on each: the scene commits 5000 frames apart.
  bool frames_until(const std::function<bool()>& done) {
    return testutil::poll_until([&] { return QApplication::processEvents(), ++stepped_now, tessel_frame(), done(); });
  }
  void one_frame() { frames_until([] { return true; }); }

  testutil::TempDir www_{"tessel_arrival_"};
  std::unique_ptr<model_test::ObjectServer> objects_;
};

TEST_F(Arrival, AnObjectTakesItsModelAndThenItsTextureTheFrameAfterEachArrives) {
  platform_set_clock(stepped_clock);
  ASSERT_NE(0, tessel_init(0, "", 1));
  ASSERT_TRUE(frames_until([] { return world_state() == WORLD_IN && visible_cell_count(0, 0) == 1; }));
  model_record* model = model_find("models", "crate");
  ASSERT_TRUE(model && model->instances);
  model_instance* crate = model->instances;
  // In the scene as the stand-in while its file is on the way.
  ASSERT_EQ(0, model->loaded) << "the file came before the object was shown";
  EXPECT_EQ(1, crate->placeholder);
  EXPECT_EQ(scene_world(), VxGetClumpScene(crate->clump));
  uint32_t shown = stepped_now;

  ASSERT_TRUE(frames_until([model] { return model->loaded != 0; }));
  one_frame();
  // The quad and the triangle of the model's untextured version, in place of the stand-in.
  EXPECT_EQ(2, model_test::all_polygons(crate->clump));
  EXPECT_EQ(0, model_test::textured_polygons(crate->clump));

  ASSERT_NE(nullptr, model->textures);
  texture_record* planks = model->textures->texture;
  ASSERT_TRUE(frames_until([planks] { return texture_ready(planks) != 0; }));
  one_frame();
  EXPECT_EQ(scene_world(), VxGetClumpScene(crate->clump));
  EXPECT_EQ(1, model_test::textured_polygons(crate->clump));
  // No commit of the scene came in between to do it.
  EXPECT_LT(stepped_now - shown, 5000u);
}

}  // namespace
