// The triangle handler table, the textured fans, the orientation test and the affine
// handlers' known answers.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "driver/triangles/affine.h"
#include "driver/triangles/handler_table.h"
#include "driver/triangles/handlers.h"
#include "tests/driver/reference_raster.h"

namespace {

// Owns the texture, material, vertices and polygon of one test polygon and ties them together with
// raw pointers: material points at texture and the polygon at material and into v. The object must
// therefore stay where it was built, and the texel buffer it borrows must outlive it.
struct TexPoly {
  DeviceTexture texture{};
  DeviceMaterial material{};
  std::vector<DeviceVertex> v;
  std::unique_ptr<DevicePolygon> p = std::make_unique<DevicePolygon>();
  // Whole-pixel positions with (u, v) in 16.16.
  TexPoly(const uint8_t* texels, std::initializer_list<std::array<int32_t, 4>> points, uint8_t mode = 0) {
    texture.texels = const_cast<uint8_t*>(texels);
    material.texture = &texture;
    material.mode = mode;
    material.opacity = 255;
    for (auto [x, y, u, vv] : points) {
      DeviceVertex d{};
      // Positions are whole pixels shifted into 16.16. For example, x = 4 becomes 0x40000. Every
      // vertex gets the same depth, view_z and shade, so each polygon is flat in depth.
      d.screen_x = x << 16;
      d.screen_y = y << 16;
      d.depth = 0x100000;
      d.view_z = 4.0f;
      d.u = u;
      d.v = vv;
      d.shade = 0x80000;
      v.push_back(d);
    }
    p->material = &material;
    // Polygon shade 0x3C000 is 3.75 in 16.16, which the lit test expects to select shade row 3.
    p->shade = 0x3C000;
    p->vertex_count = static_cast<uint8_t>(v.size());
    // Pointers into v are taken only after every push_back, so no later reallocation can leave
    // them dangling.
    for (size_t i = 0; i < v.size(); ++i) p->vertices[i] = &v[i];
  }
};

// Packs the pixels followed by each depth value as two little-endian bytes, so a single vector
// comparison checks colour and depth together. A 32 x 32 frame gives 1024 + 2048 = 3072 bytes.
std::vector<uint8_t> Snapshot(ref::DriverFrame& f) {
  std::vector<uint8_t> p;
  std::vector<uint16_t> z;
  f.Save(p, z);
  for (uint16_t d : z) p.push_back(static_cast<uint8_t>(d)), p.push_back(static_cast<uint8_t>(d >> 8));
  return p;
}

// Resets every pixel to value and every depth to 0. Tests call it between draws so each snapshot
// reflects only the draws after it.
void Clear(ref::DriverFrame& f, uint8_t value = 0) {
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) f.Px(x, y) = value, f.Z(x, y) = 0;
}

