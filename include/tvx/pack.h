/* tvx mining pack: the plug-in that mines tvx work on NVIDIA GPUs of compute capability 12.0.
 *
 * A host miner loads the library at run time, reads tvx_pack_abi_version, tvx_pack_id and
 * tvx_pack_supports_cc, and fetches the function table with tvx_pack_get_vtable. Sessions are
 * driven through the table's slots: a session binds one device to one configuration, runs
 * jobs on two device streams and hands out the trigger records of jackpot tiles.
 *
 * Conventions of every entry point:
 *   - C linkage; the result is a tvx_status (0 success, negative failure) unless stated.
 *   - Integers are little-endian with natural alignment.
 *   - Every request and result record (all records below except tvx_trigger and
 *     tvx_trigger_witness) starts with u32 size and u32 version. An input record is accepted
 *     when size is at least its minimum and version is 1 (else TVX_E_RECORD, after the
 *     null-pointer checks and before the session is touched); bytes beyond the minimum are
 *     ignored. Output records are cleared, then receive the pack's own size and version 1.
 *   - Pointer arguments are checked first (null: TVX_E_INVALID), then record headers
 *     (TVX_E_RECORD), then the session handle (not registered: TVX_E_INVALID).
 *   - Caller buffers are never retained; what the pack keeps, it copies.
 *   - No entry point throws, aborts, exits or prints, except the noisy-slab fallback lines on
 *     the standard error stream (prefixed "tvx pack: ").
 *
 * Threads: any export may be called from any thread. Calls on one session must not overlap,
 * and a session must not be destroyed while another call on it runs; different sessions may
 * be driven from different threads at once.
 *
 * The last-error text: one process-wide text of 256 bytes ("init" until first written) that
 * tvx_test_debug reads. Only these write it, each replacing the former text:
 *   - every entry point that returns a tvx_status, except tvx_pack_get_vtable,
 *     tvx_pack_selftest and tvx_test_cuda_probe, when its host side cannot allocate
 *     (TVX_E_NOMEM, "<context>: host allocation failed") or meets any other fault
 *     (TVX_E_INTERNAL, "<context>: " and the fault's text, or "<context>: unknown fault"); the
 *     context is the name without "session_", "tvx_test_session_" or "tvx_test_" ("create",
 *     "create_job", "set_matrices", "rebuilt_a", "tile", ...), and "compare" for
 *     tvx_test_gemm_compare;
 *   - session_submit and tvx_test_bench_gemm when a launch of the GEMM path fails: "gemm: "
 *     and the GEMM module's text;
 *   - tvx_test_gemm_compare: "first mismatch tile=..." for the first tile whose values differ,
 *     "compare: memset failed: " or "compare: " and the reason for a failure of the device;
 *   - tvx_test_session_set_matrices and tvx_test_session_set_seeds when the free device
 *     memory cannot hold the noisy slab: "precompute needs %llu bytes; falling back";
 *   - tvx_test_session_rotate_a and tvx_test_session_generate_b when a device step of the
 *     generation fails: "rotate_a: " or "generate_b: " and the module's or runtime's text;
 *   - tvx_test_tile: "alloc ok" after its allocations, "tile: " and the tile kernel module's
 *     text for a later failure.
 * Every other outcome leaves the text as it was: after session_create, session_configure,
 * session_submit or session_poll fails with any other status, the text is still an earlier
 * call's. */
#ifndef TVX_PACK_H
#define TVX_PACK_H

#include <stddef.h>
#include <stdint.h>

/* TVX_PACK_VERSION_MAJOR, _MINOR, _PATCH and _STRING: this header's library version. */
#include "tvx/pack_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* No export throws; C++ callers see that in the declarations. */
#ifdef __cplusplus
#define TVX_PACK_NOTHROW noexcept
#else
#define TVX_PACK_NOTHROW
#endif

/* ---- Status codes ------------------------------------------------------------------------ */

typedef int32_t tvx_status;

#define TVX_OK 0
/* Null pointer, unregistered session handle or job id, argument out of range, configuration
 * that does not form a tile set. */
#define TVX_E_INVALID (-1)
/* Device not compute capability 12.0, a field that must be 0 is not, unsupported flags, a
 * kernel path refuses the shape, or the operation is not available in this build. */
#define TVX_E_UNSUPPORTED (-2)
/* Input record too short or of another version. */
#define TVX_E_RECORD (-3)
/* A host or device allocation failed. */
#define TVX_E_NOMEM (-4)
/* The session is not in the state the call needs (not configured, no matrices, empty source
 * rows, job made for another configuration, nothing to compute). */
#define TVX_E_STATE (-5)
/* A GPU runtime operation failed. */
#define TVX_E_GPU (-6)
/* A caller buffer is too small, or the device has too little memory for a job. */
#define TVX_E_SPACE (-9)
/* An internal consistency check failed. */
#define TVX_E_INTERNAL (-11)
/* Nothing to hand out. */
#define TVX_E_EMPTY (-12)

/* ---- Constants --------------------------------------------------------------------------- */

#define TVX_PACK_ABI_VERSION 1
#define TVX_RECORD_VERSION 1
/* The identifier tvx_pack_id writes: 21 characters and a NUL. */
#define TVX_PACK_ID "tvx-sm120tc-mining-v1"
#define TVX_PACK_ID_CAPACITY 22

