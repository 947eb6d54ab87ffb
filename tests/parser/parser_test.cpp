// The parser: grammar, actions, errors with their line numbers, and the bounds on nesting,
// sharing and sibling lists.
#include "Parser/vrml.h"
#include "Parser/vrmlnodes.h"
#include "helpers.h"

#include <gtest/gtest.h>

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

namespace {

// Returns the text of the AgVrml2Error thrown by ParseText, or "" when parsing succeeds.
std::string ParseError(const std::string& text) {
  AgVrmlParser p;
  try {
    p.ParseText(text.data(), text.size());
  } catch (const AgVrml2Error& e) {
    return e.Text();
  }
  return "";
}

TEST(Parser, TopLevelNodesStayInFileOrder) {
  AgVrmlParser p;
  // The lower-case "transform" is recognised too, and nodes come back in file order.
  std::string s = "WorldInfo { title \"t\" } Group { children [ ] } transform { translation 1 2 3 }";
  p.ParseText(s.data(), s.size());
  ASSERT_EQ(p.TopNodes().size(), 3u);
  EXPECT_EQ(p.TopNodes()[0]->GetType(), AG_NODE_WORLDINFO);
  EXPECT_EQ(p.TopNodes()[1]->GetType(), AG_NODE_GROUP);
  EXPECT_EQ(p.TopNodes()[2]->GetType(), AG_NODE_TRANSFORM);
  auto* t = static_cast<AgSFVec3f*>(p.TopNodes()[2]->GetField(AG_TRANSFORM_TRANSLATION));
  ASSERT_NE(t, nullptr);
  EXPECT_FLOAT_EQ(t->v[2], 3.0f);
  // An empty bracketed list reads as absent.
  EXPECT_EQ(p.TopNodes()[1]->GetField(AG_GROUP_CHILDREN), nullptr);
}

TEST(Parser, NamesMatchWithoutCase) {
  AgVrmlParser p;
  // Upper-case node and field names are accepted; the failure comes only from the empty Shape
  // body.
  std::string s = "TRANSFORM { Translation 1 2 3 CHILDREN [ shape { } ] }";
  // The empty Shape body is the syntax error, on line 1; the names before it matched.
  EXPECT_EQ(ParseError(s), "syntax error on line 1");
  std::string ok = "TRANSFORM { Translation 1 2 3 CHILDREN [ shape { geometry NULL } ] }";
  p.ParseText(ok.data(), ok.size());
  ASSERT_EQ(p.TopNodes().size(), 1u);
  EXPECT_NE(p.TopNodes()[0]->GetField(AG_TRANSFORM_CHILDREN), nullptr);
}

TEST(Parser, ErrorsNameTheirLine) {
  EXPECT_EQ(ParseError(""), "syntax error on line 1");
  EXPECT_EQ(ParseError("#VRML V2.0 utf8\n\n"), "syntax error on line 3");
  EXPECT_EQ(ParseError("#header\nGroup {\n\n  children [\n  Shape {\n  }\n ]\n}\n"), "syntax error on line 6");
  // A string running over lines counts them up to the offending token.
  EXPECT_EQ(ParseError("WorldInfo { title \"a\nb\nc\" title2 }"), "unrecognized field name: title2");
  EXPECT_EQ(ParseError("WorldInfo { info \"a\nb\nc\" 5 }"), "syntax error on line 3");
}

TEST(Parser, UnknownNodesAndFields) {
  EXPECT_EQ(ParseError("Gizmo { a 1 }"), "unrecognized node: Gizmo");
  EXPECT_EQ(ParseError("Shape { colour 1 }"), "unrecognized field name: colour");
  // Per the field table, CoordinateInterpolator takes "valueChanged", so "value_changed" is
  // refused here.
  EXPECT_EQ(ParseError("CoordinateInterpolator { value_changed [ 1 2 3 ] }"),
            "unrecognized field name: value_changed");
  EXPECT_EQ(ParseError("CoordinateInterpolator { valueChanged [ 1 2 3 ] }"), "");
  EXPECT_EQ(ParseError("Viewpoint { fieldOfView 0.5 jump TRUE position 0 0 1 orientation 0 1 0 3 }"), "");
  EXPECT_EQ(ParseError("Viewpoint { fov 0.5 }"), "unrecognized field name: fov");
}

// Every node type by its code, with its fields in order and their value types; names match
// without regard to case.
TEST(Parser, EveryNodeTypeHasItsFieldsInOrderWithTheirTypes) {
  // A field's type code is 300 plus its position in this list, so SFBool is 300 and MFVec3f is
  // 318.
  const char* const types[] = {"SFBool", "SFColor", "SFFloat", "SFImage", "SFInt32", "SFNode", "SFRotation",
                               "SFString", "SFTime", "SFVec2f", "SFVec3f", "MFColor", "MFFloat", "MFInt32",
                               "MFNode", "MFRotation", "MFString", "MFVec2f", "MFVec3f"};
  // Each entry's position is the node code that Create must return for that name, followed by its
  // fields in declaration order.
  const std::pair<const char*, const char*> nodes[] = {
      {"worldinfo", "info MFString title SFString"},
      {"group", "children MFNode bboxcenter SFVec3f bboxsize SFVec3f"},
      {"transform", "center SFVec3f children MFNode rotation SFRotation scale SFVec3f scaleorientation SFRotation translation SFVec3f bboxcenter SFVec3f bboxsize SFVec3f"},
      {"shape", "appearance SFNode geometry SFNode"},
      {"material", "ambientintensity SFFloat diffusecolor SFColor emissivecolor SFColor shininess SFFloat specularcolor SFColor transparency SFFloat"},
      {"texturetransform", "center SFVec2f rotation SFFloat scale SFVec2f translation SFVec2f"},
      {"appearance", "material SFNode texture SFNode texturetransform SFNode"},
      {"imagetexture", "url MFString repeats SFBool repeatt SFBool"},
      {"indexedfaceset", "color SFNode coord SFNode normal SFNode texcoord SFNode ccw SFBool colorindex MFInt32 colorpervertex SFBool convex SFBool coordindex MFInt32 creaseangle SFFloat normalindex MFInt32 normalpervertex SFBool solid SFBool texcoordindex MFInt32"},
      {"coordinate", "point MFVec3f"},
      {"texturecoordinate", "point MFVec2f"},
      {"color", "color MFColor"},
      {"positioninterpolator", "key MFFloat keyvalue MFVec3f"},
      {"orientationinterpolator", "key MFFloat keyvalue MFRotation"},
      {"normal", "vector MFVec3f"},
      {"anchor", "addChildren MFNode removeChildren MFNode children MFNode description SFString parameter MFString url MFString bboxCenter SFVec3f bboxSize SFVec3f"},
      {"billboard", "addChildren MFNode removeChildren MFNode axisOfRotation SFVec3f children MFNode bboxCenter SFVec3f bboxSize SFVec3f"},
      {"collision", "addChildren MFNode removeChildren MFNode children MFNode collide SFBool bboxCenter SFVec3f bboxSize SFVec3f proxy MFNode collideTime SFTime"},
      {"inline", "url MFString bboxCenter SFVec3f bboxSize SFVec3f"},
      {"lod", "level MFNode center SFVec3f range MFFloat"},
      {"switch", "choice MFNode whichChoice SFInt32"},
      {"audioclip", "description SFString loop SFBool pitch SFFloat startTime SFTime stopTime SFTime url MFString duration_changed SFTime isActive SFBool"},
      {"directionallight", "ambientIntensity SFFloat color SFColor direction SFVec3f intensity SFFloat on SFBool"},
      {"pointlight", "ambientIntensity SFFloat attenuation SFVec3f color SFColor intensity SFFloat location SFVec3f on SFBool radius SFFloat"},
      {"script", "url MFString directOutput SFBool mustEvaluate SFBool"},
      {"sound", "direction SFVec3f intensity SFFloat location SFVec3f maxBack SFFloat maxFront SFFloat minBack SFFloat minFront SFFloat priority SFFloat source SFNode spatialize SFBool"},
      {"spotlight", "ambientIntensity SFFloat attenuation SFVec3f beamWidth SFFloat color SFColor cutOffAngle SFFloat direction SFVec3f intensity SFFloat location SFVec3f on SFBool radius SFFloat"},
      {"cylindersensor", "autoOffset SFBool diskAngle SFFloat enabled SFBool maxAngle SFFloat minAngle SFFloat offset SFFloat isActive SFBool rotation_changed SFRotation trackPoint_changed SFVec3f"},
      {"planesensor", "autoOffset SFBool enabled SFBool maxPosition SFVec2f minPosition SFVec2f offset SFVec3f isActive SFBool trackPoint_changed SFVec3f translation_changed SFVec3f"},
      {"proximitysensor", "center SFVec3f size SFVec3f enabled SFBool isActive SFBool position_changed SFVec3f orientation_changed SFRotation enterTime SFTime exitTime SFTime"},
      {"spheresensor", "autoOffset SFBool enabled SFBool offset SFRotation isActive SFBool rotation_changed SFRotation trackPoint_changed SFVec3f"},
      {"timesensor", "cycleInterval SFFloat enabled SFBool loop SFBool startTime SFTime stopTime SFTime cycleTime SFTime fraction_changed SFFloat isActive SFBool time SFTime"},
      {"touchsensor", "enabled SFBool hitNormal_changed SFVec3f hitPoint_changed SFVec3f hitTexCoord_changed SFVec2f isActive SFBool isOver SFBool touchTime SFTime"},
      {"visibilitysensor", "center SFVec3f enabled SFBool size SFVec3f enterTime SFTime exitTime SFTime isActive SFBool"},
      {"box", "size SFVec3f"},
      {"cone", "bottomRadius SFFloat height SFFloat side SFBool bottom SFBool"},
      {"cylinder", "bottom SFBool height SFFloat radius SFFloat side SFBool top SFBool"},
      {"elevationgrid", "set_height MFFloat color SFNode normal SFNode texCoord SFNode height MFFloat ccw SFBool colorPerVertex SFBool creaseAngle SFFloat normalPerVertex SFBool solid SFBool xDimension SFInt32 xSpacing SFFloat zDimension SFInt32 zSpacing SFFloat"},
      {"extrusion", "set_crossSection MFVec2f set_orientation MFRotation set_scale MFVec2f set_spine MFVec3f beginCap SFBool ccw SFBool convex SFBool creaseAngle SFFloat crossSection MFVec2f endCap SFBool orientation MFRotation scale MFVec2f solid SFBool spine MFVec3f"},
      {"indexedlineset", "set_colorIndex MFInt32 set_coordIndex MFInt32 color SFNode coord SFNode colorIndex MFInt32 colorPerVertex SFBool coordIndex MFInt32"},
      {"pointset", "color SFNode coord SFNode"},
      {"sphere", "radius SFFloat"},
      {"text", "string MFString fontStyle SFNode length MFFloat maxExtent SFFloat"},
      {"fontstyle", "family SFString horizontal SFBool justify MFString language SFString leftToRight SFBool size SFFloat spacing SFFloat style SFString topToBottom SFBool"},
      {"movietexture", "loop SFBool speed SFFloat startTime SFTime stopTime SFTime url MFString repeatS SFBool repeatT SFBool duration_changed SFFloat isActive SFBool"},
      {"pixeltexture", "image SFImage repeatS SFBool repeatT SFBool"},
      {"colorinterpolator", "set_fraction SFFloat key MFFloat keyValue MFColor value_changed SFColor"},
      {"coordinateinterpolator", "set_fraction SFFloat key MFFloat keyValue MFVec3f valueChanged MFVec3f"},
      {"normalinterpolator", "set_fraction SFFloat key MFFloat keyValue MFVec3f value_changed MFVec3f"},
      {"scalarinterpolator", "set_fraction SFFloat key MFFloat keyValue MFFloat value_changed SFFloat"},
      {"background", "set_bind SFBool groundAngle MFFloat groundColor MFColor backUrl MFString bottomUrl MFString frontUrl MFString leftUrl MFString rightUrl MFString topUrl MFString skyAngle MFFloat skyColor MFColor isBound SFBool"},
      {"fog", "color SFColor fogType SFString visibilityRange SFFloat set_bind SFBool isBound SFBool"},
      {"navigationinfo", "set_bind SFBool avatarSize MFFloat headlight SFBool speed SFFloat type MFString visibilityLimit SFFloat isBound SFBool"},
      {"viewpoint", "set_bind SFBool fieldOfView SFFloat jump SFBool orientation SFRotation position SFVec3f description SFString bindTime SFTime isBound SFBool"},
  };
  // For all 54 entries: checks the node code, each field's name (compared without case) and type
  // by position, the same type found by name, and then the exact field count.
  for (int32_t code = 0; code < 54; ++code) {
    AgNode* n = AgNode::Create(nodes[code].first, "");
    ASSERT_EQ(n->GetType(), code) << nodes[code].first;
    std::istringstream fields(nodes[code].second);
    int32_t i = 0;
    for (std::string name, type; fields >> name >> type; ++i) {
      ASSERT_LT(i, n->FieldCount()) << nodes[code].first;
      EXPECT_EQ(strcasecmp(n->FieldDesc(i).name, name.c_str()), 0) << nodes[code].first << " " << i;
      const int32_t want = 300 + static_cast<int32_t>(std::find(std::begin(types), std::end(types), type) - types);
      EXPECT_EQ(n->FieldDesc(i).type, want) << nodes[code].first << " " << name;
      EXPECT_EQ(n->FindField(name.c_str())->GetType(), want) << nodes[code].first << " " << name;
    }
    EXPECT_EQ(n->FieldCount(), i) << nodes[code].first;
    AgNodeRelease(n);
  }
}

TEST(Parser, DuplicateField) {
  // A field given twice is refused even when the two spellings differ only in case.
  EXPECT_EQ(ParseError("Transform { translation 1 2 3 Translation 1 2 3 }"), "duplicate field");
}

TEST(Parser, ValueFormsFollowTheFieldType) {
  // Each check below takes the value form the field's type allows: an SFInt32 refuses 1.5, an
  // SFVec3f needs three numbers, and an SFBool refuses 1.
  EXPECT_EQ(ParseError("TimeSensor { startTime 1 }"), "syntax error on line 1");
  EXPECT_EQ(ParseError("TimeSensor { startTime 1 2 3 }"), "");
  EXPECT_EQ(ParseError("Switch { whichChoice 1.5 }"), "syntax error on line 1");
  EXPECT_EQ(ParseError("Switch { whichChoice -1 }"), "");
  EXPECT_EQ(ParseError("Transform { translation 1 2 }"), "syntax error on line 1");
  EXPECT_EQ(ParseError("ImageTexture { repeatS 1 }"), "syntax error on line 1");
  EXPECT_EQ(ParseError("ImageTexture { url \"a\" repeatS FALSE }"), "");
  // A multi-valued field takes a single value without brackets, but a bracketed list must split
  // evenly into whole values, so four numbers are refused for MFVec3f.
  EXPECT_EQ(ParseError("Coordinate { point 1 2 3 }"), "");
  EXPECT_EQ(ParseError("Coordinate { point [ 1 2 3 4 ] }"), "syntax error on line 1");
  // A USE of an undefined name inside a field is not an error.
  EXPECT_EQ(ParseError("Shape { geometry USE nothing }"), "");
  // MFNode takes a single node without brackets, but it refuses NULL.
  EXPECT_EQ(ParseError("Group { children Shape { geometry NULL } }"), "");
  EXPECT_EQ(ParseError("Group { children NULL }"), "syntax error on line 1");
}

TEST(Parser, ListsCollectTheirValues) {
  AgVrmlParser p;
  std::string s =
      "Coordinate { point [ 1 2 3, 4 5 6 ] } "
      "IndexedFaceSet { coordIndex [ 0 1 2 -1 ] colorIndex 7 } "
      "WorldInfo { info [ \"x\" \"y\" ] }";
  p.ParseText(s.data(), s.size());
  auto* pts = static_cast<AgMFVec3f*>(p.TopNodes()[0]->GetField(0));
  ASSERT_NE(pts, nullptr);
  EXPECT_EQ(pts->Count(), 2);
  // At(1) is the second point, (4,5,6).
  EXPECT_FLOAT_EQ(pts->At(1)[2], 6.0f);
  auto* ci = static_cast<AgMFInt32*>(p.TopNodes()[1]->GetField(AG_IFS_COORDINDEX));
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(ci->values, (std::vector<int32_t>{0, 1, 2, -1}));
  auto* col = static_cast<AgMFInt32*>(p.TopNodes()[1]->GetField(AG_IFS_COLORINDEX));
  ASSERT_NE(col, nullptr);
  // A single unbracketed number becomes a one-element list.
  EXPECT_EQ(col->values, (std::vector<int32_t>{7}));
  auto* info = static_cast<AgMFString*>(p.TopNodes()[2]->GetField(0));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->values, (std::vector<std::string>{"x", "y"}));
}