// The table holds 8 groups of 16 positions, indexed 16 * group + position. This test checks that
// no entry is null and spot-checks the shared entries.
TEST(HandlerTable, EveryEntryPresentAndBuiltPositionsAffine) {
  for (int i = 0; i < 128; ++i) EXPECT_NE(TriangleHandlerTable[i], nullptr) << i;
  EXPECT_EQ(TriangleHandlerTable[0], &TriTextured);
  EXPECT_EQ(TriangleHandlerTable[1], &TriTexturedLit);
  EXPECT_EQ(TriangleHandlerTable[16], &TriTexturedZ);
  EXPECT_EQ(TriangleHandlerTable[17], &TriTexturedLitZ);
  EXPECT_EQ(TriangleHandlerTable[64], &TriTextured);
  EXPECT_EQ(TriangleHandlerTable[80], &TriTexturedZ);
  // Repeats: stipple groups' positions 4-7 and 12-15 are 0-3 and 8-11.
  for (int g : {2, 3, 6, 7})
    for (int pos : {4, 5, 6, 7, 12, 13, 14, 15})
      EXPECT_EQ(TriangleHandlerTable[16 * g + pos], TriangleHandlerTable[16 * g + pos - 4]) << g << " " << pos;
  // In the smooth group 4, positions 5, 13 and 15 reuse the handler four positions earlier. For
  // example, 64 + 5 and 64 + 1 are both TriTexturedSmooth.
  for (int pos : {5, 13, 15}) EXPECT_EQ(TriangleHandlerTable[64 + pos], TriangleHandlerTable[64 + pos - 4]);
  for (int pos : {5, 7, 13, 15}) EXPECT_EQ(TriangleHandlerTable[80 + pos], TriangleHandlerTable[80 + pos - 4]);
  // Groups 0 and 1 have sixteen different handlers each; no handler serves two groups
  // except the ones the table shares (position 0 of groups 4 and 5, the stipple pairs).
  for (int g : {0, 1}) {
    // Function pointers are collected into a set, so a repeated handler shrinks the count below
    // 16.
    std::set<TriangleHandler> distinct(TriangleHandlerTable + 16 * g, TriangleHandlerTable + 16 * g + 16);
    EXPECT_EQ(distinct.size(), 16u) << g;
  }
  EXPECT_NE(TriangleHandlerTable[2 * 16 + 2], TriangleHandlerTable[3 * 16 + 2]);
  // Position 2 of group 7 is the fixed-point stipple depth handler, not group 3's ordinary one.
  EXPECT_NE(TriangleHandlerTable[3 * 16 + 2], TriangleHandlerTable[7 * 16 + 2]);  // group 7: fixed point
  // Position 0 has no shading bit, so the smooth bit leaves groups 2 and 6 on the same
  // TriTexturedStipple.
  EXPECT_EQ(TriangleHandlerTable[2 * 16], TriangleHandlerTable[6 * 16]);
}