/* Minimum sizes of the input records, sizes of the output records. */
#define TVX_VTABLE_SIZE 192
#define TVX_SESSION_CONFIG_SIZE 256
#define TVX_JOB_DESC_SIZE 56
#define TVX_JOB_TICKET_SIZE 56
#define TVX_POLL_STATUS_SIZE 48
#define TVX_TRIGGER_SIZE 160
#define TVX_REBUILD_REQ_SIZE 72
#define TVX_REBUILD_INFO_SIZE 48
#define TVX_EXPORT_REQ_SIZE 64
#define TVX_TRIGGER_WITNESS_SIZE 96
#define TVX_DEVICE_INFO_SIZE 64
#define TVX_SELFTEST_RESULT_SIZE 248

/* Offsets of the row and column pattern descriptors in tvx_session_config (inside
 * job_header, at bytes 84 and 90 of it). */
#define TVX_CONFIG_ROW_PATTERN_OFFSET 168
#define TVX_CONFIG_COL_PATTERN_OFFSET 174

/* tvx_export_req.flags */
#define TVX_EXPORT_A_ROWS 0x1u          /* A-row opening ("TVXX") */
#define TVX_EXPORT_TRIGGER_WITNESS 0x8u /* msg and jackpot value of a queued trigger */

/* ---- Records ----------------------------------------------------------------------------- */

/* Input of session_configure; minimum 256 bytes, of which the session keeps a copy.
 *
 * Matrix layout everywhere in the pack: A is m rows of k signed bytes, row after row; B is
 * held transposed, as n rows (the columns of B) of k signed bytes; entries lie in [-64, 64].
 *
 * job_header holds the 76 canonical header bytes followed by the 52 canonical mining
 * configuration bytes; its BLAKE3 hash is the job key. Bytes 84..89 and 90..95 of it (record
 * offsets 168 and 174) are the row and column pattern descriptors: the 6-byte compact form
 * b0..b5 of a periodic pattern, decoded as stride0 = b0 + 1, count0 = b1 + 1,
 * stride1 = (b2 + 1) * stride0 * count0, count1 = b3 + 1, stride2 = (b4 + 1) * stride1 * count1,
 * count2 = b5 + 1. A descriptor is refused only when a stride, or a stride times its count,
 * exceeds 4294967295. */
typedef struct tvx_session_config {
  uint32_t size;           /* 0: >= 256 */
  uint32_t version;        /* 4: 1 */
  uint32_t config_id;      /* 8: jobs run only if their description carries the same value */
  uint32_t cert_version;   /* 12: 3 binds m and n into the noise seeds */
  uint32_t k;              /* 16: != 0; length of a row of A and of a column of B */
  uint32_t noise_rank;     /* 20: r, >= 32 and a power of two */
  uint32_t m;              /* 24: != 0; rows of A */
  uint32_t n;              /* 28: != 0; columns of B */
  uint32_t tile_rows;      /* 32: h != 0; the row descriptor's counts multiply to h */
  uint32_t tile_cols;      /* 36: w != 0; h * w <= 256; the column descriptor's counts give w */
  uint32_t ext_a;          /* 40: must be 0 (else TVX_E_UNSUPPORTED) */
  uint32_t ext_b;          /* 44: must be 0 (else TVX_E_UNSUPPORTED) */
  uint32_t reserved0;      /* 48: not interpreted */
  uint32_t target[8];      /* 52: difficulty target, little-endian words, word 7 most
                              significant; a tile hits when its jackpot value <= target */
  uint8_t job_header[128]; /* 84: see above */
  uint8_t reserved1[44];   /* 212: not interpreted */
} tvx_session_config;

/* Input of session_create_job; minimum 56 bytes. */
typedef struct tvx_job_desc {
  uint32_t size;         /* 0: >= 56 */
  uint32_t version;      /* 4: 1 */
  uint32_t job_tag;      /* 8: passed to the tile kernels, kept with each batch */
  uint32_t reserved0;    /* 12 */
  uint64_t config_id;    /* 16: must equal the session's config_id (zero-extended) at submit */
  uint32_t first;        /* 24: first work index */
  uint32_t count;        /* 28: number of work indices; != 0 */
  uint32_t batch_tiles;  /* 32: generated-matrix mode: tiles per work index; 0 means all tiles,
                            at most 1048576 */
  uint8_t reserved1[12]; /* 36 */
  double aux;            /* 48: kept with the job, not interpreted */
} tvx_job_desc;

/* Output of session_create_job (56 bytes); input of session_submit, where only job_id is read
 * (minimum 56 bytes). */
typedef struct tvx_job_ticket {
  uint32_t size;         /* 0: 56 */
  uint32_t version;      /* 4: 1 */
  uint32_t job_tag;      /* 8: copied from the description */
  uint32_t reserved0;    /* 12: 0 */
  uint64_t job_id;       /* 16: >= 1; 0 when the job was refused */
  uint64_t config_id;    /* 24: copied from the description */
  uint32_t streams;      /* 32: 2 */
  uint32_t device_bytes; /* 36: device memory the job needs, saturated at 4294967295 */
  uint8_t reserved1[16]; /* 40: 0 */
} tvx_job_ticket;

/* Output of session_poll (48 bytes). */
typedef struct tvx_poll_status {
  uint32_t size;            /* 0: 48 */
  uint32_t version;         /* 4: 1 */
  uint32_t reserved0;       /* 8: 0 */
  uint32_t batches_done;    /* 12: batches completed since the last configuration */
  uint32_t batches_pending; /* 16: always 0: the poll waits for both streams */
  uint32_t reserved1;       /* 20: 0 */
  uint64_t items_done;      /* 24: sum of the counts of all completed batches */
  uint8_t reserved2[16];    /* 32: 0 */
} tvx_poll_status;

