// Frames, presentation, palettes, the depth buffer and DirectDraw faults of the output modes,
// through the loaded plug-in.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/display.h"
#include "platform/gdi.h"
#include "platform/surface.h"
#include "tests/driver/driver_harness.h"

namespace driver_test {
namespace {

class Output : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(engine.load()); }
  void TearDown() override {
    // The close path runs only for a record that has a close entry and no open entry. Rasters are
    // destroyed before the device closes; a camera with a row table is taken to hold one.
    if (engine.device().device_close && !engine.device().device_open) {
      for (DeviceCamera* c = engine.services().cameras; c; c = c->next)
        if (c->row_table) engine.device().destroy_raster(c);
      engine.device().device_close(&engine.device());
      engine.device().release();
    }
    // These counters are read after the close, so overruns and bad frees made while closing are
    // counted too.
    EXPECT_EQ(engine.memory().canary_faults(), 0);
    EXPECT_EQ(gdi_canary_faults(), 0);
    EXPECT_EQ(engine.dd_stats().canary_faults, 0);
    EXPECT_EQ(engine.memory().bad_frees(), 0);
    // Tests that open without a window, or that destroy it themselves and set it to null, leave
    // nothing to destroy here.
    if (window) window_destroy(window);
  }
  // ASSERT_EQ inside a void helper only ends this call, so each caller wraps it in
  // ASSERT_NO_FATAL_FAILURE to stop the test when the open fails.
  void open(const char* name, std::vector<DeviceOption> options) {
    window = window_create_plain(0, 0, &canvas);
    ASSERT_EQ(engine.open(name, std::move(options), window), 1);
  }
  // The camera is returned with its frame still begun; callers end the frame themselves. The
  // checks are EXPECTs, so a camera is returned even after a failed step.
  DeviceCamera* frame(int w, int h, int index) {
    DeviceCamera* camera = engine.add_camera(w, h);
    EXPECT_EQ(d().create_raster(camera, w, h), 1);
    EXPECT_EQ(d().begin_frame(camera, window), 1);
    camera->background_index = index;
    DeviceRect all{0, 0, w, h};
    EXPECT_EQ(d().fill_rect(camera, &all), 1);
    return camera;
  }
  // The first three bytes of a four-byte entry are packed high to low into 0xRRGGBB, the form
  // canvas.pixel reports; entry {4, 5, 6} gives 0x040506.
  uint32_t palette_rgb(int index) {
    uint8_t e[4];
    EXPECT_EQ(d().get_palette_entries(index, 1, e), 1);
    return (uint32_t{e[0]} << 16) | (uint32_t{e[1]} << 8) | e[2];
  }
  // The DC is released before the result is returned. The two modes report differently: the plain
  // mode gives nonzero on success, while the surface mode ("MSWindowsDD") gives 0 on success and
  // an error code otherwise.
  int32_t present(DeviceCamera* camera, DeviceRect r) {
    GdiDc* dc = gdi_get_dc(window);
    int32_t result = d().present(camera, &r, dc);
    gdi_release_dc(window, dc);
    return result;
  }
  DeviceRecord& d() { return engine.device(); }

  TestEngine engine;
  // A pixel no present has touched still reads 0x010203, which is how the tests find where drawing
  // stopped.
  CanvasSurface canvas{256, 160, 0x010203};
  PlatformWindow* window = nullptr;
};

// 101 is rounded up to 104, the next multiple of 4. The negative pitch gives bottom-up rows. The
// fill of x=5, w=3 starts at the aligned byte 4 and ends at 8, so it stores exactly bytes 4 to 7.
TEST_F(Output, OddWidthIsAlignedAndFillStoresWholeWords) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindows", {{1000, 0}}));
  DeviceCamera* camera = frame(101, 4, 20);
  EXPECT_EQ(camera->colour_raster->width, 104);
  EXPECT_EQ(camera->colour_raster->pitch, -104);
  camera->background_index = 77;
  DeviceRect r{5, 0, 3, 1};
  EXPECT_EQ(d().fill_rect(camera, &r), 1);
  uint8_t* row = camera->row_table[0];
  EXPECT_EQ(row[3], 20);
  for (int x = 4; x <= 7; ++x) EXPECT_EQ(row[x], 77) << x;  // up to 3 bytes left of x are filled
  EXPECT_EQ(row[8], 20);
  EXPECT_EQ(camera->row_table[1][5], 20);
}

// In turn these are refused: a negative x; rows 5 to 8 of an 8-row raster; bytes 14 to 16 of a
// 16-byte row; a zero width; and a negative height.
TEST_F(Output, FillOutsideTheRasterIsRefused) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindows", {{1007, 0}}));
  DeviceCamera* camera = frame(16, 8, 20);
  for (DeviceRect r : {DeviceRect{-1, 0, 4, 4}, DeviceRect{0, 5, 4, 4}, DeviceRect{14, 0, 3, 1},
                       DeviceRect{0, 0, 0, 4}, DeviceRect{0, 0, 4, -2}})
    EXPECT_EQ(d().fill_rect(camera, &r), 0) << r.x << "," << r.y << " " << r.w << "x" << r.h;
}

