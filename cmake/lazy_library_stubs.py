#!/usr/bin/env python3
"""Writes the stand-in functions of a set of shared libraries that load on first use.

usage: lazy_library_stubs.py SET_NAME SYMBOL_PREFIX OUT.S OUT.cpp LIBRARY...

For every function a LIBRARY exports, OUT.S defines a function of the same
name that jumps through a slot; each slot starts at a resolver that loads the
set (dlopen, through foundation/LazyLibraries) and puts the real address in
the slot, so only the first call of each function pays. OUT.cpp holds the
set's library names and the names of the functions.
"""
import subprocess
import sys


def soname(path):
    out = subprocess.run(["readelf", "-d", "-W", path], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "(SONAME)" in line:
            return line.split("[", 1)[1].split("]", 1)[0]
    return path


def exported_functions(path):
    out = subprocess.run(["nm", "-D", "--defined-only", "--without-symbol-versions", path],
                         check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        # Weak ones are inline and template code that every user compiles
        # for itself: standing in for them would route our own calls (the
        # resolver's among them) into the library.
        if len(parts) == 3 and parts[1] in ("T", "i"):
            yield parts[2]


def main():
    set_name, prefix, out_s, out_cpp, *libraries = sys.argv[1:]
    sonames = [soname(lib) for lib in libraries]
    symbols = []  # (name, library index)
    seen = set()
    for index, lib in enumerate(libraries):
        for name in sorted(exported_functions(lib)):
            if name not in seen:
                seen.add(name)
                symbols.append((name, index))

    slots = f"{prefix}_slots"
    s = [f"# Generated for {set_name}; do not edit.",
         "\t.section .note.GNU-stack,\"\",@progbits",
         "\t.data", "\t.balign 8", f"\t.globl {slots}", f"\t.hidden {slots}", f"{slots}:"]
    s += [f"\t.quad .Lresolve_{i}" for i in range(len(symbols))]
    s += ["\t.text"]
    for i, (name, _) in enumerate(symbols):
        # Hidden: exported, a stand-in would take the place of the library's
        # own function inside the library once it loads.
        s += [f"\t.globl {name}", f"\t.hidden {name}", f"\t.type {name},@function", f"{name}:",
              f"\tjmp *{slots}+{8 * i}(%rip)", f"\t.size {name},.-{name}",
              f".Lresolve_{i}:", f"\tpushq ${i}", "\tjmp .Lresolve_common"]
    # The index on the stack, then every register that can carry an argument;
    # the call below is then on a 16-byte boundary.
    regs = ["rdi", "rsi", "rdx", "rcx", "r8", "r9", "rax", "r10"]
    s += [".Lresolve_common:"]
    s += [f"\tpushq %{r}" for r in regs]
    s += ["\tsubq $128, %rsp"]
    s += [f"\tmovdqu %xmm{k}, {16 * k}(%rsp)" for k in range(8)]
    s += ["\tmovq 192(%rsp), %rdi", f"\tcall {prefix}_resolve", "\tmovq %rax, %r11"]
    s += [f"\tmovdqu {16 * k}(%rsp), %xmm{k}" for k in range(8)]
    s += ["\taddq $128, %rsp"]
    s += [f"\tpopq %{r}" for r in reversed(regs)]
    s += ["\taddq $8, %rsp", "\tjmp *%r11", ""]
    with open(out_s, "w") as f:
        f.write("\n".join(s))

    c = [f"// Generated for {set_name}; do not edit.",
         '#include "foundation/LazyLibraries.h"', "",
         f'extern "C" void* {prefix}_slots[];', "", "namespace {", "",
         "const char* const libraries[] = {"]
    c += [f'    "{name}",' for name in sonames]
    c += ["};", "", "const foundation::LazySymbol symbols[] = {"]
    c += [f'    {{ "{name}", {index} }},' for name, index in symbols]
    c += ["};", "",
          f'foundation::LazyLibrarySet set {{ "{set_name}", libraries, symbols, {prefix}_slots }};',
          "", "__attribute__((constructor)) void registerSet() { foundation::registerLazyLibrarySet(set); }", "",
          "}", "",
          f'extern "C" void* {prefix}_resolve(size_t index) noexcept',
          "{", "    return foundation::resolveLazySymbol(set, index);", "}", ""]
    with open(out_cpp, "w") as f:
        f.write("\n".join(c))


if __name__ == "__main__":
    main()
