// Geometry building into the geometry tree: vertices, faces, materials, texture corners,
// colours, placement, names and tags, and the faults found in bad files.
#include "Parser/matrix.h"
#include "helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kSquare[] = "0 0 0, 1 0 0, 1 1 0, 0 1 0";

// Copies a polygon's index list into a vector so whole faces can be compared with EXPECT_EQ.
std::vector<int32_t> Indices(const AgGeometryPolygon& p) { return {p.indices.begin(), p.indices.end()}; }

TEST(Build, RootHoldsTheDefaultMaterialAndTheFaces) {
  // Two faces over the square: a quad 0 1 2 3 and a triangle 3 2 1 after the -1 separator.
  Loaded l(FaceSet(kSquare, "0 1 2 3 -1 3 2 1"));
  ASSERT_EQ(l.rc, 0) << l.error();
  ASSERT_EQ(l.tree->MaterialCount(), 1);
  const AgGeometryMaterial& m = l.tree->materials[0];
  // Material 0 is the default: every colour component and every factor is zero, with no texture.
  EXPECT_EQ(m.red + m.green + m.blue, 0);
  EXPECT_EQ(m.ambient + m.diffuse + m.shininess + m.transparency, 0.0f);
  EXPECT_FALSE(m.has_texture);
  EXPECT_EQ(l.tree->VertexCount(), 4);
  ASSERT_EQ(l.tree->PolygonCount(), 2);
  EXPECT_EQ(Indices(l.tree->polygons[0]), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(Indices(l.tree->polygons[1]), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(l.tree->polygons[0].material, 0u);
  // A file with no Transform or Group builds no child nodes; every face lands in the root.
  EXPECT_EQ(l.tree->child, nullptr);
}

TEST(Build, VerticesAppearInFirstUseOrder) {
  // Only points 2, 3 and 0 are named, so only three vertices are made. Vertex 0 is point 2 at
  // (1,1) and vertex 1 is point 3 at (0,1).
  Loaded l(FaceSet(kSquare, "2 3 0"));
  ASSERT_EQ(l.rc, 0);
  ASSERT_EQ(l.tree->VertexCount(), 3);
  EXPECT_FLOAT_EQ(l.tree->vertices[0].x, 1.0f);
  EXPECT_FLOAT_EQ(l.tree->vertices[0].y, 1.0f);
  EXPECT_FLOAT_EQ(l.tree->vertices[1].x, 0.0f);
  EXPECT_FLOAT_EQ(l.tree->vertices[1].y, 1.0f);
}

TEST(Build, MaterialFromAppearance) {
  Loaded l(FaceSet(kSquare, "0 1 2", "",
                   "Appearance { material Material { diffuseColor 1 0.5 0.2 ambientIntensity 0.4 transparency 0.25 } }"));
  ASSERT_EQ(l.rc, 0);
  ASSERT_EQ(l.tree->MaterialCount(), 2);
  const AgGeometryMaterial& m = l.tree->materials[1];
  // Colours scale by 255 and drop the fraction: 0.5 gives 127.5, stored as 127, and 0.2 gives 51.
  // Shininess 0.2 is the VRML default for a Material that does not set it.
  EXPECT_EQ(m.red, 255);
  EXPECT_EQ(m.green, 127);
  EXPECT_EQ(m.blue, 51);
  EXPECT_FLOAT_EQ(m.ambient, 0.4f);
  EXPECT_FLOAT_EQ(m.diffuse, 1.0f);
  EXPECT_FLOAT_EQ(m.shininess, 0.2f);
  EXPECT_FLOAT_EQ(m.transparency, 0.25f);
  EXPECT_EQ(l.tree->polygons[0].material, 1u);
}

TEST(Build, ColourComponentsOutsideTheUnitSaturate) {
  // 2 and the overflowing 1e999 both saturate to 255, while -1 saturates to 0.
  Loaded l(FaceSet(kSquare, "0 1 2", "", "Appearance { material Material { diffuseColor 2 -1 1e999 } }"));
  ASSERT_EQ(l.rc, 0);
  const AgGeometryMaterial& m = l.tree->materials[1];
  EXPECT_EQ(m.red, 255);
  EXPECT_EQ(m.green, 0);
  EXPECT_EQ(m.blue, 255);
}

TEST(Build, ShapeWithoutAppearanceKeepsThePreviousMaterial) {
  std::string app = "Appearance { material Material { diffuseColor 0 1 0 } }";
  // The second shape has no appearance, so its face reuses the green material of the shape before
  // it.
  std::string s = FaceSet(kSquare, "0 1 2", "", app) + FaceSet(kSquare, "0 2 3");
  Loaded l(s);
  ASSERT_EQ(l.rc, 0);
  ASSERT_EQ(l.tree->PolygonCount(), 2);
  EXPECT_EQ(l.tree->polygons[1].material, l.tree->polygons[0].material);
  EXPECT_EQ(l.tree->materials[l.tree->polygons[1].material].green, 255);
  // The first shape of a file without any appearance uses the default.
  Loaded first(FaceSet(kSquare, "0 1 2"));
  EXPECT_EQ(first.tree->polygons[0].material, 0u);
}

TEST(Build, InheritedMaterialIsEnteredInTheChildNode) {
  // The inherited index points into the root's materials; the child node gets its own copy.
  std::string app = "Appearance { material Material { diffuseColor 0 0 1 } }";
  // The inherited blue material must be copied into the child node's own list, so the child's
  // index is checked against the child's MaterialCount.
  std::string s = FaceSet(kSquare, "0 1 2", "", app) +
                  "Transform { translation 1 0 0 children [ " + FaceSet(kSquare, "0 2 3") + " ] }";
  Loaded l(s);
  ASSERT_EQ(l.rc, 0);
  AgGeometryNode* child = l.tree->child;
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->PolygonCount(), 1);
  uint32_t mi = child->polygons[0].material;
  ASSERT_LT(mi, static_cast<uint32_t>(child->MaterialCount()));
  EXPECT_EQ(child->materials[mi].blue, 255);
  EXPECT_EQ(child->materials[mi].red, 0);
}

TEST(Build, AppearanceWithoutMaterialIsWhiteAndMaterialWithoutColourGrey) {
  Loaded l(FaceSet(kSquare, "0 1 2", "", "Appearance { }") );
  // An Appearance with an empty body is refused with return code 4 before any building.
  EXPECT_EQ(l.rc, 4);  // an empty node body is a syntax error
  Loaded w(FaceSet(kSquare, "0 1 2", "", "Appearance { texture NULL }"));
  ASSERT_EQ(w.rc, 0);
  // An Appearance without a material gives a white material (255).
  EXPECT_EQ(w.tree->materials[1].red, 255);
  Loaded g(FaceSet(kSquare, "0 1 2", "", "Appearance { material Material { shininess 0.5 } }"));
  ASSERT_EQ(g.rc, 0);
  // A Material without diffuseColor gives 204, which is the VRML default diffuse of 0.8 times 255.
  EXPECT_EQ(g.tree->materials[1].red, 204);
  EXPECT_FLOAT_EQ(g.tree->materials[1].shininess, 0.5f);
}

TEST(Build, WrongNodeTypesInAppearanceAreIgnored) {
  // A Box in the material slot and a PixelTexture in the texture slot are both passed over. The
  // result is the same white, untextured material as an Appearance with no material.
  Loaded l(FaceSet(kSquare, "0 1 2", "",
                   "Appearance { material Box { size 1 1 1 } texture PixelTexture { repeatS TRUE } }"));
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.tree->materials[1].red, 255);
  EXPECT_FALSE(l.tree->materials[1].has_texture);
}

