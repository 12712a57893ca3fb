// The special keys of DESK_KEY's key form: the code each one travels as, and
// the Windows virtual-key code both ends name it by. One table, read in both
// directions, so the viewer's mapping and the host's cannot drift apart.
#pragma once

#include <cstdint>
#include <span>

namespace nuvro {

struct DeskSpecialKey {
  int virtualKey;          // Windows virtual-key code
  std::uint16_t wireCode;  // the key form's code on the wire
  const char* name;        // for tests and logs
};

std::span<const DeskSpecialKey> deskSpecialKeys();

// The wire code of a special key named by its virtual-key code; 0 for a key
// outside the table (such keys are not sent).
int deskSpecialKeyCode(int virtualKey);
// The virtual-key code of a wire code; 0 when the table has none.
int deskSpecialKeyVirtual(int wireCode);

}  // namespace nuvro