// One depth buffer serves every camera. It takes the widest width (64) and the tallest height
// (40), so its pitch is at least 64 two-byte cells, 128 bytes.
TEST_F(Output, DepthBufferGrowsToTheWidestAndTallestCamera) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindows", {{1007, 0}}));
  DeviceCamera* wide = engine.add_camera(64, 8);
  ASSERT_EQ(d().create_raster(wide, 64, 8), 1);
  DeviceCamera* tall = engine.add_camera(16, 40);
  ASSERT_EQ(d().create_raster(tall, 16, 40), 1);
  EXPECT_GE(tall->depth_raster->pitch, 128);  // not narrowed to the tall camera
  // Both cameras' whole areas clear inside the buffer.
  DeviceRect a{0, 0, 64, 8}, b{0, 0, 16, 40}, both{0, 0, 64, 40};
  EXPECT_EQ(d().clear_depth_rect(&a), 1);
  EXPECT_EQ(d().clear_depth_rect(&b), 1);
  EXPECT_EQ(d().clear_depth_rect(&both), 1);
  DeviceRect beyond{0, 0, 65, 40};
  // One column past the widest camera is refused rather than cleared past the buffer.
  EXPECT_EQ(d().clear_depth_rect(&beyond), 0);
  EXPECT_EQ(engine.memory().canary_faults(), 0);
  // The depth raster hands out the buffer while locked.
  EXPECT_EQ(d().lock_raster(tall->depth_raster), 1);
  ASSERT_NE(tall->depth_raster->pixels, nullptr);
  EXPECT_TRUE(engine.memory().owns(tall->depth_raster->pixels));
  EXPECT_EQ(d().unlock_raster(tall->depth_raster), 1);
  // Unlocking takes the pointer back, so pixels is valid only between lock and unlock.
  EXPECT_EQ(tall->depth_raster->pixels, nullptr);
}

TEST_F(Output, DepthClearOnOddWidthsStaysInsideTheBuffer) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindows", {{1000, 0}}));
  DeviceCamera* camera = engine.add_camera(7, 5);
  ASSERT_EQ(d().create_raster(camera, 7, 5), 1);
  ASSERT_EQ(d().lock_raster(camera->depth_raster), 1);
  auto* depth = reinterpret_cast<uint16_t*>(camera->depth_raster->pixels);
  ASSERT_NE(depth, nullptr);
  int32_t pitch = camera->depth_raster->pitch;
  // 7 cells of 2 bytes with no padding, so the 35 cells can be filled as one run.
  ASSERT_EQ(pitch, 14);
  for (int i = 0; i < 7 * 5; ++i) depth[i] = 0x4444;
  // In turn: the whole buffer, an odd start with an even width, and the single last cell. None of
  // them may write past the end.
  for (DeviceRect r : {DeviceRect{0, 0, 7, 5}, DeviceRect{1, 0, 6, 5}, DeviceRect{6, 4, 1, 1}}) {
    EXPECT_EQ(d().clear_depth_rect(&r), 1);
    EXPECT_EQ(engine.memory().canary_faults(), 0) << r.x << "," << r.w;
  }
  for (int i = 0; i < 7 * 5; ++i) EXPECT_EQ(depth[i], 0) << i;
  // A cell left of an odd rectangle is cleared with it (the start moves to an even cell),
  // the rows above and below are not.
  for (int i = 0; i < 7 * 5; ++i) depth[i] = 0x4444;
  DeviceRect mid{3, 2, 2, 1};
  // The start x=3 moves down to the even cell 2, so cells 2, 3 and 4 of row 2 are cleared; cell 1
  // and rows 1 and 3 keep 0x4444.
  EXPECT_EQ(d().clear_depth_rect(&mid), 1);
  EXPECT_EQ(depth[2 * 7 + 2], 0);
  EXPECT_EQ(depth[2 * 7 + 3], 0);
  EXPECT_EQ(depth[2 * 7 + 4], 0);
  EXPECT_EQ(depth[1 * 7 + 3], 0x4444);
  EXPECT_EQ(depth[3 * 7 + 3], 0x4444);
  EXPECT_EQ(depth[2 * 7 + 1], 0x4444);
}

