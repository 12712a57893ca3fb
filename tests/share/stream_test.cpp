// End to end on a real X server: the host streams its screen through the
// connection manager to a test viewer, which decodes it with the viewer's
// decoder; the picture must equal the screen read back independently.

#include <gtest/gtest.h>

#include "base/pref_keys.h"
#include "desk/link.h"
#include "desk/screen_stream.h"
#include "platform/x11/x11_screen.h"
#include "share/encode.h"
#include "share/host_stream.h"
#include "share/share_options.h"
#include "tests/support/session_harness.h"
#include "tests/support/xvfb_server.h"
#include "view/decode.h"

// Xlib last: its macros (None, Bool, Status) clash with the C++ headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace nuvro {
namespace {

constexpr int kWidth = 400, kHeight = 300;

// Draws a known picture on the root window: bands of colour and a few
// rectangles that cross tile edges.
void drawPicture(Display* d) {
  const Window root = DefaultRootWindow(d);
  const int screen = DefaultScreen(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  const unsigned long colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,
                                   0x808080, 0x123456, 0xFEDCBA, 0x000000};
  Colormap cmap = DefaultColormap(d, screen);
  for (int i = 0; i < 8; ++i) {
    XColor c;
    c.red = static_cast<unsigned short>(((colours[i] >> 16) & 0xFF) * 257);
    c.green = static_cast<unsigned short>(((colours[i] >> 8) & 0xFF) * 257);
    c.blue = static_cast<unsigned short>((colours[i] & 0xFF) * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(d, cmap, &c);
    XSetForeground(d, gc, c.pixel);
    XFillRectangle(d, root, gc, i * 50, 0, 50, kHeight);
    XFillRectangle(d, root, gc, 150 + i * 7, 150 + i * 9, 31, 17);
  }
  XFreeGC(d, gc);
  XSync(d, False);
}

// The screen as 0x00RRGGBB, read with XGetImage: through the visual's masks
// on a true-colour screen, through the default colormap on a colormapped one
// (each channel the top 8 bits of the colormap's 16).
std::vector<std::uint32_t> readBack(Display* d) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(kWidth) * kHeight);
  const Visual* visual = DefaultVisual(d, DefaultScreen(d));
  const bool mapped = visual->c_class != TrueColor && visual->c_class != DirectColor;
  std::vector<std::uint32_t> colormap;
  if (mapped) {
    std::vector<XColor> cells(static_cast<std::size_t>(visual->map_entries));
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i].pixel = i;
    XQueryColors(d, DefaultColormap(d, DefaultScreen(d)), cells.data(),
                 static_cast<int>(cells.size()));
    for (const XColor& c : cells) {
      colormap.push_back(static_cast<std::uint32_t>(c.red >> 8) << 16 |
                         static_cast<std::uint32_t>(c.green >> 8) << 8 |
                         static_cast<std::uint32_t>(c.blue >> 8));
    }
  }
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    const unsigned long v = (pixel >> shift) & mask;
    return static_cast<std::uint32_t>(mask ? v * 255 / mask : 0);
  };
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      std::uint32_t& o = out[static_cast<std::size_t>(y) * kWidth + x];
      if (mapped) {
        o = p < colormap.size() ? colormap[p] : 0xFF000000u;  // never a screen colour
      } else {
        o = channel(p, img->red_mask) << 16 | channel(p, img->green_mask) << 8 |
            channel(p, img->blue_mask);
      }
    }
  XDestroyImage(img);
  return out;
}

// What a depth-8 update makes of a colour: the host's palette index, shown
// with the fixed palette.
std::uint32_t throughPalette(std::uint32_t rgb) {
  const std::uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return deskPalette()[colourTable()[(r >> 5) * 64 + (g >> 5) * 8 + (b >> 5)]];
}

