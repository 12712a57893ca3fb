#include "platform/x11/x11_input.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace nuvro {

namespace {

// A spare key bound to a keysym stays bound this long after its last use:
// clients look the key up again only when they read the mapping change, so
// the binding must outlive the press by a client's reaction time. Typing
// the same character again meanwhile reuses it without a new change.
constexpr auto kSpareHold = std::chrono::seconds(1);

// Keys that set a modifier while held, as opposed to locking ones: the keys
// pressed for a shift level.
bool isHeldModifierSym(KeySym s) {
  switch (s) {
    case XK_Shift_L:
    case XK_Shift_R:
    case XK_ISO_Level3_Shift:
    case XK_ISO_Level5_Shift:
    case XK_Mode_switch:
    case XK_Control_L:
    case XK_Control_R:
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
      return true;
    default:
      return false;
  }
}

// The shift level that modifiers `mods` select on a key of type `t`.
int levelOf(const XkbKeyTypeRec& t, unsigned mods) {
  const unsigned m = mods & t.mods.mask;
  for (int i = 0; i < t.map_count; ++i) {
    const XkbKTMapEntryRec& e = t.map[i];
    if (e.active && e.mods.mask == m) return e.level;
  }
  return 0;
}

// The group a key uses when the keyboard is in `group`, by the key's rule
// for groups it lacks.
int effectiveGroup(XkbDescPtr xkb, KeyCode code, int group) {
  const int groups = XkbKeyNumGroups(xkb, code);
  if (groups <= 0) return -1;
  if (group < groups) return group;
  const unsigned info = XkbKeyGroupInfo(xkb, code);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbRedirectIntoRange: {
      const int g = XkbOutOfRangeGroupNumber(info);
      return g < groups ? g : 0;
    }
    case XkbClampIntoRange:
      return groups - 1;
    default:
      return group % groups;
  }
}

}  // namespace

// Every viewer's pass in one tick asks where the pointer is, some twice; one
// answer serves them all. Ticks are 10 ms apart, so each tick looks afresh.
constexpr auto kPointerMaxAge = std::chrono::milliseconds(5);
// Callers that went quiet for longer than this (no viewer, a stalled loop)
// would otherwise get an answer from before the pause, and a newcomer would
// take the jump to the real position for the local user moving.
constexpr auto kPointerStale = std::chrono::milliseconds(50);

// Pointer queries go over a connection of their own, without waiting: each
// look collects the reply to the previous look's request and sends the next,
// so an idle host never sleeps on a round trip. The answer trails by a tick.
// Only when no answer is at hand does a look wait, and then on the Xlib
// connection, which orders the query after the XTest events sent there.
struct X11Input::Impl {
  Display* display = nullptr;
  xcb_connection_t* xcb = nullptr;  // null: every query is a blocking Xlib one
  bool queryPending = false;
  unsigned querySequence = 0;
  bool pointerKnown = false;
  int pointerX = 0, pointerY = 0;
  std::chrono::steady_clock::time_point lookedAt;

  bool xkb = false;  // the server has the keyboard extension
  int xkbEventBase = 0;
  // The keyboard map as last fetched; null when it must be fetched again
  // (the server announced a change, or none was fetched yet).
  XkbDescPtr keymap = nullptr;
  // Spare keys (no symbols in the layout) bound to keysyms for typing.
  struct Spare {
    KeyCode code;
    KeySym sym;
    std::chrono::steady_clock::time_point used;
  };
  std::vector<Spare> spares;

  ~Impl() {
    if (display != nullptr) {
      restoreSpares(true);
      XSync(display, False);
    }
    if (keymap != nullptr) XkbFreeKeyboard(keymap, 0, True);
    if (xcb != nullptr) xcb_disconnect(xcb);
    if (display != nullptr) XCloseDisplay(display);
  }

  void dropKeymap() {
    if (keymap != nullptr) XkbFreeKeyboard(keymap, 0, True);
    keymap = nullptr;
  }