TEST_F(Output, DepthBufferControlSizesOverEveryCamera) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindows", {{1007, 0}}));
  int32_t flag = -1;
  DeviceCamera* a = engine.add_camera(40, 10);
  DeviceCamera* b = engine.add_camera(12, 30);
  // Control 7 switches the depth buffer, and info 16 reads the switch back.
  ASSERT_EQ(d().control(7, 0, nullptr, 0), 1);
  ASSERT_EQ(d().get_info(16, &flag, 4), 1);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(d().create_raster(a, 40, 10), 1);
  ASSERT_EQ(d().create_raster(b, 12, 30), 1);
  DeviceRect r{0, 0, 40, 30};
  // Both rasters are created while the buffer is off.
  EXPECT_EQ(d().clear_depth_rect(&r), 1);  // off: nothing to clear, nothing refused
  ASSERT_EQ(d().control(7, 1, nullptr, 0), 1);
  ASSERT_EQ(d().get_info(16, &flag, 4), 1);
  EXPECT_EQ(flag, 1);
  // Switched on, the buffer is sized over both cameras, a's 40 columns and b's 30 rows, so 40x30
  // clears and 41 columns are refused.
  EXPECT_EQ(d().clear_depth_rect(&r), 1);
  DeviceRect wider{0, 0, 41, 30};
  EXPECT_EQ(d().clear_depth_rect(&wider), 0);
  EXPECT_EQ(d().control(7, 1, nullptr, 0), 1);  // already on
  // Out of memory switching it on: refused, and a later switch succeeds.
  ASSERT_EQ(d().control(7, 0, nullptr, 0), 1);
  engine.memory().fail_nth(1);
  // With the allocator made to fail, switching on returns 0. Once the fault is reset the same
  // control succeeds, so the failed attempt left no half-built state.
  EXPECT_EQ(d().control(7, 1, nullptr, 0), 0);
  engine.memory().fail_nth(0);
  EXPECT_EQ(d().control(7, 1, nullptr, 0), 1);
}

TEST_F(Output, PaletteEntriesBoundsAndPresentation) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindows", {{1007, 0}}));
  uint8_t e[8] = {1, 2, 3, 0, 4, 5, 6, 0};
  // Writes are accepted only for entries 10 to 245: entries 5 and 9 are refused, and so is 245
  // with a count of 2, which reaches 246.
  EXPECT_EQ(d().set_palette_entries(5, 1, e), 0);
  EXPECT_EQ(d().set_palette_entries(245, 1, e), 1);
  EXPECT_EQ(d().set_palette_entries(245, 2, e), 0);
  EXPECT_EQ(d().set_palette_entries(9, 1, e), 0);
  EXPECT_EQ(d().set_palette_entries(10, 0, nullptr), 1);  // only rebuilds the ramps
  uint8_t out[8] = {};
  // Reads cover entries 0 to 255 with a count of at least 1. So -1 is refused, 255 with a count of
  // 2 is refused, and 255 alone is accepted.
  EXPECT_EQ(d().get_palette_entries(-1, 1, out), 0);
  EXPECT_EQ(d().get_palette_entries(255, 2, out), 0);
  EXPECT_EQ(d().get_palette_entries(0, 0, out), 0);
  EXPECT_EQ(d().get_palette_entries(255, 1, out), 1);
  EXPECT_EQ(d().get_palette_entries(245, 1, out), 1);
  EXPECT_EQ(std::memcmp(out, e, 3), 0);
  // This sets entries 100 and 101 from e, so entry 101 becomes {4, 5, 6}.
  ASSERT_EQ(d().set_palette_entries(100, 2, e), 1);
  // Entry 101 of the frame shows as the colour just set.
  DeviceCamera* camera = frame(8, 4, 101);
  d().end_frame(camera);
  EXPECT_NE(present(camera, {0, 0, 8, 4}), 0);
  // The plain mode returns nonzero on success, and the pixel carries the palette colour, not the
  // index.
  EXPECT_EQ(canvas.pixel(3, 2), 0x040506u);
}

// The left half is filled with 60 over a background of 40, then a 32x16 stretch of the 16x8 frame
// is requested through control 1000.
TEST_F(Output, StretchedPresentation) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindows", {{1000, 0}}));
  DeviceCamera* camera = frame(16, 8, 40);
  DeviceRect left{0, 0, 8, 8};
  camera->background_index = 60;
  ASSERT_EQ(d().fill_rect(camera, &left), 1);
  d().end_frame(camera);
  DeviceStretchRequest request{32, 16, camera};
  ASSERT_EQ(d().control(1000, 0, &request, sizeof request), 1);
  EXPECT_EQ(camera->colour_raster->driver_raster->stretch_width, 32);
  EXPECT_NE(present(camera, {0, 0, 16, 8}), 0);
  // Doubled, left-half pixel (7,7) lands at (15,15), and column 16 onward comes from the right
  // half. Column 32 is past the stretched width and keeps the canvas colour.
  EXPECT_EQ(canvas.pixel(15, 15), palette_rgb(60));
  EXPECT_EQ(canvas.pixel(16, 0), palette_rgb(40));
  EXPECT_EQ(canvas.pixel(31, 15), palette_rgb(40));
  EXPECT_EQ(canvas.pixel(32, 0), 0x010203u);
  // Same width, other height: this mode copies unstretched.
  canvas.fill(0x010203);
  DeviceStretchRequest tall{16, 16, camera};
  ASSERT_EQ(d().control(1000, 0, &tall, sizeof tall), 1);
  EXPECT_NE(present(camera, {0, 0, 16, 8}), 0);
  // Rows 8 and beyond stay untouched because only the width decides a stretch in this mode.
  EXPECT_EQ(canvas.pixel(0, 8), 0x010203u);
  EXPECT_EQ(canvas.pixel(8, 7), palette_rgb(40));
  // Malformed requests.
  DeviceStretchRequest none{1, 1, nullptr};
  // A request with no camera is refused, and so is a size of 12, which is shorter than the
  // request.
  EXPECT_EQ(d().control(1000, 0, &none, sizeof none), 0);
  EXPECT_EQ(d().control(1000, 0, &request, 12), 0);
}