TEST(Build, WrongNodeTypesInFaceSetFail) {
  // Unlike the appearance slots, a node of the wrong type in an IndexedFaceSet slot is an error.
  // Each case below names the first bad slot.
  Loaded a("Shape { geometry IndexedFaceSet { texCoord Coordinate { point 0 0 0 } coordIndex 0 } }");
  EXPECT_EQ(a.rc, 4);
  EXPECT_EQ(a.error(), "the texcoord field in an IndexedFaceSet, if not NULL, must contain a TextureCoordinate node");
  Loaded b("Shape { geometry IndexedFaceSet { color Coordinate { point 0 0 0 } coord Color { color 1 1 1 } } }");
  EXPECT_EQ(b.error(), "the color field in an IndexedFaceSet, if not NULL, must contain a Color node");
  Loaded c("Shape { geometry IndexedFaceSet { coord Color { color 1 1 1 } } }");
  EXPECT_EQ(c.error(), "the coord field in an IndexedFaceSet, if not NULL, must contain a Coordinate node");
  // NULL in every node slot is accepted.
  Loaded d("Shape { geometry IndexedFaceSet { coord NULL color NULL texCoord NULL coordIndex 0 } }");
  EXPECT_EQ(d.rc, 0);
}

TEST(Build, TextureCornersSplitVerticesAndFlipNothingYet) {
  // The coordinate faces are 0 1 2 and 0 2 3; the texture faces are 0 1 2 and 4 2 3. Only the
  // first url is used.
  std::string s = FaceSet(kSquare, "0 1 2 -1 0 2 3",
                          "texCoord TextureCoordinate { point [ 0 0, 1 0, 1 1, 0 1, 0.5 0.5 ] } "
                          "texCoordIndex [ 0 1 2 -1 4 2 3 ]",
                          "Appearance { texture ImageTexture { url [ \"wood.bmp\" \"other.bmp\" ] } }");
  Loaded l(s);
  ASSERT_EQ(l.rc, 0) << l.error();
  // Point 0 is used with texture points 0 and 4: two vertices.
  EXPECT_EQ(l.tree->VertexCount(), 5);
  EXPECT_EQ(Indices(l.tree->polygons[1]), (std::vector<int32_t>{3, 2, 4}));
  EXPECT_FLOAT_EQ(l.tree->vertices[3].u, 0.5f);
  EXPECT_FLOAT_EQ(l.tree->vertices[3].x, 0.0f);
  EXPECT_EQ(l.tree->materials[1].texture, "wood.bmp");
  // Without option 1 no texture coordinates and no texture names.
  Loaded plain(s, 2);
  ASSERT_EQ(plain.rc, 0);
  // With option 2 alone, points are not split by texture corner, so the four points stay four
  // vertices, no material is textured, and u stays 0.
  EXPECT_EQ(plain.tree->VertexCount(), 4);
  EXPECT_FALSE(plain.tree->materials[1].has_texture);
  EXPECT_EQ(plain.tree->vertices[2].u, 0.0f);
}