TEST(Parser, DefAndUseShareOneNode) {
  AgVrmlParser p;
  // DEF and USE names match without case. The DefName keeps the case of the DEF.
  std::string s = "DEF A Coordinate { point [ 0 0 0 ] } def b Group { children [ use a USE A ] }";
  p.ParseText(s.data(), s.size());
  ASSERT_EQ(p.TopNodes().size(), 2u);
  AgNode* a = p.TopNodes()[0];
  EXPECT_EQ(a->DefName(), "A");
  // Uses counts the definition plus both uses, giving 3.
  EXPECT_EQ(a->Uses(), 3);
  auto* kids = static_cast<AgMFNode*>(p.TopNodes()[1]->GetField(AG_GROUP_CHILDREN));
  ASSERT_NE(kids, nullptr);
  ASSERT_EQ(kids->nodes.size(), 2u);
  EXPECT_EQ(kids->nodes[0], a);
  EXPECT_EQ(kids->nodes[1], a);
}

TEST(Parser, UseFindsTheNewestDefinition) {
  AgVrmlParser p;
  // The second DEF A replaces the first for later USEs.
  std::string s = "DEF A WorldInfo { title \"old\" } DEF A Coordinate { point 1 1 1 } Group { children [ USE A ] }";
  p.ParseText(s.data(), s.size());
  auto* kids = static_cast<AgMFNode*>(p.TopNodes()[2]->GetField(AG_GROUP_CHILDREN));
  ASSERT_NE(kids, nullptr);
  EXPECT_EQ(kids->nodes[0]->GetType(), AG_NODE_COORDINATE);
}

