// Elements: texts kept with their lengths, placement of the clump, the name search, the
// visible mark, duplicates and owner confirmation.
#include <cmath>

#include "client/core/random.h"
#include "tests/visible/visible_env.h"

using namespace vtest;

namespace {

// Each test gets a fresh scene from the fixture, whose TearDown destroys every element still
// listed, so tests need not clean up what they create.
class ElementTest : public SceneFixture {};

// Builds an element at height 0.25 with the model "box.rwx" (length 7), no description or action,
// and build time 100. The name is set only when one is given and creation succeeded.
element* make(int32_t number, double x, double z, const char* name = nullptr, int32_t owner = 7) {
  element* e = element_create(x, 0.25, z, 0.0f, 7, "box.rwx", 0, "", 0, "", number, owner, 100);
  if (e && name) element_set_name(e, name);
  return e;
}

TEST_F(ElementTest, TextsAreCutToTheirLengthsAndEachEndsWithItsNul) {
  const char source[] = "wall.rwxDESCRIPTIONact";
  // All three texts come from one buffer with no terminators between them: "wall.rwx" at 0 (8
  // bytes), "DESCRIPTION" at 8 (11) and "act" at 19 (3). So each copy must stop at its own length
  // and add its own NUL.
  element* e = element_create(1.5, 0, 2.5, 0.0f, 8, source, 11, source + 8, 3, source + 19, 5, 7, 100);
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ("wall.rwx", element_model(e));
  EXPECT_EQ(8, element_model_length(e));
  EXPECT_STREQ("DESCRIPTION", element_description(e));
  EXPECT_STREQ("act", element_action(e));
  EXPECT_EQ(3, element_action_length(e));
  // An empty model name still has its terminator; a negative length counts as none.
  element* f = element_create(0, 0, 0, 0.0f, 0, "ignored", -4, "x", 2, "go", 6, 7, 100);
  ASSERT_NE(nullptr, f);
  EXPECT_STREQ("", element_model(f));
  EXPECT_EQ(0, element_description_length(f));
  EXPECT_STREQ("", element_description(f));
  EXPECT_STREQ("go", element_action(f));
}

TEST_F(ElementTest, TheClumpIsPlacedAtThePosition) {
  element* e = make(1, 3.25, -4.5);
  ASSERT_NE(nullptr, element_clump(e));
  VxMatrix* m = VxCreateMatrix();
  ASSERT_TRUE(VxGetClumpMatrix(element_clump(e), m));
  // The clump matrix keeps the translation in row 3, so columns 0 to 2 give x, the fixed height
  // 0.25 from make, and z.
  EXPECT_NEAR(3.25, VxGetMatrixElement(m, 3, 0), 1e-5);
  EXPECT_NEAR(0.25, VxGetMatrixElement(m, 3, 1), 1e-5);
  EXPECT_NEAR(-4.5, VxGetMatrixElement(m, 3, 2), 1e-5);
  VxDestroyMatrix(m);
}

// Turned first, by the yaw about +y (right-handed: the model's x goes toward -z), then moved.
TEST_F(ElementTest, TheClumpIsTurnedByItsYawBeforeItIsMoved) {
  element* e = element_create(3.25, 0.25, -4.5, 30.0f, 7, "box.rwx", 0, "", 0, "", 1, 7, 100);
  ASSERT_NE(nullptr, element_clump(e));
  VxMatrix* m = VxCreateMatrix();
  ASSERT_TRUE(VxGetClumpMatrix(element_clump(e), m));
  // For a yaw of 30 degrees, c is about 0.8660 and s is 0.5. Rows 0 to 2 are the turned axes and
  // row 3 is the unturned position, which shows the turn is applied before the move.
  const double c = std::cos(M_PI / 6), s = 0.5;
  const double want[4][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}, {3.25, 0.25, -4.5}};
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 3; ++col) EXPECT_NEAR(want[row][col], VxGetMatrixElement(m, row, col), 1e-6) << row << col;
  VxDestroyMatrix(m);
}

TEST_F(ElementTest, SearchIgnoresCaseButNotTheOwnerAndRestartsNewestFirst) {
  // a and c match "Door" for owner 7. Number 2 matches the name but belongs to owner 8, and number
  // 4 has another name. Expecting c before a shows the newest element comes first.
  element* a = make(1, 0.5, 0.5, "door");
  make(2, 0.5, 0.5, "DOOR", 8);
  element* c = make(3, 0.5, 0.5, "Door");
  make(4, 0.5, 0.5, "window");
  element_start_search("Door", 7);
  EXPECT_EQ(c, element_next_match());
  EXPECT_EQ(a, element_next_match());
  EXPECT_EQ(nullptr, element_next_match());
  // A new search starts again at the newest element rather than going on from the end of the last
  // search.
  element_start_search("dOOR", 7);
  EXPECT_EQ(c, element_next_match());
}

