#pragma once
// SIGINT and SIGTERM while a command mines: the first asks the command to stop and finish (it
// proves and saves what it has and prints its summary), a second SIGINT ends the process at
// once with 130.

namespace tvx::tool {

// Installs the handlers for the rest of the process.
void catch_interrupts();

// The signal received since catch_interrupts, or 0.
int interrupt_signal();

// 128 + the signal: 130 for SIGINT, 143 for SIGTERM.
int interrupted_status(int signal);

// "SIGINT", "SIGTERM".
const char* signal_name(int signal);

}  // namespace tvx::tool
