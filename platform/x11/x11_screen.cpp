#include "platform/x11/x11_screen.h"

// Before the X headers, whose macros (None, True, Status) clash with C++ names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <vector>

namespace nuvro {

namespace {

constexpr std::uint32_t kSampleMaxAgeMs = 500;
constexpr std::uint32_t kGrabMaxAgeMs = 1000;
constexpr int kMeasureCycles = 100;
// The size and depth are asked of the server at most this often; a RandR
// event or a failed copy reports a change at once.
constexpr std::uint32_t kGeometryMaxAgeMs = 1000;
// A pass that grabs at least this many tiles takes one copy of the whole
// screen instead of a copy per tile.
constexpr int kSnapshotTiles = 6;
// More damage rectangles than this in one reading are logged as their
// bounding box.
constexpr int kMaxDamageRects = 64;
// Pointer pictures are no larger than this on a side.
constexpr int kMaxSpriteSide = 64;

// X errors arrive through a process-wide handler; while a trap is set they
// are recorded instead of ending the process.
int gTrappedError = 0;
int trapHandler(Display*, XErrorEvent* e) {
  gTrappedError = e->error_code;
  return 0;
}

class ErrorTrap {
 public:
  ErrorTrap() : old_(XSetErrorHandler(trapHandler)) { gTrappedError = 0; }
  ~ErrorTrap() { XSetErrorHandler(old_); }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  bool failed() const { return gTrappedError != 0; }

 private:
  int (*old_)(Display*, XErrorEvent*);
};

ScreenChannel channelOf(unsigned long mask) {
  ScreenChannel c;
  if (mask == 0) return c;
  c.shift = std::countr_zero(mask);
  c.mask = static_cast<std::uint32_t>(mask >> c.shift);
  c.bits = std::popcount(mask);
  return c;
}

double microsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

struct X11Screen::Impl {
  Display* dpy = nullptr;
  Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;
  int bitsPerPixel = 0;
  int randrEvent = -1;
  bool shared = false;
  bool changed = false;

  // DAMAGE: the root's damage object, reported when it becomes non-empty.
  Damage damage = 0;
  int damageEvent = -1;
  XserverRegion parts = 0;
  bool damageSeen = false;
  bool preferSnapshot = false;
  std::chrono::steady_clock::time_point lastDrain;
  std::uint64_t snapshotAt = 0;  // damage-log position when the snapshot was taken

  // Taken, and nothing drawn since.
  bool snapshotCurrent(const DamageLog& log) const {
    return snapshotValid && snapshotAt == log.end();
  }

  // The last reading of the root's size and depth, and when it was made.
  bool geometryKnown = false;
  std::uint32_t geometryTime = 0;
  unsigned geometryW = 0, geometryH = 0, geometryDepth = 0;

  // Shared-memory back end: the pass snapshot and a segment for fresh tiles.
  XShmSegmentInfo fullSeg{};
  XImage* full = nullptr;
  bool snapshotValid = false;
  XShmSegmentInfo tileSeg{};
  std::size_t tileSegSize = 0;

  // Plain back end: a copy of the screen and when it was taken.
  std::vector<std::uint8_t> buffer;
  std::size_t bufferRow = 0;
  int bufferW = 0, bufferH = 0;
  bool bufferTaken = false;
  std::uint32_t bufferTime = 0;

  bool makeSegment(XShmSegmentInfo& seg, std::size_t bytes) {
    seg = XShmSegmentInfo{};
    seg.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (seg.shmid < 0) return false;
    void* addr = shmat(seg.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(seg.shmid, IPC_RMID, nullptr);
      return false;
    }
    seg.shmaddr = static_cast<char*>(addr);
    seg.readOnly = False;
    bool ok;
    {
      ErrorTrap trap;
      ok = XShmAttach(dpy, &seg) && (XSync(dpy, False), !trap.failed());
    }
    // Marked for removal now, so it goes away with the last detach even if
    // this process dies.
    shmctl(seg.shmid, IPC_RMID, nullptr);
    if (!ok) {
      shmdt(seg.shmaddr);
      seg = XShmSegmentInfo{};
    }
    return ok;
  }

