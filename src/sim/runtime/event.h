#pragma once
// Events of the CPU device: a mark recorded on a stream that completes, and takes the time of
// the steady clock, when the stream's work reaches it.

#include "sim/runtime/stream.h"

namespace tvx::sim {

class Event;

// Creates an event on the current device.
int event_create(Event** event);

// Records the event at the current end of `stream` (null: the default stream). A new record
// replaces the previous one. error_invalid_resource_handle for an unknown event or stream, or
// one of another device.
int event_record(Event* event, Stream* stream);

// Waits until the stream reached the event's latest record (at once if never recorded);
// then answers the device's sticky fault, if any.
int event_synchronize(Event* event);

// Makes the work queued on `stream` (null: the default stream) from now on wait until the
// stream of the event's latest record reached it; nothing when it was never recorded.
// error_invalid_resource_handle for an unknown event or stream.
int stream_wait_event(Stream* stream, Event* event);

// Writes the milliseconds between the records of `start` and `end`.
// error_invalid_resource_handle when either was never recorded, error_not_ready when either
// record has not been reached yet.
int event_elapsed_time(float* milliseconds, Event* start, Event* end);

int event_destroy(Event* event);

// Destroys every event made on `device` (a device reset).
void forget_device_events(int device);

int live_event_count();

}  // namespace tvx::sim