/* The record a tile kernel writes for a hit (160 bytes), handed out by session_pop_trigger
 * byte for byte as the kernel wrote it. */
typedef struct tvx_trigger {
  uint32_t size;         /* 0: 160 */
  uint32_t version;      /* 4: 1 */
  uint32_t job_tag;      /* 8 */
  uint32_t config_id;    /* 12 */
  uint32_t row_origin;   /* 16: first row of the tile */
  uint32_t col_origin;   /* 20: first column of the tile */
  uint32_t work_index;   /* 24 */
  uint32_t one;          /* 28: 1 */
  uint32_t rank_steps;   /* 32: floor(k / noise_rank) */
  uint32_t tile_rows;    /* 36 */
  uint32_t tile_cols;    /* 40 */
  uint32_t reserved0;    /* 44: 0 */
  uint32_t msg[16];      /* 48: the tile message, word 0 first */
  uint8_t jackpot[32];   /* 112: the jackpot value, a little-endian 256-bit number */
  uint8_t reserved1[16]; /* 144: 0 */
} tvx_trigger;

/* Input of session_rebuild_a; minimum 72 bytes. */
typedef struct tvx_rebuild_req {
  uint32_t size;         /* 0: >= 72 */
  uint32_t version;      /* 4: 1 */
  uint8_t reserved0[8];  /* 8 */
  uint32_t work_index;   /* 16: generated-matrix mode: which generated A */
  uint8_t reserved1[12]; /* 20 */
  uint32_t first_row;    /* 32 */
  uint32_t row_count;    /* 36: 0 means tile_rows */
  uint8_t reserved2[32]; /* 40 */
} tvx_rebuild_req;

/* Output of session_rebuild_a (48 bytes). */
typedef struct tvx_rebuild_info {
  uint32_t size;         /* 0: 48 */
  uint32_t version;      /* 4: 1 */
  uint32_t kind;         /* 8: 1 */
  uint32_t row_count;    /* 12 */
  uint32_t k;            /* 16 */
  uint32_t reserved0;    /* 20: 0 */
  uint64_t bytes;        /* 24: row_count * k */
  uint8_t reserved1[16]; /* 32: 0 */
} tvx_rebuild_info;

/* Input of session_export; minimum 64 bytes.
 *
 * With TVX_EXPORT_A_ROWS the output is the A-row opening, all integers little-endian, c the
 * row count: "TVXX", u32 1, u32 m, u32 k, u32 c, u32 0, c u32 row indices (first_row + i),
 * the c rows of A as stored (k bytes each, without noise), u64 L, then L bytes of the "TVXP"
 * membership-proof record of those rows; 32 + c * (k + 4) + L bytes in all. Flags 0x2 and
 * 0x4 together with TVX_EXPORT_A_ROWS are refused.
 * With TVX_EXPORT_TRIGGER_WITNESS alone the output is a tvx_trigger_witness. */
typedef struct tvx_export_req {
  uint32_t size;         /* 0: >= 64 */
  uint32_t version;      /* 4: 1 */
  uint8_t reserved0[8];  /* 8 */
  uint32_t key;          /* 16: a work index: selects generated matrices (A-row mode) or the
                            trigger (witness mode) */
  uint32_t flags;        /* 20: TVX_EXPORT_* */
  uint32_t reserved1;    /* 24 */
  uint32_t first_row;    /* 28: A-row mode */
  uint32_t row_count;    /* 32: A-row mode; 0 means tile_rows */
  uint8_t reserved2[28]; /* 36 */
} tvx_export_req;

/* Output of session_export in witness mode (96 bytes): a queued trigger's msg words and
 * jackpot value. */
typedef struct tvx_trigger_witness {
  uint32_t msg[16];    /* 0 */
  uint8_t jackpot[32]; /* 64 */
} tvx_trigger_witness;

/* Output of session_device_info (64 bytes). */
typedef struct tvx_device_info {
  uint32_t size;           /* 0: 64 */
  uint32_t version;        /* 4: 1 */
  uint32_t fixed_a;        /* 8: 5 */
  uint32_t max_jobs;       /* 12: jobs that fit in device memory */
  uint32_t fixed_b;        /* 16: 256 */
  uint32_t fixed_c;        /* 20: 256 */
  uint32_t suggested_jobs; /* 24: min(max_jobs, 4) */
  uint32_t reserved0;      /* 28: 0 */
  uint64_t total_bytes;    /* 32: device memory, total */
  uint64_t free_bytes;     /* 40: device memory, free */
  uint8_t reserved1[16];   /* 48: 0 */
} tvx_device_info;

/* Output of tvx_pack_selftest (248 bytes). */
typedef struct tvx_selftest_result {
  uint32_t size;        /* 0: 248 */
  uint32_t version;     /* 4: 1 */
  uint32_t verdict;     /* 8: 2 when every golden vector passed, else 0 */
  uint32_t passed;      /* 12 */
  uint32_t failed;      /* 16 */
  uint32_t fixed;       /* 20: 7 */
  char message[192];    /* 24: NUL-terminated, truncated to fit */
  uint8_t reserved[32]; /* 216: 0 */
} tvx_selftest_result;

/* ---- Function table ---------------------------------------------------------------------- */

