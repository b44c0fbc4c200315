// The pack's boundary on the CPU device, driven through the function table: a script of calls
// with configuration records, job descriptions and tickets, pattern descriptors, rebuild and
// export requests, bad handles and pointers, and failures of the device's runtime operations.
// Every answer is one of the documented statuses (an internal consistency failure is a
// finding), an answer of success carries a well-formed record, and after the script the
// session configures and admits a job again, and once it is destroyed the device holds nothing
// more than before.
//
// Script: ops until the end, each [op] [operands...]; reads past the end give zeros.
//   0 configure   1 create_job   2 submit   3 poll   4 pop_trigger   5 rebuild_a   6 export
//   7 device_info   8 destroy and create again   9 a handle never made   10 arm a device fault
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/runtime/errors.h"
#include "sim/runtime/faults.h"
#include "sim/runtime/inspect.h"
#include "tvx/pack.h"

namespace {

[[noreturn]] void property_failed(const char* what, long long detail) {
  std::fprintf(stderr, "\nproperty failed: %s (%lld)\n", what, detail);
  std::abort();
}

// A cursor over the input that does not own it. Every wider read goes through u8, so a value cut
// off by the end is completed with zeros instead of reading out of range.
class Script {
 public:
  Script(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Assembles the word byte by byte, lowest first, so the result does not depend on the host's
  // byte order: 01 02 00 00 gives 513.
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(u8()) << (8 * i);
    return v;
  }
  uint64_t u64() { return u32() | uint64_t(u32()) << 32; }
  bool flip() { return u8() & 1; }

