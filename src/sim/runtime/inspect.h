#ifndef TVX_SIM_INSPECT_H
#define TVX_SIM_INSPECT_H
/* What the CPU device holds right now, for tests that check nothing leaks and for
 * diagnostics of device faults. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Streams created and not yet destroyed (the devices' default streams are not counted). */
int tvx_sim_live_streams(void);

/* Events created and not yet destroyed. */
int tvx_sim_live_events(void);

/* Device and host allocations not yet freed. */
int tvx_sim_live_allocations(void);

/* Copies the text of the sticky fault `device` answers (what the faulting device code said; a
 * fault that poisons the process is answered by every device) into
 * `buffer`, truncated and NUL-terminated; an empty text when the device has none. Returns the
 * full length of the text. Nothing is written for a null buffer or capacity 0. */
size_t tvx_sim_fault_text(int device, char* buffer, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