TEST(Parser, UseOfUnknownNameAddsNothing) {
  AgVrmlParser p;
  std::string s = "USE ghost Group { children [ USE ghost Shape { geometry NULL } ] } Shape { appearance USE ghost }";
  p.ParseText(s.data(), s.size());
  // A top-level USE of an unknown name leaves a null entry. Inside children it is dropped, and in
  // a node slot it leaves the field absent. The build still succeeds.
  ASSERT_EQ(p.TopNodes().size(), 3u);
  EXPECT_EQ(p.TopNodes()[0], nullptr);
  auto* kids = static_cast<AgMFNode*>(p.TopNodes()[1]->GetField(AG_GROUP_CHILDREN));
  ASSERT_NE(kids, nullptr);
  EXPECT_EQ(kids->nodes.size(), 1u);
  EXPECT_EQ(p.TopNodes()[2]->GetField(AG_SHAPE_APPEARANCE), nullptr);
  Loaded l(s);
  EXPECT_EQ(l.rc, 0);
}

TEST(Parser, UseInsideItsOwnDefinitionFails) {
  EXPECT_EQ(ParseError("DEF Loop Group { children [ USE Loop ] }"),
            "use of node Loop inside its own definition");
  // The check also sees a USE nested two levels inside its own DEF.
  EXPECT_EQ(ParseError("DEF A Group { children [ DEF B Group { children [ USE A ] } ] }"),
            "use of node A inside its own definition");
  // The self-use inside a node slot fails too, and the failed build returns no tree.
  Loaded l("DEF Loop Transform { children [ Shape { geometry USE Loop } ] }");
  EXPECT_EQ(l.rc, 4);
  EXPECT_EQ(l.tree, nullptr);
}

