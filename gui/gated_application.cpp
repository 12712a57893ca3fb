#include "gui/gated_application.h"

#include <QThread>

#include "app/work_gate.h"

namespace nuvro {

bool GatedApplication::notify(QObject* receiver, QEvent* event) {
  // Qt's own threads deliver events to their objects through here too; only
  // the GUI thread takes the gate.
  if (gate_ == nullptr || QThread::currentThread() != thread())
    return QApplication::notify(receiver, event);
  const WorkGate::GuiHold hold(*gate_);
  return QApplication::notify(receiver, event);
}

}  // namespace nuvro