/* Slot types, in slot order. Slots 0 to 3 are the exports of the same purpose. */
typedef int32_t (*tvx_pack_abi_version_fn)(void);
typedef int32_t (*tvx_pack_id_fn)(char* buffer, uint64_t capacity);
typedef int32_t (*tvx_pack_supports_cc_fn)(int32_t major, int32_t minor);
typedef tvx_status (*tvx_pack_selftest_fn)(uint32_t device, const uint8_t* goldens,
                                           uint64_t goldens_len, tvx_selftest_result* out,
                                           uint64_t out_capacity);
typedef tvx_status (*tvx_session_create_fn)(uint32_t device, void* reserved, uint64_t* handle);
typedef tvx_status (*tvx_session_destroy_fn)(uint64_t handle);
typedef tvx_status (*tvx_session_configure_fn)(uint64_t handle, const tvx_session_config* config);
typedef tvx_status (*tvx_session_create_job_fn)(uint64_t handle, const tvx_job_desc* desc,
                                                tvx_job_ticket* ticket);
typedef tvx_status (*tvx_session_submit_fn)(uint64_t handle, const tvx_job_ticket* ticket);
typedef tvx_status (*tvx_session_poll_fn)(uint64_t handle, void* reserved, tvx_poll_status* status);
typedef tvx_status (*tvx_session_pop_trigger_fn)(uint64_t handle, void* out, uint64_t capacity);
typedef tvx_status (*tvx_session_rebuild_a_fn)(uint64_t handle, const tvx_rebuild_req* req,
                                               tvx_rebuild_info* info);
typedef tvx_status (*tvx_session_export_fn)(uint64_t handle, const tvx_export_req* req, void* out,
                                            uint64_t capacity, uint64_t* length);
typedef tvx_status (*tvx_session_device_info_fn)(uint64_t handle, tvx_device_info* info);

/* The function table (192 bytes), filled by tvx_pack_get_vtable.
 *
 * session_create (device, reserved, handle out): selects the device and reads its properties
 *   and memory (failure: TVX_E_GPU); a device other than compute capability 12.0 is
 *   TVX_E_UNSUPPORTED. Writes a new handle; handles start at 1 and are never reused.
 * session_destroy (handle): unregisters the session and releases everything it owns.
 * session_configure (handle, config): checks, in order, ext_a/ext_b (TVX_E_UNSUPPORTED), the
 *   dimensions and noise_rank (TVX_E_INVALID), then selects the device (TVX_E_GPU; up to here
 *   the session stays as it was), drops the former configuration with its jobs, triggers and
 *   matrices, decodes the pattern descriptors (TVX_E_INVALID when invalid, when their counts do
 *   not give tile_rows and tile_cols, or when either dimension has no tile origin) and
 *   allocates two buffer sets with a stream each (TVX_E_NOMEM). A failure after the device
 *   selection leaves the session unconfigured.
 * session_create_job (handle, desc, ticket out): needs a configured session (TVX_E_STATE) and
 *   count != 0 (TVX_E_INVALID); charges the job twice the device memory of one buffer set,
 *   refusing it with TVX_E_SPACE (job_id 0) when the device has less free memory. Jobs stay
 *   registered until the next configuration.
 * session_submit (handle, ticket): needs a configured session (TVX_E_STATE), a registered
 *   job_id (TVX_E_INVALID) made for the session's config_id (TVX_E_STATE); runs the job on buffer
 *   set job_id mod 2 and returns once its work is queued. Hits of an earlier batch on that set
 *   that no poll collected are lost. With caller matrices, the noisy slab built, TVX_GEMM not
 *   starting with '0', the GEMM shape (2 x 64 tiles with row offsets 0, 8 and column offsets
 *   8i, 8i + 1; m, n, noise_rank multiples of 128, 256, 128) and first and count multiples of
 *   256, the job mines whole 128 x 256 blocks of the product (work index 256 * block + tile);
 *   a refused launch there is TVX_E_GPU with "gemm: ..." in the last-error text.
 * session_poll (handle, reserved, status out): waits for both streams, queues at most 8
 *   trigger records per buffer set, counts the pending batches as done.
 * session_pop_trigger (handle, out, capacity): copies the oldest queued trigger (160 bytes) out
 *   and removes it; capacity below 160 or null out: TVX_E_INVALID; none queued: TVX_E_EMPTY.
 * session_rebuild_a (handle, req, info out): needs a configured session (TVX_E_STATE); the rows
 *   first_row .. first_row + c - 1 (c = row_count, or tile_rows when 0) must lie in A
 *   (TVX_E_INVALID; so must noise_rank below 65536). Rebuilds them on the host with the noise of
 *   A added: in caller-matrix mode from the installed A and A noise key (no host copy of A:
 *   TVX_E_STATE), in generated-matrix mode from the A and B generated for work_index and the
 *   A noise key derived from them. The rows replace the former ones (tvx_test_rebuilt_a reads
 *   them); info gets kind 1, c, k and c * k.
 * session_export (handle, req, out, capacity, length out): needs a configured session
 *   (TVX_E_STATE); *length is 0 unless set below.
 *   With TVX_EXPORT_A_ROWS: flags 0x2 or 0x4 as well: TVX_E_UNSUPPORTED; rows outside A as for
 *   session_rebuild_a: TVX_E_INVALID; the rows come from the installed A (no host copy:
 *   TVX_E_STATE) or, in generated-matrix mode, from the A generated for key; the membership
 *   proof is keyed by the job key. A null out or a capacity below the opening's size sets
 *   *length to that size and returns TVX_E_SPACE; otherwise the opening is written, *length set
 *   and TVX_OK returned. Device failures of the proof: TVX_E_NOMEM or TVX_E_GPU, nothing
 *   written.
 *   With TVX_EXPORT_TRIGGER_WITNESS alone: the oldest queued trigger whose work_index is key
 *   (none: TVX_E_EMPTY); a null out or capacity below 96 sets *length to 96 and returns
 *   TVX_E_SPACE; otherwise the witness is written, *length is 96. The trigger stays queued.
 *   Neither flag: TVX_E_UNSUPPORTED.
 * session_device_info (handle, info out): device memory and how many jobs fit in it. */
