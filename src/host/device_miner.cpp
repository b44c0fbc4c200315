#include "host/device_miner.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "core/derive_job.h"
#include "core/job_key.h"
#include "host/gemm_numbering.h"
#include "host/hit_proof.h"

namespace tvx::host {

namespace {

// Trigger records a buffer set hands over per poll: a job that fills them may have had more.
constexpr uint32_t kTriggerCapacity = 8;
// Parts of a job mined again stay below the GEMM path's 256 tiles, so the tile kernels run
// them, and are cut in this many pieces while they still fill their records.
constexpr uint32_t kLargestPart = 128;
constexpr uint32_t kPiecesPerSplit = 16;

// Work indices [first, first + count) under the session's configuration.
struct Part {
  uint32_t first = 0, count = 0;
};

// What a trigger belongs to: the header, and with generated matrices the pair.
struct HitSource {
  uint64_t header = 0;
  uint32_t pair = 0;
  bool pair_installed = false;  // a generated pair the session holds as caller matrices
  bool recovered = false;
};

class SessionMiner {
 public:
  SessionMiner(MiningRun::Shared& run, DeviceProgress& progress)
      : run_(run), pack_(*run.pack), work_(run.work), progress_(progress) {}
  SessionMiner(const SessionMiner&) = delete;
  SessionMiner& operator=(const SessionMiner&) = delete;
  ~SessionMiner() {
    if (handle_ != 0) pack_.table().session_destroy(handle_);
  }

  std::optional<DeviceFailure> open() {
    const tvx_status s = pack_.table().session_create(progress_.device, nullptr, &handle_);
    if (s == TVX_OK) return std::nullopt;
    handle_ = 0;
    // The pack's probe tells the compute capability of device 0 only; for the others this is
    // where the pack says it does not support them.
    if (s == TVX_E_UNSUPPORTED) {
      return DeviceFailure{FailureKind::kPermanent,
                           "session_create returned TVX_E_UNSUPPORTED (-2): the pack does not "
                           "support the device's compute capability"};
    }
    return failed("session_create", s);
  }

  std::optional<DeviceFailure> mine(std::vector<Batch>& unfinished) {
    using Wait = WorkPlan::Wait;
    while (!run_.stop.load()) {
      std::vector<Batch> round;
      if (std::optional<Batch> b = run_.plan->next(Wait::kWhileOthersMine, run_.stop)) {
        round.push_back(*b);
      }
      if (round.empty()) break;
      // One configuration serves both jobs: a batch of another header goes back for any device.
      if (std::optional<Batch> b = run_.plan->next(Wait::kNo, run_.stop)) {
        if (b->header == round[0].header) {
          round.push_back(*b);
        } else {
          run_.plan->give_back({*b});
        }
      }
      // Until it is done the round is unfinished, whatever ends it.
      unfinished = round;
      if (std::optional<DeviceFailure> f = mine_round(round)) return f;
      unfinished.clear();
    }
    return std::nullopt;
  }

 private:
  DeviceFailure failed(const char* call, tvx_status s) const {
    const std::string text = pack_.last_error();
    return {failure_kind(s, text), pack_.failure(call, s).message()};
  }

  // An error of a host step that itself called the pack (its message holds the pack's text).
  static DeviceFailure step_failed(const Error& e) {
    const std::string text = e.message();
    return {names_sticky_fault(text) ? FailureKind::kSticky : FailureKind::kPermanent, text};
  }

  std::optional<DeviceFailure> configure(uint64_t header) {
    const tvx_session_config c = session_config(work_, run_.config, header);
    configured_.reset();
    if (const tvx_status s = pack_.table().session_configure(handle_, &c); s != TVX_OK) {
      return failed("session_configure", s);
    }
    return std::nullopt;
  }