  // Reads what the server has sent: only mapping changes are selected (and
  // the core MappingNotify that every client gets), each one makes the map
  // stale, and Xlib's own key tables follow them too.
  void noteMappingChanges() {
    while (XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == MappingNotify) {
        XRefreshKeyboardMapping(&e.xmapping);
        dropKeymap();
      } else if (xkb && e.type == xkbEventBase) {
        dropKeymap();
      }
    }
  }

  XkbDescPtr currentKeymap() {
    noteMappingChanges();
    if (keymap == nullptr && xkb) {
      keymap =
          XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    }
    return keymap;
  }

  // Puts spare keys back to no symbols: those idle for kSpareHold, or all.
  // A key whose binding is no longer in the map (a new layout was loaded
  // over it) is only forgotten: it may be a real key now.
  void restoreSpares(bool all) {
    const auto now = std::chrono::steady_clock::now();
    bool due = false;
    for (const Spare& s : spares) due = due || all || now - s.used >= kSpareHold;
    if (!due) return;
    XkbDescPtr map = currentKeymap();
    bool changed = false;
    for (auto it = spares.begin(); it != spares.end();) {
      if (!all && now - it->used < kSpareHold) {
        ++it;
        continue;
      }
      if (map != nullptr && XkbKeyNumSyms(map, it->code) > 0 &&
          XkbKeySymEntry(map, it->code, 0, 0) == it->sym) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display, it->code, 1, &none, 1);
        changed = true;
      }
      it = spares.erase(it);
    }
    if (changed) {
      XFlush(display);
      dropKeymap();
    }
  }

  void fakeKey(KeyCode code, bool down) {
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  }

  bool typeKeysym(KeySym sym);
  KeyCode bindSpare(XkbDescPtr xkb, KeySym sym);

  void dropPendingQuery() {
    if (!queryPending) return;
    queryPending = false;
    if (xcb != nullptr) xcb_discard_reply(xcb, querySequence);
  }

  // Takes the reply to the pending query if it has come. A failed query, or
  // a pointer on another screen (as XQueryPointer fails then), leaves the
  // position unknown.
  void collectQuery() {
    // Reading events is what reads the socket without blocking (older libxcb
    // does not read in xcb_poll_for_reply); no events are selected here, but
    // those sent to every client must not pile up either.
    while (xcb_generic_event_t* e = xcb_poll_for_event(xcb)) std::free(e);
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(xcb, querySequence, &reply, &error) == 0) return;
    queryPending = false;
    std::free(error);
    const auto* r = static_cast<const xcb_query_pointer_reply_t*>(reply);
    if (r == nullptr || r->same_screen == 0) {
      pointerKnown = false;
    } else {
      pointerX = r->root_x;
      pointerY = r->root_y;
    }
    std::free(reply);
  }

  void sendQuery() {
    const xcb_query_pointer_cookie_t c =
        xcb_query_pointer(xcb, static_cast<xcb_window_t>(DefaultRootWindow(display)));
    xcb_flush(xcb);
    querySequence = c.sequence;
    queryPending = true;
  }
};

