// The one gate between the GUI thread and the share pump's timer thread.
//
// guiTick (GUI thread) and sharePump (timer thread) never work at the same
// time. Each sets its own flag (guiTickBusy, pumpBusy), then checks the
// other's, and skips its whole run when the other is inside: neither ever
// waits for the other. Sequentially consistent atomics make that a real
// mutual exclusion.
//
// Anything else the GUI thread does to subsystem state (a window's button,
// a menu command, a change of options) holds the gate with GuiHold: it takes
// the tick's side and waits for a pump pass under way to end, so the pump
// never sees state half changed. Holds nest, and a tick that runs inside one
// (from a modal dialog's loop) is already inside the gate.
#pragma once

#include <atomic>

namespace nuvro {

class WorkGate {
 public:
  std::atomic<int> guiTickBusy{0};
  std::atomic<int> pumpBusy{0};

  // guiTick's run: entered() is false when the pump is inside (skip the run).
  class TickPass {
   public:
    explicit TickPass(WorkGate& g);
    ~TickPass();
    TickPass(const TickPass&) = delete;
    TickPass& operator=(const TickPass&) = delete;
    bool entered() const { return entered_; }

   private:
    WorkGate& g_;
    bool entered_ = false;
  };

  // sharePump's run: entered() is false when the GUI side is inside.
  class PumpPass {
   public:
    explicit PumpPass(WorkGate& g);
    ~PumpPass();
    PumpPass(const PumpPass&) = delete;
    PumpPass& operator=(const PumpPass&) = delete;
    bool entered() const { return entered_; }

   private:
    WorkGate& g_;
    bool entered_ = false;
  };

  // Shutdown: the GUI side keeps the gate for good, so no further pump run
  // does work; returns once a run under way has ended.
  void closeForGood();
  bool closed() const { return closed_.load(); }

  // A GUI-thread entry into subsystem state: always enters, after a pump
  // pass under way has ended.
  // True once after a GuiHold began (the user did something): the idle
  // ticks speed up (app/idle.h).
  bool takeWake() { return woken_.exchange(false); }

  class GuiHold {
   public:
    explicit GuiHold(WorkGate& g);
    ~GuiHold();
    GuiHold(const GuiHold&) = delete;
    GuiHold& operator=(const GuiHold&) = delete;

   private:
    WorkGate& g_;
  };

 private:
  // GUI thread only: how many TickPass/GuiHold scopes are open. The flag is
  // set by the outermost and cleared when it ends.
  int guiDepth_ = 0;
  std::atomic<bool> closed_{false};
  std::atomic<bool> woken_{false};

  void leaveGuiSide();
};

}  // namespace nuvro