TEST(Build, TextureIndexListMustMatch) {
  // Two texture indexes against three coordinate indexes is a length mismatch, reported before any
  // range check.
  Loaded l(FaceSet(kSquare, "0 1 2", "texCoord TextureCoordinate { point [ 0 0 ] } texCoordIndex [ 0 0 ]"));
  EXPECT_EQ(l.rc, 4);
  EXPECT_EQ(l.error(), "TexCoordIndex must match CoordIndex");
}

TEST(Build, TextureIndexesDefaultToCoordinateIndexes) {
  // Without texCoordIndex, corner k takes texture point coordIndex[k], so vertex 2 (point 2) gets
  // u = 0.5.
  Loaded l(FaceSet(kSquare, "0 1 2", "texCoord TextureCoordinate { point [ 0 0, 0.25 0, 0.5 0 ] }"));
  ASSERT_EQ(l.rc, 0);
  EXPECT_FLOAT_EQ(l.tree->vertices[2].u, 0.5f);
}

TEST(Build, IndexesOutOfRangeFail) {
  EXPECT_EQ(Loaded(FaceSet(kSquare, "0 1 4")).error(), "coordIndex 4 out of range");
  EXPECT_EQ(Loaded(FaceSet(kSquare, "0 1 -2")).error(), "coordIndex -2 out of range");
  // An index beyond the 32-bit range is reported clamped to 2147483647.
  EXPECT_EQ(Loaded(FaceSet(kSquare, "0 1 99999999999")).error(), "coordIndex 2147483647 out of range");
  EXPECT_EQ(Loaded(FaceSet(kSquare, "0 1 2", "texCoord TextureCoordinate { point [ 0 0 ] } texCoordIndex [ 0 0 1 ]"))
                .error(),
            "texCoordIndex 1 out of range");
  EXPECT_EQ(Loaded(FaceSet(kSquare, "0 1 2", "color Color { color [ 1 0 0 ] } colorIndex [ 0 0 3 ]")).error(),
            "colorIndex 3 out of range");
  // A colorIndex list shorter than coordIndex is reported as index -1.
  EXPECT_EQ(Loaded(FaceSet(kSquare, "0 1 2", "color Color { color [ 1 0 0 ] } colorIndex [ 0 ]")).error(),
            "colorIndex -1 out of range");
  // With colorPerVertex FALSE and no colorIndex, face k takes colour k. The second face asks for
  // colour 1 of a one-colour list.
  EXPECT_EQ(Loaded(FaceSet(kSquare, "0 1 2 -1 0 2 3", "color Color { color [ 1 0 0 ] } colorPerVertex FALSE"))
                .error(),
            "colorIndex 1 out of range");
  // Points without a Coordinate list: any index is out of range.
  EXPECT_EQ(Loaded("Shape { geometry IndexedFaceSet { coord Coordinate { point [ ] } coordIndex 0 } }").error(),
            "coordIndex 0 out of range");
}

