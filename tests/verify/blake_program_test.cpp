// The Blake program recomputes commitments from strips, proof blocks and requested chaining
// values: assembled over real streams it must give their commitments, batched or not.
#include "verify/blake_program.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "core/chunk_tree.h"
#include "core/fault.h"

namespace tvx {
namespace {

using Block64 = std::array<uint8_t, 64>;

// A stream in both its forms: the raw bytes, which strips are cut from and commit() takes, and the
// zero-filled whole chunks that the walk, the proof blocks and the chaining values work on. Mixing
// them up matters only when the length is not a multiple of 1024.
struct Stream {
  std::vector<uint8_t> bytes;
  uint64_t padded_len() const { return leaf_count(bytes.size()) * 1024; }
  std::vector<uint8_t> padded() const {
    std::vector<uint8_t> p = bytes;
    p.resize(padded_len(), 0);
    return p;
  }
};

// The same seed gives the same bytes on every platform, since the standard fixes the output of
// mt19937. Only the low eight bits of each draw are kept. Tests give A and B different seeds, so a
// program that took bytes from the wrong stream would not reach the expected commitments.
Stream random_stream(std::size_t len, uint32_t seed) {
  std::mt19937 rng(seed);
  Stream s;
  s.bytes.resize(len);
  for (auto& b : s.bytes) b = uint8_t(rng());
  return s;
}

// The bytes run 11, 14, 17 up to 104 at i = 31, so no two are equal and none wraps. Programs,
// requested chaining values and expected commitments must share this key, or the roots cannot
// agree.
b3::Bytes32 test_key() {
  b3::Bytes32 key;
  for (std::size_t i = 0; i < 32; ++i) key[i] = uint8_t(3 * i + 11);
  return key;
}

// Everything a Blake program reads, cut from the genuine streams.
struct Inputs {
  // Strips are indexed by position in the row list, not by row number: with rows {2, 3, 9}, strip
  // 2 holds row 9. Blocks and chaining values stand in the order of the program's requests,
  // because nodes name them by that index.
  std::vector<std::vector<uint8_t>> a_strips, b_strips;
  std::vector<Block64> blocks;
  std::vector<b3::Bytes32> cvs;
};

// Strip i is the range [r * k, r * k + prefix) of row r = rows[i]. For row 2 with k = 2112 and
// prefix = 2048 that is [4224, 6272). It is cut from the unpadded bytes without a bounds check, so
// each row must lie inside the stream. The product is 64 bits wide because k is.
std::vector<std::vector<uint8_t>> strips_of(const Stream& s, std::span<const uint32_t> rows,
                                            uint64_t k, uint64_t prefix) {
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t r : rows) {
    out.emplace_back(s.bytes.begin() + r * k, s.bytes.begin() + r * k + prefix);
  }
  return out;
}

// Answers the requests the walk has already recorded in p, so it must run after assemble() and
// with the same streams, rows, k and prefix. Other arguments would give well-formed inputs that
// belong to another program.
Inputs genuine_inputs(const BlakeProgram& p, const Stream& a, const Stream& b,
                      std::span<const uint32_t> a_rows, std::span<const uint32_t> b_rows,
                      uint64_t k, uint64_t prefix) {
  Inputs in;
  in.a_strips = strips_of(a, a_rows, k, prefix);
  in.b_strips = strips_of(b, b_rows, k, prefix);
  // Requests are offsets into the padded stream, and a block or a subtree may reach past the last
  // real byte. Reading them from the raw bytes would run off the end when the last chunk is
  // partial.
  const auto pa = a.padded(), pb = b.padded();
  for (const BlockRequest& r : p.block_requests) {
    const auto& src = r.source == ProofSource::A ? pa : pb;
    Block64 blk;
    std::copy_n(src.begin() + r.offset, 64, blk.begin());
    in.blocks.push_back(blk);
  }
  const TreeKey key = TreeKey::keyed(test_key());
  for (const CvRequest& r : p.cv_requests) {
    in.cvs.push_back(range_cv(key, r.source == ProofSource::A ? pa : pb, r.start, r.end));
  }
  return in;
}

// Appends A's walk before B's to one program, so A's nodes come first and the numbering of B's
// nodes and requests continues after them. The strip counts are set here by hand; evaluation
// compares them with the strips it is given, as the count mismatch test shows.
BlakeProgram assemble(const Stream& a, const Stream& b, std::span<const uint32_t> a_rows,
                      std::span<const uint32_t> b_rows, uint64_t k, uint64_t prefix) {
  BlakeProgram p;
  p.a_strip_count = a_rows.size();
  p.b_strip_count = b_rows.size();
  append_stream_walk(p, a.padded_len(), {a_rows, k, prefix}, ProofSource::A,
                     &BlakeNode::is_hash_a);
  append_stream_walk(p, b.padded_len(), {b_rows, k, prefix}, ProofSource::B,
                     &BlakeNode::is_hash_b);
  return p;
}

// Runs one of the two evaluators on identical arguments, which makes any difference in result a
// difference between the evaluators. The third member of the strip set stays empty because no
// program in these tests reads a strip other than A's or B's.
Result<StreamRoots> run(bool batched, const BlakeProgram& p, const Inputs& in,
                        std::optional<b3::Bytes32> routing = std::nullopt) {
  const std::vector<Strip> a(in.a_strips.begin(), in.a_strips.end());
  const std::vector<Strip> b(in.b_strips.begin(), in.b_strips.end());
  StripSet strips{a, b, {}};
  return batched ? evaluate(p, test_key(), strips, in.blocks, in.cvs, routing)
                 : evaluate_serial(p, test_key(), strips, in.blocks, in.cvs, routing);
}

// A has m rows and B has n rows, each of k bytes, of which the first prefix bytes of a needed row
// come as a strip. Entries of a_rows must be below m and those of b_rows below n, since strips_of
// does not check them.
struct Shape {
  const char* name;
  uint64_t m, n, k, prefix;
  std::vector<uint32_t> a_rows, b_rows;
};

TEST(BlakeProgram, RecomputesCommitmentsOfGenuineStreams) {
  // The lengths are picked around chunk borders. Seven rows of 1536 bytes make 10752 bytes, ten
  // and a half chunks, so the tree is uneven and its last chunk is half padding. Five rows of 320
  // make 1600 bytes, where row 4's strip [1280, 1536) lies in the partly filled second chunk.
  const std::vector<Shape> shapes = {
      {"one chunk each", 1, 1, 1024, 1024, {0}, {0}},
      {"rows inside one chunk", 16, 4, 64, 64, {2, 3, 9}, {1}},
      {"prefix shorter than row", 6, 5, 2112, 2048, {0, 2, 5}, {1, 4}},
      {"odd chunk counts", 7, 3, 1536, 1536, {3, 6}, {0, 2}},
      {"wide rows", 4, 4, 8192, 8192, {1}, {0, 3}},
      {"partial last chunk", 5, 3, 320, 256, {4}, {2}},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const Stream a = random_stream(s.m * s.k, 1), b = random_stream(s.n * s.k, 2);
    const BlakeProgram p = assemble(a, b, s.a_rows, s.b_rows, s.k, s.prefix);
    const Inputs in = genuine_inputs(p, a, b, s.a_rows, s.b_rows, s.k, s.prefix);
    for (bool batched : {false, true}) {
      auto roots = run(batched, p, in);
      ASSERT_TRUE(roots.has_value()) << roots.error().message();
      EXPECT_EQ(roots->hash_a, commit(test_key(), a.bytes));
      EXPECT_EQ(roots->hash_b, commit(test_key(), b.bytes));
    }
  }
}

TEST(BlakeProgram, BatchedEqualsSerialOnRandomTiles) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    // Both lengths are multiples of 64, so a strip never ends inside a block: k runs from 64 to
    // 2560 and prefix from 64 to k. Draws of 2 and 1 give k = 192 and prefix = 128. The
    // initializer of k is complete before that of prefix reads it.
    const uint64_t k = 64 * (1 + rng() % 40), prefix = k - 64 * (rng() % (k / 64));
    const uint64_t m = 1 + rng() % 40, n = 1 + rng() % 40;
    std::vector<uint32_t> a_rows, b_rows;
    for (uint32_t r = 0; r < m; ++r) if (rng() % 3 == 0) a_rows.push_back(r);
    for (uint32_t r = 0; r < n; ++r) if (rng() % 4 == 0) b_rows.push_back(r);
    // A sparse draw can choose no row at all. The fallback guarantees at least one strip per
    // stream, which the tampering below needs when it flips a bit of a_strips[0][0]. For A the
    // last row is taken, for B the first.
    if (a_rows.empty()) a_rows.push_back(uint32_t(m - 1));
    if (b_rows.empty()) b_rows.push_back(0);
    const Stream a = random_stream(m * k, round), b = random_stream(n * k, 100 + round);
    const BlakeProgram p = assemble(a, b, a_rows, b_rows, k, prefix);
    Inputs in = genuine_inputs(p, a, b, a_rows, b_rows, k, prefix);
    // Tampered strips must move both evaluations the same way.
    if (round % 2) in.a_strips[0][0] ^= 1;
    auto serial = run(false, p, in), batched = run(true, p, in);
    ASSERT_TRUE(serial.has_value() && batched.has_value());
    EXPECT_EQ(serial->hash_a, batched->hash_a) << "round " << round;
    EXPECT_EQ(serial->hash_b, batched->hash_b) << "round " << round;
    // Comparing the evaluators alone would pass if both ignored the strips. Even rounds must reach
    // the true commitment and odd rounds must miss it, which proves the flipped bit was hashed.
    EXPECT_EQ(serial->hash_a == commit(test_key(), a.bytes), round % 2 == 0);
  }
}

