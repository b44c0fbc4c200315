"""The structure of one kernel's SASS that a performance model needs: its control-flow graph,
its loops (strongly connected parts of the graph, nested), the bodies of its ifs (what a
conditional branch's one-predecessor successor dominates), and what a set of instructions
asks of each unit (issue slots, tensor pipe, shared memory, global memory).
Regions are sets of instruction addresses, so code the compiler placed out of line (a wait's
retry after the exit) belongs to the loop it returns to."""

import re
from collections import Counter

from cubin_sass import branch_target, opcode

# Bytes per lane of a load or store by its width modifier; none means 32 bits.
WIDTHS = {"U8": 1, "S8": 1, "U16": 2, "S16": 2, "64": 8, "128": 16}


def access_width(instruction):
    """Bytes one lane moves in a load, store or atomic."""
    modifiers = instruction.split()[1 if instruction.startswith("@") else 0].split(".")[1:]
    for m in modifiers:
        if m in WIDTHS:
            return WIDTHS[m]
    return 4


def ldsm_matrices(instruction):
    """The 8 x 8 matrices (128 bytes each) one LDSM loads: .M88 is one, .M88.2 two, .M88.4 four."""
    m = re.search(r"\.M88(?:\.(\d))?", instruction)
    return int(m[1]) if m and m[1] else 1