typedef struct tvx_pack_vtable {
  uint32_t size;                                  /* 0: 192 */
  uint32_t abi_version;                           /* 4: 1 */
  uint64_t reserved0;                             /* 8: 0 */
  tvx_pack_abi_version_fn pack_abi_version;       /* 16: slot 0 */
  tvx_pack_id_fn pack_id;                         /* 24: slot 1 */
  tvx_pack_supports_cc_fn pack_supports_cc;       /* 32: slot 2 */
  tvx_pack_selftest_fn pack_selftest;             /* 40: slot 3 */
  tvx_session_create_fn session_create;           /* 48: slot 4 */
  tvx_session_destroy_fn session_destroy;         /* 56: slot 5 */
  tvx_session_configure_fn session_configure;     /* 64: slot 6 */
  tvx_session_create_job_fn session_create_job;   /* 72: slot 7 */
  tvx_session_submit_fn session_submit;           /* 80: slot 8 */
  tvx_session_poll_fn session_poll;               /* 88: slot 9 */
  tvx_session_pop_trigger_fn session_pop_trigger; /* 96: slot 10 */
  tvx_session_rebuild_a_fn session_rebuild_a;     /* 104: slot 11 */
  tvx_session_export_fn session_export;           /* 112: slot 12 */
  tvx_session_device_info_fn session_device_info; /* 120: slot 13 */
  uint8_t reserved1[64];                          /* 128: 0 */
} tvx_pack_vtable;

/* ---- Exports ----------------------------------------------------------------------------- */

/* Returns: TVX_PACK_ABI_VERSION (1). */
int32_t tvx_pack_abi_version(void) TVX_PACK_NOTHROW;

/* Fills the function table.
 * Returns: TVX_OK; TVX_E_SPACE if out is NULL or capacity < 192 (nothing written).
 * Out: out  receives exactly 192 bytes. */
tvx_status tvx_pack_get_vtable(tvx_pack_vtable* out, uint64_t capacity) TVX_PACK_NOTHROW;

/* Writes TVX_PACK_ID and a NUL.
 * Returns: 21, its length; TVX_E_SPACE if buffer is NULL or capacity < 22. */
int32_t tvx_pack_id(char* buffer, uint64_t capacity) TVX_PACK_NOTHROW;

/* Returns: 1 for compute capability 12.0, else 0. */
int32_t tvx_pack_supports_cc(int32_t major, int32_t minor) TVX_PACK_NOTHROW;

/* Runs every vector of the golden corpus on a device through the on-the-fly tile kernels (its
 * default stream, no session) and reports the outcome in *out:
 *   verdict passed failed message
 *   0       0      0      "goldens missing"           goldens NULL or goldens_len 0
 *   0       0      1      "goldens bytes do not match embedded corpus"
 *   0       0      1      "CUDA device unavailable"   selection, properties or memory failed
 *   0       0      1      "device does not match pack arch"   not compute capability 12.0
 *   0       0      1      "golden corpus malformed"
 *   0       0      0      "CUDA device unavailable"   reselection failed before any vector
 *   2       3      0      "mining goldens ok"
 *   0       p      f      "mining goldens FAIL"       some vector failed
 * A vector passes when its noisy strips, msg and jackpot value equal the expected bytes and its
 * tile hits a target of all 0xFF; the run stops when the device cannot be selected again.
 * Returns: TVX_E_SPACE if out is NULL or out_capacity < 248 (nothing written), else TVX_OK.
 * In:  goldens  the corpus bytes, which must equal the pack's embedded corpus
 *               (tvx_test_goldens_data). */
tvx_status tvx_pack_selftest(uint32_t device, const uint8_t* goldens, uint64_t goldens_len,
                             tvx_selftest_result* out, uint64_t out_capacity) TVX_PACK_NOTHROW;

/* Performance counters: not kept by this pack. The four names are one entry point.
 * Returns: -1. */
int32_t tvx_perf_read(void) TVX_PACK_NOTHROW;
int32_t tvx_perf_reset(void) TVX_PACK_NOTHROW;
int32_t tc_profile_read(void) TVX_PACK_NOTHROW;
int32_t tc_profile_reset(void) TVX_PACK_NOTHROW;

/* ---- Test and diagnostic exports --------------------------------------------------------- */

/* Copies the last-error text into buffer, truncated and NUL-terminated. Does nothing for a
 * NULL buffer or capacity 0. */
void tvx_test_debug(char* buffer, uint64_t capacity) TVX_PACK_NOTHROW;

