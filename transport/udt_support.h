// UDT (UDP-based data transfer, UDT4) as the connection managers use it: the
// library's start-up, the option set shared by listeners and client sockets,
// and the TCP-like congestion control installed on every socket.
#pragma once

namespace nuvro {

// Starts the UDT library once per process (idempotent, thread-safe).
void udtStartup();

// Applies, in this order: TCP-like congestion control, maximum segment size
// 512, linger on for 1 s, address reuse off, UDT send buffer 10,240,000, UDT
// receive buffer 102,400, UDP send and receive buffers 65,535. Returns false
// when the library refused an option.
bool udtApplyListenerOptions(int sock);

}  // namespace nuvro