// Wraps one Shape in depth nested Groups.
std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "Group { children [ ";
  s += "Shape { geometry NULL }";
  for (int i = 0; i < depth; ++i) s += " ] }";
  return s;
}

TEST(Parser, DeepNestingOverflowsTheStackInsteadOfRecursing) {
  // Depth 100 fits and depth 200 does not. Depth 100000 gets the same error, showing the limit is
  // an explicit bound rather than a crash.
  EXPECT_EQ(ParseError(Nested(100)), "");
  EXPECT_EQ(ParseError(Nested(200)), "parse stack overflow");
  EXPECT_EQ(ParseError(Nested(100000)), "parse stack overflow");
  std::string brackets(50000, '[');
  // A run of 50000 brackets is a syntax error at the second "[", before any depth builds up.
  EXPECT_EQ(ParseError("Group { children " + brackets), "syntax error on line 1");
}

TEST(Parser, LongSiblingListsDoNotDeepenTheStack) {
  std::string s = "Group { children [ ";
  // Sibling lists as long as 20000 child nodes, 100000 points or 20000 top-level nodes all parse
  // without hitting the nesting bound.
  for (int i = 0; i < 20000; ++i) s += "WorldInfo { title \"x\" } ";
  s += "] }\n";
  std::string points = "Coordinate { point [ ";
  for (int i = 0; i < 100000; ++i) points += "1 2 3, ";
  points += "] }";
  std::string top;
  for (int i = 0; i < 20000; ++i) top += "Group { children [ ] }\n";
  EXPECT_EQ(ParseError(s), "");
  EXPECT_EQ(ParseError(points), "");
  EXPECT_EQ(ParseError(top), "");
}