// Unlike the plain mode, the surface mode stretches on a height change alone: row 15 is painted
// and row 16 is not. Present returns 0 here on success.
TEST_F(Output, SurfaceStretchesWhenEitherSideDiffers) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindowsDD", {}));
  DeviceCamera* camera = frame(16, 8, 40);
  d().end_frame(camera);
  DeviceStretchRequest tall{16, 16, camera};
  ASSERT_EQ(d().control(1000, 0, &tall, sizeof tall), 1);
  EXPECT_EQ(present(camera, {0, 0, 16, 8}), 0);
  EXPECT_EQ(canvas.pixel(0, 15), palette_rgb(40));
  EXPECT_EQ(canvas.pixel(0, 16), 0x010203u);
}

// This runs for each mode and each option set, each on its own engine and window. Each iteration
// closes, releases and destroys what it made, leaving the fixture's engine loaded but unopened.
TEST_F(Output, PresentAfterDestroyOrWithoutContextDrawsNothing) {
  for (const char* name : {"MSWindows", "MSWindowsDD"}) {
    SCOPED_TRACE(name);
    for (std::vector<DeviceOption> o : {std::vector<DeviceOption>{{1000, 0}}, std::vector<DeviceOption>{}}) {
      TestEngine local;
      ASSERT_TRUE(local.load());
      PlatformWindow* w = window_create_plain(0, 0, &canvas);
      ASSERT_EQ(local.open(name, o, w), 1);
      DeviceRecord& dev = local.device();
      DeviceCamera* camera = local.add_camera(8, 8);
      ASSERT_EQ(dev.create_raster(camera, 8, 8), 1);
      ASSERT_EQ(dev.begin_frame(camera, w), 1);
      dev.end_frame(camera);
      DeviceRect r{0, 0, 8, 8};
      // After destroy_raster, a present with a DC returns 0 or kDdErrGeneric, a present with no DC
      // never returns 1, no canvas pixel is written, and fill_rect is refused.
      EXPECT_EQ(dev.destroy_raster(camera), 1);
      int writes = canvas.writes();
      GdiDc* dc = gdi_get_dc(w);
      int32_t result = dev.present(camera, &r, dc);
      EXPECT_TRUE(result == 0 || result == kDdErrGeneric) << result;
      EXPECT_EQ(dev.present(camera, &r, nullptr) == 1, false);
      gdi_release_dc(w, dc);
      EXPECT_EQ(canvas.writes(), writes);
      EXPECT_EQ(dev.fill_rect(camera, &r), 0);
      dev.device_close(&dev);
      dev.release();
      window_destroy(w);
    }
  }
}

TEST_F(Output, FailedBlitIsReportedAsFailure) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindows", {{1007, 0}}));
  DeviceCamera* camera = frame(8, 8, 30);
  // A single blit failure is armed: the first present returns 0, and the next succeeds with 1.
  gdi_fail(kGdiFailBlit, 1);
  EXPECT_EQ(present(camera, {0, 0, 8, 8}), 0);
  EXPECT_EQ(present(camera, {0, 0, 8, 8}), 1);
  int flushes = gdi_flush_count();
  EXPECT_EQ(present(camera, {0, 0, 0, 8}), 1);  // an empty present only flushes
  EXPECT_EQ(gdi_flush_count(), flushes + 1);
}