TEST(Build, EmptyFacesAreSkipped) {
  // Runs of -1 make empty faces, which are dropped. What remains is two triangles: 0 1 2 and 2 3
  // 0.
  Loaded l(FaceSet(kSquare, "-1 -1 0 1 2 -1 -1 -1 2 3 0 -1"));
  ASSERT_EQ(l.rc, 0);
  ASSERT_EQ(l.tree->PolygonCount(), 2);
  EXPECT_EQ(l.tree->polygons[0].count, 3);
  EXPECT_EQ(l.tree->polygons[1].count, 3);
}

TEST(Build, CounterClockwiseFalseReversesFaces) {
  // ccw FALSE reverses each face's corner order.
  Loaded l(FaceSet(kSquare, "0 1 2 3", "ccw FALSE"));
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(Indices(l.tree->polygons[0]), (std::vector<int32_t>{3, 2, 1, 0}));
}

TEST(Build, PerFaceColoursBecomeMaterials) {
  std::string s;
  {
    // The corpus file is read whole into a 4096-byte buffer, so it must stay under that size.
    FILE* f = std::fopen(CorpusPath("colours.wrl").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    s.assign(buf, n);
  }
  Loaded l(s);
  ASSERT_EQ(l.rc, 0) << l.error();
  ASSERT_EQ(l.tree->PolygonCount(), 3);
  const auto& m0 = l.tree->materials[l.tree->polygons[0].material];
  const auto& m1 = l.tree->materials[l.tree->polygons[1].material];
  EXPECT_EQ(m0.blue, 255);
  EXPECT_EQ(m0.red, 0);
  EXPECT_EQ(m1.red, 255);
  // The third face uses the same colour as the first and so shares its material instead of adding
  // one.
  EXPECT_EQ(l.tree->polygons[2].material, l.tree->polygons[0].material);
  // Default, the appearance's white, blue, red.
  EXPECT_EQ(l.tree->MaterialCount(), 4);
}

TEST(Build, PerVertexColoursAverage) {
  // Per-vertex colours of one face are averaged into one material. Red, green and blue each
  // contribute 255 once over three corners, giving 255 / 3 = 85 per component. The fourth colour
  // belongs to the unused point 3.
  Loaded l(FaceSet(kSquare, "0 1 2", "color Color { color [ 1 0 0, 0 1 0, 0 0 1, 0 0 0 ] }"));
  ASSERT_EQ(l.rc, 0);
  const auto& m = l.tree->materials[l.tree->polygons[0].material];
  EXPECT_EQ(m.red, 85);
  EXPECT_EQ(m.green, 85);
  EXPECT_EQ(m.blue, 85);
}

TEST(Build, ForcedVerticesKeepPointOrder) {
  // FORCE_VERTICES makes one vertex per point, so indexes stay as written and the unused point 1
  // still gets a vertex.
  Loaded l(FaceSet(kSquare, "2 3 0", "", ""), 1 | FORCE_VERTICES);
  ASSERT_EQ(l.rc, 0);
  ASSERT_EQ(l.tree->VertexCount(), 4);
  EXPECT_EQ(Indices(l.tree->polygons[0]), (std::vector<int32_t>{2, 3, 0}));
  // Corners 2, 3 and 0 take texture points 2, 1 and 0. Point 2 gets u 1, and point 1 is named by
  // no corner, so it keeps u 0.
  Loaded tex(FaceSet(kSquare, "2 3 0", "texCoord TextureCoordinate { point [ 0 0, 0.5 0.5, 1 1 ] } texCoordIndex [ 2 1 0 ]"),
             1 | FORCE_VERTICES);
  ASSERT_EQ(tex.rc, 0);
  EXPECT_FLOAT_EQ(tex.tree->vertices[2].u, 1.0f);
  EXPECT_FLOAT_EQ(tex.tree->vertices[1].u, 0.0f);  // named by no corner
  // Point 0 takes texture point 0 in the first face and texture point 1 in the second. One forced
  // vertex cannot hold both, so the load fails.
  Loaded two(FaceSet(kSquare, "0 1 2 -1 0 2 3", "texCoord TextureCoordinate { point [ 0 0, 1 1 ] } texCoordIndex [ 0 0 0 -1 1 0 0 ]"),
             1 | FORCE_VERTICES);
  EXPECT_EQ(two.rc, 4);
  EXPECT_EQ(two.error(), "FORCE_VERTICES option was turned on, but multiple uv's per vertex encountered");
}

TEST(Build, ClampOptionLimitsTextureCoordinates) {
  // With AG_OPT_CLAMP_UV, u of -2 becomes 0, u of 3 becomes 1, and v of 7 becomes 1.
  std::string s = FaceSet(kSquare, "0 1 2", "texCoord TextureCoordinate { point [ -2 0.5, 3 1, 0.5 7 ] }");
  Loaded l(s, 1 | AG_OPT_CLAMP_UV);
  ASSERT_EQ(l.rc, 0);
  EXPECT_FLOAT_EQ(l.tree->vertices[0].u, 0.0f);
  EXPECT_FLOAT_EQ(l.tree->vertices[1].u, 1.0f);
  EXPECT_FLOAT_EQ(l.tree->vertices[2].v, 1.0f);
}

TEST(Build, TransformMakesAPlacedNamedTaggedNode) {
  // The DEF name becomes the node name, and the shape's face goes into the Transform's node, not
  // the root.
  Loaded l("DEF Box1 Transform { translation 1 2 3 scale 2 2 2 children [ " + FaceSet(kSquare, "0 1 2") + " ] }", 1);
  ASSERT_EQ(l.rc, 0);
  AgGeometryNode* t = l.tree->child;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->name, "Box1");
  EXPECT_EQ(t->part_tag, 0x0E00FFFF);
  float p[3] = {1, 1, 1};
  // The point (1,1,1) is scaled by 2 to (2,2,2) and then moved by (1,2,3) to (3,4,5).
  AgTransformPoint(t->matrix, p);
  EXPECT_FLOAT_EQ(p[0], 3.0f);
  EXPECT_FLOAT_EQ(p[1], 4.0f);
  EXPECT_FLOAT_EQ(p[2], 5.0f);
  EXPECT_EQ(t->PolygonCount(), 1);
  EXPECT_EQ(l.tree->PolygonCount(), 0);
}

