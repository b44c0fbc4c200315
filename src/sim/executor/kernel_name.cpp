/*
 * Turns a kernel's address into readable text. The dynamic linker is asked first, then the full
 * symbol table of the ELF file that holds the address, and if neither names it the address itself
 * is printed. A file search that finds nothing returns an empty string, which sends the caller on
 * to its next source. No result is kept, so a repeated call repeats the search.
 */
#include "sim/executor/kernel_name.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tvx::sim {
namespace {

// __cxa_demangle allocates its result with malloc, hence the free deleter. A symbol that is not a
// mangled C++ name gives a non-zero status and is returned unchanged.
std::string demangle(const char* symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(symbol);
}

// The function symbol of `file` that covers `address` (an address as the file's symbols
// count them), searched in the full symbol table: kernels are hidden, so the dynamic one
// rarely has them.
std::string symbol_in_file(const char* file, std::uintptr_t address) {
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  // mmap rejects a length of 0, so an empty file takes the failure path. The mapping outlives the
  // descriptor, which can be closed at once.
  void* map = ::fstat(fd, &st) == 0 && st.st_size > 0
                  ? ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                  : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return {};
  const auto size = static_cast<std::size_t>(st.st_size);
  const auto* bytes = static_cast<const unsigned char*>(map);
  std::string name;
  Elf64_Ehdr header;
  // Structures are copied out of the mapping because file offsets need not be aligned for them. A
  // file shorter than the header is copied in part and then rejected by the size test.
  std::memcpy(&header, bytes, std::min(size, sizeof header));
  const bool elf = size >= sizeof header && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                   header.e_ident[EI_CLASS] == ELFCLASS64 &&
                   header.e_shoff + std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr) <= size;
  for (unsigned s = 0; elf && name.empty() && s < header.e_shnum; ++s) {
    Elf64_Shdr table;
    std::memcpy(&table, bytes + header.e_shoff + s * sizeof(Elf64_Shdr), sizeof table);
    // sh_link is the section index of the symbol table's string table, so it must be in range
    // before it is used to locate that header.
    if (table.sh_type != SHT_SYMTAB || table.sh_link >= header.e_shnum) continue;
    Elf64_Shdr strings;
    std::memcpy(&strings, bytes + header.e_shoff + table.sh_link * sizeof(Elf64_Shdr),
                sizeof strings);
    if (table.sh_offset + table.sh_size > size || strings.sh_offset + strings.sh_size > size) {
      continue;
    }
    for (std::uint64_t i = 0; i + 1 <= table.sh_size / sizeof(Elf64_Sym); ++i) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes + table.sh_offset + i * sizeof(Elf64_Sym), sizeof symbol);
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_name >= strings.sh_size) continue;
      // A symbol at 0x1000 of size 0x20 covers 0x1000 to 0x101f, and one of size 0 covers just its
      // own address. The first comparison keeps the subtraction from wrapping.
      if (address < symbol.st_value || address - symbol.st_value >= std::max<std::uint64_t>(symbol.st_size, 1)) {
        continue;
      }
      const char* text = reinterpret_cast<const char*>(bytes + strings.sh_offset + symbol.st_name);
      // The name is used only if it ends inside the string table. Otherwise `name` stays empty and
      // the outer loop moves on to the next section.
      if (::memchr(text, 0, strings.sh_size - symbol.st_name) != nullptr) name = demangle(text);
      break;
    }
  }
  ::munmap(map, size);
  return name;
}

}  // namespace

std::string kernel_name(const void* kernel) {
  Dl_info info{};
  if (kernel != nullptr && ::dladdr(kernel, &info) != 0) {
    // dladdr reports the nearest exported symbol at or below the address, which may be another
    // function, so its name counts only on an exact match.
    if (info.dli_sname != nullptr && info.dli_saddr == kernel) return demangle(info.dli_sname);
    if (info.dli_fname != nullptr) {
      // Shared objects and position-independent executables count from their load address.
      const auto address = reinterpret_cast<std::uintptr_t>(kernel) -
                           reinterpret_cast<std::uintptr_t>(info.dli_fbase);
      std::string name = symbol_in_file(info.dli_fname, address);
      if (name.empty()) {
        // An executable linked at a fixed address has absolute symbol values, so the raw pointer
        // is tried too.
        name = symbol_in_file(info.dli_fname, reinterpret_cast<std::uintptr_t>(kernel));
      }
      if (name.empty()) name = symbol_in_file("/proc/self/exe", address);
      if (!name.empty()) return name;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "the kernel at %p", kernel);
  return text;
}

}  // namespace tvx::sim