TEST_F(Output, RowsTwoPitchesApartStayInsideTheRaster) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindows", {{1007, 0}}));
  DeviceCamera* camera = engine.add_camera(16, 8);
  ASSERT_EQ(d().create_raster(camera, 16, 8), 1);
  // With double rows the pitch becomes -32, twice the 16-byte row, and bottom-up.
  camera->row_flags |= kCameraDoubleRows;
  ASSERT_EQ(d().begin_frame(camera, window), 1);
  DeviceRaster* raster = camera->colour_raster;
  EXPECT_EQ(raster->pitch, -32);
  uint8_t* top = camera->row_table[0];
  // Each of the 8 row pointers must still fall inside the raster's own 8 rows of 16 bytes, even
  // though consecutive rows are 32 bytes apart.
  uint8_t* lowest = top - 7 * 16;  // bottom-up: the last row has the lowest address
  for (int i = 0; i < 8; ++i) {
    EXPECT_GE(camera->row_table[i], lowest) << i;
    EXPECT_LE(camera->row_table[i], top) << i;
  }
  EXPECT_EQ(camera->row_table[1], top - 32);
  // A second rebuild does not double again.
  camera->row_flags |= kCameraRebuildRows;
  ASSERT_EQ(d().begin_frame(camera, window), 1);
  EXPECT_EQ(raster->pitch, -32);
  DeviceRect all{0, 0, 16, 8};
  EXPECT_EQ(d().fill_rect(camera, &all), 1);
  EXPECT_EQ(gdi_canary_faults(), 0);
}

TEST_F(Output, QueriesAndControlsOutsideTheSurfaceMode) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindows", {{1000, 0}}));
  int32_t v = 0;
  // In the plain mode, info 13 counts one display mode. So control 3 accepts only mode 0, and
  // control 4 describes only index 0.
  EXPECT_EQ(d().get_info(13, &v, 4), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(d().control(3, 0, nullptr, 0), 1);
  EXPECT_EQ(d().control(3, 1, nullptr, 0), 0);
  DisplayMode screen{};
  // Control 4 needs a 20-byte DisplayMode: index 1 is refused, and so is a 16-byte buffer.
  EXPECT_EQ(d().control(4, 0, &screen, 20), 1);
  EXPECT_EQ(screen.width, 1024);
  EXPECT_EQ(screen.height, 768);
  EXPECT_EQ(screen.bits, 8);
  EXPECT_EQ(screen.one, 1);
  EXPECT_EQ(screen.flags, 2);
  EXPECT_EQ(d().control(4, 1, &screen, 20), 0);
  EXPECT_EQ(d().control(4, 0, &screen, 16), 0);
  EXPECT_EQ(d().control(1001, 1, nullptr, 0), 1);
  EXPECT_EQ(d().get_info(1003, &v, 4), 1);
  EXPECT_EQ(v, 1);
  // Control 1002 refuses 24 and accepts 16.
  EXPECT_EQ(d().control(1002, 24, nullptr, 0), 0);
  EXPECT_EQ(d().control(1002, 16, nullptr, 0), 1);
  void* object = nullptr;
  EXPECT_EQ(d().control(1104, 0, &object, sizeof object), 0);  // passed on, refused
  // Context controls behind the device's.
  float colour[3] = {-0.5f, 1.0f, 0.25f};
  // Controls the device does not handle itself go on to the context. Here the negative colour
  // component comes back as 0.
  d().control(1, 5, colour, sizeof colour);
  EXPECT_EQ(colour[0], 0.0f);
  uint8_t rgb[3] = {9, 8, 7};
  // Control 10 writes an RGB entry and control 11 reads it back. Both need a 4-byte buffer, and
  // entry 256 is refused.
  EXPECT_EQ(d().control(10, 200, rgb, 3), 0);  // short size
  uint8_t rgb4[4] = {9, 8, 7, 0};
  EXPECT_EQ(d().control(10, 200, rgb4, 4), 1);
  uint8_t back[4] = {};
  EXPECT_EQ(d().control(11, 200, back, 4), 1);
  EXPECT_EQ(std::memcmp(back, rgb4, 3), 0);
  EXPECT_EQ(d().control(10, 256, rgb4, 4), 0);
}