TEST(Parser, ManySmallShapesInOneNodeStayFast) {
  std::string s;
  for (int i = 0; i < 20000; ++i)
    s += "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 ] } }\n";
  Loaded l(s);
  ASSERT_EQ(l.rc, 0) << l.error();
  EXPECT_EQ(l.tree->PolygonCount(), 20000);
  // Each of the 20000 shapes adds its own 3 vertices to the root, giving 60000, and all of them
  // share the one default material.
  EXPECT_EQ(l.tree->VertexCount(), 60000);
  EXPECT_EQ(l.tree->MaterialCount(), 1);
}

TEST(Parser, SharingChainsAreBoundedInDepth) {
  // Each definition uses the previous one: no textual nesting, but a deep node graph.
  std::string s = "DEF N0 Group { children [ Shape { geometry NULL } ] }\n";
  for (int i = 1; i < 2000; ++i)
    s += "DEF N" + std::to_string(i) + " Group { children [ USE N" + std::to_string(i - 1) + " ] }\n";
  // The chain of 2000 USEs is refused with the same error as deep textual nesting.
  EXPECT_EQ(ParseError(s), "parse stack overflow");
}

TEST(Parser, SharingThatMultipliesWorkIsBounded) {
  // 2^60 shapes if expanded; the build gives up instead of hanging.
  std::string s = "DEF N0 Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } coordIndex [ 0 1 2 ] } }\n";
  for (int i = 1; i <= 60; ++i) {
    std::string prev = "USE N" + std::to_string(i - 1);
    s += "DEF N" + std::to_string(i) + " Group { children [ " + prev + " " + prev + " ] }\n";
  }
  Loaded l(s);
  EXPECT_EQ(l.rc, 4);
  EXPECT_EQ(l.error(), "model too large");
}