TEST(BlakeProgram, OneChunkStreamEndsInItsRootBlock) {
  const Stream a = random_stream(1024, 3), b = random_stream(1024, 4);
  const std::vector<uint32_t> rows = {0};
  const BlakeProgram p = assemble(a, b, rows, rows, 1024, 1024);
  const std::vector<BlakeNode> nodes = node_list(p);
  // A chunk of 1024 bytes is 16 compressions of 64 bytes, so the two streams give nodes 0..15 and
  // 16..31. With one chunk there is no parent to carry the root flag, and A's root is therefore
  // node 15, the chunk's last block, with CHUNK_END and ROOT together.
  ASSERT_EQ(nodes.size(), 32u);
  EXPECT_EQ(p.node_count(), 32u);
  const BlakeNode& last = nodes[15];
  EXPECT_TRUE(last.is_hash_a);
  EXPECT_EQ(last.flags, b3::kKeyedHash | b3::kChunkEnd | b3::kRoot);
  EXPECT_TRUE(p.cv_requests.empty());
  for (const BlakeNode& node : nodes) EXPECT_NE(node.kind, NodeKind::kParent);
}

TEST(BlakeProgram, ChunkInsideAStripIsOneEntryOfSixteenSteps) {
  // Two rows of 4096 bytes, row 0 needed whole: chunks 0..3 over strip 0, the parents over
  // [0, 8192), [0, 4096), [0, 2048) and [2048, 4096), and row 1 requested.
  const std::vector<uint32_t> rows = {0};
  BlakeProgram p;
  append_stream_walk(p, 8192, {rows, 4096, 4096}, ProofSource::A, &BlakeNode::is_hash_a);
  // Entries and nodes are counted differently: a chunk wholly inside a strip is one entry but 16
  // nodes. Four chunks and four parents give 8 entries and 4 * 16 + 4 = 68 nodes. Children are
  // named by node number, never by entry position.
  EXPECT_EQ(p.entries.size(), 8u);
  EXPECT_EQ(p.node_count(), 4 * 16 + 4u);
  const std::vector<BlakeNode> nodes = node_list(p);
  ASSERT_EQ(nodes.size(), p.node_count());
  // Only the first two chunks sit at c * 16. Children come before their parent, so node 32 is the
  // parent over [0, 2048) and chunk 2 starts at node 33. The counter stays the same through a
  // chunk, and only step 0 starts from the key; later steps chain from the node before them.
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < 16; ++i) {
      SCOPED_TRACE(testing::Message() << "chunk " << c << " step " << i);
      const BlakeNode& step = nodes[c * 16 + i];
      EXPECT_EQ(step.kind, NodeKind::kStripA);
      EXPECT_EQ(step.index, 0u);
      EXPECT_EQ(step.offset, 1024 * c + 64 * i);
      EXPECT_EQ(step.counter(), c);
      EXPECT_EQ(step.start_from_key, i == 0);
      EXPECT_EQ(step.flags, i == 0    ? b3::kKeyedHash | b3::kChunkStart
                            : i == 15 ? b3::kKeyedHash | b3::kChunkEnd
                                      : b3::kKeyedHash);
      EXPECT_FALSE(step.strip_chunk);
    }
  }
  // The first parent joins the two chunks by the numbers of their last nodes.
  EXPECT_EQ(nodes[32].kind, NodeKind::kParent);
  EXPECT_EQ(nodes[32].left(), (ChildRef{false, 15}));
  EXPECT_EQ(nodes[32].right(), (ChildRef{false, 31}));
  // The first field of a ChildRef tells the sources apart: true indexes the requested chaining
  // values, false names an earlier node. The root's right half is row 1, which is not needed, so
  // it is request 0 over [4096, 8192).
  EXPECT_EQ(nodes.back().right(), (ChildRef{true, 0}));
  EXPECT_TRUE(nodes.back().is_hash_a);
  EXPECT_EQ(std::vector(p.cv_requests.begin(), p.cv_requests.end()),
            (std::vector<CvRequest>{{4096, 8192, ProofSource::A}}));
}

