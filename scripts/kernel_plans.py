"""How each hot kernel spends its SASS on one unit of work: which regions of its code run how
often, in how many warps, with what bank conflicts and global traffic, and which dependent
chain each phase waits on. Each plan mirrors its kernel's source (loop trip counts, layouts,
launch shapes); scripts/gpu-model turns a plan into resource times.

A plan partitions every instruction of its kernel into runs (executed) and cold regions
(diagnostic outputs, trigger records, a short last block): the model checks the partition
against the SASS. The figures (latencies, bandwidths) come from the machine passed in."""

from dataclasses import dataclass, field

from sass_regions import Mix


@dataclass
class Run:
    """Region `region` run `times` times by each of `warps` warps per repetition of its phase."""
    name: str
    region: set
    warps: float
    times: float = 1
    conflict: float = 1          # bank-conflict ways of its shared accesses
    load_lines: float = None     # global 128-byte lines per load instruction (None: coalesced)
    mix: Mix = None


@dataclass
class Phase:
    """Runs that happen together, `repeat` times per unit. A repetition takes at least
    `latency` clocks (its dependent chain), and `bubble` clocks more in which its pipes idle
    (a block-wide barrier and the loads after it, say)."""
    name: str
    repeat: float
    runs: list
    latency: float = 0
    bubble: float = 0


@dataclass
class Unit:
    """One block's unit of work: a GEMM block, a tile item or group, a row, chunks."""
    kind: str
    tiles: float                 # tiles the unit mines (or its share of a job's tiles)
    useful_macs: float           # h x w x L of those tiles
    padded_macs: float           # h x w x L of the padded MMA blocks (IMMA count x 4096)
    phases: list
    cold: list                   # [(name, region)] never run when mining
    threads: int
    dynamic_shared: int
    l2_bytes: float              # from L2 to the SM per unit
    dram_bytes: float            # from DRAM per unit (a lower bound: reuse assumed in L2)
    units_per_block: float       # units a kernel block walks (its prologue is shared by them)
    copied_to_shared: float = 0  # bytes bulk copies write into shared memory per unit
    per_job: bool = False        # run once per job, mining no tiles of its own
    notes: list = field(default_factory=list)


def cold_bodies(code, region, pattern=r"\b(STG|ATOMG|RED)\b"):
    """The if bodies holding each global store or atomic of `region`: outputs only diagnostics
    and hits write, skipped when mining. A predicated store (if-converted) still issues."""
    cold = set()
    for address in code.matching(pattern, region):
        if address in cold or code.text[address].startswith("@"):
            continue
        body = min((b for b in code.if_bodies(region) if address in b), key=len, default=None)
        cold |= body if body is not None else {address}
    return cold