TEST(Build, TransformRotatesAboutItsCenter) {
  // A rotation of a quarter turn about z around center (1,0,0). The point (2,0,0) lies at (1,0,0)
  // from the center, turns to (0,1,0), and is moved back to (1,1,0).
  Loaded l("Transform { center 1 0 0 rotation 0 0 1 1.5707963 children [ " + FaceSet(kSquare, "0 1 2") + " ] }");
  ASSERT_EQ(l.rc, 0);
  float p[3] = {2, 0, 0};
  AgTransformPoint(l.tree->child->matrix, p);
  EXPECT_NEAR(p[0], 1.0f, 1e-5);
  EXPECT_NEAR(p[1], 1.0f, 1e-5);
}

TEST(Build, ZeroRotationAxisLeavesTheShapeAlone) {
  // Zero axes make both rotations do nothing, so only the x scale of 2 acts: (1,1,1) becomes
  // (2,1,1).
  Loaded l("Transform { rotation 0 0 0 2 scaleOrientation 0 0 0 1 scale 2 1 1 children [ " + FaceSet(kSquare, "0 1 2") + " ] }");
  ASSERT_EQ(l.rc, 0);
  float p[3] = {1, 1, 1};
  AgTransformPoint(l.tree->child->matrix, p);
  EXPECT_FLOAT_EQ(p[0], 2.0f);
  EXPECT_FLOAT_EQ(p[1], 1.0f);
  EXPECT_FLOAT_EQ(p[2], 1.0f);
}

// The scale runs along the axes turned by scaleOrientation: x doubled along the diagonal.
TEST(Build, ScaleOrientationTurnsTheAxesOfTheScale) {
  Loaded l("Transform { scaleOrientation 0 0 1 0.78539816 scale 2 1 1 children [ " + FaceSet(kSquare, "0 1 2") + " ] }");
  ASSERT_EQ(l.rc, 0);
  // Worked case for (1,0): turning it by -45 degrees gives (0.707, -0.707). Doubling x gives
  // (1.414, -0.707). Turning back by 45 degrees gives (1.5, 0.5). The point (0,1) gives the
  // mirrored (0.5, 1.5).
  for (auto [x, y, want_x, want_y] : {std::array<float, 4>{1, 0, 1.5f, 0.5f}, {0, 1, 0.5f, 1.5f}}) {
    float p[3] = {x, y, 0};
    AgTransformPoint(l.tree->child->matrix, p);
    EXPECT_NEAR(p[0], want_x, 1e-5);
    EXPECT_NEAR(p[1], want_y, 1e-5);
    EXPECT_NEAR(p[2], 0.0f, 1e-6);
  }
}