// The screen in RGB565, halved `halvings` times as the host reduces a tile:
// each output pixel the per-channel mean of its 2 by 2 block. Tiles are 164
// pixels and the test screen's edges are even, so blocks never straddle tiles.
std::vector<std::uint16_t> reduced565(const std::vector<std::uint32_t>& rgb, int w, int h,
                                      int halvings) {
  std::vector<std::uint16_t> v(rgb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    const std::uint32_t p = rgb[i];
    v[i] = static_cast<std::uint16_t>(((p >> 19) & 0x1F) << 11 | ((p >> 10) & 0x3F) << 5 |
                                      ((p >> 3) & 0x1F));
  }
  for (int k = 0; k < halvings; ++k) {
    const int hw = w / 2, hh = h / 2;
    std::vector<std::uint16_t> out(static_cast<std::size_t>(hw) * hh);
    for (int y = 0; y < hh; ++y)
      for (int x = 0; x < hw; ++x) {
        unsigned r = 0, g = 0, b = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const std::uint16_t q = v[static_cast<std::size_t>(2 * y + dy) * w + 2 * x + dx];
            r += q >> 11;
            g += (q >> 5) & 0x3F;
            b += q & 0x1F;
          }
        out[static_cast<std::size_t>(y) * hw + x] =
            static_cast<std::uint16_t>((r >> 2) << 11 | (g >> 2) << 5 | (b >> 2));
      }
    v.swap(out);
    w = hw;
    h = hh;
  }
  return v;
}

constexpr std::uint8_t kStream = kDeskUpgradeScreenStream;
constexpr std::uint8_t kCompact = kDeskUpgradeScreenStream | kDeskUpgradeCompact;
constexpr std::uint8_t kSealed = kDeskUpgradeSealedLink;

struct StreamCase {
  int screenDepth;
  int transmitDepth;
  int scale = 1;
  std::uint8_t viewerOffers = 0;  // the upgrades the viewer offers
  bool hostOffers = true;         // the host's "deskupgrades"
};

class StreamOnXvfb : public ::testing::TestWithParam<StreamCase>, public test::SessionHarness {};