// The context's queries and its ramp and palette-use controls, through the device's entries;
// the ramp is seen in a flat polygon of colour row 0x40 at shade level 10 (ramp entry 74).
TEST_F(Output, ContextQueriesAndRampControlsThroughTheDevice) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindows", {{1000, 0}}));
  auto info = [&](int32_t code) {
    int32_t v = -1;
    EXPECT_EQ(d().get_info(code, &v, 4), 1) << code;
    return v;
  };
  // Info 18 holds the bits of a float: 0x3F400000 is 0.75f.
  for (auto [code, want] : {std::pair{2, 1}, {3, 1}, {9, 0x7FFFFF00}, {10, 255}, {17, 0}, {18, 0x3F400000}})
    EXPECT_EQ(info(code), want) << code;
  DeviceCamera* camera = frame(8, 8, 0);
  DeviceMaterial material{};
  material.colour = 0x40;
  DeviceVertex v[3]{};
  DevicePolygon polygon{};
  polygon.material = &material;
  // The shade is in 16.16 fixed point, level 10. With colour row 0x40 (64) that picks ramp entry
  // 64 + 10 = 74.
  polygon.shade = 10 << 16;
  polygon.vertex_count = 3;
  const int xy[3][2] = {{0, 0}, {0, 8}, {8, 8}};
  for (int i = 0; i < 3; ++i)
    v[i].screen_x = xy[i][0] << 16, v[i].screen_y = xy[i][1] << 16, polygon.vertices[i] = &v[i];
  auto drawn = [&] {
    // The flat triangle (0,0), (0,8), (8,8) covers the lower-left half of the frame, so the byte
    // at row 6, column 1 lies inside it.
    d().render_modes[0][12](&polygon, 0);
    return camera->row_table[6][1];
  };
  const uint8_t built = drawn();
  uint8_t byte[4] = {0x99};
  // Control 2 writes one ramp byte. Entries 0 and 4640 are refused, and so is a 3-byte buffer.
  // Written at entry 74, the byte shows in the next polygon.
  for (int32_t entry : {0, 4640}) EXPECT_EQ(d().control(2, entry, byte, 4), 0) << entry;
  EXPECT_EQ(d().control(2, 74, byte, 3), 0);
  EXPECT_EQ(d().control(2, 74, byte, 4), 1);
  EXPECT_EQ(drawn(), 0x99);
  // Control 12 rebuilds the ramp, so the polygon draws its first value again.
  EXPECT_EQ(d().control(12, 0, nullptr, 0), 1);
  EXPECT_EQ(drawn(), built);
  // Control 8 changes the ramp, and info 17 reads 1 afterwards.
  EXPECT_EQ(d().control(8, 5, nullptr, 0), 1);
  EXPECT_EQ(info(17), 1);
  const uint8_t sine = drawn();
  EXPECT_NE(sine, built);
  float knee = 0.25f;
  // Control 9 needs a 4-byte float. After it, info 18 reads 0x3E800000, the bits of 0.25f, and the
  // ramp changes again.
  EXPECT_EQ(d().control(9, 0, &knee, 3), 0);
  EXPECT_EQ(d().control(9, 0, &knee, 4), 1);
  EXPECT_EQ(info(18), 0x3E800000);
  EXPECT_NE(drawn(), sine);
  // Palette use: entries 10 to 245 start usable.
  auto usable = [&](int32_t entry) {
    int32_t u = -1;
    EXPECT_EQ(d().control(13, entry, &u, 4), 1) << entry;
    return u;
  };
  EXPECT_EQ(usable(9), 0);
  EXPECT_EQ(usable(10), 1);
  EXPECT_EQ(usable(245), 1);
  EXPECT_EQ(usable(246), 0);
  int32_t off = 0, on = 7;
  // Control 14 sets an entry's use. Any nonzero value, here 7, turns it on, so even entry 5
  // becomes usable. Entries 256 and -1 are refused.
  EXPECT_EQ(d().control(14, 50, &off, 4), 1);
  EXPECT_EQ(usable(50), 0);
  EXPECT_EQ(d().control(14, 5, &on, 4), 1);
  EXPECT_EQ(usable(5), 1);
  EXPECT_EQ(d().control(14, 256, &on, 4), 0);
  EXPECT_EQ(d().control(13, -1, &on, 4), 0);
  d().end_frame(camera);
}

TEST_F(Output, SurfaceModeQueriesAndModeSwitches) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindowsDD", {}));
  int32_t count = 0;
  ASSERT_EQ(d().get_info(13, &count, 4), 1);
  // Control 4's index runs from 0 to count - 1, so the index equal to count is refused. Control 3
  // with that index is refused too and leaves the screen out of exclusive mode.
  EXPECT_EQ(count, 4);  // the desktop and three enumerated 8-bit modes
  DisplayMode m{};
  ASSERT_EQ(d().control(4, 0, &m, 20), 1);
  EXPECT_EQ(m.flags, kDisplayModeDesktop);
  ASSERT_EQ(d().control(4, 1, &m, 20), 1);
  EXPECT_EQ(m.flags, kDisplayModeEnumerated);
  EXPECT_EQ(m.width, 640);
  EXPECT_EQ(d().control(4, count, &m, 20), 0);
  EXPECT_EQ(d().control(3, count, nullptr, 0), 0);  // out of range: nothing changes
  EXPECT_EQ(engine.dd_stats().exclusive, 0);
  void* primary = nullptr;
  // Control 1101 hands out the primary surface object through the pointer.
  EXPECT_EQ(d().control(1101, 0, &primary, sizeof primary), 1);
  EXPECT_NE(primary, nullptr);
  // To a full-screen mode and back to the desktop.
  ASSERT_EQ(d().control(3, 2, nullptr, 0), 1);
  DdStandinStats s = engine.dd_stats();
  EXPECT_EQ(s.exclusive, 1);
  EXPECT_EQ(s.mode_width, 800);
  EXPECT_EQ(window_count(), 1);  // the engine's window owns it: no driver window
  ASSERT_EQ(d().control(3, 0, nullptr, 0), 1);
  s = engine.dd_stats();
  EXPECT_EQ(s.exclusive, 0);
  EXPECT_EQ(s.mode_width, 1024);
}