TEST(Build, GroupsAndTransformsWithoutChildrenAddNothing) {
  // A Group with only bounds, a Transform with only a translation, and a Group with an empty list
  // each make no node.
  Loaded l("DEF G Group { bboxSize 1 1 1 } DEF neck Transform { translation 1 1 1 } Group { children [ ] }");
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.tree->child, nullptr);
}

TEST(Build, GroupTakesItsNameAndKeepsNoTag) {
  // The second Group holds only a WorldInfo, yet it still makes an unnamed sibling node, which
  // becomes the last child.
  Loaded l("DEF Crate Group { children [ " + FaceSet(kSquare, "0 1 2") + " ] } Group { children [ WorldInfo { title \"t\" } ] }");
  ASSERT_EQ(l.rc, 0);
  ASSERT_NE(l.tree->child, nullptr);
  EXPECT_EQ(l.tree->child->name, "Crate");
  EXPECT_EQ(l.tree->child->part_tag, -1);
  ASSERT_NE(l.tree->child->next, nullptr);
  EXPECT_EQ(l.tree->child->next->name, "");
  EXPECT_EQ(l.tree->LastChild(), l.tree->child->next);
}

TEST(Build, BodyPartTags) {
  std::string s = "DEF neck Transform { children [ " + FaceSet(kSquare, "0 1 2") + " ] } "
                  "Transform { children [ " + FaceSet(kSquare, "0 1 2") + " ] } "
                  "DEF L_HIP Transform { children [ " + FaceSet(kSquare, "0 1 2") + " ] }";
  // Option 3 gives each named Transform a tag of its own. Names match without case, since "L_HIP"
  // is tagged too. The unnamed Transform gets the base tag.
  Loaded l(s, 3);
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.tree->child->part_tag, 0x0C0FFFFF);
  EXPECT_EQ(l.tree->child->next->part_tag, 0x0C00FFFF);
  EXPECT_EQ(l.tree->child->next->next->part_tag, 0x0C00FFFF + 2 * 0x10000);
  // With option 1, the same file gives different tags.
  Loaded plain(s, 1);
  EXPECT_EQ(plain.tree->child->part_tag, 15);
  EXPECT_EQ(plain.tree->child->next->part_tag, 0x0E00FFFF);
}

TEST(Build, TextureNamesAreCollectedOnce) {
  std::string s =
      FaceSet(kSquare, "0 1 2", "", "Appearance { texture ImageTexture { url \"a.bmp\" } }") +
      FaceSet(kSquare, "0 1 2", "", "Appearance { texture ImageTexture { url \"A.BMP\" } }") +
      "Transform { children [ " +
      FaceSet(kSquare, "0 1 2", "", "Appearance { texture ImageTexture { url \"b.bmp\" } }") +
      FaceSet(kSquare, "0 1 2", "", "Appearance { texture ImageTexture { url \"a.bmp\" } }") + " ] }";
  Loaded l(s);
  ASSERT_EQ(l.rc, 0);
  // Names that differ in case only make one material.
  EXPECT_EQ(l.tree->MaterialCount(), 2);
  // Names are gathered across the whole tree once each, in a null-terminated array that is
  // released with AgFreeTextureNames. A tree with no textures gives an array whose first entry is
  // null.
  char** names = l.tree->CollectTextureNames();
  std::vector<std::string> got;
  for (char** p = names; *p; ++p) got.push_back(*p);
  AgFreeTextureNames(names);
  EXPECT_EQ(got, (std::vector<std::string>{"a.bmp", "b.bmp"}));
  Loaded none(FaceSet(kSquare, "0 1 2"));
  names = none.tree->CollectTextureNames();
  EXPECT_EQ(names[0], nullptr);
  AgFreeTextureNames(names);
}