def warp_trips(units, threads):
    """(warp, iteration) pairs with an active lane when `threads` threads stride over `units`."""
    trips, left = 0, units
    while left > 0:
        trips += -(-min(left, threads) // 32)
        left -= threads
    return trips


def iterations(units, threads):
    return -(-units // threads)


def bank_ways(addresses, bytes_each):
    """Wavefronts one shared access of these lane addresses needs (1 = conflict free): the most
    distinct 4-byte words any of the 32 banks holds."""
    words = {}
    for a in addresses:
        for w in range(a // 4, (a + bytes_each - 1) // 4 + 1):
            words.setdefault(w % 32, set()).add(w)
    return max(len(s) for s in words.values())


def ldsm_ways(row_addresses):
    """Wavefronts per matrix of an 8 x 8 matrix load: the 8 row addresses of each matrix are
    one wavefront of 128 bytes when their 16-byte chunks fall in distinct bank groups."""
    ways = []
    for m in range(0, len(row_addresses), 8):
        ways.append(bank_ways(row_addresses[m:m + 8], 16))
    return max(ways)


def random_ways(row_bytes, samples=64):
    """Average wavefronts of 32 lanes reading one byte each at pseudo-random offsets of a row
    of `row_bytes` (a factor lookup): a fixed LCG, so the figure is the same every run."""
    state, total = 12345, 0
    for _ in range(samples):
        offsets = []
        for _lane in range(32):
            state = (state * 1103515245 + 12345) % (1 << 31)
            offsets.append(state % row_bytes)
        total += bank_ways(offsets, 1)
    return total / samples


def finish(code, unit):
    """Fills each run's mix; the plan's runs and cold regions must cover the kernel exactly."""
    for phase in unit.phases:
        for run in phase.runs:
            run.mix = code.mix(run.region)
    return unit


def partition_problems(code, unit):
    """Instructions the plan counts twice or never."""
    regions = [(r.name, r.region) for p in unit.phases for r in p.runs] + unit.cold
    seen, problems = {}, []
    for name, region in regions:
        for address in region:
            if address in seen and seen[address] != name:
                problems.append(f"0x{address:x} in both {seen[address]} and {name}")
                break
            seen[address] = name
    missing = code.whole() - set(seen)
    if missing:
        problems.append(f"{len(missing)} instructions in no region (first 0x{min(missing):x})")
    return problems


def outer_loop(code, inner):
    """The smallest loop strictly containing `inner`."""
    loops = [l for l in code.loop_regions() if inner < l]
    return min(loops, key=len)


# ---------------------------------------------------------------------------------------------
# k_tcg: each kernel block walks GEMM blocks of 128 x 256 (256 tiles of 2 x 64).

TCG_STAGES = 4             # stages of the pipeline, each with a full and an empty barrier
TCG_SLICE = 64             # reduction bytes per stage
TCG_DYNAMIC_SHARED = 100912


def plan_tcg(code, shape, machine, blocks_per_sm, grid):
    whole = code.whole()
    slice_loop = code.innermost_loop(r"\bIMMA\b")
    block_loop = outer_loop(code, slice_loop)
    fetch = code.if_body(r"\bUTMALDG\b", slice_loop)
    step_end = code.if_body(r"\bATOMS\b", slice_loop)
    cold = cold_bodies(code, block_loop - slice_loop)
    L = shape.k - shape.k % shape.r
    slices, steps = L // TCG_SLICE, L // shape.r
    blocks = (shape.m // 128) * (shape.n // 256)
    stage_bytes = (128 + 256) * TCG_SLICE
    # A lane's ldmatrix rows in the swizzled stage: A x4 rows lane % 16 at byte 16 (lane / 16).
    swizzle = lambda row, byte: 64 * row + 16 * (((byte >> 4) ^ (row >> 1)) & 3) + (byte & 15)
    a_rows = [swizzle(l % 8 + 8 * (l // 8 % 2), 16 * (l // 16)) for l in range(32)]
    conflict = ldsm_ways(a_rows)
    fetch_latency = machine.TMA_LATENCY + stage_bytes / machine.L2_BYTES_PER_CLOCK_SM
    chain = machine.SHARED_LATENCY + TCG_SLICE // 32 * machine.IMMA_LATENCY
    # A stage is refilled once every thread has read it: the fetch has the other stages'
    # slices to land in.
    slice_latency = max(fetch_latency / (TCG_STAGES - 1), chain)
    # A wave of `grid` blocks in launch order spans up to 32 block rows of one super-row.
    rows_in_wave = min(32, shape.m // 128, grid)
    cols_in_wave = -(-grid // rows_in_wave)
    dram = (rows_in_wave * 128 + cols_in_wave * 256) * L / grid
    unit = Unit(
        kind="GEMM block of 256 tiles", tiles=256, useful_macs=256 * 2 * 64 * L,
        padded_macs=128 * 256 * L,
        phases=[
            Phase("slice", slices, [
                Run("slice", slice_loop - fetch - step_end, 8, conflict=conflict),
                Run("fetch", fetch, 1)],
                slice_latency),
            # The four warps of a tile meet at a block-wide barrier; after it every warp reads
            # its slot and then its next fragments before its next MMA.
            Phase("step end", steps, [Run("step end", step_end, 8)], machine.SHARED_LATENCY,
                  machine.BARRIER_LATENCY + 2 * machine.SHARED_LATENCY),
            Phase("epilogue", 1, [Run("epilogue", block_loop - slice_loop - cold, 8)]),
            Phase("prologue", 1 / (blocks / grid), [Run("prologue", whole - block_loop, 8)],
                  machine.TMA_LATENCY),
        ],
        cold=[("hit and jackpot outputs", cold)], threads=256, dynamic_shared=TCG_DYNAMIC_SHARED,
        l2_bytes=stage_bytes * slices, dram_bytes=dram, units_per_block=blocks / grid,
        copied_to_shared=stage_bytes * slices)
    # The L2 feed below which a stage's fetch outlasts the slices the other stages hold.
    slice_clocks = 8 * code.mix(slice_loop - fetch - step_end)["imma"] * machine.MMA_MACS / \
        machine.MACS_PER_CLOCK_SM
    hidden = stage_bytes / max(1, (TCG_STAGES - 1) * slice_clocks - machine.TMA_LATENCY)
    unit.notes.append(f"{TCG_STAGES} stages of {TCG_SLICE}-byte slices, ldmatrix {conflict}-way; "
                      f"a stage's fetch takes {fetch_latency:.0f} clocks, hidden while L2 feeds "
                      f"at least {hidden:.1f} bytes per clock per SM")
    return finish(code, unit)


def if_around(code, region, within):
    """The smallest if body inside `within` holding all of `region`, or None."""
    fits = [b for b in code.if_bodies(within) if region <= b]
    return min(fits, key=len) if fits else None


# ---------------------------------------------------------------------------------------------
# k_tc_fused: 512 threads; a unit is a run of consecutive items sharing their B^T rows and key,
# up to 8 16-row blocks (an item's rows, or eight two-row items each), from a window of items.

TC_THREADS = 512
TC_MAX_ROW_BLOCKS = 8
TC_PACKED = 8            # two-row items per 16-row block
TC_BATCH_SLAB = 2        # chunks a stager loads at a time from the slab (1 on the fly)
TC_TILES = [(2, 4), (1, 4), (2, 2), (1, 2), (2, 1), (1, 1)]


class TcLayout:
    """The kernel's layout (its layout() and the launcher's request), mirrored."""

    def __init__(self, shape, from_slab, optin, static):
        self.packed = shape.tile_rows == 2 and shape.tile_cols <= 128
        self.r16 = 1 if self.packed else -(-shape.tile_rows // 16)
        self.c8 = -(-shape.tile_cols // 8)
        step = 1 if self.packed else self.r16
        most = step
        while most + step <= TC_MAX_ROW_BLOCKS:
            most += step
        need = lambda m, stages: (stages * (16 * m + 8 * self.c8) * shape.r
                                  + (0 if from_slab else (16 * m + shape.tile_cols) * shape.r)
                                  + (64 * TC_PACKED * (m - 1) if self.packed else 0))
        self.minimum = need(step, 1)
        self.given = max(self.minimum, min(need(most, 2), optin - static))
        self.stages = 2
        while most > step and need(most, 2) > self.given:
            most -= step
        if need(most, 2) > self.given:
            self.stages = 1
        self.row_blocks = most
        self.window = TC_PACKED * most if self.packed else most // self.r16


def tc_shared(shape, from_slab, optin=101376, static=1040):
    return TcLayout(shape, from_slab, optin, static).given


def tc_warp_tiles(row_blocks, c8):
    """[(blocks rows, block columns as run)] per owning warp, as the kernel picks them."""
    want = min(row_blocks * c8, 8)
    tm, tn = next(((m, n) for m, n in TC_TILES
                   if -(-row_blocks // m) * -(-c8 // n) >= want), (1, 1))
    per_row = -(-c8 // tn)
    tiles = []
    for w in range(-(-row_blocks // tm) * per_row):
        rb0, cb0 = tm * (w // per_row), tn * (w % per_row)
        m, n = min(tm, row_blocks - rb0), min(tn, c8 - cb0)
        tiles.append((m, 4 if n > 2 else n))
    return tiles


def plan_tc_fused(code, shape, machine, blocks_per_sm, grid, from_slab):
    whole = code.whole()
    step_loop = code.innermost_loop(r"\bIMMA\b")  # each tile shape's MMA loop is inside
    unit_loop = outer_loop(code, step_loop)
    window_loop = outer_loop(code, unit_loop)
    layout = TcLayout(shape, from_slab, machine.SHARED_OPTIN, machine.TC_STATIC_SHARED)
    r, L = shape.r, shape.k - shape.k % shape.r
    steps, slices = L // r, r // 32
    count = layout.window
    row_blocks = -(-count // TC_PACKED) if layout.packed else count * layout.r16
    tiles = tc_warp_tiles(row_blocks, layout.c8)
    split = layout.stages == 2 and len(tiles) <= TC_THREADS // 64
    stagers = TC_THREADS - 32 * len(tiles) if split else TC_THREADS

    cold = cold_bodies(code, window_loop) | code.divergent_only()
    for loop in code.loops_within(unit_loop - step_loop):
        if code.matching(r"\bSTG\b", loop):  # the noisy-strip outputs of the positions past E r
            cold |= if_around(code, loop, unit_loop) or loop
    mma_loops = code.loops_within(step_loop, r"\bIMMA\b")
    # Two staging loops: stagers keeping one chunk position (a power-of-two chunk count that
    # divides them) and a general one, which divides per chunk.
    staging_loops = [l for l in code.loops_within(step_loop, r"\bSTS\b") if l not in mma_loops]
    general = max(staging_loops, key=lambda l: len(code.matching(r"\bMUFU\b", l)))
    fast = next(l for l in staging_loops if l is not general)
    owned = code.if_body(r"\bIMMA\b", step_loop) - set().union(*mma_loops) - cold
    rest = step_loop - owned - fast - general - cold - set().union(*mma_loops)

    # Each owning warp runs the MMA loop of its tile's shape (M x N IMMAs, M + ceil(N / 2)
    # LDSMs an iteration), its first iteration peeled before it: the code only one shape's
    # warps run is what leads to its loop's head alone, or follows it.
    heads = {min(code.block_of(a) for a in loop): loop for loop in mma_loops}
    dom = code.dominators
    related = lambda b, h: h in dom.get(b, ()) or b in dom.get(h, ())
    private = {}
    for h in heads:
        private[h] = code.region(b for b in {code.block_of(a) for a in owned}
                                 if related(b, h) and not any(related(b, o) for o in heads
                                                              if o != h))
    by_shape = {}
    for h, loop in heads.items():
        mix = code.mix(loop)
        by_shape.setdefault((mix["imma"], mix["ldsm"]), h)
    runs, executed = [], set()
    for (m, n), warps in sorted({t: tiles.count(t) for t in tiles}.items()):
        key = (m * n, m + -(-n // 2))
        if key not in by_shape:
            raise ValueError(f"k_tc_fused has no {m} x {n} MMA loop")
        h = by_shape[key]
        peeled = code.mix(private[h])["imma"] // (m * n)
        runs.append(Run(f"mma {m}x{n}", heads[h], warps, slices - peeled))
        runs.append(Run(f"mma {m}x{n} peeled", private[h], warps))
        executed.add(h)
    owned -= set().union(*private.values())
    other_shapes = set().union(*(heads[h] | private[h] for h in heads if h not in executed))
    batch = TC_BATCH_SLAB if from_slab else 1
    chunks_per_row = r // 16
    takes_fast = chunks_per_row & (chunks_per_row - 1) == 0 and stagers % chunks_per_row == 0
    staging, other_staging = (fast, general) if takes_fast else (general, fast)
    cold |= code.only_through(r"LDG\.E\.(U8|S8)", staging)  # rows not 16-byte aligned
    # Thread s < count mixes item s's inner hash (rotl 13, XOR) after the step's barrier.
    mix = code.if_body(r"SHF\.L\.W\.U32\.HI .*0x13,|SHF\.L\.W\.U32\.HI .*0xd,", rest) or set()
    rest -= mix
    unit_rows = 16 * row_blocks + 8 * layout.c8
    chunks = unit_rows * r // 16
    # The fast path walks rows: stagers / chunks_per_row rows a pass, `batch` of them at once.
    trips = warp_trips(-(-chunks // batch), stagers)
    iters = iterations(-(-chunks // batch), stagers)

    after = code.reached_from_exits(step_loop, unit_loop)
    after -= cold
    before = unit_loop - step_loop - cold - after
    # The noise-factor fills store bytes (the row-source table words).
    fills = [l for l in code.loops_within(before) if code.matching(r"\bSTS\.U8\b", l)]
    a_rows = count * shape.tile_rows
    setup = [Run("setup", before - set().union(*fills), TC_THREADS / 32)]
    for loop, rows in zip(fills, (a_rows, shape.tile_cols)):
        units = rows * r // 32
        setup.append(Run("noise factors", loop, warp_trips(units, TC_THREADS) /
                         iterations(units, TC_THREADS), iterations(units, TC_THREADS)))

    # The lanes' rows of one A x4 and one B^T x4 matrix load, in the kernel's staged layout.
    low = chunks_per_row & -chunks_per_row
    p = min(low, 8)
    place = lambda row, chunk: row * r + 16 * (chunk ^ ((row // (8 // p)) & (p - 1)))
    a_lanes = [place(l % 8 + 8 * (l // 8 % 2), l // 16) for l in range(32)]
    b_lanes = [place(l % 8 + 8 * (l // 16), l // 8 % 2) for l in range(32)]
    conflict = max(ldsm_ways(a_lanes), ldsm_ways(b_lanes))
    for run in runs:
        run.conflict = conflict

    mma_chain = (machine.SHARED_LATENCY + slices * machine.IMMA_LATENCY
                 + 3 * machine.SHFL_LATENCY + machine.SHARED_LATENCY)
    load = machine.L2_LATENCY + (0 if from_slab else 16 * machine.SHARED_LATENCY / 4)
    staging_chain = iters * (load + machine.SHARED_LATENCY)
    chain = max(mma_chain, staging_chain) if split else mma_chain + staging_chain
    items = shape.tiles_per_job() / count
    padded = sum(m * n for m, n in tiles) * slices * steps * machine.MMA_MACS
    unit = Unit(
        kind=f"{count} items in {row_blocks} row block(s), {layout.stages} stage(s)",
        tiles=count, useful_macs=count * shape.tile_rows * shape.tile_cols * L,
        padded_macs=padded,
        phases=[
            # Pass c stages step c while the owning warps multiply step c - 1.
            Phase("rank step", steps, runs + [
                Run("fold", owned, len(tiles)),
                Run("staging", staging - cold, trips / max(iters, 1), iters,
                    load_lines=batch if False else None),
                Run("step", rest, TC_THREADS / 32),
                Run("mix", mix, -(-count // 32))],
                chain, machine.BARRIER_LATENCY * layout.stages + 2 * machine.SHARED_LATENCY),
            Phase("first step", 1, [Run("staging", staging - cold, warp_trips(-(-chunks // batch),
                                                                                TC_THREADS) /
                                        max(1, iterations(-(-chunks // batch), TC_THREADS)),
                                        iterations(-(-chunks // batch), TC_THREADS)),
                                    Run("step", rest, TC_THREADS / 32),
                                    Run("mix", mix, 0)],
                  iterations(-(-chunks // batch), TC_THREADS) * (load + machine.SHARED_LATENCY),
                  machine.BARRIER_LATENCY),
            Phase("setup", 1, setup),
            Phase("epilogue", 1, [Run("epilogue", after, -(-count // 32))]),
            Phase("window", 1, [Run("window", window_loop - unit_loop - cold, TC_THREADS / 32)]),
            Phase("prologue", 1 / (items / grid),
                  [Run("prologue", whole - window_loop - cold, 16)]),
        ],
        cold=[("noisy strips, hits, unaligned rows, divergent warps", cold),
              ("other tile shapes' MMAs", other_shapes - cold),
              ("the other staging loop", other_staging - cold - other_shapes)],
        threads=TC_THREADS, dynamic_shared=layout.given,
        l2_bytes=steps * ((a_rows + shape.tile_cols) * r + (0 if from_slab else 16 * r)),
        dram_bytes=(shape.m + shape.n) * shape.k / items, units_per_block=items / grid)
    unit.notes.append(
        f"{len(tiles)} MMA warps {sorted(set(tiles))}, {stagers} stagers ({iters} pass(es) a "
        f"step), ldmatrix {conflict}-way, {layout.given} bytes of dynamic shared memory")
    return finish(code, unit)


# ---------------------------------------------------------------------------------------------
# k_fused: 256 threads, thread t < h owns accumulator (t div tile_cols, t mod tile_cols). Each
# rank step runs in pieces: the block stages a piece's pair indices, then its noisy words of the
# tile's A and B^T rows (consecutive threads on consecutive words of a row), then the owners
# read theirs.

FUSED_THREADS = 256
FUSED_TAIL = 1248
FUSED_STAGE_IN_TAIL = FUSED_TAIL - 64   # the tail past msg
FUSED_STAGE_MOST_WORDS = 16


def fused_stage_bytes(lines, words):
    """The pair arrays (16 bytes per noisy word each, aligned) and the rows."""
    return 12 + 4 * 16 * words + lines * (words | 1) * 4


def fused_stage_words(lines, r, room):
    words = min(r // 4, FUSED_STAGE_MOST_WORDS)
    while words > 1 and fused_stage_bytes(lines, words) > room:
        words -= 1
    return words


def fused_stage_extra(shape, optin):
    lines = shape.tile_rows + shape.tile_cols
    base = lines * shape.r + FUSED_TAIL
    widest = fused_stage_bytes(lines, fused_stage_words(lines, shape.r, float("inf")))
    return 0 if widest <= FUSED_STAGE_IN_TAIL else min(widest - FUSED_STAGE_IN_TAIL, optin - base)


def fused_shared(shape, optin=101376):
    return (shape.tile_rows + shape.tile_cols) * shape.r + FUSED_TAIL + \
        fused_stage_extra(shape, optin)


def plan_fused(code, shape, machine, blocks_per_sm, grid):
    whole = code.whole()
    piece_loop = code.innermost_loop(r"\bIDP\b")
    step_loop = outer_loop(code, piece_loop)
    item_loop = outer_loop(code, step_loop)
    r, L = shape.r, shape.k - shape.k % shape.r
    steps = L // r
    rows, cols = shape.tile_rows, shape.tile_cols
    h, lines = rows * cols, rows + cols
    words = fused_stage_words(lines, r, FUSED_STAGE_IN_TAIL + fused_stage_extra(
        shape, machine.SHARED_OPTIN))
    stride = words | 1
    pieces = -(-(r // 4) // words)
    width = r / 4 / pieces  # words per row of the average piece
    cold = cold_bodies(code, item_loop)
    for loop in code.loops_within(item_loop - step_loop):
        if code.matching(r"\bSTG\b", loop):  # the noisy-strip outputs
            cold |= if_around(code, loop, item_loop) or loop
    after = code.reached_from_exits(step_loop, item_loop)
    copies = max(1, len(code.matching(r"\bATOMG\b", after)))
    after -= cold
    before = item_loop - step_loop - cold - after
    fills = [l for l in code.loops_within(before) if code.matching(r"\bSTS\b", l)]
    setup = [Run("setup", before - set().union(*fills), FUSED_THREADS / 32)]
    for loop, count in zip(fills, (rows, cols)):
        units = count * r // 32
        setup.append(Run("noise factors", loop, warp_trips(units, FUSED_THREADS) /
                         iterations(units, FUSED_THREADS), iterations(units, FUSED_THREADS)))

    (staging,) = code.loops_within(piece_loop, r"\bSTS\b")
    dot = code.if_body(r"\bIDP\b", piece_loop)
    word_bodies = [b for b in code.if_bodies(dot) if len(code.matching(r"\bIDP\b", b)) == 1]
    word_code = set().union(*word_bodies) | (dot & code.matching(r"\bIDP\b|\bLDS\b"))
    if len(code.matching(r"\bIDP\b", word_code)) != FUSED_STAGE_MOST_WORDS:
        raise ValueError("k_fused's dot products are not 16 guarded words")
    # Staging: a word's 4 base bytes (lanes 4 bytes apart: a line) and the row's offset from
    # global memory; its pairs' x and y indices from the pair stage (16 bytes each, lanes
    # consecutive), and 8 factor lookups at pair-chosen offsets.
    mix = code.mix(staging)
    stage_lines = 1
    lookups = random_ways(r)
    byte_reads = len(code.matching(r"\bLDS\.(S8|U8)\b", staging))
    stage_conflict = ((byte_reads * lookups + mix["lds"] - byte_reads + mix["sts"]) /
                      max(1, mix["lds"] + mix["sts"]))
    # The owners' reads: lanes of different rows (columns) sit an odd stride apart.
    lanes = range(min(32, h))
    a_ways = bank_ways([4 * stride * (l // cols) for l in lanes], 4)
    b_ways = bank_ways([4 * stride * (rows + l % cols) for l in lanes], 4)
    units = lines * width
    trips, iters = warp_trips(round(units), FUSED_THREADS), iterations(round(units), FUSED_THREADS)
    piece_chain = (iters * (machine.L2_LATENCY + machine.SHARED_LATENCY) + machine.SHARED_LATENCY
                   + width * machine.DP4A_LATENCY)
    items = shape.tiles_per_job()
    unit = Unit(
        kind="item", tiles=1, useful_macs=h * L, padded_macs=0,
        phases=[
            Phase("piece", steps * pieces, [
                Run("staging", staging, trips / max(1, iters), iters, conflict=stage_conflict,
                    load_lines=stage_lines),
                Run("dot", dot - word_code, -(-h // 32)),
                Run("words", word_code, -(-h // 32), width / FUSED_STAGE_MOST_WORDS,
                    conflict=max(a_ways, b_ways)),
                Run("piece", piece_loop - staging - dot, FUSED_THREADS / 32)],
                piece_chain, 2 * machine.BARRIER_LATENCY),
            Phase("xor tree", steps, [Run("tree", step_loop - piece_loop, FUSED_THREADS / 32)],
                  # five shuffles, a warp's word to red, a barrier, thread 0 reads the eight
                  5 * machine.SHFL_LATENCY + machine.BARRIER_LATENCY + 2 * machine.SHARED_LATENCY),
            Phase("setup", 1, setup),
            Phase("epilogue", 1, [Run("epilogue", after, 1, 1 / copies)]),
            Phase("prologue", 1 / (items / grid), [Run("prologue", whole - item_loop, 8)]),
        ],
        cold=[("noisy strips, hits and outputs", cold)], threads=FUSED_THREADS,
        dynamic_shared=fused_shared(shape, machine.SHARED_OPTIN),
        l2_bytes=steps * (lines * r + 16 * r),
        dram_bytes=(shape.m + shape.n) * shape.k / items, units_per_block=items / grid)
    unit.notes.append(f"{pieces} piece(s) of {words} words a step; factor lookups "
                      f"{lookups:.2f}-way, {stage_lines:.1f} lines per staging load; owners' "
                      f"reads {a_ways}-way (A), {b_ways}-way (B^T)")
    return finish(code, unit)


# ---------------------------------------------------------------------------------------------
# The noisy slab (k_uniform, then k_noisy_full) and the commitments (k_merkle_leaves of the
# GEMM module, k_leaf_cvs of the proof writer): one thread per factor block, per 16 columns of
# a row, per chunk. They run once per job (the slab, and the commitment of the matrices), so
# each unit carries its share of the job's tiles.

def job_share(shape, units_per_job):
    """(tiles, useful MACs) of one unit's share of a job."""
    tiles = shape.tiles_per_job() / units_per_job
    L = shape.k - shape.k % shape.r
    return tiles, tiles * shape.tile_rows * shape.tile_cols * L


def plan_uniform(code, shape, machine, blocks_per_sm, grid):
    rows = shape.m + shape.n
    blocks = rows * shape.r // 32 / 256
    tiles, macs = job_share(shape, blocks)
    unit = Unit(kind="block of 256 factor blocks", tiles=tiles, useful_macs=macs,
                padded_macs=0, phases=[Phase("compress", 1, [Run("all", code.whole(), 8)])],
                cold=[], threads=256, dynamic_shared=0, l2_bytes=256 * 4 + 256 * 32,
                dram_bytes=256 * 32, units_per_block=blocks / grid, per_job=True)
    return finish(code, unit)


def plan_noisy_full(code, shape, machine, blocks_per_sm, grid):
    whole = code.whole()
    copy = code.loops_within(whole)[0]
    row_blocks = -(-shape.k // (16 * 256))
    blocks = (shape.m + shape.n) * row_blocks
    tiles, macs = job_share(shape, blocks)
    threads = min(256, -(-shape.k // 16))
    # Each lane looks up 32 factors of its row at the pairs' indices: pseudo-random offsets.
    ways = random_ways(shape.r)
    unit = Unit(
        kind="block of 16 x 256 noisy bytes", tiles=tiles, useful_macs=macs, padded_macs=0,
        phases=[
            Phase("factor row", 1, [Run("copy", copy, warp_trips(shape.r, 256) /
                                        iterations(shape.r, 256), iterations(shape.r, 256))],
                  machine.L2_LATENCY, machine.BARRIER_LATENCY),
            Phase("noisy bytes", 1, [Run("bytes", whole - copy, -(-threads // 32), conflict=ways)],
                  machine.L2_LATENCY + 16 * machine.SHARED_LATENCY / 4),
        ],
        cold=[], threads=256, dynamic_shared=shape.r,
        l2_bytes=threads * (16 + 128 + 16) + shape.r, dram_bytes=threads * 32,
        units_per_block=blocks / grid, per_job=True)
    unit.notes.append(f"factor lookups {ways:.2f}-way")
    return finish(code, unit)


def plan_chunks(code, shape, machine, blocks_per_sm, grid):
    """k_merkle_leaves and k_leaf_cvs: a block of 256 threads hashes 256 whole chunks, one a
    thread; each 64-byte block of all of them is loaded together into a stage (consecutive
    threads on consecutive 16-byte words), from which each thread reads its own. A short last
    chunk (k_leaf_cvs) is hashed by its thread from global memory."""
    whole = code.whole()
    blocks_loop = code.innermost_loop(r"\bBAR\b")
    cold = set()
    for loop in code.loops_within(whole - blocks_loop, r"\bLDG\b"):  # the short chunk
        cold |= if_around(code, loop, whole) or loop
    chunks = (shape.m + shape.n) * shape.k / 1024
    units = chunks / 256
    tiles, macs = job_share(shape, units)
    unit = Unit(
        kind="block of 256 chunks", tiles=tiles, useful_macs=macs, padded_macs=0,
        phases=[
            Phase("blocks", 16, [Run("block", blocks_loop, 8, load_lines=4)],
                  machine.L2_LATENCY + machine.SHARED_LATENCY, 2 * machine.BARRIER_LATENCY),
            Phase("chunk", 1, [Run("chunk", whole - blocks_loop - cold, 8)]),
        ],
        cold=[("short last chunk", cold)], threads=256, dynamic_shared=0,
        l2_bytes=256 * 1024, dram_bytes=256 * 1024, units_per_block=units / grid, per_job=True)
    unit.notes.append("a warp load reads 512 consecutive bytes (8 chunks' blocks): 4 lines")
    return finish(code, unit)