TEST_F(Output, FullScreenWithoutAWindowUsesTheDriverWindow) {
  display_profile_set(16, 640, 480);
  engine.dd_reset();
  std::vector<DeviceOption> o = {{1004, 8}, {1006, 0}};
  int windows = window_count();
  // No window is passed, so full-screen mode needs one the driver makes. Its class stays
  // registered only while the device is open.
  ASSERT_EQ(engine.open("MSWindowsDD", o), 1);
  EXPECT_EQ(window_count(), windows + 1);
  EXPECT_TRUE(window_class_registered("VXDRVCLASS"));
  DdStandinStats s = engine.dd_stats();
  EXPECT_EQ(s.exclusive, 1);
  EXPECT_EQ(s.mode_bits, 8);
  EXPECT_EQ(s.mode_width, 640);
  d().device_close(&d());
  d().release();
  EXPECT_EQ(window_count(), windows);
  EXPECT_FALSE(window_class_registered("VXDRVCLASS"));
  EXPECT_EQ(engine.dd_stats().mode_bits, 16);  // the desktop has its own mode back
}

// A full-screen 8-bit mode opened from a desktop without a palette builds the driver's
// colours and shows its frames in them.
TEST_F(Output, FullScreenPaletteModeFromADeeperDesktopHasTheDriversColours) {
  // Each desktop depth gets its own engine setup. The loop ends by tearing the device and window
  // down and setting window to null, so the next open starts fresh and TearDown does not destroy
  // the window twice.
  for (int bits : {15, 16, 24}) {
    display_profile_set(bits, 640, 480);
    engine.dd_reset();
    ASSERT_NO_FATAL_FAILURE(open("MSWindowsDD", {{1004, 8}, {1006, 0}}));
    uint8_t e[256][4];
    ASSERT_EQ(d().get_palette_entries(0, 256, e[0]), 1);
    int coloured = 0;
    for (int i = 10; i <= 245; ++i) coloured += (e[i][0] | e[i][1] | e[i][2]) != 0;
    // 220 of the 236 entries from 10 to 245 are not black.
    EXPECT_EQ(coloured, 220) << bits;
    DeviceCamera* camera = frame(8, 4, 120);
    d().end_frame(camera);
    EXPECT_EQ(present(camera, {0, 0, 8, 4}), 0);
    EXPECT_EQ(canvas.pixel(2, 2), palette_rgb(120)) << bits;
    d().destroy_raster(camera);
    engine.remove_camera(camera);
    d().device_close(&d());
    d().release();
    window_destroy(window);
    window = nullptr;
  }
}

TEST_F(Output, FailedLockDrawsNothingAndLostSurfacesAreRestored) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindowsDD", {}));
  DeviceCamera* camera = frame(8, 8, 30);
  ASSERT_EQ(d().end_frame(camera), 1);
  ASSERT_EQ(present(camera, {0, 0, 8, 8}), 0);
  EXPECT_EQ(canvas.pixel(2, 2), palette_rgb(30));

  // The lock failure is not a lost surface, so there is no restore and no retry. The frame still
  // ends with 1 and leaves nothing locked, and present shows the last good frame.
  engine.dd_fault(kDdFaultLock, 1);  // not a lost surface: no retry
  EXPECT_EQ(d().begin_frame(camera, window), 0);
  EXPECT_EQ(camera->colour_raster->pixels, nullptr);
  camera->background_index = 50;
  DeviceRect all{0, 0, 8, 8};
  EXPECT_EQ(d().fill_rect(camera, &all), 0);
  EXPECT_EQ(d().end_frame(camera), 1);
  EXPECT_EQ(engine.dd_stats().locked, 0);
  EXPECT_EQ(present(camera, all), 0);
  EXPECT_EQ(canvas.pixel(2, 2), palette_rgb(30));  // the old frame, nothing new

  // Lost surfaces are restored once and the lock retried.
  engine.dd_fault(kDdFaultLost, 0);
  int restores = engine.dd_stats().restores;
  ASSERT_EQ(d().begin_frame(camera, window), 1);
  EXPECT_GT(engine.dd_stats().restores, restores);
  EXPECT_EQ(d().fill_rect(camera, &all), 1);
  EXPECT_EQ(d().end_frame(camera), 1);
  EXPECT_EQ(present(camera, all), 0);  // the lost primary is restored for the blit
  EXPECT_EQ(canvas.pixel(2, 2), palette_rgb(50));

  // Still lost after one restore: the lock fails and nothing is drawn.
  engine.dd_fault(kDdFaultLost, 5);
  EXPECT_EQ(d().begin_frame(camera, window), 0);
  EXPECT_EQ(d().fill_rect(camera, &all), 0);
  // Locking the raster reports success but hands out no pixels while the surface stays lost.
  EXPECT_EQ(d().lock_raster(camera->colour_raster), 1);
  EXPECT_EQ(camera->colour_raster->pixels, nullptr);
  EXPECT_EQ(d().unlock_raster(camera->colour_raster), 1);
  d().end_frame(camera);
}