  // A value at the edges the checks care about, or any value.
  uint32_t value() {
    static constexpr uint32_t kEdges[] = {0,
                                          1,
                                          2,
                                          3,
                                          4,
                                          5,
                                          7,
                                          8,
                                          15,
                                          16,
                                          17,
                                          31,
                                          32,
                                          33,
                                          48,
                                          63,
                                          64,
                                          65,
                                          100,
                                          128,
                                          255,
                                          256,
                                          257,
                                          1024,
                                          4096,
                                          65535,
                                          65536,
                                          1u << 20,
                                          (1u << 20) + 1,
                                          1u << 24,
                                          0x7FFFFFFF,
                                          0x80000000,
                                          0xFFFFFFFE,
                                          0xFFFFFFFF};
    // Three picks in four take an edge and use one script byte; the rest use four more bytes for
    // an arbitrary word. A pick of 40 gives index 40 % 34 = 6, the edge 7.
    const uint8_t pick = u8();
    return pick < 192 ? kEdges[pick % std::size(kEdges)] : u32();
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

bool documented(tvx_status s) {
  switch (s) {
    case TVX_OK:
    case TVX_E_INVALID:
    case TVX_E_UNSUPPORTED:
    case TVX_E_RECORD:
    case TVX_E_NOMEM:
    case TVX_E_STATE:
    case TVX_E_GPU:
    case TVX_E_SPACE:
    case TVX_E_EMPTY: return true;
    default: return false;  // TVX_E_INTERNAL included: a broken invariant, not an answer to input
  }
}

// Passes the status through, so callers can wrap a slot call and still branch on its result. A
// refusal is fine here; only a status outside the documented set ends the run.
tvx_status checked(const char* call, tvx_status s) {
  if (!documented(s)) {
    std::fprintf(stderr, "\n%s answered %d\n", call, s);
    char text[256];
    tvx_test_debug(text, sizeof text);
    std::fprintf(stderr, "last error: %s\n", text);
    property_failed("an answer that is not a documented status", s);
  }
  return s;
}

// The table is fetched on the first call and reused for the whole process.
const tvx_pack_vtable& slots() {
  static const tvx_pack_vtable table = [] {
    tvx_pack_vtable t{};
    if (tvx_pack_get_vtable(&t, sizeof t) != TVX_OK) property_failed("no function table", 0);
    return t;
  }();
  return table;
}

// Rows {0, 8} and columns 0..3 over 16 x 16 matrices of 64 bytes a row: a 2 x 4 tile.
constexpr uint8_t kRows[6] = {0, 0, 7, 1, 0, 0};
// Bytes go in pairs, a stride less one and a count less one. Here 0, 3 means stride 1 and four
// columns; in kRows the pair 7, 1 means stride 8 and two rows, and a pair 0, 0 adds nothing.
constexpr uint8_t kCols[6] = {0, 3, 0, 0, 0, 0};

constexpr uint32_t kMaxDimension = 1u << 20;
// The CPU device's memory here: large configurations are refused for it, not allocated.
constexpr uint64_t kDeviceMemory = uint64_t(64) << 20;

// The record every configure step starts from, and the one that must be accepted both before and
// after the script. The tile dimensions have to agree with the counts in kRows and kCols, so
// change them together.
tvx_session_config base_config() {
  tvx_session_config c{};
  c.size = sizeof c;
  c.version = TVX_RECORD_VERSION;
  c.config_id = 1;
  c.cert_version = 3;
  c.k = 64;
  c.noise_rank = 32;
  c.m = 16;
  c.n = 16;
  c.tile_rows = 2;
  c.tile_cols = 4;
  for (uint32_t& w : c.target) w = 0xFFFFFFFF;
  // Fills the whole header, so the pattern copies have to come after it or they would be
  // overwritten.
  for (std::size_t i = 0; i < sizeof c.job_header; ++i) c.job_header[i] = uint8_t(7 * i + 3);
  // The pattern offsets count from the start of the record, while job_header is indexed from its
  // own start, hence the subtraction.
  const std::size_t header_at = offsetof(tvx_session_config, job_header);
  std::memcpy(c.job_header + (TVX_CONFIG_ROW_PATTERN_OFFSET - header_at), kRows, 6);
  std::memcpy(c.job_header + (TVX_CONFIG_COL_PATTERN_OFFSET - header_at), kCols, 6);
  return c;
}

// An input record in a heap block of exactly its minimum size, so a read past it is caught.
template <class Record>
std::unique_ptr<Record> on_heap(const Record& r) {
  // Takes a copy, so callers finish their edits first. The block is freed when the calling method
  // returns, and a pointer kept beyond the call would dangle.
  return std::make_unique<Record>(r);
}

// Plays the script's operations and mirrors what the session should hold: its handle, the
// configuration in force and the tickets it gave out. The mirror follows the answers of the pack,
// and later steps use it to build plausible requests and to judge the records that come back.
struct Fuzz {
  explicit Fuzz(Script& script) : in(script) {}

  Script& in;
  // Zero stands for no session. The steps still call the slots with it, which then have to answer
  // with a documented status.
  uint64_t handle = 0;
  uint32_t config_id = 0;  // of the configuration in force, if any
  bool small = false;      // a configuration in force whose every job is quick to run
  uint32_t k = 0;
  // At most eight, from jobs admitted since the last accepted configuration or the last create.
  std::vector<tvx_job_ticket> tickets;

  void create(uint32_t device) {
    handle = 0;
    const tvx_status s =
        checked("session_create", slots().session_create(device, nullptr, &handle));
    if (s == TVX_OK && handle == 0) property_failed("created with handle 0", 0);
    // Drops whatever a failed create may have written, so the steps that follow do not take it for
    // a live session.
    if (s != TVX_OK) handle = 0;
    config_id = 0;
    small = false;
    tickets.clear();
  }

  void configure() {
    tvx_session_config c = base_config();
    // Zero to seven edits, each free to hit a field already changed. With none, the base
    // configuration is sent again.
    for (uint8_t edits = in.u8() % 8; edits > 0; --edits) {
      const uint8_t field = in.u8() % 18;
      if (field < 12) {
        const uint32_t v = in.value();  // size .. ext_b, twelve words from the start
        // Field 0 lands on bytes 0 to 3 and field 11 on bytes 44 to 47, so this depends on the
        // record opening with twelve 32-bit words without gaps.
        std::memcpy(reinterpret_cast<uint8_t*>(&c) + 4 * field, &v, sizeof v);
        // A shape the small device holds lists its tile origins on the host; kept to 2^20 a
        // dimension, each configuration stays quick to fuzz.
        c.m = std::min(c.m, kMaxDimension);
        c.n = std::min(c.n, kMaxDimension);
      } else if (field == 12) {
        // The right side of an assignment is evaluated first, so the script gives the value before
        // the index. The other indexed edits here read in the same order.
        c.target[in.u8() % 8] = in.value();
      } else if (field == 13) {
        c.job_header[in.u8() % sizeof c.job_header] = in.u8();
      } else if (field == 14 || field == 15) {
        // A pattern descriptor, and the tile dimension its counts should give.
        uint8_t d[6];
        // Two script bytes per descriptor byte: seven selectors in eight keep it within 0 to 3, so
        // that patterns stay small, and the rest allow any byte.
        for (uint8_t& b : d) b = in.u8() % 8 == 0 ? in.u8() : in.u8() % 4;
        const std::size_t at =
            (field == 14 ? TVX_CONFIG_ROW_PATTERN_OFFSET : TVX_CONFIG_COL_PATTERN_OFFSET) -
            offsetof(tvx_session_config, job_header);
        std::memcpy(c.job_header + at, d, 6);
        // The product of the three counts: bytes 0, 1, 2, 3, 0, 0 give 2 * 4 * 1 = 8. The largest
        // product is 256 cubed, 2^24, which fits the word.
        const uint32_t count = uint32_t(d[1] + 1) * (d[3] + 1) * (d[5] + 1);
        // Without the flip the old dimension stays, so descriptors that disagree with the tile
        // dimensions are tried too.
        if (in.flip()) (field == 14 ? c.tile_rows : c.tile_cols) = count;
      } else {
        c.reserved1[in.u8() % sizeof c.reserved1] = in.u8();
      }
    }
    const auto record = on_heap(c);
    // The pointer is null when the byte is a multiple of 16. That includes the 0 read past the
    // end, so a script that stops before this operand sends null.
    const tvx_status s =
        checked("session_configure",
                slots().session_configure(handle, in.u8() % 16 ? record.get() : nullptr));
    // The mirror moves only on success. The three refusals named below leave it as it was, with
    // the earlier configuration and its tickets still usable.
    if (s == TVX_OK) {
      config_id = c.config_id;
      k = c.k;
      // The base configuration gives 16 * 16 * 64 = 16384, within the limit of 65536. submit
      // relies on this flag to keep long jobs off the CPU device.
      small = uint64_t(c.m) * c.n * c.k <= (uint64_t(1) << 16);
      tickets.clear();
    } else if (s != TVX_E_INVALID && s != TVX_E_UNSUPPORTED && s != TVX_E_RECORD) {
      small = false;  // refused after the device selection: unconfigured
    }
  }

  void create_job() {
    tvx_job_desc d{};
    d.size = sizeof d;
    d.version = TVX_RECORD_VERSION;
    // Either the id in force, which is 0 when there is none, or any 64-bit number, to reach the
    // refusal of a foreign configuration.
    d.config_id = in.flip() ? config_id : in.u64();
    d.count = 1;
    for (uint8_t edits = in.u8() % 6; edits > 0; --edits) {
      switch (in.u8() % 8) {
        case 0: d.size = in.value(); break;
        case 1: d.version = in.value(); break;
        case 2: d.job_tag = in.u32(); break;
        case 3: d.reserved0 = in.value(); break;
        case 4: d.first = in.value(); break;
        // Few work indices, so that a job runs quickly once submitted.
        case 5: d.count = in.u8() % 5; break;
        case 6:
          // Gives 0 to 4 or something above 2^20, with nothing in between: an edge value of 64 is
          // raised to 1048577.
          d.batch_tiles = in.flip() ? in.u8() % 5 : std::max(in.value(), (1u << 20) + 1);
          break;
        default: d.reserved1[in.u8() % sizeof d.reserved1] = in.u8();
      }
    }
    const auto record = on_heap(d);
    tvx_job_ticket ticket;
    // Marks the ticket, so that a refused call can be told from one that wrote an id: afterwards
    // job_id has to be 0 or still the marker pattern.
    std::memset(&ticket, 0xAB, sizeof ticket);
    const bool null_ticket = in.u8() % 16 == 0;
    const tvx_status s =
        checked("session_create_job",
                slots().session_create_job(handle, record.get(), null_ticket ? nullptr : &ticket));
    // Without a ticket only the status can be judged, and a job admitted this way cannot be
    // submitted from the kept list.
    if (null_ticket) return;
    if (s == TVX_OK) {
      if (ticket.size != TVX_JOB_TICKET_SIZE || ticket.version != 1 || ticket.job_id == 0 ||
          ticket.streams != 2 || ticket.job_tag != d.job_tag || ticket.config_id != d.config_id) {
        property_failed("an admitted job's ticket", int64_t(ticket.job_id));
      }
      if (tickets.size() < 8) tickets.push_back(ticket);
    } else if (ticket.job_id != 0 && ticket.job_id != 0xABABABABABABABABull) {
      property_failed("a refused job got an id", int64_t(ticket.job_id));
    }
  }

  void submit() {
    tvx_job_ticket t{};
    // The flip is read only when a ticket is kept, so how many operands a submit uses depends on
    // earlier answers. With one kept, the operands 1, 0, 1, 1, 1 send the first ticket unchanged.
    if (!tickets.empty() && in.flip()) {
      t = tickets[in.u8() % tickets.size()];
    } else {
      t.size = sizeof t;
      t.version = 1;
      t.job_id = in.value();
    }
    if (in.u8() % 8 == 0) t.size = in.value();
    if (in.u8() % 8 == 0) t.version = in.value();
    // Comes after the ticket's operands but before the null choice, so a submit skipped here uses
    // one script byte less than one that runs.
    if (!small) return;  // a job of a large configuration takes long on the CPU device
    const auto record = on_heap(t);
    checked("session_submit",
            slots().session_submit(handle, in.u8() % 16 ? record.get() : nullptr));
  }

  void poll() {
    tvx_poll_status status;
    std::memset(&status, 0xAB, sizeof status);
    int reserved = 0;
    // Read ahead of the call, because arguments are evaluated in no fixed order; only one argument
    // below still reads the script.
    const bool null_status = in.u8() % 16 == 0;
    const tvx_status s =
        checked("session_poll", slots().session_poll(handle, in.u8() % 16 ? nullptr : &reserved,
                                                     null_status ? nullptr : &status));
    // A successful poll must also report no pending batches, so work still outstanding in an OK
    // answer is a finding.
    if (s == TVX_OK && !null_status &&
        (status.size != TVX_POLL_STATUS_SIZE || status.version != 1 ||
         status.batches_pending != 0)) {
      property_failed("a poll's status record", status.size);
    }
  }

  void pop_trigger() {
    // Capacities on both sides of 160, to try a buffer one byte short, an exact one and one with a
    // byte to spare.
    static constexpr uint64_t kCapacities[] = {0, 1, 159, 160, 161, 4096};
    const uint64_t capacity = kCapacities[in.u8() % std::size(kCapacities)];
    // Sized to exactly the stated capacity, so a write beyond it leaves the heap block.
    std::vector<uint8_t> out(capacity);
    const tvx_status s =
        checked("session_pop_trigger",
                slots().session_pop_trigger(handle, in.u8() % 16 ? out.data() : nullptr, capacity));
    if (s == TVX_OK) {
      tvx_trigger t;
      // Copied out because the byte buffer need not be aligned for the record. It counts on OK
      // being answered only when a whole record fitted.
      std::memcpy(&t, out.data(), sizeof t);
      if (t.size != TVX_TRIGGER_SIZE || t.version != 1 || t.one != 1) {
        property_failed("a popped trigger record", t.size);
      }
    }
  }

  void rebuild_a() {
    tvx_rebuild_req r{};
    r.size = sizeof r;
    r.version = TVX_RECORD_VERSION;
    for (uint8_t edits = in.u8() % 6; edits > 0; --edits) {
      switch (in.u8() % 6) {
        case 0: r.size = in.value(); break;
        case 1: r.version = in.value(); break;
        case 2: r.work_index = in.value(); break;
        case 3: r.first_row = in.value(); break;
        case 4: r.row_count = in.value(); break;
        default: r.reserved2[in.u8() % sizeof r.reserved2] = in.u8();
      }
    }
    const auto record = on_heap(r);
    tvx_rebuild_info info;
    std::memset(&info, 0xAB, sizeof info);
    const bool null_info = in.u8() % 16 == 0;
    const tvx_status s =
        checked("session_rebuild_a",
                slots().session_rebuild_a(handle, in.u8() % 16 ? record.get() : nullptr,
                                          null_info ? nullptr : &info));
    // The byte count must equal rows times k, multiplied in 64 bits so that it cannot wrap: 16
    // rows at k = 64 are 1024 bytes. The k comes from the last accepted configuration, not from
    // the reply.
    if (s == TVX_OK && !null_info &&
        (info.size != TVX_REBUILD_INFO_SIZE || info.version != 1 || info.kind != 1 || info.k != k ||
         info.bytes != uint64_t(info.row_count) * info.k)) {
      property_failed("a rebuild's info record", info.size);
    }
  }

  void export_() {
    tvx_export_req r{};
    r.size = sizeof r;
    r.version = TVX_RECORD_VERSION;
    static constexpr uint32_t kFlags[] = {
        TVX_EXPORT_A_ROWS, TVX_EXPORT_TRIGGER_WITNESS, 0, 0x2, 0x3, 0x5, 0x7, 0x9, 0x10,
        0xFFFFFFFF};
    // The starting flags; a later edit may replace them. The operands 0, 0, 9, 0 ask for A rows
    // with no edits, 2^20 bytes of room and no null pointer.
    r.flags = kFlags[in.u8() % std::size(kFlags)];
    for (uint8_t edits = in.u8() % 6; edits > 0; --edits) {
      switch (in.u8() % 7) {
        case 0: r.size = in.value(); break;
        case 1: r.version = in.value(); break;
        case 2: r.key = in.value(); break;
        case 3: r.first_row = in.value(); break;
        case 4: r.row_count = in.value(); break;
        case 5: r.reserved1 = in.value(); break;
        default: r.flags = in.value();
      }
    }
    static constexpr uint64_t kCapacities[] = {0, 1, 31, 32, 95, 96, 97, 4096, 65536, 1 << 20};
    const uint64_t capacity = kCapacities[in.u8() % std::size(kCapacities)];
    std::vector<uint8_t> out(capacity);
    // Larger than every capacity in the list, so an OK answer that never wrote the length fails
    // the comparison with capacity below.
    uint64_t length = 0xABABABABABABABABull;
    // One byte decides all three pointers, so at most one is null in a call. Unlike in the other
    // steps, 0 means none is.
    const uint8_t nulls = in.u8();
    const auto record = on_heap(r);
    const tvx_status s = checked(
        "session_export", slots().session_export(handle, nulls % 16 == 1 ? nullptr : record.get(),
                                                 nulls % 16 == 2 ? nullptr : out.data(), capacity,
                                                 nulls % 16 == 3 ? nullptr : &length));
    if (s != TVX_OK || nulls % 16 == 3) return;
    // Has to come before the head is read: together with the size check below it shows that the
    // buffer really holds those 24 bytes.
    if (length > capacity) property_failed("an export longer than its buffer", int64_t(length));
    if (r.flags == TVX_EXPORT_A_ROWS) {
      uint32_t head[6];
      if (length < sizeof head)
        property_failed("an A-row opening without its head", int64_t(length));
      std::memcpy(head, out.data(), sizeof head);
      // Word 3 must be k, and word 4 is taken as the number of rows. Each row needs at least k + 4
      // bytes after the first 32, so two rows at k = 64 need 32 + 2 * 68 = 168 bytes.
      if (std::memcmp(out.data(), "TVXX", 4) != 0 || head[1] != 1 || head[3] != k ||
          length < 32 + uint64_t(head[4]) * (uint64_t(k) + 4)) {
        property_failed("an A-row opening's head", int64_t(length));
      }
    }
  }

  void device_info() {
    tvx_device_info info;
    std::memset(&info, 0xAB, sizeof info);
    const bool null_info = in.u8() % 16 == 0;
    const tvx_status s = checked("session_device_info",
                                 slots().session_device_info(handle, null_info ? nullptr : &info));
    // The suggested job count is the maximum capped at 4, so 9 gives 4 and 3 gives 3. The total
    // must be the memory set in LLVMFuzzerInitialize, so the two have to change together.
    if (s == TVX_OK && !null_info &&
        (info.size != TVX_DEVICE_INFO_SIZE || info.version != 1 || info.fixed_a != 5 ||
         info.fixed_b != 256 || info.fixed_c != 256 ||
         info.suggested_jobs != (info.max_jobs < 4 ? info.max_jobs : 4) ||
         info.total_bytes != kDeviceMemory || info.free_bytes > info.total_bytes)) {
      property_failed("a device info record", info.size);
    }
  }

  // The slots on a handle that is not registered answer TVX_E_INVALID.
  void unknown_handle(uint64_t h) {
    // These calls bypass checked because a single status is right here; another documented refusal
    // would be a finding too. The caller must pass a handle that is not live, since the last call
    // would destroy a live session.
    tvx_device_info info;
    if (slots().session_device_info(h, &info) != TVX_E_INVALID) {
      property_failed("device info on an unregistered handle", int64_t(h));
    }
    tvx_poll_status status;
    if (slots().session_poll(h, nullptr, &status) != TVX_E_INVALID) {
      property_failed("a poll on an unregistered handle", int64_t(h));
    }
    if (slots().session_destroy(h) != TVX_E_INVALID) {
      property_failed("destroying an unregistered handle", int64_t(h));
    }
  }

  void arm_fault() {
    // The fault hits one of the next eight calls of the chosen operation, so it can surface inside
    // a later step. That step may then be refused, but still only with a documented status.
    static constexpr int kErrors[] = {tvx::sim::error_memory_allocation,
                                      tvx::sim::error_launch_failure, tvx::sim::error_invalid_value,
                                      tvx::sim::error_unknown};
    const int op = in.u8() % TVX_SIM_OP_COUNT;
    tvx_sim_fail_nth(op, 1 + in.u8() % 8, kErrors[in.u8() % std::size(kErrors)]);
  }

  void step() {
    // Always uses at least one byte, which is what ends the loop over the script. Numbers wrap at
    // 11, so byte 12 is a create_job like byte 1.
    switch (in.u8() % 11) {
      case 0: configure(); break;
      case 1: create_job(); break;
      case 2: submit(); break;
      case 3: poll(); break;
      case 4: pop_trigger(); break;
      case 5: rebuild_a(); break;
      case 6: export_(); break;
      case 7: device_info(); break;
      case 8: {
        const uint64_t old = handle;
        // The old handle must be gone after this even if the answer was a failure, because
        // unknown_handle demands TVX_E_INVALID for it below.
        if (old != 0) checked("session_destroy", slots().session_destroy(old));
        create(in.u8() % 4 == 0 ? 1 : 0);
        // Runs after the new session exists, so it also shows that the old handle value was not
        // given out again.
        if (old != 0) unknown_handle(old);
        break;
      }
      // Either 0 or a number 1 to 256 above the current handle. The script keeps one session at a
      // time, so none of these should be registered.
      case 9: unknown_handle(in.flip() ? 0 : handle + 1 + in.u8()); break;
      default: arm_fault();
    }
  }
};

// Counts of what the device holds, taken before the session is created and after it is destroyed.
struct Held {
  int allocations, streams, events;
  bool operator==(const Held&) const = default;
};

Held held() { return {tvx_sim_live_allocations(), tvx_sim_live_streams(), tvx_sim_live_events()}; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A small device, and a second one for sessions away from device 0.
  setenv("TVX_SIM_TOTAL_MEMORY", std::to_string(kDeviceMemory).c_str(), 1);
  // The final 1 replaces a value already in the environment. Both variables are set before the
  // first call into the pack.
  setenv("TVX_SIM_DEVICE_COUNT", "2", 1);
  slots();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Comes before the count, so that device state left by the previous input does not enter the
  // comparison at the end.
  tvx_sim_reset();
  const Held before = held();
  Script in(data, size);
  Fuzz fuzz(in);
  fuzz.create(0);
  if (fuzz.handle == 0) property_failed("no session on device 0", 0);
  const tvx_session_config base = base_config();
  // Asks for TVX_OK itself rather than a documented status: no fault is armed yet, so a refusal is
  // a finding.
  if (slots().session_configure(fuzz.handle, &base) != TVX_OK) {
    property_failed("the base configuration is refused", 0);
  }
  // Set by hand because this call does not go through configure. If small stayed false, submit
  // would skip every job until a configure step succeeded.
  fuzz.config_id = base.config_id;
  fuzz.small = true;
  fuzz.k = base.k;
  while (!in.done()) fuzz.step();

  // Still usable: it takes a configuration and admits a job, whatever came before.
  tvx_sim_reset();
  // The script may have ended on a create that failed. The reset above comes first, so that a
  // fault still armed does not spoil this attempt or the calls after it.
  if (fuzz.handle == 0) fuzz.create(0);
  if (fuzz.handle == 0) property_failed("no session after the script", 0);
  if (tvx_status s = slots().session_configure(fuzz.handle, &base); s != TVX_OK) {
    property_failed("the base configuration is refused after the script", s);
  }
  tvx_job_desc desc{};
  desc.size = sizeof desc;
  desc.version = TVX_RECORD_VERSION;
  desc.config_id = base.config_id;
  desc.count = 1;
  tvx_job_ticket ticket{};
  if (tvx_status s = slots().session_create_job(fuzz.handle, &desc, &ticket); s != TVX_OK) {
    property_failed("a job is refused after the script", s);
  }
  tvx_poll_status status{};
  if (tvx_status s = slots().session_poll(fuzz.handle, nullptr, &status); s != TVX_OK) {
    property_failed("a poll fails after the script", s);
  }
  // Must precede the second count, which expects everything the session held to have been
  // released.
  if (tvx_status s = slots().session_destroy(fuzz.handle); s != TVX_OK) {
    property_failed("the session cannot be destroyed", s);
  }
  const Held after = held();
  // Compares for equality, so a count that ends lower than it started fails as well as a leak.
  if (!(after == before)) {
    std::fprintf(stderr, "\nallocations %d -> %d, streams %d -> %d, events %d -> %d\n",
                 before.allocations, after.allocations, before.streams, after.streams,
                 before.events, after.events);
    property_failed("the device holds more after the session is gone", 0);
  }
  return 0;
}
