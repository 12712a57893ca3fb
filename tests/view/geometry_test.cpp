// Where the picture sits in its view window: first size, cascade, layout,
// and the scroll bars' 30-pixel arrow steps.
#include <gtest/gtest.h>

#include <vector>

#include "view/geometry.h"

namespace nuvro {
namespace {

TEST(ViewFirstSize, PictureAndMarginOrWhatFitsOnTheScreen) {
  struct Case {
    int rw, rh, sw, sh, cx, cy;
    ViewSize want;
  };
  const Case cases[] = {
      {1024, 768, 1920, 1200, 3, 3, {1056, 800}},     // fits: picture plus 32
      {1920, 1080, 1920, 1200, 3, 3, {1917, 1112}},   // too wide: to the screen's edge
      {1280, 1024, 1920, 1080, 23, 23, {1312, 989}},  // too tall: 1080 - 23 - 68
  };
  for (const auto& c : cases)
    EXPECT_EQ(viewFirstClientSize(c.rw, c.rh, c.sw, c.sh, 0, c.cx, c.cy), c.want)
        << c.rw << "x" << c.rh << " on " << c.sw << "x" << c.sh;
}

TEST(ViewCascade, StartsAtThreeStepsByTwentyAndWrapsPast199) {
  ViewCascade c;
  std::vector<int> xs;
  for (int i = 0; i < 12; ++i) xs.push_back(viewCascadeNext(c).x);
  EXPECT_EQ(xs, (std::vector<int>{3, 23, 43, 63, 83, 103, 123, 143, 163, 183, 3, 23}));
}

TEST(ViewLayout, ShrinksToThePictureThenSetsTheBars) {
  ViewGeometry g;
  ASSERT_TRUE(viewSelectZoom(g, 1023, 767, 2));
  EXPECT_EQ(g.displayedWidth, 511);  // divisions truncate
  EXPECT_FALSE(viewSelectZoom(g, 1023, 767, 3));
  EXPECT_EQ(g.displayedWidth, 511);

  // A 660 x 640 window is larger than 511 x 383 and its margin: shrink.
  ViewLayout l = viewLayout(g, 660, 640, 8, 34);
  ASSERT_TRUE(l.resize);
  EXPECT_EQ(l.outer, (ViewSize{543 + 8, 415 + 34}));
  l = viewLayout(g, 660, 300, 8, 34);
  ASSERT_TRUE(l.resize);
  EXPECT_EQ(l.outer, (ViewSize{543 + 8, 300 + 34})) << "only the width shrinks";

  g.scrollX = -40;
  l = viewLayout(g, 543, 300, 0, 0);
  ASSERT_FALSE(l.resize);
  EXPECT_EQ(g.viewWidth(), 511);
  EXPECT_EQ(g.scrollX, 0) << "a new layout starts at the origin";
  EXPECT_EQ(l.horizontal.max, 0);
  EXPECT_EQ(l.vertical.max, 383 - 268);
  EXPECT_EQ(l.vertical.page, 268);
}

TEST(ViewScrollBars, ArrowClicksStepThirtyAndPositionsAreClamped) {
  ViewGeometry g;
  viewSelectZoom(g, 2000, 1000, 1);
  viewLayout(g, 660, 640, 0, 0);  // view 628 x 608
  EXPECT_EQ(viewScrollHorizontal(g, 0, 1, true), 30) << "an arrow click near the edge";
  EXPECT_EQ(g.scrollX, -30);
  EXPECT_EQ(viewScrollHorizontal(g, 30, 31, false), 31) << "a drag elsewhere moves as asked";
  EXPECT_EQ(viewScrollHorizontal(g, 31, 5000, false), 2000 - 628);
  EXPECT_EQ(g.scrollX, -(2000 - 628));
  EXPECT_EQ(viewScrollVertical(g, 10, 5, true), 0) << "never above the top";
  EXPECT_TRUE(viewArrowZoneVertical(80, 640));
  EXPECT_FALSE(viewArrowZoneVertical(300, 640));
  EXPECT_TRUE(viewArrowZoneHorizontal(650, 660));
}

}  // namespace
}  // namespace nuvro
