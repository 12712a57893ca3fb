// The application object of the windowed program. Every event the GUI
// thread handles (a click, a key, a timer, a close) holds the work gate, so
// whatever a window does to subsystem state never meets a share pump pass
// halfway. Holds nest, so nested event loops (modal dialogs) are fine.
#pragma once

#include <QApplication>

namespace nuvro {

class WorkGate;

class GatedApplication : public QApplication {
 public:
  GatedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  void setGate(WorkGate* gate) { gate_ = gate; }
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  WorkGate* gate_ = nullptr;
};

}  // namespace nuvro