TEST(BlakeProgram, NodesRequestsAndKindsFollowTheNeededBytes) {
  // Rows of 256 bytes, prefix 128: four rows per chunk. Rows 1 and 2 share chunk 0; the tail of
  // each row and the rows not in the tile come from proof blocks.
  const Stream a = random_stream(16 * 256, 5), b = random_stream(1024, 6);
  const std::vector<uint32_t> a_rows = {1, 2}, b_rows = {0};
  BlakeProgram p;
  p.a_strip_count = 2;
  append_stream_walk(p, a.padded_len(), {a_rows, 256, 128}, ProofSource::A,
                     &BlakeNode::is_hash_a);
  // Chunk 0 once (16 nodes), then two parents on its path; chunk 1 and chunks 2..3 requested.
  const std::vector<BlakeNode> nodes = node_list(p);
  ASSERT_EQ(nodes.size(), 18u);
  int strip_nodes = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const BlakeNode& node = nodes[i];
    const uint64_t o = 64 * i;
    // A block comes from a strip when its row is 1 or 2 and it lies in the row's first 128 bytes.
    // That holds for blocks 4, 5, 8 and 9, at offsets 256, 320, 512 and 576. Block 9 is thus strip
    // 1 at offset 64, and the other twelve blocks are requested.
    const bool strip = (o / 256 == 1 || o / 256 == 2) && o % 256 < 128;
    EXPECT_EQ(node.kind, strip ? NodeKind::kStripA : NodeKind::kProofBlock) << "block " << i;
    if (strip) {
      ++strip_nodes;
      EXPECT_EQ(node.index, o / 256 - 1);
      EXPECT_EQ(node.offset, o % 256);
    }
  }
  EXPECT_EQ(strip_nodes, 4);
  EXPECT_EQ(p.block_requests.size(), 12u);
  ASSERT_EQ(p.cv_requests.size(), 2u);
  EXPECT_EQ(p.cv_requests[0], (CvRequest{1024, 2048, ProofSource::A}));
  EXPECT_EQ(p.cv_requests[1], (CvRequest{2048, 4096, ProofSource::A}));
  EXPECT_TRUE(nodes.back().is_hash_a);
  EXPECT_EQ(nodes.back().flags, b3::kParent | b3::kKeyedHash | b3::kRoot);
}

