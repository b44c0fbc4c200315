/*
 * Records the first SIGINT or SIGTERM in an atomic that normal code polls, so the work of stopping
 * stays out of the handler.
 */
#include "interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace tvx::tool {

namespace {

std::atomic<int> received{0};

extern "C" void on_signal(int signal) {
  // The exchange tells whether a signal came before. SIGTERM after SIGINT puts SIGINT back, so the
  // status stays 130.
  const int before = received.exchange(signal);
  if (before == SIGINT && signal == SIGINT) _exit(interrupted_status(SIGINT));
  if (before != 0) received.store(before);
}

}  // namespace

void catch_interrupts() {
  struct sigaction action{};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int interrupt_signal() { return received.load(); }

int interrupted_status(int signal) { return 128 + signal; }

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
  }
  return "a signal";
}

}  // namespace tvx::tool
