// What a thread that wakes every 10 ms costs in CPU time on this machine,
// with no work at all: the floor under an idle host, whose tick wakes that
// often, and whose UDT library reads its socket with a 10 ms timeout.
//
//   build-rel/bench/bench_wakeup [seconds]
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Wait>
void report(const char* what, double seconds, Wait wait) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu0 = threadCpuSeconds();
  long wakeups = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
         seconds) {
    wait();
    ++wakeups;
  }
  const double cpu = threadCpuSeconds() - cpu0;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-46s %6.0f wake-ups/s  %6.1f us CPU each  %5.2f%% of a core\n", what,
              static_cast<double>(wakeups) / wall, cpu / static_cast<double>(wakeups) * 1e6,
              cpu / wall * 100);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  report("sleep 10 ms (the tick's timer)", seconds,
         [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{0, 10000};
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    std::perror("bench_wakeup: UDP socket");
    return 1;
  }
  char b[64];
  report("recvfrom with a 10 ms timeout (UDT's reader)", seconds,
         [&] { (void)recv(fd, b, sizeof b, 0); });
  close(fd);
  return 0;
}