TEST(BlakeProgram, RepeatedAndUnsortedRowsNameTheirFirstPosition) {
  const Stream a = random_stream(4 * 1024, 8);
  const std::vector<uint32_t> rows = {3, 1, 3};
  BlakeProgram p;
  append_stream_walk(p, a.padded_len(), {rows, 1024, 1024}, ProofSource::A,
                     &BlakeNode::is_hash_a);
  // Rows are one chunk long, so the node at strip offset 0 marks each chunk's start. The walk goes
  // in stream order, whatever the order of the rows: chunk 1 reads strip 1, and chunk 3 reads
  // strip 0, the first of its two positions, not strip 2.
  std::vector<uint64_t> strip_of_chunk;
  for (const BlakeNode& node : node_list(p)) {
    if (node.kind == NodeKind::kStripA && node.offset == 0) strip_of_chunk.push_back(node.index);
  }
  EXPECT_EQ(strip_of_chunk, (std::vector<uint64_t>{1, 0}));
}

TEST(BlakeProgram, StripCountMismatchStopsBeforeHashing) {
  const Stream a = random_stream(2048, 9), b = random_stream(1024, 10);
  const std::vector<uint32_t> a_rows = {0, 1}, b_rows = {0};
  const BlakeProgram p = assemble(a, b, a_rows, b_rows, 1024, 1024);
  Inputs in = genuine_inputs(p, a, b, a_rows, b_rows, 1024, 1024);
  // The program still expects two A strips. A wrong count comes back as an error value from both
  // evaluators, whereas a program that contradicts itself throws InternalFault; callers have to
  // handle these two endings separately.
  in.a_strips.pop_back();
  for (bool batched : {false, true}) {
    auto roots = run(batched, p, in);
    ASSERT_FALSE(roots.has_value());
    EXPECT_EQ(roots.error().message(), "ensure_eq failed: left = 1, right = 2");
  }
}

TEST(BlakeProgram, RoutingRootExpectations) {
  const Stream a = random_stream(1024, 11), b = random_stream(1024, 12);
  const std::vector<uint32_t> rows = {0};
  const BlakeProgram p = assemble(a, b, rows, rows, 1024, 1024);
  const Inputs in = genuine_inputs(p, a, b, rows, rows, 1024, 1024);
  // Passing any value, rather than nullopt, states that a routing root is expected. No node of
  // this program is marked as one, so the evaluation must reject instead of leaving the
  // expectation unchecked.
  auto roots = run(true, p, in, b3::Bytes32{});
  ASSERT_FALSE(roots.has_value());
  EXPECT_EQ(roots.error().message(),
            "Blake program has no is_hash_routing output but hash_routing was expected");
}

