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

// The view window's own look: a toolbar above, no margin, a bar only where
// the picture does not fit (its strip otherwise goes to the picture), and a
// window that shrinks to the picture unless it is full screen.
TEST(ViewFittedLayout, BarsOnlyWhereThePictureDoesNotFit) {
  struct Case {
    const char* what;
    int dw, dh;        // displayed picture
    int cw, ch;        // window client area, toolbar included
    int toolbar;       // toolbar height
    bool fullScreen;   // the window keeps its size
    ViewSize resized;  // the outer size asked for first; {0, 0}: none
    bool hbar, vbar;   // after the (re)layout
    int vw, vh, vx, vy;
  };
  const Case cases[] = {
      {"fits exactly", 800, 600, 800, 630, 30, false, {}, false, false, 800, 600, 0, 0},
      {"no toolbar", 800, 600, 800, 600, 0, false, {}, false, false, 800, 600, 0, 0},
      {"larger window shrinks",
       800,
       600,
       1000,
       800,
       30,
       false,
       {800, 630},
       false,
       false,
       800,
       600,
       0,
       0},
      {"both bars", 1024, 768, 700, 630, 30, false, {}, true, true, 684, 584, 0, 0},
      {"wide only: no vertical bar",
       1024,
       600,
       700,
       646,
       30,
       false,
       {},
       true,
       false,
       700,
       600,
       0,
       0},
      {"the horizontal bar's strip makes it too low",
       1024,
       600,
       700,
       640,
       30,
       false,
       {},
       true,
       true,
       684,
       594,
       0,
       0},
      {"tall only: shrinks to the picture and its bar",
       600,
       1000,
       900,
       530,
       30,
       false,
       {616, 530},
       false,
       true,
       600,
       500,
       0,
       0},
      {"the vertical bar's strip makes it too narrow",
       600,
       1000,
       610,
       530,
       30,
       false,
       {},
       true,
       true,
       594,
       484,
       0,
       0},
      {"full screen, small picture in the middle",
       800,
       600,
       1920,
       1080,
       0,
       true,
       {},
       false,
       false,
       800,
       600,
       560,
       240},
      {"full screen, large picture",
       2560,
       1440,
       1920,
       1080,
       0,
       true,
       {},
       true,
       true,
       1904,
       1064,
       0,
       0},
      {"full screen, only too wide",
       2560,
       1000,
       1920,
       1080,
       0,
       true,
       {},
       true,
       false,
       1920,
       1000,
       0,
       32},
  };
  for (const Case& c : cases) {
    ViewGeometry g;
    g.fitted = true;
    g.toolbarHeight = c.toolbar;
    g.displayedWidth = c.dw;
    g.displayedHeight = c.dh;
    g.scrollX = -5;
    ViewLayout l = viewLayout(g, c.cw, c.ch, 0, 0, !c.fullScreen);
    EXPECT_EQ(l.resize, c.resized.width != 0) << c.what;
    if (l.resize) {
      EXPECT_EQ(l.outer, c.resized) << c.what;
      l = viewLayout(g, l.outer.width, l.outer.height, 0, 0);
      EXPECT_FALSE(l.resize) << c.what << ": the new size is final";
    }
    EXPECT_EQ(g.horizontalShown, c.hbar) << c.what;
    EXPECT_EQ(g.verticalShown, c.vbar) << c.what;
    EXPECT_EQ(g.viewWidth(), c.vw) << c.what;
    EXPECT_EQ(g.viewHeight(), c.vh) << c.what;
    EXPECT_EQ(g.viewX(), c.vx) << c.what;
    EXPECT_EQ(g.viewY(), c.vy) << c.what;
    EXPECT_EQ(g.scrollX, 0) << c.what;
    // A shown bar scrolls over exactly the hidden part; a hidden one has
    // nothing to scroll.
    EXPECT_EQ(l.horizontal.max, c.dw - c.vw) << c.what;
    EXPECT_EQ(l.vertical.max, c.dh - c.vh) << c.what;
    EXPECT_EQ(l.horizontal.max > 0, c.hbar) << c.what;
    EXPECT_EQ(l.vertical.max > 0, c.vbar) << c.what;
  }
}