// Every entry, a row per position and a column per group: group bits depth 1, screen door 2,
// smooth 4; position bits shaded 1, perspective 2, texel dither 4, 16 x 16 texels 8.
TEST(HandlerTable, EveryEntryByPositionAndGroup) {
  // Laid out transposed, a row per position, so the lookup swaps indices. For example, position 3,
  // group 7 is entry 16 * 7 + 3 = 115, TriTexturedPerspFixedStippleSmoothZ.
  const TriangleHandler by_position[16][8] = {
      {&TriTextured, &TriTexturedZ, &TriTexturedStipple, &TriTexturedStippleZ,
       &TriTextured, &TriTexturedZ, &TriTexturedStipple, &TriTexturedStippleZ},
      {&TriTexturedLit, &TriTexturedLitZ, &TriTexturedStippleLit, &TriTexturedStippleLitZ,
       &TriTexturedSmooth, &TriTexturedSmoothZ, &TriTexturedStippleSmooth, &TriTexturedStippleSmoothZ},
      {&TriTexturedPersp, &TriTexturedPerspZ, &TriTexturedPerspStipple, &TriTexturedPerspStippleZ,
       &TriTexturedPersp, &TriTexturedPerspZ, &TriTexturedPerspStipple, &TriTexturedPerspFixedStippleZ},
      {&TriTexturedPerspLit, &TriTexturedPerspLitZ, &TriTexturedPerspStippleLit, &TriTexturedPerspStippleLitZ,
       &TriTexturedPerspSmooth, &TriTexturedPerspSmoothZ, &TriTexturedPerspStippleSmooth, &TriTexturedPerspFixedStippleSmoothZ},
      {&TriTexturedDither, &TriTexturedDitherZ, &TriTexturedStipple, &TriTexturedStippleZ,
       &TriTexturedDither, &TriTexturedDitherZ, &TriTexturedStipple, &TriTexturedStippleZ},
      {&TriTexturedDitherLit, &TriTexturedDitherLitZ, &TriTexturedStippleLit, &TriTexturedStippleLitZ,
       &TriTexturedSmooth, &TriTexturedSmoothZ, &TriTexturedStippleSmooth, &TriTexturedStippleSmoothZ},
      {&TriTexturedPerspFixedDither, &TriTexturedPerspFixedDitherZ, &TriTexturedPerspStipple, &TriTexturedPerspStippleZ,
       &TriTexturedPerspFixedDither, &TriTexturedPerspFixedDitherZ, &TriTexturedPerspStipple, &TriTexturedPerspFixedStippleZ},
      {&TriTexturedPerspFixedDitherLit, &TriTexturedPerspFixedDitherLitZ, &TriTexturedPerspStippleLit, &TriTexturedPerspStippleLitZ,
       &TriTexturedPerspFixedDitherSmooth, &TriTexturedPerspSmoothZ, &TriTexturedPerspStippleSmooth, &TriTexturedPerspFixedStippleSmoothZ},
      {&TriTextured16, &TriTextured16Z, &TriTextured16Stipple, &TriTextured16StippleZ,
       &TriTextured16, &TriTextured16Z, &TriTextured16Stipple, &TriTextured16StippleZ},
      {&TriTextured16Lit, &TriTextured16LitZ, &TriTextured16StippleLit, &TriTextured16StippleLitZ,
       &TriTextured16Smooth, &TriTextured16SmoothZ, &TriTextured16StippleSmooth, &TriTextured16StippleSmoothZ},
      {&TriTextured16Persp, &TriTextured16PerspZ, &TriTextured16PerspStipple, &TriTextured16PerspStippleZ,
       &TriTextured16Persp, &TriTextured16PerspZ, &TriTextured16PerspStipple, &TriTextured16PerspFixedStippleZ},
      {&TriTextured16PerspLit, &TriTextured16PerspLitZ, &TriTextured16PerspStippleLit, &TriTextured16PerspStippleLitZ,
       &TriTextured16PerspSmooth, &TriTextured16PerspSmoothZ, &TriTextured16PerspStippleSmooth, &TriTextured16PerspFixedStippleSmoothZ},
      {&TriTextured16Dither, &TriTextured16DitherZ, &TriTextured16Stipple, &TriTextured16StippleZ,
       &TriTextured16Dither, &TriTextured16DitherZ, &TriTextured16Stipple, &TriTextured16StippleZ},
      {&TriTextured16DitherLit, &TriTextured16DitherLitZ, &TriTextured16StippleLit, &TriTextured16StippleLitZ,
       &TriTextured16Smooth, &TriTextured16SmoothZ, &TriTextured16StippleSmooth, &TriTextured16StippleSmoothZ},
      {&TriTextured16PerspFixedDither, &TriTextured16PerspFixedDitherZ, &TriTextured16PerspStipple, &TriTextured16PerspStippleZ,
       &TriTextured16PerspFixedDither, &TriTextured16PerspFixedDitherZ, &TriTextured16PerspStipple, &TriTextured16PerspFixedStippleZ},
      {&TriTextured16PerspFixedDitherLit, &TriTextured16PerspFixedDitherLitZ, &TriTextured16PerspStippleLit, &TriTextured16PerspStippleLitZ,
       &TriTextured16PerspSmooth, &TriTextured16PerspSmoothZ, &TriTextured16PerspStippleSmooth, &TriTextured16PerspFixedStippleSmoothZ},
  };
  for (int pos = 0; pos < 16; ++pos)
    for (int group = 0; group < 8; ++group)
      EXPECT_EQ(TriangleHandlerTable[16 * group + pos], by_position[pos][group]) << group << " " << pos;
}