// Where a keysym is on the keyboard in its current group and which
// modifiers reach its level, choosing the key that needs the fewest
// modifier changes from the present state; then presses those changes,
// the key, and undoes them in reverse. Locked modifiers (Caps Lock) in the
// way are unlocked for the stroke; keys held for a modifier in the way are
// let go and pressed again after.
bool X11Input::Impl::typeKeysym(KeySym sym) {
  restoreSpares(false);
  XkbDescPtr map = currentKeymap();
  if (map == nullptr || map->map == nullptr || map->map->modmap == nullptr) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return false;
    fakeKey(code, true);
    fakeKey(code, false);
    XFlush(display);
    return true;
  }
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return false;
  const unsigned held = state.base_mods;
  const unsigned locked = state.locked_mods;
  const unsigned current = held | locked | state.latched_mods;

  // For each real modifier, a key that sets it while held.
  KeyCode setter[8] = {};
  for (int kc = map->min_key_code; kc <= map->max_key_code; ++kc) {
    const unsigned char mm = map->map->modmap[kc];
    if (mm == 0 || (mm & (mm - 1)) != 0 || XkbKeyNumSyms(map, kc) == 0) continue;
    if (!isHeldModifierSym(XkbKeySymEntry(map, kc, 0, 0))) continue;
    for (int b = 0; b < 8; ++b) {
      if ((mm & (1u << b)) != 0 && setter[b] == 0) setter[b] = static_cast<KeyCode>(kc);
    }
  }
  unsigned settable = 0;
  for (int b = 0; b < 8; ++b) {
    if (setter[b] != 0) settable |= 1u << b;
  }

  KeyCode best = 0;
  unsigned bestMods = 0;
  int bestCost = 1 << 30;
  for (int kc = map->min_key_code; kc <= map->max_key_code; ++kc) {
    const KeyCode code = static_cast<KeyCode>(kc);
    const int g = effectiveGroup(map, code, state.group);
    if (g < 0) continue;
    const XkbKeyTypeRec& type = *XkbKeyKeyType(map, code, g);
    const int width = XkbKeyGroupWidth(map, code, g);
    for (int level = 0; level < width; ++level) {
      if (XkbKeySymEntry(map, code, level, g) != sym) continue;
      const unsigned now = current & type.mods.mask;
      // The modifier sets within the type's mask that reach this level.
      unsigned options[64];
      int n = 0;
      if (levelOf(type, now) == level) options[n++] = now;
      if (level == 0) options[n++] = 0;
      for (int i = 0; i < type.map_count && n < 64; ++i) {
        if (type.map[i].active && type.map[i].level == level) options[n++] = type.map[i].mods.mask;
      }
      for (int i = 0; i < n; ++i) {
        const unsigned want = options[i];
        if (levelOf(type, want) != level) continue;
        const unsigned add = want & ~now;
        const unsigned remove = now & ~want;
        // Added modifiers need a key (or a lock); removed ones must be held
        // or locked, not latched.
        if ((remove & ~(held | locked)) != 0) continue;
        const int cost = __builtin_popcount(add ^ remove) * 2 + level;
        if (cost < bestCost) {
          bestCost = cost;
          best = code;
          bestMods = want | (current & ~type.mods.mask);
        }
      }
    }
  }

  if (best == 0) {
    best = bindSpare(map, sym);
    if (best == 0) return false;
    // Both levels are the keysym, but clients still turn a letter into its
    // capital while Caps Lock is on, as the bound key's type ignores it.
    const unsigned capsLock = locked & LockMask;
    if (capsLock != 0) XkbLockModifiers(display, XkbUseCoreKbd, capsLock, 0);
    fakeKey(best, true);
    fakeKey(best, false);
    if (capsLock != 0) XkbLockModifiers(display, XkbUseCoreKbd, capsLock, capsLock);
    XFlush(display);
    return true;
  }
  for (Spare& s : spares) {
    if (s.code == best) s.used = std::chrono::steady_clock::now();
  }

  const unsigned add = bestMods & ~current;
  const unsigned remove = current & ~bestMods;
  // Keys held for modifiers in the way, let go for the stroke.
  std::vector<KeyCode> letGo;
  if ((remove & held) != 0) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (int kc = map->min_key_code; kc <= map->max_key_code; ++kc) {
      if ((keys[kc / 8] & (1 << (kc % 8))) == 0) continue;
      if ((map->map->modmap[kc] & remove & held) == 0) continue;
      letGo.push_back(static_cast<KeyCode>(kc));
    }
  }
  const unsigned unlock = remove & locked;
  std::vector<KeyCode> pressed;
  unsigned lockFor = 0;  // added modifiers that no key sets: locked for the stroke
  for (int b = 0; b < 8; ++b) {
    const unsigned bit = 1u << b;
    if ((add & bit) == 0) continue;
    if ((settable & bit) != 0) {
      pressed.push_back(setter[b]);
    } else {
      lockFor |= bit;
    }
  }

  for (KeyCode kc : letGo) fakeKey(kc, false);
  if (unlock != 0) XkbLockModifiers(display, XkbUseCoreKbd, unlock, 0);
  if (lockFor != 0) XkbLockModifiers(display, XkbUseCoreKbd, lockFor, lockFor);
  for (KeyCode kc : pressed) fakeKey(kc, true);
  fakeKey(best, true);
  fakeKey(best, false);
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) fakeKey(*it, false);
  if (lockFor != 0) XkbLockModifiers(display, XkbUseCoreKbd, lockFor, 0);
  if (unlock != 0) XkbLockModifiers(display, XkbUseCoreKbd, unlock, unlock);
  for (KeyCode kc : letGo) fakeKey(kc, true);
  XFlush(display);
  return true;
}

// A key with no symbols in the layout, bound to `sym` on both levels (so
// that Shift cannot turn it into something else). A key still bound to
// `sym` is found in the map like any other and never comes here; when every
// spare key is taken, the one idle longest is rebound. 0 when the keyboard
// has no spare key. The map is stale afterwards (and freed).
KeyCode X11Input::Impl::bindSpare(XkbDescPtr map, KeySym sym) {
  const auto now = std::chrono::steady_clock::now();
  // A binding of `sym` that the map no longer has was replaced by a new
  // layout: its key is not ours to give back.
  std::erase_if(spares, [sym](const Spare& s) { return s.sym == sym; });
  KeyCode code = 0;
  for (int kc = map->max_key_code; kc >= map->min_key_code && code == 0; --kc) {
    bool empty = map->map->modmap[kc] == 0;
    for (int i = 0; empty && i < XkbKeyNumSyms(map, kc); ++i) {
      if (XkbKeySymsPtr(map, kc)[i] != NoSymbol) empty = false;
    }
    if (empty) code = static_cast<KeyCode>(kc);
    // A spare bound earlier (its symbols are in the map) is not free.
    for (const Spare& s : spares) {
      if (s.code == code) code = 0;
    }
  }
  if (code == 0) {
    // Every spare key is bound: the one idle longest that is still ours.
    auto oldest = spares.end();
    for (auto it = spares.begin(); it != spares.end(); ++it) {
      const bool ours =
          XkbKeyNumSyms(map, it->code) > 0 && XkbKeySymEntry(map, it->code, 0, 0) == it->sym;
      if (ours && (oldest == spares.end() || it->used < oldest->used)) oldest = it;
    }
    if (oldest == spares.end()) return 0;
    code = oldest->code;
    spares.erase(oldest);
  }
  KeySym syms[2] = {sym, sym};
  XChangeKeyboardMapping(display, code, 2, syms, 1);
  spares.push_back({code, sym, now});
  dropKeymap();
  return code;
}

