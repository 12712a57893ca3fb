#include "app/work_gate.h"

#include <thread>

namespace nuvro {

WorkGate::TickPass::TickPass(WorkGate& g) : g_(g) {
  if (g_.guiDepth_ > 0) {  // inside a GuiHold: the gate is already ours
    ++g_.guiDepth_;
    entered_ = true;
    return;
  }
  g_.guiTickBusy.store(1);
  if (g_.pumpBusy.load()) {
    g_.guiTickBusy.store(0);
    return;
  }
  g_.guiDepth_ = 1;
  entered_ = true;
}

WorkGate::TickPass::~TickPass() {
  if (entered_) g_.leaveGuiSide();
}

WorkGate::PumpPass::PumpPass(WorkGate& g) : g_(g) {
  g_.pumpBusy.store(1);
  if (g_.guiTickBusy.load()) {
    g_.pumpBusy.store(0);
    return;
  }
  entered_ = true;
}

WorkGate::PumpPass::~PumpPass() {
  if (entered_) g_.pumpBusy.store(0);
}

WorkGate::GuiHold::GuiHold(WorkGate& g) : g_(g) {
  g_.woken_.store(true);
  if (g_.guiDepth_++ > 0) return;
  g_.guiTickBusy.store(1);
  // The pump either is in a pass (which ends) or is about to see our flag
  // and step back.
  while (g_.pumpBusy.load()) std::this_thread::yield();
}

WorkGate::GuiHold::~GuiHold() { g_.leaveGuiSide(); }

void WorkGate::leaveGuiSide() {
  if (--guiDepth_ == 0 && !closed_.load()) guiTickBusy.store(0);
}

void WorkGate::closeForGood() {
  closed_.store(true);
  guiTickBusy.store(1);
  while (pumpBusy.load()) std::this_thread::yield();
}

}  // namespace nuvro