TEST(BlakeProgram, BrokenInvariantsAreInternalFaults) {
  const std::vector<uint32_t> beyond = {5};
  BlakeProgram p;
  // Every needed row lies outside the stream: the root would be a requested value.
  EXPECT_THROW(append_stream_walk(p, 2048, {beyond, 1024, 1024}, ProofSource::A,
                                  &BlakeNode::is_hash_a),
               InternalFault);
  // Rows whose length is not a multiple of 64 leave strip words outside their strips.
  const Stream a = random_stream(3 * 1000, 13), b = random_stream(1024, 14);
  // A row of 1000 bytes holds 15 whole blocks and 40 bytes more. The block at offset 960 needs
  // bytes up to 1024, past the end of its strip. The walk accepts such rows, and the fault appears
  // only when the program is evaluated.
  const std::vector<uint32_t> a_rows = {0, 1}, b_rows = {0};
  BlakeProgram q;
  q.a_strip_count = 2;
  q.b_strip_count = 1;
  append_stream_walk(q, a.padded_len(), {a_rows, 1000, 1000}, ProofSource::A,
                     &BlakeNode::is_hash_a);
  append_stream_walk(q, b.padded_len(), {b_rows, 1024, 1024}, ProofSource::B,
                     &BlakeNode::is_hash_b);
  Inputs in;
  in.a_strips = strips_of(a, a_rows, 1000, 1000);
  in.b_strips = strips_of(b, b_rows, 1024, 1024);
  // Only the number of entries matters here: the lists must be long enough that the fault comes
  // from the strip words and not from a missing block or chaining value. Their contents cannot
  // show, as no root is produced.
  in.blocks.resize(q.block_requests.size());
  in.cvs.resize(q.cv_requests.size());
  for (bool batched : {false, true}) {
    EXPECT_THROW((void)run(batched, q, in), InternalFault);
  }
}

// What an evaluation ends in, as text: the roots, the rejection or the internal fault.
std::string outcome(bool batched, const BlakeProgram& p, const Inputs& in) {
  // Turning every ending into text lets one string comparison cover roots, rejections and faults
  // with their messages. The prefixes "roots:", "error: " and "fault: " keep the kinds apart and
  // are what the cases match on. Exceptions other than InternalFault pass through and fail the
  // test.
  try {
    const auto roots = run(batched, p, in);
    if (!roots) return "error: " + roots.error().message();
    std::string text = "roots:";
    for (const b3::Bytes32* root : {&roots->hash_a, &roots->hash_b}) {
      for (uint8_t byte : *root) text.append(" ").append(std::to_string(byte));
    }
    return text;
  } catch (const InternalFault& f) {
    std::string text = "fault: ";
    return text.append(f.what());
  }
}

// The walk's program with its node list written out, one entry per node.
BlakeProgram written_out(BlakeProgram p) {
  const std::vector<BlakeNode> nodes = node_list(p);
  // Child references hold node numbers, so they stay valid when a strip chunk's entry becomes 16.
  // Afterwards an entry's position equals its node number, which lets a case write positions such
  // as j + 1 straight into set_children.
  p.entries.assign(nodes.begin(), nodes.end());
  return p;
}

// A genuine program to break by hand, one entry per node unless `compact`. By default rows of
// 2048 bytes with prefixes of 1536: each needed row is one chunk over one strip, then one chunk
// that mixes eight strip blocks with eight proof blocks.
struct HandBuilt {
  // The prefix is k - 512, so k must be a multiple of 64 above 512 to keep whole blocks. B always
  // has two rows, which limits b_rows_ to 0 and 1. The genuine outcome is taken from the serial
  // run before the program is written out, so the unchanged case also checks that writing out
  // alters nothing.
  explicit HandBuilt(uint64_t k = 2048, uint64_t m = 4, std::vector<uint32_t> a_rows_ = {0, 2},
                     std::vector<uint32_t> b_rows_ = {1}, bool compact = false)
      : a(random_stream(m * k, 21)),
        b(random_stream(2 * k, 22)),
        a_rows(std::move(a_rows_)),
        b_rows(std::move(b_rows_)),
        p(assemble(a, b, a_rows, b_rows, k, k - 512)),
        in(genuine_inputs(p, a, b, a_rows, b_rows, k, k - 512)),
        genuine(outcome(false, p, in)) {
    if (!compact) p = written_out(p);
  }

  // Members are initialized in the order declared, not in that of the initializer list. The
  // program needs the streams and rows, the inputs need the program, and the genuine outcome needs
  // both, so this order must be kept.
  Stream a, b;
  std::vector<uint32_t> a_rows, b_rows;
  BlakeProgram p;
  Inputs in;
  std::string genuine;

