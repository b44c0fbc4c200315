"""Reads the device code of a CUDA build (TVX_GPU=cuda, Ninja generator): the cubins in the
device-module objects, the figures ptxas gives per kernel, and their SASS. Shared by
scripts/check-cubin and scripts/gpu-model."""

import json
import os
import re
import shlex
import shutil
import struct
import subprocess

FATBIN_MAGIC = 0xBA55ED50
FATBIN_KIND_ELF = 2
STO_CUDA_ENTRY = 0x10


def elf_sections(data):
    """Yields (name, type, offset, size, link) of a little-endian ELF64 image."""
    if data[:4] != b"\x7fELF" or data[4] != 2:
        raise ValueError("not an ELF64 image")
    shoff = struct.unpack_from("<Q", data, 0x28)[0]
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQII", data, shoff + i * shentsize) for i in range(shnum)]
    names = headers[shstrndx][4]
    for name, kind, _flags, _addr, offset, size, link, _info in headers:
        end = data.index(b"\0", names + name)
        yield data[names + name:end].decode(), kind, offset, size, link


def fatbin_cubins(obj):
    """The uncompressed ELF images in the .nv_fatbin section of a host object."""
    section = next((s for s in elf_sections(obj) if s[0] == ".nv_fatbin"), None)
    if section is None:
        return []
    blob = obj[section[2]:section[2] + section[3]]
    cubins = []
    at = 0
    while at + 16 <= len(blob):
        magic, _version, header_size, fat_size = struct.unpack_from("<IHHQ", blob, at)
        if magic != FATBIN_MAGIC:
            break
        entry, end = at + header_size, at + header_size + fat_size
        while entry < end:
            kind, _, entry_header, payload, compressed = struct.unpack_from("<HHIQI", blob, entry)
            image = blob[entry + entry_header:entry + entry_header + payload]
            if kind == FATBIN_KIND_ELF:
                if compressed or image[:4] != b"\x7fELF":
                    raise ValueError("compressed cubin in the fatbin; build without compression")
                cubins.append(image)
            entry += entry_header + payload
        at = end
    return cubins


def cubin_kernels(cubin):
    """Mangled names of the entry functions of a cubin."""
    sections = list(elf_sections(cubin))
    kernels = []
    for name, kind, offset, size, link in sections:
        if kind != 2:  # SHT_SYMTAB
            continue
        strings = sections[link][2]
        for at in range(offset, offset + size, 24):
            st_name, st_info, st_other = struct.unpack_from("<IBB", cubin, at)
            if st_info & 0xF == 2 and st_other & STO_CUDA_ENTRY:  # STT_FUNC, entry
                kernels.append(cubin[strings + st_name:cubin.index(b"\0", strings + st_name)].decode())
    return kernels


def compile_commands(build_dir):
    """{object path: (directory, command)} of the build's nvcc compiles."""
    run = subprocess.run(["ninja", "-C", build_dir, "-t", "compdb"], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"ninja -t compdb failed in {build_dir}:\n{run.stderr}")
    commands = {}
    for entry in json.loads(run.stdout):
        if entry["output"].endswith(".cu.o") and "nvcc" in entry["command"]:
            path = os.path.normpath(os.path.join(entry["directory"], entry["output"]))
            commands[path] = (entry["directory"], entry["command"])
    return commands


def ptxas_call(directory, command):
    """The ptxas command line nvcc runs for `command`, with its tool directory."""
    run = subprocess.run(command + " --dryrun", shell=True, cwd=directory, capture_output=True,
                         text=True)
    here, call = None, None
    for line in run.stderr.splitlines():
        if line.startswith("#$ _HERE_="):
            here = line[len("#$ _HERE_="):].strip()
        elif line.startswith("#$ ptxas "):
            call = shlex.split(line[len("#$ "):])
    if call is None:
        raise RuntimeError(f"nvcc --dryrun shows no ptxas call for: {command}")
    if here:
        call[0] = os.path.join(here, "ptxas")
    return call