  void freeSegment(XShmSegmentInfo& seg) {
    if (seg.shmaddr == nullptr) return;
    XShmDetach(dpy, &seg);
    XSync(dpy, False);
    shmdt(seg.shmaddr);
    seg = XShmSegmentInfo{};
  }

  // An XImage header over a shared segment; released with dropHeader.
  XImage* shmHeader(XShmSegmentInfo& seg, int w, int h) {
    XImage* img = XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, &seg, w, h);
    if (img != nullptr) img->data = seg.shmaddr;
    return img;
  }
  static void dropHeader(XImage*& img) {
    if (img == nullptr) return;
    img->data = nullptr;  // the segment is not the image's to free
    img->obdata = nullptr;
    XDestroyImage(img);
    img = nullptr;
  }

  bool openShared(int w, int h) {
    if (!XShmQueryExtension(dpy)) return false;
    full = shmHeader(fullSeg, w, h);
    if (full == nullptr) return false;
    full->data = nullptr;
    if (!makeSegment(fullSeg, static_cast<std::size_t>(full->bytes_per_line) * h)) {
      dropHeader(full);
      return false;
    }
    full->data = fullSeg.shmaddr;
    return true;
  }

  void closeShared() {
    dropHeader(full);
    freeSegment(fullSeg);
    freeSegment(tileSeg);
    tileSegSize = 0;
    snapshotValid = false;
  }

  bool grabFresh(int x, int y, int w, int h, std::uint8_t* dst) {
    const std::size_t need = static_cast<std::size_t>(w) * h * 4 + 4096;
    if (tileSegSize < need) {
      freeSegment(tileSeg);
      tileSegSize = 0;
      if (!makeSegment(tileSeg, need)) return false;
      tileSegSize = need;
    }
    XImage* img = shmHeader(tileSeg, w, h);
    if (img == nullptr) return false;
    bool ok;
    {
      ErrorTrap trap;
      ok = XShmGetImage(dpy, root, img, x, y, AllPlanes) && !trap.failed();
    }
    if (ok) {
      const std::size_t rowBytes = static_cast<std::size_t>(w) * (bitsPerPixel / 8);
      for (int row = 0; row < h; ++row) {
        std::memcpy(dst + row * rowBytes, img->data + row * img->bytes_per_line, rowBytes);
      }
    }
    dropHeader(img);
    return ok;
  }

  // One byte per pixel: what each pixel value shows.
  void describeColormap(ScreenFormat& f) {
    if (f.red.bits > 0 && f.green.bits > 0 && f.blue.bits > 0) {
      const auto level = [](int i, const ScreenChannel& c) {
        const std::uint32_t v = (static_cast<std::uint32_t>(i) >> c.shift) & c.mask;
        return c.mask == 0 ? 0u : v * 255 / c.mask;
      };
      for (int i = 0; i < 256; ++i) {
        f.colormap[i] = level(i, f.red) << 16 | level(i, f.green) << 8 | level(i, f.blue);
      }
      return;
    }
    std::vector<XColor> colours(256);
    const int n = std::clamp(visual->map_entries, 1, 256);
    for (int i = 0; i < n; ++i) colours[i].pixel = static_cast<unsigned long>(i);
    ErrorTrap trap;
    XQueryColors(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), colours.data(), n);
    XSync(dpy, False);
    if (trap.failed()) return;
    for (int i = 0; i < n; ++i) {
      f.colormap[i] = static_cast<std::uint32_t>(colours[i].red >> 8) << 16 |
                      static_cast<std::uint32_t>(colours[i].green >> 8) << 8 |
                      static_cast<std::uint32_t>(colours[i].blue >> 8);
    }
  }

