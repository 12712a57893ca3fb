// The desktop benchmark's client for VNC servers (x11vnc, x0vncserver): a
// libvncclient viewer asking for one encoding at 16 or 32 bits per pixel,
// with the same probe and output as bench_wire (bench/desktop/probe.h).
//   vnc_wire HOST PORT tight|zrle 16|32 [probe options]
// Bytes are the TCP payload the kernel received on the socket (TCP_INFO), so
// the count is exact whatever libvncclient buffers; updates are
// FramebufferUpdate messages.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <rfb/rfbclient.h>

// Last: probe.h brings in the X headers and their macros.
#include "bench/desktop/probe.h"

namespace {

long gUpdates = 0;

void countUpdate(rfbClient*) { ++gUpdates; }

void quietLog(const char*, ...) {}

std::uint64_t socketBytesReceived(int sock) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  return info.tcpi_bytes_received;
}

// A frame buffer pixel in the client's format as 0x00RRGGBB.
std::uint32_t pixelAt(const rfbClient* cl, int x, int y) {
  if (!cl->frameBuffer || x < 0 || y < 0 || x >= cl->width || y >= cl->height) return 0xFFFFFFFF;
  const int bpp = cl->format.bitsPerPixel / 8;
  const std::uint8_t* p =
      cl->frameBuffer + (static_cast<std::size_t>(y) * static_cast<std::size_t>(cl->width) +
                         static_cast<std::size_t>(x)) *
                            static_cast<std::size_t>(bpp);
  std::uint32_t v = 0;
  if (bpp == 2) {
    std::uint16_t v16;
    std::memcpy(&v16, p, 2);
    v = v16;
  } else {
    std::memcpy(&v, p, 4);
  }
  const auto scale = [v](int shift, int max) {
    return static_cast<std::uint32_t>(((v >> shift) & static_cast<unsigned>(max)) * 255 /
                                      static_cast<unsigned>(max));
  };
  const auto& f = cl->format;
  return scale(f.redShift, f.redMax) << 16 | scale(f.greenShift, f.greenMax) << 8 |
         scale(f.blueShift, f.blueMax);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: vnc_wire HOST PORT tight|zrle|tight-nocopyrect 16|32 %s\n",
                 nuvro::bench::kProbeOptionsUsage);
    return 2;
  }
  // "tight-nocopyrect": Tight alone, as a client that does not ask for
  // CopyRect sees the server.
  std::string encoding = argv[3];
  const bool copyRect = encoding != "tight-nocopyrect";
  if (!copyRect) encoding = "tight";
  const int bpp = std::atoi(argv[4]);
  nuvro::bench::ProbeOptions opts;
  if (!nuvro::bench::parseProbeOptions(argc, argv, 5, opts) ||
      (encoding != "tight" && encoding != "zrle") || (bpp != 16 && bpp != 32)) {
    std::fprintf(stderr, "vnc_wire: bad options\n");
    return 2;
  }
  nuvro::bench::ProbeWindow probe;
  if (!probe.open(opts.display, opts.x, opts.y)) {
    std::fprintf(stderr, "vnc_wire: cannot open display %s\n", opts.display.c_str());
    return 1;
  }

  rfbClientLog = quietLog;
  rfbClient* cl = bpp == 16 ? rfbGetClient(5, 3, 2) : rfbGetClient(8, 3, 4);
  if (bpp == 16) {  // 5-6-5, as viewers mean by 16 bits
    cl->format.depth = 16;
    cl->format.greenMax = 63;
    cl->format.redShift = 11;
    cl->format.greenShift = 5;
    cl->format.blueShift = 0;
  }
  cl->serverHost = strdup(argv[1]);
  cl->serverPort = std::atoi(argv[2]);
  // What every viewer asks for alongside its encoding: CopyRect, and the
  // pointer shape apart from the picture.
  static std::string encodings = copyRect ? encoding + " copyrect" : encoding;
  cl->appData.encodingsString = encodings.c_str();
  cl->appData.useRemoteCursor = TRUE;
  cl->FinishedFrameBufferUpdate = countUpdate;
  int fakeArgc = 1;
  char* fakeArgv[] = {argv[0], nullptr};
  if (!rfbInitClient(cl, &fakeArgc, fakeArgv)) {  // frees the client on failure
    std::fprintf(stderr, "vnc_wire: cannot connect to %s:%s\n", argv[1], argv[2]);
    return 1;
  }

  nuvro::bench::ProbeClient client;
  // Whole messages are read at a time; what libvncclient already holds in
  // its buffer is handled before waiting on the socket again. A few per call,
  // so that a busy server does not keep the probe from being looked at.
  client.pump = [cl] {
    for (int i = 0; i < 4 && (cl->buffered > 0 || WaitForMessage(cl, 0) > 0); ++i)
      if (!HandleRFBServerMessage(cl)) return false;
    return true;
  };
  client.pixel = [cl](int x, int y) { return pixelAt(cl, x, y); };
  client.bytes = [cl] { return socketBytesReceived(cl->sock); };
  client.updates = [] { return gUpdates; };

  int rc = 1;
  if (!nuvro::bench::pumpFor(client, opts.settle)) {
    std::fprintf(stderr, "vnc_wire: the link went while settling\n");
  } else {
    nuvro::bench::ProbeResults results;
    const bool alive = nuvro::bench::runProbes(client, opts, probe, results);
    const std::string label = encoding + std::to_string(bpp);
    nuvro::bench::printResults(label.c_str(), results);
    rc = alive ? 0 : 1;
  }
  rfbClientCleanup(cl);
  return rc;
}