// On a palette screen the surface output loads its palette into the screen at the first
// present and again only after an empty present, never at every frame.
TEST_F(Output, SurfacePaletteIsRealisedOnlyAfterAnEmptyPresent) {
  // This needs a display profile with a palette, since only then is there a hardware palette to
  // compare.
  ASSERT_TRUE(display_profile().palette);
  ASSERT_NO_FATAL_FAILURE(open("MSWindowsDD", {}));
  auto shown = [](int index) {
    const DisplayRgb& c = display_hardware_palette()[index];
    return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue;
  };
  DeviceCamera* camera = frame(8, 4, 120);
  d().end_frame(camera);
  const uint32_t first = palette_rgb(120);
  EXPECT_EQ(present(camera, {0, 0, 8, 4}), 0);
  EXPECT_EQ(shown(120), first);  // the first present realises it

  uint8_t e[4] = {0x21, 0x43, 0x65, 0};
  ASSERT_NE(first, 0x214365u);
  // The new colour is set after the first realisation. The three frames that follow must leave the
  // hardware entry at its old value.
  ASSERT_EQ(d().set_palette_entries(120, 1, e), 1);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(d().begin_frame(camera, window), 1);
    d().end_frame(camera);
    EXPECT_EQ(present(camera, {0, 0, 8, 4}), 0);
    EXPECT_EQ(shown(120), first) << "present " << i;  // not realised again
  }
  // The empty present itself does not load the palette; it only marks that the next one should.
  EXPECT_EQ(present(camera, {0, 0, 0, 0}), 0);
  EXPECT_EQ(shown(120), first);
  ASSERT_EQ(d().begin_frame(camera, window), 1);
  d().end_frame(camera);
  EXPECT_EQ(present(camera, {0, 0, 8, 4}), 0);
  EXPECT_EQ(shown(120), 0x214365u);  // the first present after the empty one
}

TEST_F(Output, EmptySurfacePresentWaitsBoundedly) {
  ASSERT_NO_FATAL_FAILURE(open("MSWindowsDD", {}));
  DeviceCamera* camera = frame(8, 8, 30);
  d().end_frame(camera);
  // The blit status is made to stay busy. The empty present must poll it more than once but at
  // most 1000 times, then return 0 rather than wait forever.
  engine.dd_fault(kDdFaultBltStatusStuck, 1 << 30);
  int before = engine.dd_stats().bltstatus_calls;
  EXPECT_EQ(present(camera, {0, 0, 0, 0}), 0);
  int calls = engine.dd_stats().bltstatus_calls - before;
  EXPECT_GT(calls, 1);
  EXPECT_LE(calls, 1000);
  engine.dd_fault(kDdFaultBltStatusStuck, 0);
  // An empty present over lost surfaces still returns 0.
  engine.dd_fault(kDdFaultLost, 3);
  EXPECT_EQ(present(camera, {0, 0, 0, 0}), 0);
}

}  // namespace
}  // namespace driver_test

namespace driver_test {
namespace {

TEST(OutputPalette, FailedSystemPaletteReadKeepsTheTables) {
  uint8_t grey[4] = {};
  {
    // The first engine lives in a block, so it is gone before the second loads. Its entry 20 shows
    // what a normal open gives.
    TestEngine engine;
    ASSERT_TRUE(engine.load());
    ASSERT_EQ(engine.open("MSWindows", {{1007, 0}}), 1);
    ASSERT_EQ(engine.device().get_palette_entries(20, 1, grey), 1);
    EXPECT_NE(grey[0] | grey[1] | grey[2], 0);  // the default palette's grey ramp
  }
  TestEngine engine;
  ASSERT_TRUE(engine.load());
  // Only the second open sees the system palette read fail. The open still succeeds and the tables
  // stay as the driver first had them.
  display_fail_palette_reads(1);
  ASSERT_EQ(engine.open("MSWindows", {{1007, 0}}), 1);
  uint8_t e[4] = {1, 1, 1, 1};
  ASSERT_EQ(engine.device().get_palette_entries(20, 1, e), 1);
  EXPECT_EQ(e[0] | e[1] | e[2], 0);  // a fresh driver's tables, not rebuilt
}

}  // namespace
}  // namespace driver_test