  // Reads what the server sent: one non-blocking read, then the queue.
  // This connection selects only screen-change and damage events.
  // `always`: read even if another caller just did (damage must be current).
  void drainEvents(bool always = false) {
    // Several callers in one pass: one read serves them all.
    const auto now = std::chrono::steady_clock::now();
    if (!always && now - lastDrain < std::chrono::milliseconds(2)) return;
    lastDrain = now;
    if (XEventsQueued(dpy, QueuedAfterReading) == 0) return;
    while (XQLength(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (damageEvent >= 0 && ev.type == damageEvent + XDamageNotify) {
        damageSeen = true;
      } else if (randrEvent >= 0 && ev.type == randrEvent + RRScreenChangeNotify) {
        XRRUpdateConfiguration(&ev);
        changed = true;
        geometryKnown = false;
      }
    }
  }

  bool openDamage() {
    int evBase = 0, errBase = 0, major = 2, minor = 0;
    if (!XDamageQueryExtension(dpy, &evBase, &errBase)) return false;
    int fixEv = 0, fixErr = 0;
    if (!XFixesQueryExtension(dpy, &fixEv, &fixErr) || !XFixesQueryVersion(dpy, &major, &minor))
      return false;
    ErrorTrap trap;
    damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
    parts = XFixesCreateRegion(dpy, nullptr, 0);
    XSync(dpy, False);
    if (trap.failed()) {
      damage = 0;
      parts = 0;
      return false;
    }
    damageEvent = evBase;
    damageSeen = true;  // whatever was drawn before counts as drawn now
    return true;
  }

  void closeDamage() {
    if (damage != 0) XDamageDestroy(dpy, damage);
    if (parts != 0) XFixesDestroyRegion(dpy, parts);
    damage = 0;
    parts = 0;
    damageEvent = -1;
  }

  // Moves what the server collected into the log: one round trip, and only
  // after the server said there is something.
  void pullDamage(DamageLog& log) {
    drainEvents(true);
    if (damage == 0 || !damageSeen) return;
    damageSeen = false;
    XDamageSubtract(dpy, damage, None, parts);
    int n = 0;
    XRectangle bounds{};
    XRectangle* rects = XFixesFetchRegionAndBounds(dpy, parts, &n, &bounds);
    if (rects == nullptr) return;
    if (n > kMaxDamageRects) {
      log.append({bounds.x, bounds.y, bounds.width, bounds.height});
    } else {
      ScreenRect sprite;
      bool spriteKnown = false;
      for (int i = 0; i < n; ++i) {
        const ScreenRect r{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
        // A server that draws the pointer itself (Xvfb) takes it off the
        // screen for every read and puts it back, which it reports as
        // damage: left in, each read would cause the next one. Our reads
        // never contain the pointer, so its box alone is no change.
        if (r.w <= kMaxSpriteSide && r.h <= kMaxSpriteSide) {
          if (!spriteKnown) sprite = spriteBox();
          spriteKnown = true;
          if (r == sprite) continue;
        }
        log.append(r);
      }
    }
    XFree(rects);
  }

  // Where the pointer's picture is now; empty when unknown.
  ScreenRect spriteBox() {
    XFixesCursorImage* img = XFixesGetCursorImage(dpy);
    if (img == nullptr) return {};
    const ScreenRect r{img->x - img->xhot, img->y - img->yhot, img->width, img->height};
    XFree(img);
    return r;
  }
};

X11Screen::X11Screen(ScreenSettings settings, Clock& clock, std::string display)
    : impl_(std::make_unique<Impl>()),
      settings_(std::move(settings)),
      clock_(clock),
      display_(std::move(display)) {}

X11Screen::~X11Screen() {
  if (users_ > 0) {
    users_ = 1;
    close();
  }
}

bool X11Screen::usingSharedMemory() const { return impl_->shared; }

bool X11Screen::open() {
  if (users_ > 0) {
    ++users_;
    return true;
  }
  if (!openDisplay()) return false;
  users_ = 1;
  return true;
}

void X11Screen::close() {
  if (users_ <= 0) return;
  if (--users_ > 0) return;
  if (impl_->shared) saveStats();
  closeDisplay();
}

bool X11Screen::reopen() {
  if (users_ <= 0) return true;
  Impl& m = *impl_;
  // A screen change seen on the old connection must still reach the viewers.
  if (m.dpy != nullptr) m.drainEvents();
  const bool pendingChange = m.changed;
  if (m.shared) saveStats();
  closeDisplay();
  const bool ok = openDisplay();
  m.changed = pendingChange || !ok;
  return ok;
}

bool X11Screen::openDisplay() {
  Impl& m = *impl_;
  m.dpy = XOpenDisplay(display_.empty() ? nullptr : display_.c_str());
  if (m.dpy == nullptr) return false;
  const int scr = DefaultScreen(m.dpy);
  m.root = RootWindow(m.dpy, scr);
  m.visual = DefaultVisual(m.dpy, scr);
  m.depth = DefaultDepth(m.dpy, scr);
  m.bitsPerPixel = 0;
  int count = 0;
  if (XPixmapFormatValues* formats = XListPixmapFormats(m.dpy, &count)) {
    for (int i = 0; i < count; ++i) {
      if (formats[i].depth == m.depth) m.bitsPerPixel = formats[i].bits_per_pixel;
    }
    XFree(formats);
  }
  int evBase = 0, errBase = 0;
  m.randrEvent = -1;
  if (XRRQueryExtension(m.dpy, &evBase, &errBase)) {
    m.randrEvent = evBase;
    XRRSelectInput(m.dpy, m.root, RRScreenChangeNotifyMask);
  }
  m.changed = false;
  m.geometryKnown = false;
  const int w = DisplayWidth(m.dpy, scr), h = DisplayHeight(m.dpy, scr);
  const bool wantShared = !settings_.usingDib || !settings_.usingDib();
  m.shared = wantShared && m.openShared(w, h);
  if (m.shared) {
    seedStats();
    // Change tracking needs the snapshot of the shared-memory back end.
    const bool wantDamage = !settings_.useDamage || settings_.useDamage();
    if (wantDamage) m.openDamage();
  } else {
    m.bufferTaken = false;
  }
  return true;
}

void X11Screen::closeDisplay() {
  Impl& m = *impl_;
  if (m.dpy == nullptr) return;
  m.closeDamage();
  m.closeShared();
  m.shared = false;
  m.buffer.clear();
  m.buffer.shrink_to_fit();
  m.bufferTaken = false;
  XCloseDisplay(m.dpy);
  m.dpy = nullptr;
}

bool X11Screen::describe(ScreenFormat& out) {
  Impl& m = *impl_;
  if (m.dpy == nullptr || m.bitsPerPixel == 0) return false;
  m.drainEvents();
  const std::uint32_t now = clock_.nowMs();
  if (!m.geometryKnown || msSince(now, m.geometryTime) >= kGeometryMaxAgeMs) {
    Window rootRet;
    int x, y;
    unsigned border;
    ErrorTrap trap;
    if (!XGetGeometry(m.dpy, m.root, &rootRet, &x, &y, &m.geometryW, &m.geometryH, &border,
                      &m.geometryDepth) ||
        trap.failed()) {
      m.changed = true;
      m.geometryKnown = false;
      return false;
    }
    m.geometryKnown = true;
    m.geometryTime = now;
  }
  const unsigned w = m.geometryW, h = m.geometryH, depth = m.geometryDepth;
  if (static_cast<int>(depth) != m.depth) m.changed = true;
  ScreenFormat f;
  f.width = static_cast<int>(w);
  f.height = static_cast<int>(h);
  f.bitsPerPixel = m.bitsPerPixel;
  f.bytesPerPixel = m.bitsPerPixel / 8;
  f.bytesPerRow = f.bytesPerPixel * f.width;
  f.msbFirst = ImageByteOrder(m.dpy) == MSBFirst;
  f.red = channelOf(m.visual->red_mask);
  f.green = channelOf(m.visual->green_mask);
  f.blue = channelOf(m.visual->blue_mask);
  if (f.bytesPerPixel == 1) m.describeColormap(f);
  out = f;
  return true;
}

bool X11Screen::refreshShared() {
  Impl& m = *impl_;
  if (m.snapshotValid) return true;
  const auto t0 = std::chrono::steady_clock::now();
  bool ok;
  {
    ErrorTrap trap;
    ok = XShmGetImage(m.dpy, m.root, m.full, 0, 0, AllPlanes) && !trap.failed();
  }
  if (!ok) {
    m.changed = true;  // the screen no longer matches the snapshot's size
    return false;
  }
  classify(microsSince(t0));
  m.snapshotValid = true;
  return true;
}

bool X11Screen::refreshPlain() {
  Impl& m = *impl_;
  const int scr = DefaultScreen(m.dpy);
  const int w = DisplayWidth(m.dpy, scr), h = DisplayHeight(m.dpy, scr);
  XImage* img;
  {
    ErrorTrap trap;
    img = XGetImage(m.dpy, m.root, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                    AllPlanes, ZPixmap);
    if (trap.failed() && img != nullptr) {
      XDestroyImage(img);
      img = nullptr;
    }
  }
  if (img == nullptr) {
    m.changed = true;
    return false;
  }
  const std::size_t row = static_cast<std::size_t>(w) * (m.bitsPerPixel / 8);
  if (m.bufferW != w || m.bufferH != h || m.buffer.empty()) {
    m.buffer.assign(row * h, 16);
    m.bufferW = w;
    m.bufferH = h;
    m.bufferRow = row;
  }
  for (int y = 0; y < h; ++y) {
    std::memcpy(m.buffer.data() + y * row, img->data + y * img->bytes_per_line, row);
  }
  XDestroyImage(img);
  m.bufferTaken = true;
  m.bufferTime = clock_.nowMs();
  return true;
}

void X11Screen::beginPass() {}

void X11Screen::endPass() {
  // With change tracking the snapshot stays good until something is drawn
  // (grab checks the damage log), so the viewers' passes share it.
  if (impl_->damage == 0) impl_->snapshotValid = false;
  impl_->preferSnapshot = false;
}

bool X11Screen::tracksDamage() { return impl_->dpy != nullptr && impl_->damage != 0; }

std::uint64_t X11Screen::damageCursor() {
  if (tracksDamage()) impl_->pullDamage(damage_);
  return damage_.end();
}

bool X11Screen::damageSince(std::uint64_t& cursor, std::vector<ScreenRect>& out) {
  if (!tracksDamage()) return ScreenSource::damageSince(cursor, out);
  impl_->pullDamage(damage_);
  return damage_.since(cursor, out);
}

void X11Screen::expectGrabs(int tiles) { impl_->preferSnapshot = tiles >= kSnapshotTiles; }

ScreenView X11Screen::sampleView() {
  Impl& m = *impl_;
  if (m.dpy == nullptr) return {};
  if (m.shared) {
    if (m.damage != 0) {
      // Current while nothing new was drawn since it was taken.
      m.pullDamage(damage_);
      if (!m.snapshotCurrent(damage_)) {
        m.snapshotValid = false;
        m.snapshotAt = damage_.end();
      }
    }
    if (!refreshShared()) return {};
    return ScreenView{reinterpret_cast<const std::uint8_t*>(m.full->data),
                      static_cast<std::size_t>(m.full->bytes_per_line), m.full->width,
                      m.full->height};
  }
  if (!m.bufferTaken || msSince(clock_.nowMs(), m.bufferTime) > kSampleMaxAgeMs) {
    if (!refreshPlain()) return {};
  }
  return ScreenView{m.buffer.data(), m.bufferRow, m.bufferW, m.bufferH};
}

bool X11Screen::grab(int x, int y, int w, int h, std::uint8_t* dst, std::size_t cap) {
  Impl& m = *impl_;
  if (m.dpy == nullptr || x < 0 || y < 0 || w <= 0 || h <= 0) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(w) * (m.bitsPerPixel / 8);
  if (rowBytes * h > cap) return false;
  ScreenView v;
  if (m.shared && m.damage != 0) {
    // The snapshot is current while nothing new was drawn; a pass with many
    // tiles refreshes it once, a pass with a few grabs each tile fresh.
    const bool current = m.snapshotCurrent(damage_);
    if (!current && !m.preferSnapshot) {
      if (x + w > m.full->width || y + h > m.full->height) return false;
      if (m.grabFresh(x, y, w, h, dst)) return true;
      m.changed = true;
      return false;
    }
    if (!current) {
      m.snapshotValid = false;
      if (!refreshShared()) return false;
      m.snapshotAt = damage_.end();
    }
    v = ScreenView{reinterpret_cast<const std::uint8_t*>(m.full->data),
                   static_cast<std::size_t>(m.full->bytes_per_line), m.full->width, m.full->height};
  } else if (m.shared) {
    if (stats_.lastWasFast && m.snapshotValid) {
      if (x + w > m.full->width || y + h > m.full->height) return false;
      if (m.grabFresh(x, y, w, h, dst)) return true;
      m.changed = true;
      return false;
    }
    v = sampleView();
  } else {
    if (!m.bufferTaken || msSince(clock_.nowMs(), m.bufferTime) > kGrabMaxAgeMs) {
      if (!refreshPlain()) return false;
    }
    v = ScreenView{m.buffer.data(), m.bufferRow, m.bufferW, m.bufferH};
  }
  if (v.pixels == nullptr || x + w > v.width || y + h > v.height) return false;
  const std::size_t bpp = static_cast<std::size_t>(m.bitsPerPixel / 8);
  for (int row = 0; row < h; ++row) {
    std::memcpy(dst + row * rowBytes, v.pixels + (y + row) * v.rowBytes + x * bpp, rowBytes);
  }
  return true;
}

bool X11Screen::takeDisplayChanged() {
  Impl& m = *impl_;
  if (m.dpy != nullptr) m.drainEvents();
  const bool was = m.changed;
  m.changed = false;
  return was;
}

void X11Screen::classify(double micros) {
  LockStats& s = stats_;
  s.lastWasFast = micros < s.slowAverage;
  double& avg = s.lastWasFast ? s.fastAverage : s.slowAverage;
  double& n = s.lastWasFast ? s.fastCount : s.slowCount;
  if (n < 1) n = 1;
  avg = avg - avg / n + micros / n;
  n += 1;
}

void X11Screen::seedStats() {
  stats_ = LockStats{};
  std::int32_t fa = 0, fn = 0, sa = 0, sn = 0;
  if (settings_.loadLockStats) {
    const ScreenLockSeed seed = settings_.loadLockStats();
    fa = seed.fastAverage, fn = seed.fastCount, sa = seed.slowAverage, sn = seed.slowCount;
  }
  if (fa <= 0 || fn <= 0 || sa <= 0 || sn <= 0) {
    Impl& m = *impl_;
    double total = 0;
    int done = 0;
    for (; done < kMeasureCycles; ++done) {
      const auto t0 = std::chrono::steady_clock::now();
      ErrorTrap trap;
      if (!XShmGetImage(m.dpy, m.root, m.full, 0, 0, AllPlanes) || trap.failed()) break;
      total += microsSince(t0);
    }
    const std::int32_t mean = done > 0 ? static_cast<std::int32_t>(total / done) + 1 : 1;
    if (fa <= 0 || fn <= 0) fa = mean, fn = kMeasureCycles;
    if (sa <= 0 || sn <= 0) sa = mean, sn = kMeasureCycles;
  }
  stats_.fastAverage = fa;
  stats_.fastCount = fn;
  stats_.slowAverage = sa;
  stats_.slowCount = sn;
}

void X11Screen::saveStats() {
  if (!settings_.saveLockStats) return;
  const auto clamp = [](double v) {
    return static_cast<std::int32_t>(std::clamp(v, 1.0, 2147483647.0));
  };
  settings_.saveLockStats({clamp(stats_.fastAverage), clamp(stats_.fastCount),
                           clamp(stats_.slowAverage), clamp(stats_.slowCount)});
}

}  // namespace nuvro
