#pragma once
// The name of a kernel for the CPU device's fault texts, from the symbol tables of the binary
// that holds it.

#include <string>

namespace tvx::sim {

// The demangled name of the function at `kernel`, or its address when no symbol names it.
std::string kernel_name(const void* kernel);

}  // namespace tvx::sim