X11Input::X11Input(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Input::~X11Input() = default;

std::unique_ptr<X11Input> X11Input::open(const std::string& displayName) {
  Display* d = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (d == nullptr) return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->display = d;
  int opcode = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
  if (XkbQueryExtension(d, &opcode, &impl->xkbEventBase, &xkbError, &xkbMajor, &xkbMinor)) {
    impl->xkb = true;
    const unsigned selected = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(d, XkbUseCoreKbd, selected, selected);
  }
  // The name Xlib settled on, so that both connections reach one server.
  xcb_connection_t* c = xcb_connect(DisplayString(d), nullptr);
  if (xcb_connection_has_error(c) == 0) {
    impl->xcb = c;
  } else {
    xcb_disconnect(c);
  }
  return std::unique_ptr<X11Input>(new X11Input(std::move(impl)));
}

void X11Input::movePointer(int x, int y) {
  XTestFakeMotionEvent(impl_->display, DefaultScreen(impl_->display), x, y, CurrentTime);
  XFlush(impl_->display);
  impl_->pointerKnown = false;  // the server places it; ask again
}

void X11Input::button(PointerButton b, bool down) {
  const unsigned number = b == PointerButton::kLeft ? 1 : b == PointerButton::kMiddle ? 2 : 3;
  XTestFakeButtonEvent(impl_->display, number, down ? True : False, CurrentTime);
  XFlush(impl_->display);
}

bool X11Input::keysym(std::uint32_t sym, bool down) {
  impl_->noteMappingChanges();
  const KeyCode code = XKeysymToKeycode(impl_->display, sym);
  if (code == 0) return false;
  keyCode(code, down);
  return true;
}

void X11Input::keyCode(std::uint32_t code, bool down) {
  XTestFakeKeyEvent(impl_->display, code, down ? True : False, CurrentTime);
  XFlush(impl_->display);
}

bool X11Input::typeKeysym(std::uint32_t sym) { return impl_->typeKeysym(sym); }

bool X11Input::pointerPosition(int& x, int& y) {
  Impl& m = *impl_;
  // Asked every tick: the moment to put idle spare keys back.
  if (!m.spares.empty()) m.restoreSpares(false);
  const auto now = std::chrono::steady_clock::now();
  if (m.xcb != nullptr && xcb_connection_has_error(m.xcb) != 0) {
    m.queryPending = false;
    xcb_disconnect(m.xcb);
    m.xcb = nullptr;
  }
  if (m.pointerKnown && now - m.lookedAt > kPointerStale) m.pointerKnown = false;
  if (m.pointerKnown && now - m.lookedAt < kPointerMaxAge) {
    x = m.pointerX;
    y = m.pointerY;
    return true;
  }
  if (m.pointerKnown && m.xcb != nullptr) {
    m.lookedAt = now;
    if (m.queryPending) m.collectQuery();
    if (m.pointerKnown) {
      if (!m.queryPending) m.sendQuery();
      x = m.pointerX;
      y = m.pointerY;
      return true;
    }
  }
  // A query still out was asked before whatever made the position unknown
  // (a move of ours, a pause); its answer must not come in after this one.
  m.dropPendingQuery();
  Window root = 0, child = 0;
  int winX = 0, winY = 0;
  unsigned mask = 0;
  m.pointerKnown = XQueryPointer(m.display, DefaultRootWindow(m.display), &root, &child,
                                 &m.pointerX, &m.pointerY, &winX, &winY, &mask) == True;
  m.lookedAt = now;
  if (!m.pointerKnown) return false;
  x = m.pointerX;
  y = m.pointerY;
  return true;
}

}  // namespace nuvro