TEST(Build, ManyDistinctColoursStayFast) {
  // One material per face colour; find-or-add must not turn quadratic.
  std::string pts, idx, cols;
  const int n = 60000;
  for (int i = 0; i < n; ++i) {
    pts += std::to_string(i) + " 0 0, ";
    // With colorPerVertex FALSE, face k uses colour k. Its red is (k % 250) / 250 and its green is
    // ((k / 250) % 250) / 250, so the 20000 faces get 20000 distinct colours.
    cols += std::to_string((i % 250) / 250.0) + " " + std::to_string(((i / 250) % 250) / 250.0) + " 0.5, ";
  }
  for (int i = 0; i + 2 < n; i += 3) idx += std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) + " -1 ";
  Loaded l(FaceSet(pts, idx, "color Color { color [ " + cols + " ] } colorPerVertex FALSE"));
  ASSERT_EQ(l.rc, 0) << l.error();
  EXPECT_EQ(l.tree->PolygonCount(), n / 3);
  EXPECT_GT(l.tree->MaterialCount(), 10000);
}

TEST(Build, FailedLoadLeavesOutputsAndKeepsTheError) {
  // The sentinel pointers are never dereferenced. They only show that a failed load leaves both
  // outputs untouched.
  AgGeometryNode* tree = reinterpret_cast<AgGeometryNode*>(0x1);
  AgInterpolatorData* interp = reinterpret_cast<AgInterpolatorData*>(0x2);
  std::string bad = "Shape { }";
  EXPECT_EQ(AgLoadVrmlText(bad.data(), bad.size(), 3, &tree, &interp), 4);
  EXPECT_EQ(tree, reinterpret_cast<AgGeometryNode*>(0x1));
  EXPECT_EQ(interp, reinterpret_cast<AgInterpolatorData*>(0x2));
  // The error text stays after a later successful load, so AgGetLastError reports the last
  // failure, not the last load.
  EXPECT_STREQ(AgGetLastError(), "syntax error on line 1");
  Loaded good(FaceSet(kSquare, "0 1 2"));
  ASSERT_EQ(good.rc, 0);
  EXPECT_STREQ(AgGetLastError(), "syntax error on line 1");
}

TEST(Build, InterpolatorsGatherPerBodyPart) {
  AgGeometryNode* tree = nullptr;
  AgInterpolatorData* interp = nullptr;
  ASSERT_EQ(AgLoadVrmlFile(CorpusPath("avatar.wrl").c_str(), 3, &tree, &interp), 0) << AgGetLastError();
  ASSERT_NE(interp, nullptr);
  // Interpolator records are looked up by body-part tag, using the same tag the body-part test
  // expects for a DEF named L_HIP under option 3.
  AgBodyPartRecord* hip = interp->AgFindOrAddBodyPart(0x0C00FFFF + 2 * 0x10000);
  EXPECT_EQ(hip->position_count, 3);
  ASSERT_EQ(hip->position_values.size(), 3u);
  EXPECT_FLOAT_EQ(hip->position_values[1].y, 1.0f);
  EXPECT_FLOAT_EQ(hip->position_keys[2], 1.0f);
  EXPECT_EQ(hip->rotation_count, 2);
  EXPECT_FLOAT_EQ(hip->rotation_values[1].angle, 1.57f);
  ASSERT_NE(hip->center, nullptr);
  EXPECT_FLOAT_EQ(hip->center->y, 1.0f);
  ASSERT_NE(hip->rotation, nullptr);
  EXPECT_EQ(hip->translation, nullptr);
  AgBodyPartRecord* neck = interp->AgFindOrAddBodyPart(0x0C0FFFFF);
  ASSERT_NE(neck->translation, nullptr);
  EXPECT_FLOAT_EQ(neck->translation->y, 1.5f);
  // A part with a translation but no position interpolator keeps position_count at -1.
  EXPECT_EQ(neck->position_count, -1);
  // HumanoidRoot, l_hip, neck: no more records than that.
  EXPECT_EQ(interp->Count(), 3);
  AgDeleteGeometryTree(tree);
  delete interp;
}