TEST_P(StreamOnXvfb, ViewerPictureEqualsTheScreen) {
  const StreamCase param = GetParam();
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.start(kWidth, kHeight, param.screenDepth)) << "Xvfb did not start";
  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);
  drawPicture(d);

  X11Screen screen(shareScreenSettings(host.prefs), realClock(), xvfb.display());
  host.deps.screen = &screen;
  HostStream stream;
  stream.session = &host.session;
  PassCounters counters;

  if (!param.hostOffers) prefsPutInt(host.prefs, pref::kDeskUpgrades, 0);
  const bool streamed = (param.viewerOffers & kDeskUpgradeScreenStream) && param.hostOffers;
  const bool compact = streamed && (param.viewerOffers & kDeskUpgradeCompact);
  DeskDecoder decoder;
  DeskViewFrames frames;
  ScreenStreamDecoder streamDecoder;
  ScreenFramePlace place;
  ByteVec full;
  int updates = 0;
  viewer.onScreen = [&](const std::uint8_t* p, std::size_t n) {
    std::span<const std::uint8_t> frame(p, n);
    ByteVec expanded;
    if (streamed) {
      ASSERT_TRUE(screenStreamDecode(streamDecoder, frame, 200000, expanded))
          << streamDecoder.error;
      frame = expanded;
    }
    if (compact) {
      ASSERT_TRUE(screenFrameExpand(frame, place, full));
      frame = full;
    }
    DeskDecodeResult r = deskDecodeUpdate(decoder, frames, frame);
    if (r.status == DeskDecodeStatus::kApplied) ++updates;
    if (r.ack) {
      ByteVec ack;
      bufPutByte(ack, DESK_UPDATE_ACK);
      bufPutInt32(ack, static_cast<std::uint32_t>(n));
      bufPutInt32(ack, r.sendClock);
      bufPutInt32(ack, r.reserved);
      viewer.send(ack);
    }
    viewer.send(ByteVec{DESK_FRAME_ACK, kDeskFrameScreen});  // paced: every frame
  };
  extra = [&] { hostStreamPass(stream, screen, counters, realClock()); };

  connectViewer();
  login("ann", "secret", param.viewerOffers);
  keyUp("secret");
  test::ControlMsg info = expect(DESK_SCREEN_INFO);
  ASSERT_GE(info.body.size(), 4u);
  deskViewFramesCreate(frames, kWidth, kHeight);

  if (param.scale != 1)
    viewer.send(ByteVec{DESK_SET_SCALE, static_cast<std::uint8_t>(param.scale)});
  ByteVec start;
  bufPutByte(start, DESK_VIEW_START);
  bufPutInt16(start, 0);
  bufPutInt16(start, 0);
  bufPutInt16(start, static_cast<std::uint16_t>(param.transmitDepth));
  bufPutInt16(start, 2);  // paced
  bufPutString(start, "WINDOWS");
  bufPutInt16(start, 2);
  viewer.send(start);

  expect(DESK_IDLE);
  EXPECT_GT(updates, 0);
  EXPECT_FALSE(cmLost(*viewer.conn));
  // Both directions sealed exactly when both ends offered it, in the layout
  // agreed.
  const bool sealed = (param.viewerOffers & kSealed) && param.hostOffers;
  const bool compactSeal = sealed && (param.viewerOffers & kDeskUpgradeCompact);
  const Connection& hc = *host.session.conn;
  EXPECT_EQ(hc.sec.sealOut, sealed);
  EXPECT_EQ(hc.sec.sealIn, sealed);
  EXPECT_EQ(hc.sec.sealCompactOut, compactSeal);
  EXPECT_EQ(viewer.conn->sec.sealIn, sealed);
  EXPECT_EQ(viewer.conn->sec.sealCompactIn, compactSeal);
  EXPECT_FALSE(cmLost(hc));

  const auto screenPixels = readBack(d);
  const DeskFrameBuffer* fb = deskViewFrame(frames, param.scale);
  ASSERT_NE(fb, nullptr);
  const int halvings = param.scale == 4 ? 2 : param.scale == 2 ? 1 : 0;
  const auto reduced = reduced565(screenPixels, kWidth, kHeight, halvings);
  const int w = kWidth / param.scale, h = kHeight / param.scale;
  int mismatches = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      const std::uint32_t want =
          param.transmitDepth == 16 ? deskRgb565ToRgb(reduced[i]) : throughPalette(screenPixels[i]);
      if (fb->at(x, y) != want && mismatches++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << fb->at(x, y)
                      << " != " << want;
    }
  EXPECT_EQ(mismatches, 0);

  hostStreamStop(stream, screen);
  XCloseDisplay(d);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, StreamOnXvfb,
    ::testing::Values(StreamCase{24, 16}, StreamCase{16, 16}, StreamCase{24, 8},
                      StreamCase{24, 16, 2}, StreamCase{16, 16, 4}, StreamCase{8, 8},
                      // through the screen stream
                      StreamCase{24, 16, 1, kStream}, StreamCase{24, 8, 1, kStream},
                      StreamCase{24, 16, 2, kStream}, StreamCase{16, 16, 4, kStream},
                      StreamCase{8, 8, 1, kStream},
                      // and in the compact layout
                      StreamCase{24, 16, 1, kCompact}, StreamCase{24, 8, 1, kCompact},
                      StreamCase{24, 16, 2, kCompact}, StreamCase{16, 16, 4, kCompact},
                      StreamCase{8, 8, 1, kCompact},
                      // each other combination of the three
                      StreamCase{24, 16, 1, kDeskUpgradeCompact}, StreamCase{24, 16, 1, kSealed},
                      StreamCase{24, 16, 1, kSealed | kDeskUpgradeCompact},
                      StreamCase{24, 16, 1, kSealed | kStream},
                      StreamCase{24, 16, 1, kSealed | kCompact},
                      StreamCase{16, 16, 2, kSealed | kCompact},
                      // offered by the viewer only: plain frames
                      StreamCase{24, 16, 1, kSealed | kCompact, false}),
    [](const ::testing::TestParamInfo<StreamCase>& c) {
      const std::uint8_t o = c.param.viewerOffers;
      std::string way = c.param.hostOffers ? "" : "HostDeclines";
      if (o & kDeskUpgradeScreenStream) way += "Stream";
      if (o & kDeskUpgradeSealedLink) way += "Sealed";
      if (o & kDeskUpgradeCompact) way += "Compact";
      return "Screen" + std::to_string(c.param.screenDepth) + "Sent" +
             std::to_string(c.param.transmitDepth) + "Scale" + std::to_string(c.param.scale) + way;
    });

}  // namespace
}  // namespace nuvro