/* Installs caller matrices and their noise keys: the session mines them from now on
 * (caller-matrix mode), each work index standing for one tile of the product.
 * Returns: TVX_OK, also when the noisy slab could not be built (the session then applies the
 *          noise on the fly; the reason is in the last-error text or on stderr);
 *          TVX_E_INVALID for a NULL pointer, an unregistered handle or dimensions other than
 *          the configuration's (nothing changed); TVX_E_STATE when not configured;
 *          TVX_E_GPU when uploading the matrices or filling the pair lists failed.
 * In:  a             m * k signed bytes, row after row.
 *      b             n * k signed bytes: the n columns of B (B transposed).
 *      a_noise_key   32 bytes, keys the noise of A's rows (also the jackpot key).
 *      bt_noise_key  32 bytes, keys the noise of B^T's rows. */
tvx_status tvx_test_session_set_matrices(uint64_t handle, const int8_t* a, const int8_t* b,
                                         uint32_t m, uint32_t n, uint32_t k,
                                         const uint8_t a_noise_key[32],
                                         const uint8_t bt_noise_key[32]) TVX_PACK_NOTHROW;

/* Replaces the noise keys of the installed matrices and rebuilds the noisy slab.
 * Returns: TVX_OK when the slab was built; TVX_E_GPU when it was not or when filling the pair
 *          lists failed; TVX_E_STATE when no matrices are installed. */
tvx_status tvx_test_session_set_seeds(uint64_t handle, const uint8_t a_noise_key[32],
                                      const uint8_t bt_noise_key[32]) TVX_PACK_NOTHROW;

/* Replaces B and forgets the host copy of A (A-row openings then answer TVX_E_STATE). The
 * noise keys and pair lists stay; the noisy slab no longer matches B and is marked invalid
 * until the next set_seeds or set_matrices.
 * Returns: TVX_OK; TVX_E_INVALID for dimensions other than the configuration's;
 *          TVX_E_STATE when not configured; TVX_E_GPU when an upload failed. */
tvx_status tvx_test_session_set_b(uint64_t handle, const int8_t* b, uint32_t n,
                                  uint32_t k) TVX_PACK_NOTHROW;

/* Times `repeats` runs of the GEMM path over blocks first_block .. first_block + blocks - 1
 * (wrapping past the last block) on buffer set 0, after resetting its trigger count; stops at
 * the first failure.
 * Returns: TVX_OK with the time in nanoseconds; TVX_E_INVALID for a NULL output or blocks or
 *          repeats of 0; TVX_E_STATE when the session may not take the GEMM path (caller
 *          matrices, the noisy slab, TVX_GEMM, the GEMM shape); TVX_E_GPU when the device, the
 *          stream, a launch ("gemm: ..." in the last-error text) or the timer fails. */
tvx_status tvx_test_bench_gemm(uint64_t handle, uint32_t first_block, uint32_t blocks,
                               uint32_t repeats, uint64_t* ns) TVX_PACK_NOTHROW;

/* Mines the 256 * blocks tiles of blocks first_block .. (wrapping past the last block) twice,
 * through the GEMM path and as tile items of the slab tensor-core kernel, and counts the tiles
 * whose jackpot values differ; the first writes "first mismatch tile=<g> (<row>, <col>)" into
 * the last-error text.
 * Returns: TVX_OK with the tile and mismatch counts; TVX_E_INVALID for a NULL output or blocks
 *          of 0; TVX_E_STATE as for tvx_test_bench_gemm; TVX_E_NOMEM when the value buffers
 *          cannot be allocated; TVX_E_GPU ("compare: memset failed: ..." or "compare: ...")
 *          for a failure of the device. */
tvx_status tvx_test_gemm_compare(uint64_t handle, uint32_t first_block, uint32_t blocks,
                                 uint64_t* mismatches, uint64_t* tiles) TVX_PACK_NOTHROW;

/* Generates A on the device: the BLAKE3 keyed extendable output of the empty input under seed,
 * each byte b stored as (b AND 63) - 32, written over the A of both buffer sets (set 1 only when
 * the GEMM path is not allowed), and its chunk-tree commitment under key. The host copy of A is
 * emptied and the noisy slab marked invalid; caller-matrix mode is left as it was.
 * Returns: TVX_OK; TVX_E_INVALID for a NULL pointer, an unregistered handle, or m * k not a
 *          multiple of 1024 or below 2048; TVX_E_STATE when not configured; TVX_E_NOMEM when
 *          the generation scratch cannot be allocated; TVX_E_GPU when a device operation fails
 *          (the last-error text then reads "rotate_a: " and the reason).
 * In:  seed, key  32 bytes each.
 * Out: root_out   the 32-byte commitment. */
tvx_status tvx_test_session_rotate_a(uint64_t handle, const uint8_t seed[32], const uint8_t key[32],
                                     uint8_t root_out[32]) TVX_PACK_NOTHROW;

/* As tvx_test_session_rotate_a for B (n * k bytes; "generate_b: "), which also puts the session
 * into caller-matrix mode and empties the host copy of B. */
tvx_status tvx_test_session_generate_b(uint64_t handle, const uint8_t seed[32],
                                       const uint8_t key[32], uint8_t root_out[32]) TVX_PACK_NOTHROW;

/* Copies out the rows of the last session_rebuild_a; they stay in the session.
 * Returns: TVX_OK; TVX_E_INVALID for a NULL length or an unregistered handle; TVX_E_STATE when
 *          not configured; TVX_E_EMPTY (length 0) before any rebuild; TVX_E_SPACE when out is
 *          NULL or capacity is below the rows' size.
 * Out: length  the rows' size in bytes (0 for TVX_E_EMPTY and the refusals before it). */
tvx_status tvx_test_rebuilt_a(uint64_t handle, int8_t* out, uint64_t capacity,
                              uint64_t* length) TVX_PACK_NOTHROW;