  // The pair as the session's caller matrices, with the noise keys of its header.
  std::optional<DeviceFailure> install(uint64_t header, const GeneratedMatrices& pair) {
    const JobHeader key_input =
        job_header(header_variant(work_.header, header), run_.config);
    auto bytes = [](const std::vector<int8_t>& v) {
      return std::span(reinterpret_cast<const uint8_t*>(v.data()), v.size());
    };
    const Result<DerivedJob> keys = derive_job(key_input, bytes(pair.a), bytes(pair.bt), work_.m,
                                               work_.n, work_.k, work_.cert_version);
    if (!keys) return DeviceFailure{FailureKind::kPermanent, keys.error().message()};
    if (const tvx_status s = pack_.exports().set_matrices(
            handle_, pair.a.data(), pair.bt.data(), work_.m, work_.n, work_.k,
            keys->a_noise_key.data(), keys->bt_noise_key.data());
        s != TVX_OK) {
      return failed("tvx_test_session_set_matrices", s);
    }
    return std::nullopt;
  }

  // The session configured for `header`, with the caller pair installed in caller mode.
  std::optional<DeviceFailure> hold_header(uint64_t header) {
    if (configured_ == header) return std::nullopt;
    if (auto f = configure(header)) return f;
    if (run_.caller()) {
      if (auto f = install(header, run_.matrices)) return f;
    }
    configured_ = header;
    return std::nullopt;
  }

  // Submits the parts (at most two, one per buffer set), polls, and hands out each part's
  // triggers, each checked against the witness the pack exports for it.
  std::optional<DeviceFailure> run_parts(const std::vector<Part>& parts,
                                         std::vector<std::vector<tvx_trigger>>& triggers) {
    std::map<uint32_t, std::size_t> part_of_tag;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      tvx_job_desc desc = pack_record<tvx_job_desc>();
      desc.config_id = work_.config_id;
      desc.first = parts[i].first;
      desc.count = parts[i].count;
      desc.job_tag = ++next_tag_;
      part_of_tag[desc.job_tag] = i;
      tvx_job_ticket ticket = pack_record<tvx_job_ticket>();
      if (const tvx_status s = pack_.table().session_create_job(handle_, &desc, &ticket);
          s != TVX_OK) {
        return failed("session_create_job", s);
      }
      if (const tvx_status s = pack_.table().session_submit(handle_, &ticket); s != TVX_OK) {
        return failed("session_submit", s);
      }
    }
    tvx_poll_status status = pack_record<tvx_poll_status>();
    if (const tvx_status s = pack_.table().session_poll(handle_, nullptr, &status); s != TVX_OK) {
      return failed("session_poll", s);
    }

    // The witness is looked up among the queued triggers: ask before popping.
    std::map<uint32_t, tvx_trigger_witness> witnesses;
    for (const Part& p : parts) {
      for (uint64_t g = p.first; g < uint64_t(p.first) + p.count; ++g) {
        tvx_export_req req = pack_record<tvx_export_req>();
        req.flags = TVX_EXPORT_TRIGGER_WITNESS;
        req.key = uint32_t(g);
        tvx_trigger_witness w{};
        uint64_t length = 0;
        const tvx_status s = pack_.table().session_export(handle_, &req, &w, sizeof w, &length);
        if (s == TVX_OK) {
          witnesses.emplace(uint32_t(g), w);
        } else if (s != TVX_E_EMPTY) {
          return failed("session_export (trigger witness)", s);
        }
      }
    }
    triggers.assign(parts.size(), {});
    std::set<uint32_t> witnessed;  // later triggers of an index have no witness of their own
    for (;;) {
      tvx_trigger t{};
      const tvx_status s = pack_.table().session_pop_trigger(handle_, &t, sizeof t);
      if (s == TVX_E_EMPTY) break;
      if (s != TVX_OK) return failed("session_pop_trigger", s);
      // The oldest trigger of each index must be the one its witness described.
      if (const auto w = witnesses.find(t.work_index); w != witnesses.end()) {
        if (std::memcmp(w->second.msg, t.msg, sizeof t.msg) != 0 ||
            std::memcmp(w->second.jackpot, t.jackpot, sizeof t.jackpot) != 0) {
          return DeviceFailure{FailureKind::kPermanent,
                               fmt::format("the witness of work index {} differs from its trigger",
                                           t.work_index)};
        }
        witnesses.erase(w);
      } else if (!witnessed.contains(t.work_index)) {
        return DeviceFailure{FailureKind::kPermanent,
                             fmt::format("a trigger of work index {} came without a witness",
                                         t.work_index)};
      }
      witnessed.insert(t.work_index);
      const auto part = part_of_tag.find(t.job_tag);
      if (part == part_of_tag.end()) {
        return DeviceFailure{FailureKind::kPermanent,
                             fmt::format("a trigger of work index {} carries job tag {}, which "
                                         "no job of the poll had",
                                         t.work_index, t.job_tag)};
      }
      triggers[part->second].push_back(t);
    }
    return std::nullopt;
  }