  // The first node of the n-th chunk (from 0) whose first block is a strip block of `kind`.
  std::size_t chunk(NodeKind kind, int n = 0) const {
    // The decrement sits last in the condition, so it runs only for entries that already match in
    // kind and flag, and n counts matching chunks instead of entries. When none is left, the test
    // is marked as failed and position 0 is returned so that the caller can go on.
    for (std::size_t j = 0; j < p.entries.size(); ++j) {
      if (p.entries[j].kind == kind && (p.entries[j].flags & b3::kChunkStart) && n-- == 0) return j;
    }
    ADD_FAILURE() << "no such chunk";
    return 0;
  }
  std::size_t first_parent(std::size_t from = 0) const {
    for (std::size_t j = from; j < p.entries.size(); ++j) {
      if (p.entries[j].kind == NodeKind::kParent) return j;
    }
    ADD_FAILURE() << "no parent";
    return 0;
  }
  std::size_t root(bool BlakeNode::*mark) const {
    // Searches from the end, where a stream's root stands after all nodes below it. Testing j
    // before decrementing it stops the loop at 0 without wrapping the unsigned index. The member
    // pointer selects whose root is meant.
    for (std::size_t j = p.entries.size(); j-- > 0;) {
      if (p.entries[j].*mark) return j;
    }
    ADD_FAILURE() << "no root";
    return 0;
  }
  // The chunk at `first` read from proof blocks `order[i]` appended after the genuine ones.
  void as_proof_blocks(std::size_t first, const std::vector<std::size_t>& order) {
    // Moves the bytes of a strip chunk into the block list and redirects its 16 nodes there, so
    // the same data is hashed from another source and the roots must not change. The order must be
    // a permutation of 0..15; reversed, step 0 reads block base + 15. All 16 blocks must lie in
    // the strip.
    const std::size_t base = in.blocks.size();
    in.blocks.resize(base + 16);
    for (std::size_t i = 0; i < 16; ++i) {
      BlakeNode& node = p.entries[first + i];
      // The strip list has to be chosen and read before the node is overwritten below, since kind,
      // index and offset are what lead to the bytes.
      const auto& strip = node.kind == NodeKind::kStripA ? in.a_strips : in.b_strips;
      std::copy_n(strip[node.index].begin() + node.offset, 64, in.blocks[base + order[i]].begin());
      node.kind = NodeKind::kProofBlock;
      node.index = base + order[i];
      node.offset = 0;
    }
  }
};

std::vector<std::size_t> identity(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

struct Case {
  const char* name;
  std::function<void(HandBuilt&)> change;
  const char* expected;  // "genuine", "other roots", or the start of the outcome
};

// Each case's change to a fresh program from `make`: the batched evaluation must end exactly as
// one node after another does, faults included.
void expect_batched_equals_serial(const std::vector<Case>& cases,
                                  const std::function<HandBuilt()>& make) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new program, so changes cannot add up. The expected ending is checked on
    // the serial result only; the equality above it extends that check to the batched one.
    HandBuilt h = make();
    c.change(h);
    const std::string serial = outcome(false, h.p, h.in), batched = outcome(true, h.p, h.in);
    EXPECT_EQ(batched, serial);
    const std::string expected = c.expected;
    if (expected == "genuine") {
      EXPECT_EQ(serial, h.genuine);
    } else if (expected == "other roots") {
      EXPECT_TRUE(serial.starts_with("roots:") && serial != h.genuine) << serial;
    } else {
      EXPECT_TRUE(serial.starts_with(expected)) << serial;
    }
  }
}