TEST(Orientation, SignsAndExactProducts) {
  // Builds a vertex with only screen_y and depth set; every other field stays zero.
  auto vtx = [](int32_t y, int32_t z) {
    DeviceVertex d{};
    d.screen_y = y;
    d.depth = z;
    return d;
  };
  DeviceVertex a = vtx(0, 0), b = vtx(10, 20), c = vtx(30, 60);  // on one line
  // With a at the origin, 10 * 60 - 20 * 30 = 0, so collinear points answer 1.
  EXPECT_EQ(TriangleOrientation(&a, &b, &c), 1);
  DeviceVertex d = vtx(30, 50);
  // Here 10 * 50 - 20 * 30 = -100 is not zero, so swapping the last two vertices must flip the
  // answer.
  EXPECT_NE(TriangleOrientation(&a, &b, &d), TriangleOrientation(&a, &d, &b));
  // P - Q = -1 with products near 2^60: only exact arithmetic sees the sign.
  DeviceVertex e = vtx(-(1 << 30), 0), f = vtx(0, (1 << 30) - 1), g = vtx((1 << 30) + 1, 0x7FFFFFFF);
  // The y span from e to g is 2^31 + 1, which does not fit in int32. A double's 53-bit mantissa
  // cannot hold products this large exactly, so rounding would lose the one-unit difference.
  EXPECT_EQ(TriangleOrientation(&e, &f, &g), 0);
  // P - Q = +1: (2^30)(2^30) against (2^30 - 1)(2^30 + 1).
  DeviceVertex k = vtx(-((1 << 30) - 1), -(1 << 30)), l = vtx(0, 0), m = vtx(1 << 30, (1 << 30) + 1);
  // Together with the collinear case, this shows the answer is 1 when P >= Q and 0 when P < Q.
  EXPECT_EQ(TriangleOrientation(&k, &l, &m), 1);
  // Signs alone decide: P >= 0 > Q.
  DeviceVertex h = vtx(0, 0), i = vtx(-5, 3), j = vtx(-2, 9);
  EXPECT_EQ(TriangleOrientation(&h, &i, &j), 1);
}

// Each of the 128 * 128 texels is 1 + i % 253, so none is zero and texels 32 and 64 differ (33 and
// 65).
struct TexturedTest : ::testing::Test {
  ref::DriverFrame f{32, 32, 77};
  void SetUp() override {
    for (int i = 0; i < 128 * 128; ++i) f.texels[i] = static_cast<uint8_t>(1 + (i % 253));
    Clear(f);
  }
};