  const GeneratedMatrices& pair_matrices(uint32_t pair) {
    if (!cached_pair_ || cached_pair_index_ != pair) {
      cached_pair_ = generated_matrices(work_.config_id, pair, work_.m, work_.n, work_.k);
      cached_pair_index_ = pair;
    }
    return *cached_pair_;
  }

  std::optional<DeviceFailure> prove(const tvx_trigger& t, const HitSource& source) {
    const Tile tile{.t_rows = t.row_origin, .t_cols = t.col_origin};
    const uint32_t pair = run_.caller() ? 0 : source.pair;
    if (run_.proved(source.header, pair, tile)) return std::nullopt;
    const GeneratedMatrices& matrices = run_.caller() ? run_.matrices : pair_matrices(pair);
    const BlockHeaderParams header = header_variant(work_.header, source.header);
    const Job job{.header = header, .config = run_.config, .m = work_.m, .n = work_.n,
                  .a = matrices.a, .bt = matrices.bt, .moe = std::nullopt};
    // The pack opens the generated pair of the key; installed matrices need none.
    const uint32_t key = run_.caller() || source.pair_installed ? 0 : pair;
    Result<std::vector<uint8_t>> proof = hit_proof(pack_, handle_, job, tile, key);
    if (!proof) return step_failed(proof.error());
    ProvedHit hit{.device = progress_.device, .header_number = source.header,
                  .work_index = run_.caller() ? t.work_index : pair, .tile = tile,
                  .header = header, .proof = std::move(*proof), .verdict = {},
                  .recovered = source.recovered};
    hit.verdict = run_.verifier->verify(header, hit.proof, work_.cert_version);
    if (!run_.claim(source.header, pair, tile)) return std::nullopt;
    progress_.hits.fetch_add(1);
    if (hit.verdict.accepted()) progress_.accepted.fetch_add(1);
    if (hit.recovered) progress_.recovered.fetch_add(1);
    run_.on_hit(hit);
    if (!hit.verdict.accepted()) {
      return DeviceFailure{
          FailureKind::kPermanent,
          fmt::format("the verifier does not accept the proof of work index {} tile ({}, {}): "
                      "{} — the pack and the verifier disagree",
                      hit.work_index, tile.t_rows, tile.t_cols, hit.verdict.message)};
    }
    return std::nullopt;
  }

  // The tile kernels' index of a tile: row origin number + R * column origin number.
  uint32_t tile_index(const Tile& tile) const {
    const std::vector<uint32_t>& rows = run_.miner->row_origins();
    const std::vector<uint32_t>& cols = run_.miner->col_origins();
    const auto r = std::lower_bound(rows.begin(), rows.end(), tile.t_rows) - rows.begin();
    const auto c = std::lower_bound(cols.begin(), cols.end(), tile.t_cols) - cols.begin();
    return uint32_t(r + rows.size() * c);
  }

  Tile tile_at(uint32_t index) const { return run_.miner->tile_at(index); }

  // The tiles a caller-matrix job mined, by their tile-kernel indices: the GEMM path numbers
  // them by block, which its triggers show.
  std::vector<uint32_t> part_tiles(const Part& p, const std::vector<tvx_trigger>& triggers) const {
    const bool gemm = std::any_of(triggers.begin(), triggers.end(), [&](const tvx_trigger& t) {
      return tile_at(t.work_index) != Tile{t.row_origin, t.col_origin};
    });
    std::vector<uint32_t> tiles(p.count);
    for (uint32_t i = 0; i < p.count; ++i) {
      tiles[i] = gemm ? tile_index(gemm_tile(work_.m, work_.n, uint64_t(p.first) + i))
                      : p.first + i;
    }
    std::sort(tiles.begin(), tiles.end());
    return tiles;
  }

