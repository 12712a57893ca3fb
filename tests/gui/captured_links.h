// Relayed links whose frames are kept instead of sent, for sessions of the
// GUI tests that need a connection.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/alert_sink.h"
#include "transport/cm.h"

namespace nuvro::test {

struct CapturedLinks {
  RecordingAlertSink alerts;
  ConnectionManager cm{alerts};
  std::vector<std::pair<int, ByteVec>> sent;  // frame type, bytes

  CapturedLinks() {
    cm.owner = this;
    cm.relaySend = [](Connection& c, int type, const std::uint8_t* p, std::size_t n) {
      static_cast<CapturedLinks*>(c.manager->owner)->sent.push_back({type, ByteVec(p, p + n)});
      return 0;
    };
  }
  Connection* open() {
    auto record = std::make_unique<Connection>();
    Connection* c = record.get();
    c->relayed = true;
    c->manager = &cm;
    c->connected = c->bound = true;
    cm.relayedConnections.push_back(std::move(record));
    return c;
  }
};

}  // namespace nuvro::test
