"""Blocks of a kernel resident on one multiprocessor of compute capability 12.0, and what
limits them. The limits are the figures at the top of scripts/gpu-model."""


def resident_blocks(machine, threads, registers, static_shared, dynamic_shared):
    """(blocks per multiprocessor, the limit's name, how it follows)."""
    warps = -(-threads // 32)
    # Registers are allocated per warp in units, from each scheduler's quarter of the file.
    per_warp = -(-registers * 32 // machine.REGISTER_UNIT) * machine.REGISTER_UNIT
    warps_by_registers = machine.SCHEDULERS * (
        machine.REGISTERS_PER_SM // machine.SCHEDULERS // per_warp)
    shared = static_shared + dynamic_shared + machine.SHARED_RESERVED_PER_BLOCK
    limits = [
        (machine.MAX_BLOCKS_PER_SM, "blocks", f"at most {machine.MAX_BLOCKS_PER_SM} blocks"),
        (machine.MAX_THREADS_PER_SM // (32 * warps), "threads",
         f"{machine.MAX_THREADS_PER_SM} threads / {32 * warps}"),
        (warps_by_registers // warps, "registers",
         f"{registers} registers x {threads} threads: {warps_by_registers} warps / {warps}"),
        (machine.SHARED_PER_SM // shared, "shared memory",
         f"{machine.SHARED_PER_SM} / ({static_shared} static + {dynamic_shared} dynamic + "
         f"{machine.SHARED_RESERVED_PER_BLOCK} reserved)"),
    ]
    blocks, name, why = min(limits, key=lambda limit: limit[0])
    return blocks, name, why