def ptxas_figures(call):
    """{mangled name: figures} from the ptxas call run again with -v, its output discarded."""
    args = list(call)
    args[args.index("-o") + 1] = os.devnull
    run = subprocess.run(args + ["-v"], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"ptxas failed: {' '.join(args)}\n{run.stderr}")
    figures, current = {}, None
    for line in run.stderr.splitlines():
        if m := re.search(r"Compiling entry function '([^']+)'", line):
            current = m.group(1)
            figures[current] = {"registers": 0, "stack": 0, "spill_stores": 0, "spill_loads": 0,
                                "shared": 0}
        elif current and (m := re.search(
                r"(\d+) bytes stack frame, (\d+) bytes spill stores, (\d+) bytes spill loads", line)):
            figures[current].update(stack=int(m[1]), spill_stores=int(m[2]), spill_loads=int(m[3]))
        elif current and (m := re.search(r"Used (\d+) registers", line)):
            figures[current]["registers"] = int(m[1])
            if s := re.search(r"(\d+) bytes smem", line):
                figures[current]["shared"] = int(s[1])
            current = None
    return figures


def build_kernels(build_dir):
    """([(mangled name, ptxas figures, object path)], [problems]) of every kernel a build's
    device-module objects hold."""
    commands = compile_commands(build_dir)
    rows, problems = [], []
    if not commands:
        problems.append(f"no nvcc compiles in {build_dir}")
    for obj_path, (directory, command) in sorted(commands.items()):
        if not os.path.exists(obj_path):
            problems.append(f"{obj_path}: not built")
            continue
        with open(obj_path, "rb") as f:
            cubins = fatbin_cubins(f.read())
        if not cubins:
            problems.append(f"{obj_path}: no cubin in the object")
            continue
        try:
            figures = ptxas_figures(ptxas_call(directory, command))
        except RuntimeError as error:
            problems.append(str(error))
            continue
        for kernel in sorted({k for c in cubins for k in cubin_kernels(c)}):
            if kernel not in figures:
                problems.append(f"{obj_path}: no ptxas figures for {kernel}")
                continue
            rows.append((kernel, figures[kernel], obj_path))
    return rows, problems


SASS_TOOLS = os.path.expanduser("~/.cache/tvx/sass-tools")


def sass_tool(name):
    """A SASS tool on PATH, else the one scripts/setup installed."""
    found = shutil.which(name)
    if found:
        return found
    for root, _dirs, files in os.walk(SASS_TOOLS):
        if name in files and root.endswith(os.path.join("nvidia", "cu13", "bin")):
            return os.path.join(root, name)
    return None


def sass_tools():
    """(cuobjdump, nvdisasm), or None when either is missing."""
    cuobjdump, nvdisasm = sass_tool("cuobjdump"), sass_tool("nvdisasm")
    return (cuobjdump, nvdisasm) if cuobjdump and nvdisasm else None


def sass_functions(tools, obj_path):
    """{mangled name: [(address, instruction text)]} of the SASS in a host object."""
    cuobjdump, nvdisasm = tools
    env = dict(os.environ, PATH=os.path.dirname(nvdisasm) + os.pathsep + os.environ["PATH"])
    run = subprocess.run([cuobjdump, "-sass", obj_path], capture_output=True, text=True, env=env)
    if run.returncode != 0:
        raise RuntimeError(f"cuobjdump -sass {obj_path} failed:\n{run.stderr}")
    functions, current = {}, None
    for line in run.stdout.splitlines():
        if m := re.match(r"\s*Function : (\S+)", line):
            current = functions.setdefault(m[1], [])
        elif current is not None and (m := re.match(r"\s*/\*([0-9a-f]{4,})\*/\s+([^;]+);", line)):
            current.append((int(m[1], 16), m[2].strip()))
    return functions


def opcode(instruction):
    """The mnemonic of an instruction, its predicate and modifiers dropped: IMMA, LDSM, ..."""
    words = instruction.split()
    word = words[1] if words[0].startswith("@") and len(words) > 1 else words[0]
    return word.split(".")[0]


def branch_target(instruction):
    """The target address of a branch instruction, or None."""
    if opcode(instruction) not in ("BRA", "BRX", "JMP"):
        return None
    m = re.search(r"(0x[0-9a-f]+)\s*$", instruction)
    return int(m[1], 16) if m else None


def demangle(names):
    if not names or not shutil.which("c++filt"):
        return {n: n for n in names}
    run = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True)
    return dict(zip(names, run.stdout.splitlines()))