class Mix:
    """What a set of instructions asks of each unit, per warp that runs each of them once.
    Shared-memory wavefronts assume no bank conflict (a kernel's plan scales them)."""

    def __init__(self, instructions=()):
        self.counts = Counter()
        for _address, text in instructions:
            self.add(text)

    def add(self, text):
        op = opcode(text)
        c = self.counts
        if op == "NOP":
            return
        c["issue"] += 1
        if op == "IMMA":
            c["imma"] += 1
        elif op == "IDP":
            c["dp4a"] += 1
        elif op == "LDSM":
            c["ldsm"] += 1
            c["ldsm_wavefronts"] += ldsm_matrices(text)
            c["shared_bytes"] += 128 * ldsm_matrices(text)
        elif op in ("LDS", "STS", "ATOMS"):
            c[op.lower()] += 1
            width = access_width(text)
            c[op.lower() + "_wavefronts"] += max(1, 32 * width // 128)
            c["shared_bytes"] += 32 * width
        elif op in ("LDG", "LD"):
            c["ldg"] += 1
            c["global_load_bytes"] += 32 * access_width(text)
        elif op in ("STG", "ST"):
            c["stg"] += 1
            c["global_store_bytes"] += 32 * access_width(text)
        elif op in ("BAR", "SHFL", "UTMALDG", "RED", "ATOMG"):
            c[op.lower()] += 1
        elif op == "SYNCS" and "PHASECHK" in text:
            c["waits"] += 1
        elif op == "SYNCS" and "ARRIVE" in text:
            c["arrives"] += 1

    def __getitem__(self, field):
        return self.counts[field]


def ends_block(text):
    op = opcode(text)
    return op in ("BRA", "BRX", "JMP", "JMX", "EXIT", "RET", "BPT") or "BRA" in text.split()[0:2]


def falls_through(text):
    """Whether control can pass to the next instruction."""
    op = opcode(text)
    if op in ("BRA", "JMP", "EXIT", "RET", "BRX", "JMX"):
        return conditional(text)
    return True


def conditional(text):
    """Whether a branch or exit may fall through: predicated, or with an operand besides its
    target (a uniform predicate, or the divergence test of BRA.DIV)."""
    if text.startswith("@") and not text.startswith("@PT"):
        return True
    m = re.match(r"(BRA|EXIT|RET|BRX|JMP|JMX)\S*\s*(.*)$", text)
    return m is not None and "," in m[2]


class Code:
    """One kernel's instructions, its blocks, dominators and loops."""

    def __init__(self, instructions):
        self.instructions = instructions
        self.text = dict(instructions)
        addresses = [a for a, _t in instructions]
        leaders = {addresses[0]}
        for i, (a, t) in enumerate(instructions):
            target = branch_target(t)
            if target is not None:
                leaders.add(target)
            if ends_block(t) and i + 1 < len(instructions):
                leaders.add(addresses[i + 1])
        self.blocks = {}  # leader: [addresses]
        current = None
        for a in addresses:
            if a in leaders:
                current = self.blocks.setdefault(a, [])
            current.append(a)
        order = sorted(self.blocks)
        self.successors = {}
        for i, b in enumerate(order):
            last = self.blocks[b][-1]
            out = []
            target = branch_target(self.text[last])
            if target is not None and target in self.blocks:
                out.append(target)
            if falls_through(self.text[last]) and i + 1 < len(order):
                out.append(order[i + 1])
            self.successors[b] = out
        self.predecessors = {b: [] for b in self.blocks}
        for b, out in self.successors.items():
            for s in out:
                self.predecessors[s].append(b)
        self.dominators = self._dominators(order)
        self.loops = self._loops()

    def _dominators(self, order):
        entry = order[0]
        reachable, stack = {entry}, [entry]
        while stack:
            for s in self.successors[stack.pop()]:
                if s not in reachable:
                    reachable.add(s)
                    stack.append(s)
        dom = {b: set(reachable) for b in reachable}
        dom[entry] = {entry}
        changed = True
        while changed:
            changed = False
            for b in order:
                if b == entry or b not in reachable:
                    continue
                preds = [dom[p] for p in self.predecessors[b] if p in reachable]
                new = set.intersection(*preds) | {b} if preds else {b}
                if new != dom[b]:
                    dom[b], changed = new, True
        return dom

    def _loops(self):
        """{head: set of block leaders} of the loops, nested: the strongly connected parts of the
        graph, then, inside each, those left once the edges into its entries are cut. An entry
        is a block entered from outside; the head is the first entry. A loop the compiler
        enters in its middle (its first pass rotated) is still one."""
        loops = {}

        def find(blocks, cut_into):
            for part in self._components(blocks, cut_into):
                if len(part) == 1:
                    b = next(iter(part))
                    if b not in self.successors[b] or b in cut_into:
                        continue
                entries = {b for b in part if any(p not in part for p in self.predecessors[b])}
                head = min(entries) if entries else min(part)
                loops[head] = part
                find(part, entries or {head})

        find(set(self.blocks), set())
        return loops

    def _components(self, blocks, cut_into):
        """The strongly connected components of the graph on `blocks` without the edges into
        `cut_into` (iterative Tarjan)."""
        index, low, on_stack, stack, parts, counter = {}, {}, set(), [], [], [0]
        edges = {b: [s for s in self.successors[b] if s in blocks and s not in cut_into]
                 for b in blocks}
        for root in sorted(blocks):
            if root in index:
                continue
            work = [(root, iter(edges[root]))]
            index[root] = low[root] = counter[0]
            counter[0] += 1
            stack.append(root)
            on_stack.add(root)
            while work:
                node, children = work[-1]
                advanced = False
                for child in children:
                    if child not in index:
                        index[child] = low[child] = counter[0]
                        counter[0] += 1
                        stack.append(child)
                        on_stack.add(child)
                        work.append((child, iter(edges[child])))
                        advanced = True
                        break
                    if child in on_stack:
                        low[node] = min(low[node], index[child])
                if advanced:
                    continue
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    part = set()
                    while True:
                        b = stack.pop()
                        on_stack.discard(b)
                        part.add(b)
                        if b == node:
                            break
                    parts.append(part)
        return parts

    def region(self, blocks):
        """The instruction addresses of a set of blocks."""
        return {a for b in blocks for a in self.blocks[b]}

    def whole(self):
        return set(self.text)

    def mix(self, region, exclude=()):
        skip = set().union(*exclude) if exclude else set()
        return Mix((a, self.text[a]) for a in sorted(region - skip))

    def matching(self, pattern, region=None):
        found = re.compile(pattern)
        return {a for a, t in self.instructions
                if (region is None or a in region) and found.search(t)}

    def loop_regions(self):
        return [self.region(body) for _h, body in sorted(self.loops.items())]

    def innermost_loop(self, pattern, region=None):
        """The smallest loop (inside `region`) holding every instruction matching `pattern`."""
        found = self.matching(pattern, region)
        if not found:
            return None
        fits = [l for l in self.loop_regions()
                if found <= l and (region is None or (l <= region and l != region))]
        return min(fits, key=len) if fits else None

    def loops_within(self, region, pattern=None):
        """The outermost loops strictly inside `region` (holding a match of `pattern`)."""
        inner = [l for l in self.loop_regions() if l < region]
        if pattern:
            inner = [l for l in inner if self.matching(pattern, l)]
        return [l for l in inner if not any(l < o for o in inner)]

    def if_bodies(self, region):
        """The bodies of the ifs inside `region`: for each conditional branch, each successor
        it alone leads to, with every block that successor dominates."""
        bodies = []
        for b in self.blocks:
            if self.blocks[b][0] not in region or len(self.successors[b]) != 2:
                continue
            for s in self.successors[b]:
                if self.predecessors[s] != [b]:
                    continue
                body = self.region(d for d in self.dominators if s in self.dominators[d])
                if body < region:
                    bodies.append(body)
        return bodies

    def if_body(self, pattern, region):
        """The smallest if body inside `region` holding every match of `pattern` there."""
        found = self.matching(pattern, region)
        if not found:
            return None
        fits = [body for body in self.if_bodies(region) if found <= body]
        return min(fits, key=len) if fits else None

    def block_of(self, address):
        return max(b for b in self.blocks if b <= address)

    def reached_from_exits(self, loop, within):
        """The instructions of the loop `within` that control reaches after leaving `loop`,
        before it returns to the head of `within`: the code after an inner loop."""
        head = next(h for h, body in self.loops.items() if self.region(body) == within)
        inside = {self.block_of(a) for a in loop}
        allowed = {self.block_of(a) for a in within} - inside - {head}
        seen, stack = set(), [s for b in inside for s in self.successors[b] if s in allowed]
        while stack:
            b = stack.pop()
            if b not in seen:
                seen.add(b)
                stack.extend(s for s in self.successors[b] if s in allowed)
        return self.region(seen)

    def only_through(self, pattern, loop):
        """The blocks of `loop` holding a match of `pattern`, and those control reaches inside
        `loop` only through them: the code a path avoiding those instructions never runs."""
        head = next(h for h, body in self.loops.items() if self.region(body) == loop)
        blocks = {self.block_of(a) for a in loop}
        marked = {self.block_of(a) for a in self.matching(pattern, loop)}
        seen, stack = set(), [head] if head not in marked else []
        while stack:
            b = stack.pop()
            if b not in seen:
                seen.add(b)
                stack.extend(s for s in self.successors[b] if s in blocks - marked)
        return self.region(blocks - seen)

    def divergent_only(self):
        """The instructions only a divergent warp runs: what BRA.DIV branches to (the
        compiler's fallback for a warp collective reached by part of a warp) and nothing else
        reaches."""
        entry = min(self.blocks)
        seen, stack = set(), [entry]
        while stack:
            b = stack.pop()
            if b in seen:
                continue
            seen.add(b)
            last = self.text[self.blocks[b][-1]]
            for s in self.successors[b]:
                if "BRA.DIV" in last and s == branch_target(last):
                    continue
                stack.append(s)
        return self.region(set(self.blocks) - seen)