TEST(Build, InterpolatorKeysAndValuesOfDifferentLengths) {
  Loaded l("DEF r_knee-pos-interp PositionInterpolator { key [ 0 1 ] keyValue [ 1 1 1, 2 2 2, 3 3 3 ] }\n"
           "DEF r_knee-rot-interp OrientationInterpolator { key [ 0 0.5 1 ] keyValue [ 0 1 0 1 ] }\n"
           "Transform { children [ Shape { geometry NULL } ] }\n"
           "Transform { translation 1 0 0 children [ Shape { geometry NULL } ] }\n");
  ASSERT_EQ(l.rc, 0) << l.error();
  AgBodyPartRecord* r = l.interp->AgFindOrAddBodyPart(0x0C00FFFF + 7 * 0x10000);
  // Keys and values of different lengths are cut to the shorter list: 2 keys against 3 values
  // keeps 2 of each, and 3 keys against 1 rotation keeps 1.
  EXPECT_EQ(r->position_count, 2);
  EXPECT_EQ(r->position_keys.size(), 2u);
  EXPECT_EQ(r->position_values.size(), 2u);
  EXPECT_EQ(r->rotation_count, 1);
  EXPECT_EQ(r->rotation_keys.size(), 1u);
  // Unnamed Transforms share the record of key -1.
  AgBodyPartRecord* none = l.interp->AgFindOrAddBodyPart(-1);
  ASSERT_NE(none->translation, nullptr);
  EXPECT_EQ(l.interp->Count(), 2);
}

// Under option 1 alone, no interpolator records are made, even for a named interpolator.
TEST(Build, InterpolatorsOnlyWithOptionTwo) {
  Loaded l("DEF neck-pos-interp PositionInterpolator { key [ 0 ] keyValue [ 1 1 1 ] }", 1);
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.interp->Count(), 0);
}

// A textured n x n grid of triangles; `scale` sets its size, so grids differ in every number.
std::string TexturedGrid(int n, float scale, const char* last_index = "") {
  std::string points, uvs, index;
  char buf[96];
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      std::snprintf(buf, sizeof buf, "%g %g %g,", x * scale, (x * y % 7) * scale, y * scale);
      points += buf;
      std::snprintf(buf, sizeof buf, "%g %g,", x / float(n - 1), y / float(n - 1));
      uvs += buf;
    }
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      int a = y * n + x;
      std::snprintf(buf, sizeof buf, "%d %d %d -1 %d %d %d -1 ", a, a + 1, a + n + 1, a, a + n + 1, a + n);
      index += buf;
    }
  return FaceSet(points, index + last_index, "texCoord TextureCoordinate { point [ " + uvs + " ] }");
}

// Flattens each vertex into x, y, z, u, v and keeps each face's indexes, so two trees can be
// compared whole with the defaulted ==.
struct TreeCopy {
  std::vector<float> vertices;
  std::vector<std::vector<int32_t>> polygons;
  explicit TreeCopy(const AgGeometryNode* g) {
    for (const AgGeometryVertex& v : g->vertices) vertices.insert(vertices.end(), {v.x, v.y, v.z, v.u, v.v});
    for (const AgGeometryPolygon& p : g->polygons) polygons.push_back(Indices(p));
  }
  bool operator==(const TreeCopy&) const = default;
};

// Big arrays are kept from one load for the next: a load after bigger, failed or still
// living ones gets the same tree as the first.
TEST(Build, ModelLoadedAgainAfterOthersIsTheSame) {
  // 80 x 80 gives 6400 vertices and 2 * 79 * 79 = 12482 triangles. The 120 grid is larger and
  // differs in every coordinate.
  const std::string small = TexturedGrid(80, 1.0f), big = TexturedGrid(120, 0.5f);
  std::unique_ptr<TreeCopy> first;
  {
    Loaded l(small);
    ASSERT_EQ(l.rc, 0) << l.error();
    EXPECT_EQ(l.tree->VertexCount(), 80 * 80);
    EXPECT_EQ(l.tree->PolygonCount(), 2 * 79 * 79);
    first = std::make_unique<TreeCopy>(l.tree);
  }
  std::unique_ptr<TreeCopy> big_first;
  {
    Loaded l(big);
    ASSERT_EQ(l.rc, 0) << l.error();
    big_first = std::make_unique<TreeCopy>(l.tree);
  }
  {
    // A bad grid of the big size fails part-way, after its arrays have been filled.
    Loaded bad(TexturedGrid(120, 0.5f, "0 1 99999"));
    EXPECT_EQ(bad.rc, 4);
    EXPECT_EQ(bad.error(), "coordIndex 99999 out of range");
  }
  // big_again is still alive while small_again loads, so the small load runs alongside a larger
  // living tree.
  Loaded big_again(big);
  Loaded small_again(small);
  ASSERT_EQ(small_again.rc, 0) << small_again.error();
  ASSERT_EQ(big_again.rc, 0) << big_again.error();
  EXPECT_TRUE(TreeCopy(small_again.tree) == *first);
  EXPECT_TRUE(TreeCopy(big_again.tree) == *big_first);
  EXPECT_FALSE(*first == *big_first);
}

}  // namespace