// Hand-built programs, one entry per node, that break what batching relies on.
TEST(BlakeProgram, BatchedEqualsSerialOnHandBuiltPrograms) {
  const std::vector<Case> cases = {
      {"unchanged", [](HandBuilt&) {}, "genuine"},
      {"chunk read from consecutive proof blocks",
       [](HandBuilt& h) { h.as_proof_blocks(h.chunk(NodeKind::kStripA), identity(16)); },
       "genuine"},
      {"chunk read from scattered proof blocks",
       [](HandBuilt& h) {
         std::vector<std::size_t> order = identity(16);
         std::reverse(order.begin(), order.end());
         h.as_proof_blocks(h.chunk(NodeKind::kStripB), order);
       },
       "genuine"},
      {"strip blocks out of order",
       [](HandBuilt& h) {
         const std::size_t j = h.chunk(NodeKind::kStripA);
         // Steps 3 and 4 now read offsets 256 and 192. The chunk still covers the same 1024 bytes,
         // so an evaluator that looked only at the first offset and hashed a straight run would
         // wrongly return the genuine roots.
         std::swap(h.p.entries[j + 3].offset, h.p.entries[j + 4].offset);
       },
       "other roots"},
      {"parent reads a chunk's inner node",
       [](HandBuilt& h) {
         const std::size_t j = h.first_parent();
         // The first parent is node 32 with left child 15, the end of chunk 0. Subtracting 5 names
         // node 10, a value from the middle of the chunk, which a batched chunk hash would not
         // normally give out.
         h.p.entries[j].set_children({false, h.p.entries[j].left().index - 5}, h.p.entries[j].right());
       },
       "other roots"},
      {"inner node marked as the root",
       [](HandBuilt& h) {
         h.p.entries[h.root(&BlakeNode::is_hash_a)].is_hash_a = false;
         h.p.entries[h.chunk(NodeKind::kStripA, 1) + 9].is_hash_a = true;
       },
       "other roots"},
      {"parent with a counter",
       [](HandBuilt& h) { h.p.entries[h.first_parent()].counter_low = 3; }, "other roots"},
      {"parent without its flag",
       [](HandBuilt& h) { h.p.entries[h.first_parent()].flags &= ~b3::kParent; }, "other roots"},
      {"parent over half a block",
       [](HandBuilt& h) { h.p.entries[h.first_parent()].block_len = 32; }, "other roots"},
      {"parent chaining from its predecessor",
       [](HandBuilt& h) { h.p.entries[h.first_parent()].start_from_key = false; }, "other roots"},
      {"chunk without its start",
       [](HandBuilt& h) {
         const std::size_t j = h.chunk(NodeKind::kStripB);
         h.p.entries[j].start_from_key = false;
         h.p.entries[j].flags = b3::kKeyedHash;
       },
       "other roots"},
      {"strip words past the strip from the middle of a chunk",
       [](HandBuilt& h) {
         const std::size_t j = h.chunk(NodeKind::kStripA);
         // Offsets now start at 640. Step 13 reads [1472, 1536) and just fits the strip of 1536
         // bytes, while step 14 starts at its end. The root of B is also given an impossible
         // child, but it comes later, so the strip fault must be the one reported.
         for (std::size_t i = 0; i < 16; ++i) h.p.entries[j + i].offset += 1024 - 64 * 6;
         h.p.entries[h.root(&BlakeNode::is_hash_b)].set_children({false, 1u << 20}, {true, 0});
       },
       "fault: strip word outside its strip"},
      {"strip index past the strips",
       [](HandBuilt& h) {
         const std::size_t j = h.chunk(NodeKind::kStripA, 1);
         for (std::size_t i = 0; i < 16; ++i) h.p.entries[j + i].index = 7;
       },
       "fault: index out of bounds: the len is 2 but the index is 7"},
      {"consecutive proof blocks running past the list",
       [](HandBuilt& h) {
         h.as_proof_blocks(h.chunk(NodeKind::kStripA), identity(16));
         // Steps 0..12 still find their blocks and step 13 is the first past the end, so checking
         // only the first block of a consecutive run would not be enough.
         h.in.blocks.resize(h.in.blocks.size() - 3);
       },
       "fault: index out of bounds"},
      {"a chunk node of unknown kind",
       [](HandBuilt& h) { h.p.entries[h.chunk(NodeKind::kStripB) + 2].kind = NodeKind(9); },
       "fault: unknown Blake node kind"},
      {"a parent reading ahead, then a strip fault",
       [](HandBuilt& h) {
         const std::size_t j = h.first_parent();
         // Node j + 1 has no value yet when node j is evaluated. The broken strip chunk of B comes
         // later in node order, so its fault must not win, even if the batched evaluation hashes
         // chunks before parents.
         h.p.entries[j].set_children(h.p.entries[j].left(), {false, j + 1});
         const std::size_t c = h.chunk(NodeKind::kStripB);
         h.p.entries[c + 15].offset = 1u << 30;
       },
       "fault: index out of bounds"},
      {"a chaining value past the list",
       [](HandBuilt& h) { h.in.cvs.pop_back(); }, "fault: index out of bounds"},
  };
  expect_batched_equals_serial(cases, [] { return HandBuilt(); });
}

// The walk's own program, a chunk inside a strip as one entry, broken at those entries.
TEST(BlakeProgram, BatchedEqualsSerialOnStripChunkEntries) {
  const auto first_chunk = [](HandBuilt& h, NodeKind kind) -> BlakeNode& {
    for (BlakeNode& e : h.p.entries) {
      if (e.strip_chunk && e.kind == kind) return e;
    }
    ADD_FAILURE() << "no strip chunk";
    return h.p.entries.front();
  };
  const auto first_parent = [](HandBuilt& h) -> BlakeNode& {
    for (BlakeNode& e : h.p.entries) {
      if (e.kind == NodeKind::kParent) return e;
    }
    ADD_FAILURE() << "no parent";
    return h.p.entries.front();
  };
  // The offset near UINT64_MAX tests the bounds arithmetic: adding a chunk's 1024 bytes to
  // UINT64_MAX - 64 wraps to 959, which would seem to fit a strip of 1536 bytes.
  const std::vector<Case> cases = {
      {"unchanged", [](HandBuilt&) {}, "genuine"},
      {"strip index past the strips",
       [&](HandBuilt& h) { first_chunk(h, NodeKind::kStripB).index = 7; },
       "fault: index out of bounds: the len is 1 but the index is 7"},
      {"the last step's words past the strip, then a parent reading ahead",
       [&](HandBuilt& h) {
         // The offset is 576, so step 14 ends exactly at 1536 and only step 15 falls outside. The
         // entry must therefore be checked over its full 1024 bytes.
         first_chunk(h, NodeKind::kStripA).offset = 1536 - 1024 + 64;
         h.p.entries.back().set_children({false, 1u << 20}, {true, 0});
       },
       "fault: strip word outside its strip"},
      {"offset beyond the strip",
       [&](HandBuilt& h) { first_chunk(h, NodeKind::kStripA).offset = UINT64_MAX - 64; },
       "fault: strip word outside its strip"},
      {"a parent reads a strip chunk's inner node",
       [&](HandBuilt& h) {
         BlakeNode& parent = first_parent(h);
         parent.set_children({false, parent.left().index - 5}, parent.right());
       },
       "other roots"},
      {"a strip chunk with ROOT", [&](HandBuilt& h) {
         first_chunk(h, NodeKind::kStripB).flags |= b3::kRoot;
       }, "other roots"},
      {"a strip chunk whose last step lacks CHUNK_END", [&](HandBuilt& h) {
         first_chunk(h, NodeKind::kStripA).flags = b3::kKeyedHash;
       }, "other roots"},
      {"a strip chunk of half blocks", [&](HandBuilt& h) {
         first_chunk(h, NodeKind::kStripA).block_len = 32;
       }, "other roots"},
      {"a strip chunk of proof blocks", [&](HandBuilt& h) {
         first_chunk(h, NodeKind::kStripA).kind = NodeKind::kProofBlock;
       }, "other roots"},
  };
  expect_batched_equals_serial(
      cases, [] { return HandBuilt(2048, 4, {0, 2}, {1}, /*compact=*/true); });
}