/* ---- Golden corpus and diagnostics ------------------------------------------------------- */

/* The embedded golden corpus ("TVXM", 3 vectors), the bytes tvx_pack_selftest expects. */
const uint8_t* tvx_test_goldens_data(void) TVX_PACK_NOTHROW;

/* Its length: 123420. */
uint64_t tvx_test_goldens_len(void) TVX_PACK_NOTHROW;

/* Reads the device count (stored in *count when count is not NULL), selects device 0, reads its
 * properties and memory, then runs the pack's device-information routine (select, properties,
 * memory) for device 0. buffer first becomes an empty string, then receives, truncated and
 * NUL-terminated:
 *   success                 "count=%d cc=%d.%d free=%llu %s" (count, major, minor, free bytes,
 *                           device name)
 *   a failed step           "cudaGetDeviceCount: %s", "cudaSetDevice: %s",
 *                           "cudaGetDeviceProperties: %s" or "cudaMemGetInfo: %s" (runtime text)
 *   the routine failing     "kp_device_info=%d free=%llu total=%llu" (its status, free, total)
 * Returns: TVX_OK; TVX_E_GPU on a failure above; TVX_E_INVALID for a NULL buffer or capacity 0
 *          (the device is not touched). */
tvx_status tvx_test_cuda_probe(int32_t* count, char* buffer, uint64_t capacity) TVX_PACK_NOTHROW;

/* ---- Stand-alone tile runs --------------------------------------------------------------- */

/* The stand-alone runs take caller data in host memory, work on `device`'s default stream with
 * synchronous copies and free every device buffer before returning. Their common inputs:
 *   a              a_rows * k signed bytes, row after row
 *   b              b_rows * k signed bytes: columns of B (rows of B^T)
 *   a_noise_key    32 bytes; keys A's noise, and is the jackpot key
 *   bt_noise_key   32 bytes; keys B^T's noise
 *   r              noise rank; tile_rows (h) and tile_cols (w) the tile shape
 *   row_offsets    h u32: tile row i of an item is A row row_offsets[i] + its A row base
 *   col_offsets    w u32: tile column j is B^T row col_offsets[j] + its B^T row base
 *   items          item_count tile items of six u32 each: row origin, column origin, A row
 *                  base, B^T row base, work index, key slot (must be 0; bit 31: the item
 *                  continues the group of the item before it)
 *   target         32 bytes, a little-endian 256-bit number: a tile hits when its jackpot
 *                  value is at most the target
 * Argument checks come first and change nothing: a NULL input, r, h, w, k or item_count 0,
 * h * w > 256, a key slot other than 0, or a tile row or column outside a_rows or b_rows gives
 * TVX_E_INVALID. Outputs (each may be NULL) are indexed by item: noisy A strips (h * k bytes
 * per item), noisy B strips (w * k), msg (16 u32), jackpot values (32 bytes), hit flags (one
 * i32, 1 for a hit). */

/* Runs the items through the on-the-fly tile kernels (k_tc_fused with noise on the fly where
 * the tensor-core mode and the shape allow, else k_fused; job_tag 0, config_id 0, no trigger
 * records) and copies back the requested outputs.
 * Returns: TVX_OK; TVX_E_INVALID (checks above, or a launcher refusing); TVX_E_UNSUPPORTED (no
 *          launcher takes the shape); TVX_E_NOMEM (a device allocation); TVX_E_GPU (device
 *          selection, an upload, the noise (whose pair lists need r a power of two, at least
 *          32), a launch or a copy). */
tvx_status tvx_test_fused_tiles(uint32_t device, const int8_t* a, uint32_t a_rows, uint32_t k,
                                const int8_t* b, uint32_t b_rows, const uint8_t a_noise_key[32],
                                const uint8_t bt_noise_key[32], uint32_t r, uint32_t tile_rows,
                                uint32_t tile_cols, const uint32_t* row_offsets,
                                const uint32_t* col_offsets, const uint32_t* items,
                                uint32_t item_count, const uint8_t target[32],
                                int8_t* noisy_a_out, int8_t* noisy_b_out, uint32_t* msg_out,
                                uint8_t* jackpot_out, int32_t* hit_out) TVX_PACK_NOTHROW;

/* Builds the noisy strips of the tile at origin (0, 0) (A rows row_offsets[i], B^T rows
 * col_offsets[j]) from the factor rows and pair lists, and runs k_tile once on them (row and
 * column origin 0, work index 0, job_tag 0, config_id 0, no trigger records). After its
 * allocations it writes "alloc ok" into the last-error text; any later failure writes
 * "tile: %s" with the tile kernel module's error text.
 * Returns: TVX_OK; TVX_E_INVALID (the checks above without items); TVX_E_NOMEM (a device
 *          allocation); TVX_E_GPU (device selection or any failure after the allocations). */
tvx_status tvx_test_tile(uint32_t device, const int8_t* a, uint32_t a_rows, uint32_t k,
                         const int8_t* b, uint32_t b_rows, const uint8_t a_noise_key[32],
                         const uint8_t bt_noise_key[32], uint32_t r, uint32_t tile_rows,
                         uint32_t tile_cols, const uint32_t* row_offsets,
                         const uint32_t* col_offsets, const uint8_t target[32],
                         int8_t* noisy_a_out, int8_t* noisy_b_out, uint32_t* msg_out,
                         uint8_t* jackpot_out, int32_t* hit_out) TVX_PACK_NOTHROW;