TEST(Parser, GarbageNeverCrashes) {
  // Fixed-seed random byte soup from the language's own characters.
  const char alphabet[] = "{}[]\"#,.-+eE0123456789 \nabDEFUSEGroupShape\x80\xff";
  uint32_t seed = 12345;
  for (int round = 0; round < 300; ++round) {
    std::string s;
    for (int i = 0; i < 200; ++i) {
      // A linear congruential step with fixed constants, so every run sees the same 300 inputs.
      // Taking the size minus one skips the array's terminating zero.
      seed = seed * 1103515245u + 12345u;
      s.push_back(alphabet[(seed >> 16) % (sizeof alphabet - 1)]);
    }
    Loaded l(s);
    // Any load returns only 0 or 4, and a failure never leaves a tree.
    EXPECT_TRUE(l.rc == 0 || l.rc == 4);
    if (l.rc == 4) {
      EXPECT_EQ(l.tree, nullptr);
    }
  }
}

// A file read by path is taken up to 64 MB, generous for a model; one byte more is refused
// unread. The files are sparse: the one at the bound fails on its first zero byte instead.
TEST(Parser, AFileOneBytePastTheReadersBoundIsRefusedUnread) {
  const std::string head = "#VRML V2.0 utf8\n";
  // The two sizes are exactly 64 MB and one byte more.
  for (const off_t size : {off_t(64) << 20, (off_t(64) << 20) + 1}) {
    char path[] = "/tmp/tessel_parser_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // ftruncate extends the file after the header with zero bytes, without writing them.
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    AgGeometryNode* tree = nullptr;
    AgInterpolatorData* interp = nullptr;
    EXPECT_EQ(AgLoadVrmlFile(path, 3, &tree, &interp), 4) << size;
    // Only the larger file may report "too large". The one at the bound must fail for another
    // reason.
    EXPECT_EQ(std::string(AgGetLastError()) == "lexer: vrml file too large", size > (off_t(64) << 20))
        << size << ": " << AgGetLastError();
    unlink(path);
  }
}

TEST(Parser, MissingFileFails) {
  AgGeometryNode* tree = nullptr;
  AgInterpolatorData* interp = nullptr;
  // A path that cannot be opened fails with return code 4 and the lexer's open error.
  EXPECT_EQ(AgLoadVrmlFile("/nonexistent/dir/x.wrl", 3, &tree, &interp), 4);
  EXPECT_STREQ(AgGetLastError(), "lexer: unable to open vrml file");
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(interp, nullptr);
}

}  // namespace
