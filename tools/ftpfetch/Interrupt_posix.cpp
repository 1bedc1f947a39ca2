// Interrupts on POSIX: the signals are blocked in every thread and waited for by one, so the cleanup
// runs as ordinary code (a lock may be taken), not inside a signal handler.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "Interrupt.h"
#include "platform/rtl/ReplacementFile.h"

namespace ftpfetch {

void EndCleanlyOnInterrupt() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  std::thread([signals] {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    rtl::DiscardReplacementFiles();
    static const char kText[] = "\nftpfetch: interrupted\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    // No destructors, no atexit handlers: other threads are still at work on what is being abandoned.
    ::_exit(128 + signal);
  }).detach();
}

}  // namespace ftpfetch