  // Mines the tiles (tile-kernel indices, ascending) again in parts small enough for their
  // records, proving every hit not yet proved.
  std::optional<DeviceFailure> mine_again(const std::vector<uint32_t>& tiles,
                                          const HitSource& source) {
    std::vector<Part> todo;
    for (std::size_t i = 0; i < tiles.size();) {
      std::size_t j = i + 1;
      while (j < tiles.size() && tiles[j] == tiles[j - 1] + 1 && j - i < kLargestPart) ++j;
      todo.push_back({tiles[i], uint32_t(j - i)});
      i = j;
    }
    while (!todo.empty()) {
      std::vector<Part> parts;
      while (!todo.empty() && parts.size() < 2) {
        parts.push_back(todo.back());
        todo.pop_back();
      }
      std::vector<std::vector<tvx_trigger>> triggers;
      if (auto f = run_parts(parts, triggers)) return f;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        for (const tvx_trigger& t : triggers[i]) {
          if (auto f = prove(t, source)) return f;
        }
        const Part& p = parts[i];
        if (triggers[i].size() < kTriggerCapacity || p.count <= kTriggerCapacity) continue;
        const uint32_t piece =
            std::max(kTriggerCapacity, (p.count + kPiecesPerSplit - 1) / kPiecesPerSplit);
        for (uint32_t f = p.first; f < p.first + p.count; f += piece) {
          todo.push_back({f, std::min(piece, p.first + p.count - f)});
        }
      }
    }
    return std::nullopt;
  }

  // A job whose records ran full: its tiles again in parts. A generated pair is installed as
  // the session's caller matrices for it, and the session configured afresh afterwards.
  std::optional<DeviceFailure> recover(const Batch& batch, const Part& part,
                                       const std::vector<tvx_trigger>& triggers) {
    HitSource source{.header = batch.header, .pair = 0, .pair_installed = false,
                     .recovered = true};
    if (run_.caller()) return mine_again(part_tiles(part, triggers), source);
    std::vector<uint32_t> tiles(run_.tiles_per_index);
    for (uint32_t i = 0; i < tiles.size(); ++i) tiles[i] = i;
    for (uint32_t pair = part.first; pair < part.first + part.count; ++pair) {
      if (auto f = configure(batch.header)) return f;
      if (auto f = install(batch.header, pair_matrices(pair))) return f;
      source.pair = pair;
      source.pair_installed = true;
      if (auto f = mine_again(tiles, source)) return f;
    }
    return std::nullopt;
  }

  std::optional<DeviceFailure> mine_round(const std::vector<Batch>& round) {
    if (auto f = hold_header(round[0].header)) return f;
    std::vector<Part> parts;
    for (const Batch& b : round) {
      parts.push_back({b.first, b.count});
      progress_.work_submitted.fetch_add(b.count);
    }
    std::vector<std::vector<tvx_trigger>> triggers;
    if (auto f = run_parts(parts, triggers)) return f;
    for (std::size_t i = 0; i < round.size(); ++i) {
      for (const tvx_trigger& t : triggers[i]) {
        // With generated matrices a job of several pairs tells them by the work index.
        const HitSource source{.header = round[i].header, .pair = t.work_index,
                               .pair_installed = false, .recovered = false};
        if (auto f = prove(t, source)) return f;
      }
    }
    for (std::size_t i = 0; i < round.size(); ++i) {
      if (triggers[i].size() < kTriggerCapacity) continue;
      if (auto f = recover(round[i], parts[i], triggers[i])) return f;
    }
    for (const Batch& b : round) {
      progress_.work_done.fetch_add(b.count);
      progress_.tiles_done.fetch_add(b.count * run_.tiles_per_index);
    }
    return std::nullopt;
  }

  MiningRun::Shared& run_;
  const MiningPack& pack_;
  const MiningWork& work_;
  DeviceProgress& progress_;
  uint64_t handle_ = 0;
  std::optional<uint64_t> configured_;  // the header the session holds, ready to mine
  uint32_t next_tag_ = 0;
  std::optional<GeneratedMatrices> cached_pair_;
  uint32_t cached_pair_index_ = 0;
};

}  // namespace

std::optional<DeviceFailure> mine_on_session(MiningRun::Shared& run, DeviceProgress& progress,
                                             std::vector<Batch>& unfinished) {
  unfinished.clear();
  SessionMiner miner(run, progress);
  if (auto f = miner.open()) return f;
  return miner.mine(unfinished);
}

}  // namespace tvx::host
