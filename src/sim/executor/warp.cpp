/*
 * Lets the lanes of a warp meet at a collective and runs it once for the group. Each lane's
 * arrive() checks its mask, joins or opens a Pending entry and stores its operand pointers; all
 * but the last then wait, and the last computes, removes the entry and releases the others.
 * Pending masks of one warp never overlap, because an overlapping arrival either joins the entry
 * or faults. reset() has to size the warps before a thread arrives or exits.
 */
#include "sim/executor/warp.h"

#include <bit>
#include <cstdio>

#include "sim/executor/block.h"
#include "sim/runtime/errors.h"

namespace tvx::sim {
namespace {

std::string hex(unsigned mask) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", mask);
  return text;
}

}  // namespace

void warp_collective(const CollectiveOp& op, unsigned mask, const void* in, void* out) {
  Block& block = Block::current();
  block.warps().arrive(block, op, mask, in, out);
}

void Warps::reset(unsigned threads) {
  warps_.assign((threads + 31) / 32, Warp{});
  for (std::size_t w = 0; w < warps_.size(); ++w) {
    const unsigned lanes = threads - 32 * static_cast<unsigned>(w);
    // 40 threads make two warps, the second with 8 lanes and present 0xff. A full warp is handled
    // apart because shifting a 32-bit value by 32 is undefined.
    warps_[w].present = lanes >= 32 ? ~0u : (1u << lanes) - 1;
  }
}

void Warps::arrive(Block& block, const CollectiveOp& op, unsigned mask, const void* in,
                   void* out) {
  const unsigned thread = block.thread();
  const unsigned lane = thread % 32;
  const unsigned bit = 1u << lane;
  Warp& warp = warps_[thread / 32];
  auto call = [&] { return std::string(op.name) + " with mask " + hex(mask); };
  if ((mask & bit) == 0) {
    block.fault(error_launch_failure, call() + " leaves out the calling lane " + std::to_string(lane));
  }
  if ((mask & ~warp.present) != 0) {
    block.fault(error_launch_failure,
                call() + " names lanes " + hex(mask & ~warp.present) + " the block does not have");
  }
  // Catches lanes that ended before this call; thread_exited() catches those that end while others
  // wait.
  if ((mask & warp.exited) != 0) {
    block.fault(error_launch_failure,
                call() + " names lanes " + hex(mask & warp.exited) + " that have exited");
  }
  Pending* pending = nullptr;
  // Disjoint masks may be in progress side by side, such as lanes 0-15 and 16-31.
  for (Pending& p : warp.pending) {
    if ((p.mask & mask) != 0) {
      pending = &p;
      break;
    }
  }
  if (pending == nullptr) {
    pending = &warp.pending.emplace_back(Pending{&op, mask, 0, CollectiveLanes{mask, {}, {}}});
  } else if (pending->op != &op || pending->mask != mask) {
    block.fault(error_launch_failure,
                "divergent warp: lane " + std::to_string(lane) + " arrives at " + call() +
                    " while lanes " + hex(pending->arrived) + " wait at " + pending->op->name +
                    " with mask " + hex(pending->mask));
  }
  // Only the pointers are kept, so the operands must live until the group is done; the caller's
  // wait below sees to that.
  pending->lanes.in[lane] = in;
  pending->lanes.out[lane] = out;
  pending->arrived |= bit;
  if (pending->arrived != mask) {
    block.wait();
    // By now the last lane has computed and erased the entry, so pending must not be used after
    // the wait.
    return;
  }
  // The last lane to arrive computes for all of them. The lanes meet before it, so what
  // they wrote is ordered before what it reads, and again after, so what it read is ordered
  // before what they write next.
  const unsigned first = thread - lane;
  RaceCheck* race = block.race_check();
  if (race != nullptr) race->collective(first, mask);
  pending->op->compute(pending->lanes);
  if (race != nullptr) race->collective(first, mask);
  // Erased before the release, so a woken lane that starts its next collective does not meet the
  // finished one.
  warp.pending.erase(warp.pending.begin() + (pending - warp.pending.data()));
  std::vector<unsigned> woken;
  // Clearing the lowest set bit each round visits the waiting lanes in order: mask 0b1011 with
  // lane 1 last leaves 0b1001 and wakes lanes 0 and 3.
  for (unsigned others = mask & ~bit; others != 0; others &= others - 1) {
    woken.push_back(first + static_cast<unsigned>(std::countr_zero(others)));
  }
  block.release(woken, true);
}

void Warps::thread_exited(Block& block, unsigned thread) {
  const unsigned lane = thread % 32;
  const unsigned bit = 1u << lane;
  Warp& warp = warps_[thread / 32];
  warp.exited |= bit;
  for (const Pending& p : warp.pending) {
    if ((p.mask & bit) != 0 && (p.arrived & bit) == 0) {
      block.fault(error_launch_failure,
                  "lane " + std::to_string(lane) + " exited while lanes " + hex(p.arrived) +
                      " wait for it at " + p.op->name + " with mask " + hex(p.mask));
    }
  }
}

std::string Warps::describe_waiting() const {
  std::string text;
  for (std::size_t w = 0; w < warps_.size(); ++w) {
    for (const Pending& p : warps_[w].pending) {
      text += " warp " + std::to_string(w) + ": lanes " + hex(p.arrived) + " wait at " +
              p.op->name + " with mask " + hex(p.mask) + ", lanes " + hex(p.mask & ~p.arrived) +
              " never arrive;";
    }
  }
  return text;
}

}  // namespace tvx::sim
