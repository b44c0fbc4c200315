#pragma once
// Streams of the CPU device. Each stream runs its work in order on a worker thread of its
// own, asynchronously to the host. The null stream is the device's default (legacy) stream:
// its work waits for all earlier work of the device's blocking streams, and their later work
// waits for it; non-blocking streams do not synchronise with it.

namespace tvx::sim {

class Stream;

inline constexpr unsigned stream_default = 0;
inline constexpr unsigned stream_non_blocking = 1;

// Creates a stream on the calling thread's current device; `flags` is stream_default or
// stream_non_blocking (else error_invalid_value).
int stream_create(Stream** stream, unsigned flags);

// Waits until all work queued on `stream` so far has run; then answers the device's sticky
// fault, if any. error_invalid_resource_handle for a stream that does not exist.
int stream_synchronize(Stream* stream);

// Waits for the stream's work, then destroys it. The null stream cannot be destroyed
// (error_invalid_resource_handle).
int stream_destroy(Stream* stream);

// Waits until all work queued on any stream of the current device has run.
int device_synchronize();

}  // namespace tvx::sim