TEST_F(TexturedTest, WholeTextureRepeatsAndTexelZeroIsTransparent) {
  // u = 1.25 and u = 0.25 give the same texel column (32).
  TexPoly a(f.texels.data(), {{0, 0, 0x14000, 0}, {0, 4, 0x14000, 0}, {4, 4, 0x14000, 0}});
  TexPoly b(f.texels.data(), {{0, 0, 0x4000, 0}, {0, 4, 0x4000, 0}, {4, 4, 0x4000, 0}});
  // u = 0x14000 is 1.25. Wrapping to 0.25 and scaling by 128 texels gives column 32, in row 0
  // because v is 0.
  TexturedFan(a.p.get(), 0);
  const auto with_a = Snapshot(f);
  EXPECT_EQ(f.Px(0, 2), f.texels[32]);
  Clear(f);
  TexturedFan(b.p.get(), 0);
  EXPECT_EQ(Snapshot(f), with_a);
  // A texture of zeros draws neither pixels nor depth.
  std::vector<uint8_t> zeros(128 * 128, 0);
  Clear(f, 9);
  TexPoly z(zeros.data(), {{0, 0, 0, 0}, {0, 30, 0, 0x10000}, {30, 30, 0x10000, 0x10000}, {30, 0, 0x10000, 0}});
  // Every fan variant, with and without depth and smooth shading, must leave both pixels and
  // depths untouched when every texel is zero.
  for (auto fan : {&TexturedFan, &TexturedFanZ, &TexturedFanSmooth, &TexturedFanSmoothZ}) fan(z.p.get(), 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_TRUE(f.Px(x, y) == 9 && f.Z(x, y) == 0);
}

TEST_F(TexturedTest, LitUsesTheShadeRowOfThePolygonShade) {
  // Mode 0x01 selects position 1, the lit affine handler. Pixel (0, 5) lies inside the triangle.
  TexPoly a(f.texels.data(), {{0, 0, 0, 0}, {0, 8, 0, 0}, {8, 8, 0, 0}}, 0x01);  // position 1
  TexturedFan(a.p.get(), 0);
  EXPECT_EQ(f.Px(0, 5), f.shades[3 * 256 + f.texels[0]]);  // shade 3.75: row 3
  // The shade is clamped to the last row, 31, which places the shade table at 32 rows of 256
  // entries. A negative shade falls to row 0.
  a.p->shade = 0x7FFFFFFF;  // far past the last level: row 31
  TexturedFan(a.p.get(), 0);
  EXPECT_EQ(f.Px(0, 5), f.shades[31 * 256 + f.texels[0]]);
  a.p->shade = -0x10000;
  TexturedFan(a.p.get(), 0);
  EXPECT_EQ(f.Px(0, 5), f.shades[f.texels[0]]);
}

TEST_F(TexturedTest, DepthBiasWinsAgainstCoplanar) {
  TexPoly a(f.texels.data(), {{0, 0, 0, 0}, {0, 8, 0, 0}, {8, 8, 0, 0}});
  // Both polygons have identical vertex depths. The second carries mode bit 0x40 and samples
  // column 64 (u = 0x8000 is 0.5 of 128), so its texel showing at (0, 5) proves it won the depth
  // test.
  TexPoly b(f.texels.data(), {{0, 0, 0x8000, 0}, {0, 8, 0x8000, 0}, {8, 8, 0x8000, 0}}, 0x40);
  TexturedFanZ(a.p.get(), 0);
  TexturedFanZ(b.p.get(), 0);
  EXPECT_EQ(f.Px(0, 5), f.texels[64]);
  EXPECT_EQ(f.Z(0, 5), 0x10F);
}

// A pentagon whose fan triangles overlap: the fan's result equals the handler applied to
// (V0, V3, V4), (V0, V2, V3), (V0, V1, V2) in this order, and differs from the reverse.
TEST_F(TexturedTest, FanOrderAndFlag) {
  TexPoly p(f.texels.data(), {{2, 2, 0, 0}, {2, 28, 0x4000, 0x2000}, {28, 26, 0x8000, 0x6000},
                              {4, 20, 0x1000, 0x9000}, {26, 10, 0x7000, 0x3000}});
  TexturedFanZ(p.p.get(), 0);
  const auto fan = Snapshot(f);
  // Redraws the given triangles in order on a cleared frame. When flip is set, each triangle's
  // last two vertices are swapped, mirroring what fan flag 1 does.
  auto manual = [&](std::initializer_list<std::array<int, 3>> order, int flip) {
    Clear(f);
    for (auto [a, b, c] : order) {
      if (flip)
        TriTexturedZ(p.p.get(), &p.v[a], &p.v[c], &p.v[b]);
      else
        TriTexturedZ(p.p.get(), &p.v[a], &p.v[b], &p.v[c]);
    }
    return Snapshot(f);
  };
  // Overlapping triangles make draw order visible: the fan walks from (V0, V3, V4) down to (V0,
  // V1, V2), and the reverse order gives a different picture.
  EXPECT_EQ(manual({{0, 3, 4}, {0, 2, 3}, {0, 1, 2}}, 0), fan);
  EXPECT_NE(manual({{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, 0), fan);
  Clear(f);
  TexturedFanZ(p.p.get(), 1);
  EXPECT_EQ(manual({{0, 3, 4}, {0, 2, 3}, {0, 1, 2}}, 1), Snapshot(f));
  // A triangle with flag 1 is (V0, V2, V1): the clockwise twin of flag 0.
  TexPoly t(f.texels.data(), {{2, 2, 0, 0}, {2, 20, 0, 0x8000}, {20, 20, 0x8000, 0x8000}});
  Clear(f);
  // Flag 1 reverses the winding and leaves interior pixel (3, 10) blank, while flag 0 draws it.
  TexturedFan(t.p.get(), 1);
  EXPECT_EQ(f.Px(3, 10), 0);
  TexturedFan(t.p.get(), 0);
  EXPECT_NE(f.Px(3, 10), 0);
  // Fewer than three vertices: nothing.
  Clear(f);
  // Counts 0, 1 and 2 must draw nothing with any fan variant.
  for (int n : {0, 1, 2}) {
    t.p->vertex_count = static_cast<uint8_t>(n);
    for (auto fan_fn : {&TexturedFan, &TexturedFanZ, &TexturedFanStipple, &TexturedFanStippleZ, &TexturedFanSmooth,
                        &TexturedFanSmoothZ, &TexturedFanSmoothStipple, &TexturedFanSmoothStippleZ})
      fan_fn(t.p.get(), 0);
  }
  // An all-zero 3072-byte snapshot means no pixel and no depth changed.
  EXPECT_EQ(Snapshot(f), std::vector<uint8_t>(32 * 32 * 3, 0));
}

TEST_F(TexturedTest, MaskAndModeBits) {
  // Mode 0x03 is position 3, lit and perspective.
  TexPoly t(f.texels.data(), {{2, 2, 0, 0}, {2, 20, 0, 0x8000}, {20, 20, 0x8000, 0x8000}}, 0x03);
  // Mask 0xD drops the perspective bit: position 3 acts as 1 (lit affine).
  HandlerMask = 0xD;
  TexturedFan(t.p.get(), 0);
  const auto masked = Snapshot(f);
  Clear(f);
  TriTexturedLit(t.p.get(), &t.v[0], &t.v[1], &t.v[2]);
  EXPECT_EQ(Snapshot(f), masked);
  // HandlerMask is global, so it is restored here or later draws would keep using the reduced
  // mask.
  HandlerMask = 0xF;
  // Bits 4-7 never change the handler chosen.
  for (uint8_t high : {0x10, 0x20, 0x80, 0xF0}) {
    // Every high nibble is combined with position 1, so the result must match the lit affine
    // snapshot taken above.
    t.material.mode = static_cast<uint8_t>(0x01 | high);
    Clear(f);
    TexturedFan(t.p.get(), 0);
    EXPECT_EQ(Snapshot(f), masked) << int{high};
  }
}

// Every position draws a square; a 16 x 16 texture is read within its 256 texels (the
// sanitizer build checks the bounds).
TEST_F(TexturedTest, EveryPositionDrawsAndSmallTexturesStayInBounds) {
  // The small texture is allocated with exactly 256 bytes, so any read past it lands outside the
  // allocation. Its values 1 to 200 are all nonzero.
  auto small = std::make_unique<uint8_t[]>(256);
  for (int i = 0; i < 256; ++i) small[i] = static_cast<uint8_t>(1 + i % 200);
  // Only positions 2 to 15 are drawn here.
  for (int group = 0; group < 8; ++group)
    for (int pos = 2; pos < 16; ++pos) {
      const bool sixteen = pos >= 8;
      TexPoly t(sixteen ? small.get() : f.texels.data(),
                {{1, 1, 0, 0}, {1, 30, 0, 0xFFFF}, {30, 30, 0xFFFF, 0xFFFF}, {30, 1, 0xFFFF, 0}},
                static_cast<uint8_t>(pos));
      Clear(f);
      // Only the first three vertices are passed, forming the triangle (1,1), (1,30), (30,30).
      // That covers about 29 * 29 / 2 ≈ 420 pixels, comfortably over 300.
      TriangleHandlerTable[16 * group + pos](t.p.get(), &t.v[0], &t.v[1], &t.v[2]);
      int drawn = 0;
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) drawn += f.Px(x, y) != 0;
      EXPECT_GT(drawn, 300) << group << " " << pos;
      ASSERT_TRUE(f.CanariesIntact());
      // Positions 8 and 10 are the only 16 x 16 positions with neither the shaded bit nor the
      // dither bit.
      if (sixteen && !(pos & 1) && !(pos & 4)) {
        // u = v = 0.5 + a little lands on texel (8, 8) of the small texture (positions
        // without texel dither).
        Clear(f);
        // 0x8100 is 0.5 + 1/256. Scaled by 16 it gives 8.0625, which selects texel 8 on both axes,
        // at index 8 * 16 + 8 = 136.
        TexPoly c(small.get(), {{4, 4, 0x8100, 0x8100}, {4, 8, 0x8100, 0x8100}, {8, 8, 0x8100, 0x8100}},
                  static_cast<uint8_t>(pos));
        TriangleHandlerTable[16 * group + pos](c.p.get(), &c.v[0], &c.v[1], &c.v[2]);
        EXPECT_EQ(f.Px(4, 6), small[8 * 16 + 8]) << group << " " << pos;
      }
    }
}

}  // namespace
