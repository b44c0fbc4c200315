#pragma once
// Error numbers of the CPU device. They keep the CUDA runtime's numbering, so that a message
// or status built from them reads the same on the CPU device and on a GPU.

namespace tvx::sim {

inline constexpr int error_success = 0;
inline constexpr int error_invalid_value = 1;
inline constexpr int error_memory_allocation = 2;
inline constexpr int error_initialization = 3;
inline constexpr int error_invalid_configuration = 9;
inline constexpr int error_invalid_symbol = 13;
inline constexpr int error_invalid_memcpy_direction = 21;
inline constexpr int error_invalid_device_function = 98;
inline constexpr int error_no_device = 100;
inline constexpr int error_invalid_device = 101;
inline constexpr int error_no_kernel_image = 209;
inline constexpr int error_invalid_resource_handle = 400;
inline constexpr int error_not_ready = 600;
inline constexpr int error_illegal_address = 700;
inline constexpr int error_launch_out_of_resources = 701;
inline constexpr int error_assert = 710;
inline constexpr int error_illegal_instruction = 715;
inline constexpr int error_misaligned_address = 716;
inline constexpr int error_invalid_pc = 718;
inline constexpr int error_launch_failure = 719;
inline constexpr int error_not_supported = 801;
inline constexpr int error_unknown = 999;

// Whether a kernel fault with this number poisons the whole process. The CUDA Runtime API's
// descriptions of cudaErrorIllegalAddress (700), cudaErrorAssert (710),
// cudaErrorIllegalInstruction (715), cudaErrorMisalignedAddress (716), cudaErrorInvalidPc (718)
// and cudaErrorLaunchFailure (719) each say that it "leaves the process in an inconsistent
// state and any further CUDA work will return the same error. To continue using CUDA, the
// process must be terminated and relaunched"; cudaDeviceReset does not lift it.
bool poisons_process(int error) noexcept;

// The runtime's text for an error number; "unrecognized error code" for numbers it does not
// know. The text is static and never null.
const char* error_string(int error) noexcept;

}  // namespace tvx::sim