/* Bits of the difference mask of tvx_test_precompute_parity. */
#define TVX_PARITY_NOISY_A 0x1u
#define TVX_PARITY_NOISY_B 0x2u
#define TVX_PARITY_MSG 0x4u
#define TVX_PARITY_JACKPOT 0x8u
#define TVX_PARITY_HIT 0x10u
#define TVX_PARITY_TRIGGER_COUNT 0x20u   /* the runs counted different numbers of hits */
#define TVX_PARITY_TRIGGER_RECORDS 0x40u /* their trigger records differ (compared as sets) */
#define TVX_PARITY_SETUP 0x100u          /* allocations, uploads, noise or slab build failed */
#define TVX_PARITY_ON_THE_FLY_LAUNCH 0x200u
#define TVX_PARITY_SLAB_LAUNCH 0x400u
#define TVX_PARITY_SLAB_WAIT 0x800u
#define TVX_PARITY_ON_THE_FLY_WAIT 0x2000u
#define TVX_PARITY_ON_THE_FLY_OUTPUT_COPY 0x4000u  /* copying its diagnostic outputs back */
#define TVX_PARITY_SLAB_OUTPUT_COPY 0x8000u
#define TVX_PARITY_ON_THE_FLY_TRIGGER_COPY 0x10000u /* copying its trigger count or records */
#define TVX_PARITY_SLAB_TRIGGER_COPY 0x20000u
#define TVX_PARITY_TRIGGER_CLEAR 0x40000u /* clearing a trigger counter before its run */

/* Runs tile_count (1 to 8) items through the on-the-fly tile kernels and, after building the
 * noisy slab of the whole of A and B^T, through the slab variant (k_tc_fused from the slab
 * where the tensor-core mode and the shape allow, else the on-the-fly kernels), both with all
 * diagnostic outputs, trigger records (capacity 8), job_tag 7 and config_id 9, and compares
 * the noisy strips, msg, jackpot values, hit flags and trigger records tile by tile. Failed
 * waits print "on-the-fly sync: %s" or "precompute parity sync: %s" on the standard error
 * stream, as do the first differing noisy A byte ("A noisy first diff at %llu: %d vs %d") and
 * msg word ("words first diff at %llu: %u vs %u"). Every kind of difference or failure sets
 * its TVX_PARITY_* bit. message (may be NULL) receives "precomputed and fused agree on %u
 * tiles" or "precomputed and fused differ (diff=0x%x)", truncated to message_capacity.
 * Returns: TVX_OK when they agree; TVX_E_INTERNAL when the mask is not 0; TVX_E_INVALID (the
 *          checks above, or a tile count outside 1..8); TVX_E_GPU when the device cannot be
 *          selected. */
tvx_status tvx_test_precompute_parity(uint32_t device, const int8_t* a, uint32_t a_rows,
                                      uint32_t k, const int8_t* b, uint32_t b_rows,
                                      const uint8_t a_noise_key[32],
                                      const uint8_t bt_noise_key[32], uint32_t r,
                                      uint32_t tile_rows, uint32_t tile_cols,
                                      const uint32_t* row_offsets, const uint32_t* col_offsets,
                                      uint32_t tile_count, const uint32_t* items, char* message,
                                      uint64_t message_capacity) TVX_PACK_NOTHROW;

/* ---- Session benchmarks ------------------------------------------------------------------ */

/* The session benchmarks work on buffer set 0 of a configured session in caller-matrix mode
 * (after tvx_test_session_set_matrices) and its stream; they select the session's device and
 * wait for set 0's stream first. Times are the runtime's event timer on that stream, in
 * nanoseconds (its milliseconds times 1,000,000, cut to an integer).
 * Returns, besides each benchmark's own: TVX_E_INVALID for a NULL output, an argument out of
 * range or an unregistered handle; TVX_E_STATE when the session is not configured or has no
 * caller matrices; TVX_E_GPU when selecting the device, the wait, an upload, a launch or the
 * timer fails. Nothing is written on failure. */

/* Times one launch of `tiles` (at least 1) tile items through the tile kernel the dispatcher
 * would take for the session (the slab instance when the noisy slab is built): item t is the
 * tile of row origin number t mod R and column origin number (t div R) mod C, work index t,
 * grouped as submits group 2-row tiles. The items go to a device buffer of their own
 * (TVX_E_NOMEM when it cannot be allocated); the noise keys and offsets are uploaded to set 0
 * and its trigger count is reset first, so hits land in set 0's trigger area as in mining.
 * Launcher refusals come back as TVX_E_INVALID or TVX_E_UNSUPPORTED.
 * Out: ns_out  the time of the launch; tiles_out  tiles. */
tvx_status tvx_test_bench_tiles(uint64_t handle, uint32_t tiles, uint64_t* ns_out,
                                uint64_t* tiles_out) TVX_PACK_NOTHROW;

/* Times `repeats` (at least 1) runs of the two-stage path on the tile at origin (0, 0): the
 * factor rows and noisy strips of its A rows and B^T rows, then k_tile with the repeat number
 * as work index (no trigger records). Stops at the first failure.
 * Out: ns_out  the time of all repeats; repeats_out  repeats. */
tvx_status tvx_test_bench_tiles_legacy(uint64_t handle, int32_t repeats, uint64_t* ns_out,
                                       uint64_t* repeats_out) TVX_PACK_NOTHROW;

#ifdef __cplusplus
}
#endif

#endif /* TVX_PACK_H */