// Programs of more chains than one pool task hashes: faults still come in node order, and a
// late parent may read an early chain's inner node.
TEST(BlakeProgram, BatchedEqualsSerialOnLongPrograms) {
  auto wide = [] { return HandBuilt(65536, 8, {1, 3, 4, 6}, {0}); };
  auto break_chain_at = [](HandBuilt& h, std::size_t position) {
    // Steps back from any position to the first node of a chunk and breaks all 16 of its steps. In
    // the wide program the position 40 from the end is a parent, so the search passes it and
    // breaks the chunk before it, 56 from the end. B has a single strip, so index 40 is out of
    // range.
    std::size_t j = position;
    while (!(h.p.entries[j].flags & b3::kChunkStart) || h.p.entries[j].kind == NodeKind::kParent) --j;
    for (std::size_t i = 0; i < 16; ++i) h.p.entries[j + i].index = 40;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](HandBuilt&) {}, "genuine"},
      {"faults near the start and near the end",
       [&](HandBuilt& h) {
         break_chain_at(h, h.p.entries.size() - 40);
         // Node 300 comes long before the broken chunk, so its fault must be reported even though
         // both are present and separate tasks may meet them in either order.
         h.p.entries[300].block_len = 65;
       },
       "fault: Blake node block length above 64"},
      {"a fault near the end only",
       [&](HandBuilt& h) { break_chain_at(h, h.p.entries.size() - 40); },
       "fault: index out of bounds: the len is "},
      {"a late parent reads an inner node of an early chain",
       [](HandBuilt& h) {
         const std::size_t j = h.first_parent(h.p.entries.size() / 2);
         // Node 20 is step 4 of the second chunk, nodes 16..31. Its value must still be available
         // to a parent in the second half of the program, long after that chunk was finished.
         h.p.entries[j].set_children({false, 20}, h.p.entries[j].right());
       },
       "other roots"},
  };
  expect_batched_equals_serial(cases, wide);
  HandBuilt compact(65536, 8, {1, 3, 4, 6}, {0}, /*compact=*/true);
  EXPECT_EQ(outcome(true, compact.p, compact.in), compact.genuine);
}

// More levels of parents than the batched evaluation orders by level: it runs them in node
// order, and a long chain of single compressions is evaluated the same way.
TEST(BlakeProgram, DeepProgramsEvaluateLikeSerial) {
  BlakeProgram p;
  Inputs in;
  in.blocks.resize(1);
  in.cvs.resize(1);
  BlakeNode first;
  first.kind = NodeKind::kProofBlock;
  first.flags = b3::kKeyedHash;
  first.start_from_key = true;
  p.entries.push_back(first);
  // Each parent takes the node before it as its left child, so the 300 nodes form 299 levels of
  // parents. Odd ones also chain from their predecessor instead of the key, which ties
  // neighbouring nodes together a second way and rules out reordering them.
  for (std::size_t i = 1; i < 300; ++i) {
    BlakeNode parent;
    parent.kind = NodeKind::kParent;
    parent.flags = b3::kParent | b3::kKeyedHash;
    parent.start_from_key = (i % 2 == 0);
    parent.set_children({false, i - 1}, {true, 0});
    p.entries.push_back(parent);
  }
  p.entries.back().is_hash_a = p.entries.back().is_hash_b = true;
  const std::string serial = outcome(false, p, in);
  // Without this check the comparison below would also hold if both evaluations stopped at the
  // same fault and no deep chain was ever hashed.
  EXPECT_TRUE(serial.starts_with("roots:")) << serial;
  EXPECT_EQ(outcome(true, p, in), serial);
}

}  // namespace
}  // namespace tvx