TEST_F(ElementTest, DestroyingTheElementAtTheSearchPositionKeepsTheSearchSafe) {
  element* a = make(1, 0.5, 0.5, "lamp");
  element* b = make(2, 0.5, 0.5, "lamp");
  element_start_search("lamp", 7);
  // b is the newest element, so the search stands on it. Destroying b must move the search on to
  // a.
  element_destroy(b);  // the head, where the search stands
  EXPECT_EQ(a, element_next_match());
  EXPECT_EQ(nullptr, element_next_match());
}

TEST_F(ElementTest, SettingTheVisibleMarkToItsValueLeavesTheScene) {
  element* e = make(1, 0.5, 0.5);
  VxClump* clump = element_clump(e);
  ASSERT_NE(nullptr, clump);
  VxSetClumpState(clump, VX_STATE_OFF);
  // The clump was switched off by hand, and it stays off because the mark did not change.
  element_set_visible(e, 1);  // already 1: nothing happens
  EXPECT_EQ(VX_STATE_OFF, VxGetClumpState(clump));
  VxSetClumpState(clump, VX_STATE_ON);
  element_set_visible(e, 0);
  EXPECT_EQ(0, element_visible(e));
  EXPECT_EQ(VX_STATE_OFF, VxGetClumpState(clump));
  VxSetClumpState(clump, VX_STATE_ON);
  // The mark is already 0, so the clump keeps the state it was given by hand.
  element_set_visible(e, 0);
  EXPECT_EQ(VX_STATE_ON, VxGetClumpState(clump));
  VxSetClumpState(clump, VX_STATE_OFF);
  visible_reveal_hidden();
  element_set_visible(e, 1);
  EXPECT_EQ(VX_STATE_OFF, VxGetClumpState(clump));  // reveal mode leaves the model alone
}

TEST_F(ElementTest, DuplicatesGetAFreshNumberTheUserAsOwnerAndNoBuildTime) {
  element* e = element_create(1.5, 0, 2.5, 45.0f, 7, "box.rwx", 1, "d", 0, "", 77, 9, 1234);
  element_set_name(e, "named");
  // In the old protocol the number is a random value taken mod 223 plus 32, which gives 32 to 254.
  // For a random value of 1000, that is 1000 % 223 + 32 = 140. Seeding twice with 5 lets the test
  // know the first value in advance.
  prop_set_old(1);
  random_reset();
  random_seed(5);
  uint32_t first = random_next();
  random_reset();
  random_seed(5);
  EXPECT_EQ(static_cast<int32_t>(first % 223 + 32), element_number(element_duplicate(e)));
  for (int i = 0; i < 40; ++i) {
    element* d = element_duplicate(e);
    ASSERT_NE(nullptr, d);
    EXPECT_GE(element_number(d), 32);
    EXPECT_LE(element_number(d), 254);
    // The owner is 101, the same citizen number the queries send.
    EXPECT_EQ(101, element_owner(d));
    EXPECT_EQ(0, element_build_time(d));
    EXPECT_EQ(nullptr, element_name(d));
    EXPECT_STREQ("box.rwx", element_model(d));
    EXPECT_NE(element_model_instance(e), element_model_instance(d));
  }
  // In the new protocol the duplicate's number is the random value itself.
  prop_set_old(0);
  random_reset();
  random_seed(6);
  uint32_t expect = random_next();
  random_reset();
  random_seed(6);
  EXPECT_EQ(static_cast<int32_t>(expect), element_number(element_duplicate(e)));
}

TEST_F(ElementTest, OwnerConfirmationFindsTheElementInThatCellOnly) {
  element* here = make(5, 2.5, 3.5);
  // Both elements have number 5. x = -0.5 falls in cell -1 and 2.5 in cell 2, so only "there" lies
  // in cell (-1, 3).
  element* there = make(5, -0.5, 3.5);
  element_set_owner(-1, 3, 5, 42, 9999);
  EXPECT_EQ(42, element_owner(there));
  EXPECT_EQ(9999, element_build_time(there));
  EXPECT_EQ(7, element_owner(here));
}

}  // namespace
