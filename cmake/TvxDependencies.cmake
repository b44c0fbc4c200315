# Every dependency comes from the system's packages (scripts/setup installs them).
find_package(fmt 9 REQUIRED)
find_package(TBB REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS context)
find_package(Threads REQUIRED)
find_package(CLI11 2 REQUIRED)
if(TVX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(TVX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

set(TVX_BLAKE3_DIR "/usr/share/cargo/registry/blake3-1.3.1/c" CACHE PATH
    "BLAKE3 C sources (Debian package librust-blake3-dev)")
if(NOT EXISTS "${TVX_BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found in ${TVX_BLAKE3_DIR}; run scripts/setup")
endif()
