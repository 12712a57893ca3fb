/*
 * Turns Qt key events into the viewer's key calls. viewKeyTranslate sorts each event into a
 * ViewKey: a Control/Alt state change, a special key given by its virtual-key code, or a single
 * character. viewKeyForward then makes the matching view/input call for the session. Composed text
 * skips translation: viewTextCharacters keeps its codes from 1 to 255, and viewTextForward sends
 * them one by one. Modifier bits hold only Control and Alt, worked out again for each event.
 */
#include "gui/view_keys.h"

#include <QKeyEvent>
#include <QString>

#include "desk/desk_protocol.h"
#include "view/input.h"

namespace nuvro {

namespace {

std::uint16_t heldModifiers(const QKeyEvent& e) {
  const Qt::KeyboardModifiers m = e.modifiers();
  std::uint16_t bits = 0;
  if (m & Qt::ControlModifier) bits |= kDeskModControl;
  if (m & Qt::AltModifier) bits |= kDeskModAlt;
  // Whether a modifier key's own event already counts it differs between
  // platforms; its press and release say for certain.
  const bool press = e.type() == QEvent::KeyPress;
  const std::uint16_t own = e.key() == Qt::Key_Control ? kDeskModControl
                            : e.key() == Qt::Key_Alt   ? kDeskModAlt
                                                       : 0;
  // Control released while Alt is held: bits may start as Control|Alt, own is Control, and the
  // release clears it, leaving only Alt.
  if (own != 0) bits = press ? (bits | own) : (bits & ~own);
  return bits;
}

bool isModifierKey(int key) {
  switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Shift:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
      return true;
    default:
      return false;
  }
}

}  // namespace

int viewVirtualKey(int qtKey) {
  // Relies on F1..F12 being consecutive Qt keys; F5 gives 112 + 4 = 116.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return 112 + (qtKey - Qt::Key_F1);
  switch (qtKey) {
    case Qt::Key_Left:
      return 37;
    case Qt::Key_Up:
      return 38;
    case Qt::Key_Right:
      return 39;
    case Qt::Key_Down:
      return 40;
    case Qt::Key_PageUp:
      return 33;
    case Qt::Key_PageDown:
      return 34;
    case Qt::Key_End:
      return 35;
    case Qt::Key_Home:
      return 36;
    case Qt::Key_Insert:
      return 45;
    case Qt::Key_Delete:
      return 46;
    default:
      return 0;
  }
}

ViewKey viewKeyTranslate(const QKeyEvent& e) {
  ViewKey k;
  k.modifiers = heldModifiers(e);
  const int key = e.key();
  // Releases and modifier keys such as Shift or CapsLock send no code of their own, only the new
  // Control/Alt bits.
  if (e.type() != QEvent::KeyPress || isModifierKey(key)) {
    // Keys go out on the press alone; a release only matters for modifiers.
    k.kind = ViewKey::Kind::Modifiers;
    return k;
  }
  if (const int vk = viewVirtualKey(key); vk != 0) {
    k.kind = ViewKey::Kind::Special;
    k.code = vk;
    return k;
  }
  // With Control held Qt hands over control characters ("\x03" for Ctrl+C);
  // the host wants the key's own character and presses Control itself.
  if (k.modifiers != 0 && key >= 0x20 && key <= 0x7E) {
    int c = key;
    if (c >= 'A' && c <= 'Z' && !(e.modifiers() & Qt::ShiftModifier)) c += 'a' - 'A';
    k.kind = ViewKey::Kind::Character;
    k.code = c;
    return k;
  }
  // One character the host's single-byte code page can type; anything else
  // would arrive as a different character.
  const std::vector<int> codes = viewTextCharacters(e.text());
  // Requires exactly one UTF-16 unit whose code is from 1 to 255. A surrogate pair or a code such
  // as 0x20AC leaves kind at None.
  if (codes.size() != 1 || e.text().size() != 1) return k;
  k.kind = ViewKey::Kind::Character;
  k.code = codes.front();
  return k;
}

std::vector<int> viewTextCharacters(const QString& text) {
  std::vector<int> codes;
  for (const QChar ch : text) {
    const int c = ch.unicode();
    // A code of zero and any code above 255 are skipped, so the result can be shorter than the
    // text, or empty.
    if (c >= 1 && c <= 255) codes.push_back(c);
  }
  return codes;
}

int viewTextForward(ViewerTable& t, ViewerSession& s, const QString& text,
                    std::uint16_t modifiers) {
  int sent = 0;
  for (const int c : viewTextCharacters(text)) {
    // Counts only the calls that report a frame sent, so the total can fall short of the number of
    // characters.
    if (viewKeyCharacter(t, s, c, modifiers)) ++sent;
  }
  return sent;
}

bool viewIsFullScreenKey(const QKeyEvent& e) {
  if (e.key() != Qt::Key_Return && e.key() != Qt::Key_Enter) return false;
  const Qt::KeyboardModifiers held = e.modifiers() & (Qt::ControlModifier | Qt::AltModifier |
                                                      Qt::ShiftModifier | Qt::MetaModifier);
  // Only exactly Control plus Alt matches; adding Shift or Meta makes it an ordinary key for the
  // host.
  return held == (Qt::ControlModifier | Qt::AltModifier);
}

bool viewKeyForward(ViewerTable& t, ViewerSession& s, const QKeyEvent& e) {
  const ViewKey k = viewKeyTranslate(e);
  switch (k.kind) {
    case ViewKey::Kind::Character:
      return viewKeyCharacter(t, s, k.code, k.modifiers);
    case ViewKey::Kind::Special:
      return viewKeySpecial(t, s, k.code, k.modifiers);
    case ViewKey::Kind::Modifiers:
      return viewKeyModifiers(t, s, k.modifiers);
    // None sends nothing and reports false.
    case ViewKey::Kind::None:
      break;
  }
  return false;
}

}  // namespace nuvro