TEST(ViewFittedLayout, FrameAndToolbarAddToTheOuterSize) {
  ViewGeometry g;
  g.fitted = true;
  g.toolbarHeight = 30;
  g.displayedWidth = 512;
  g.displayedHeight = 384;
  const ViewLayout l = viewLayout(g, 1056, 830, 8, 34);
  ASSERT_TRUE(l.resize);
  EXPECT_EQ(l.outer, (ViewSize{512 + 8, 384 + 30 + 34}));
}

TEST(ViewFittedLayout, AWindowWithItsToolbarKeepsTheToolbarsWidth) {
  // A quarter-size picture of 256 x 192 under a 460-pixel toolbar.
  ViewGeometry g;
  g.fitted = true;
  g.toolbarHeight = 30;
  g.minWidth = 460;
  g.displayedWidth = 256;
  g.displayedHeight = 192;
  ViewLayout l = viewLayout(g, 1056, 830, 0, 0);
  ASSERT_TRUE(l.resize);
  EXPECT_EQ(l.outer, (ViewSize{460, 192 + 30})) << "as wide as the toolbar, as tall as the picture";
  l = viewLayout(g, 460, 222, 0, 0);
  ASSERT_FALSE(l.resize);
  EXPECT_EQ(g.viewX(), (460 - 256) / 2) << "the picture in the middle";
  EXPECT_FALSE(g.horizontalShown);

  // A picture wider than the toolbar decides alone; without the toolbar
  // (full screen) its width does not count.
  g.displayedWidth = 512;
  EXPECT_EQ(viewLayout(g, 1056, 830, 0, 0).outer, (ViewSize{512, 192 + 30}));
  g.displayedWidth = 256;
  g.toolbarHeight = 0;
  EXPECT_EQ(viewLayout(g, 1056, 830, 0, 0).outer, (ViewSize{256, 192}));
}

TEST(ViewFirstSize, TheToolbarSitsAboveThePictureArea) {
  // A large screen: the picture's area is as without a toolbar.
  EXPECT_EQ(viewFirstWindowSize(1024, 768, 1920, 1200, 0, 3, 3, 30), (ViewSize{1056, 830}));
  // Too tall: the toolbar's rows come off the picture, not off the screen.
  EXPECT_EQ(viewFirstWindowSize(1280, 1024, 1920, 1080, 0, 23, 23, 30),
            (ViewSize{1312, 1080 - 30 - 23 - 68 + 30}));
}

TEST(ViewZoomWindowSize, BackAtAZoomTheWindowHasTheSizeItHadThere) {
  // A 1024 x 768 desktop in a window the user made 800 x 600 at zoom 1.
  ViewGeometry g;
  const ViewSize screen{1900, 1000};
  struct Step {
    int from, to;
    ViewSize current, fit, want;
    const char* why;
  };
  const Step steps[] = {
      {1, 2, {800, 600}, {544, 414}, {544, 414}, "a zoom not shown yet: the picture's size"},
      {2, 4, {512, 414}, {288, 222}, {288, 222}, "the same a zoom further"},
      {4, 2, {256, 222}, {544, 414}, {512, 414}, "2X as the window last was there"},
      {2, 1, {512, 414}, {1056, 830}, {800, 600}, "1X as the user left it, not the picture"},
      {1, 4, {900, 700}, {288, 222}, {256, 222}, "a size given at 1X meanwhile is kept too"},
      {4, 1, {256, 222}, {1056, 830}, {900, 700}, "and given back"},
      {3, 1, {10, 10}, {1056, 830}, {900, 700}, "an unknown zoom keeps nothing"},
      {1, 5, {900, 700}, {640, 480}, {640, 480}, "and gets the picture's size"},
  };
  for (const Step& s : steps)
    EXPECT_EQ(viewZoomWindowSize(g, s.from, s.to, s.current, s.fit, screen), s.want) << s.why;

  // A smaller screen since then: what comes back fits on it.
  EXPECT_EQ(viewZoomWindowSize(g, 2, 1, {512, 414}, {1056, 830}, {700, 500}), (ViewSize{700, 500}));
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
