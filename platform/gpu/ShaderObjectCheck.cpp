/*
 * Refuses a shader object before it is loaded. inspectShaderObject reads the whole file into
 * memory and walks its ELF header, program headers, dynamic entries, relocation tables and symbol
 * tables, while inspectDisassembly scans a disassembly listing for system-call mnemonics. Each
 * returns the first reason it meets, and nullopt only when nothing is refused. Every read of a
 * header, table or entry goes through File, whose range check turns an offset or count that does
 * not fit into a null pointer, reported as a truncated or malformed object. Imports are judged by
 * isAllowedShaderImport.
 */
#include "gpu/ShaderObjectCheck.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

namespace gpu {

bool isAllowedShaderImport(const std::string& name)
{
    // Built once, on the first call, as a function-local static. It holds each listed name and its
    // single-precision spelling with an 'f' appended, so both "sin" and "sinf" are allowed, and so
    // are both "fmod" and "fmodf".
    static const std::set<std::string> allowed = [] {
        std::set<std::string> s;
        const char* names[] = { "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "sinh", "cosh", "tanh", "asinh",
            "acosh", "atanh", "exp", "exp2", "exp10", "expm1", "log", "log2", "log10", "log1p", "pow", "sqrt", "cbrt",
            "fmod", "remainder", "floor", "ceil", "trunc", "round", "rint", "nearbyint", "fabs", "fmin", "fmax",
            "copysign", "ldexp", "frexp", "modf", "hypot", "fma", "sincos", "lround", "lrint", "llround", "llrint",
            "fdim", "scalbn", "ilogb", "logb", "erf", "erfc", "tgamma", "lgamma", "nextafter" };
        for (auto n : names) {
            s.insert(n);
            s.insert(std::string(n) + "f");
        }
        return s;
    }();
    return allowed.count(name) > 0;
}

namespace {

struct File {
    std::vector<char> bytes;
    template<typename T>
    const T* at(uint64_t offset, uint64_t count = 1) const
    {
        // Checks the range without ever computing offset + count * sizeof(T), which could
        // overflow. Instead it compares the count with how many whole T fit after the offset. For
        // example, with 100 bytes, offset 40 and a 24-byte T, (100 - 40) / 24 = 2, so a count of 2
        // passes and a count of 3 returns null. An offset equal to the size passes only with a
        // count of 0.
        if (offset > bytes.size() || count > (bytes.size() - offset) / sizeof(T))
            return nullptr;
        return reinterpret_cast<const T*>(bytes.data() + offset);
    }
    std::string string(uint64_t offset) const
    {
        // Returns an empty string both for an offset past the end and for a name with no
        // terminating zero before the end of the file.
        if (offset >= bytes.size())
            return {};
        auto end = std::memchr(bytes.data() + offset, 0, bytes.size() - offset);
        if (!end)
            return {};
        return std::string(bytes.data() + offset, static_cast<const char*>(end));
    }
};

}

std::optional<std::string> inspectShaderObject(const std::string& path)
{
    File f;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return "cannot read the shader object";
        // The stream is scoped to this block, so the file is closed before any parsing starts;
        // every later check reads only these bytes.
        f.bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The identification bytes are checked first, because every later read interprets the file
    // through the Elf64 structs.
    auto* eh = f.at<Elf64_Ehdr>(0);
    if (!eh || std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_ident[EI_DATA] != ELFDATA2LSB)
        return "not a 64-bit little-endian ELF object";
    if (eh->e_type != ET_DYN || eh->e_machine != EM_X86_64)
        return "not a shared object for x86-64";
    // The entry sizes must match the structs exactly, because the header tables below are indexed
    // as plain arrays of Elf64_Phdr and Elf64_Shdr.
    if (eh->e_phentsize != sizeof(Elf64_Phdr) || eh->e_shentsize != sizeof(Elf64_Shdr))
        return "unexpected ELF header sizes";
    auto* ph = f.at<Elf64_Phdr>(eh->e_phoff, eh->e_phnum);
    auto* sh = f.at<Elf64_Shdr>(eh->e_shoff, eh->e_shnum);
    if (!ph || !sh)
        return "truncated ELF headers";

    // One pass over the program headers refuses on the first forbidden segment. A missing
    // PT_GNU_STACK is refused just as an executable one is.
    bool stackSeen = false;
    const Elf64_Phdr* dynamic = nullptr;
    for (int i = 0; i < eh->e_phnum; ++i) {
        auto& p = ph[i];
        if (p.p_type == PT_INTERP)
            return "the object asks for a program interpreter";
        if (p.p_type == PT_TLS)
            return "the object uses thread-local storage";
        if (p.p_type == PT_GNU_STACK) {
            stackSeen = true;
            if (p.p_flags & PF_X)
                return "the object asks for an executable stack";
        }
        if (p.p_type == PT_LOAD && (p.p_flags & PF_W) && (p.p_flags & PF_X))
            return "the object has a writable and executable segment";
        if (p.p_type == PT_DYNAMIC)
            dynamic = &p;
    }
    if (!stackSeen)
        return "the object does not declare a non-executable stack";
    if (!dynamic)
        return "the object has no dynamic section";

    // Virtual addresses to file offsets, for the dynamic section's pointers.
    auto fileOffset = [&](uint64_t vaddr) -> uint64_t {
        // Looks only at the file-backed part of each PT_LOAD segment (p_filesz). An address in no
        // such segment gives UINT64_MAX, which File::at then refuses.
        for (int i = 0; i < eh->e_phnum; ++i) {
            auto& p = ph[i];
            if (p.p_type == PT_LOAD && vaddr >= p.p_vaddr && vaddr < p.p_vaddr + p.p_filesz)
                return vaddr - p.p_vaddr + p.p_offset;
        }
        return UINT64_MAX;
    };

    // The entry count is the segment's file size divided by the entry size, so a trailing partial
    // entry is never read.
    auto* dyn = f.at<Elf64_Dyn>(dynamic->p_offset, dynamic->p_filesz / sizeof(Elf64_Dyn));
    if (!dyn)
        return "truncated dynamic section";
    uint64_t strtab = 0, rela = 0, relasz = 0, jmprel = 0, pltrelsz = 0;
    std::vector<uint64_t> needed;
    // Stops at DT_NULL or at the segment's end, whichever comes first. Addresses are only
    // collected here and resolved after the loop, since DT_STRTAB may come after the DT_NEEDED
    // entries that index into it.
    for (size_t i = 0; i < dynamic->p_filesz / sizeof(Elf64_Dyn) && dyn[i].d_tag != DT_NULL; ++i) {
        auto& d = dyn[i];
        switch (d.d_tag) {
        case DT_NEEDED:
            needed.push_back(d.d_un.d_val);
            break;
        case DT_STRTAB:
            strtab = d.d_un.d_ptr;
            break;
        case DT_RELA:
            rela = d.d_un.d_ptr;
            break;
        case DT_RELASZ:
            relasz = d.d_un.d_val;
            break;
        case DT_JMPREL:
            jmprel = d.d_un.d_ptr;
            break;
        case DT_PLTRELSZ:
            pltrelsz = d.d_un.d_val;
            break;
        // Only RELA-style PLT relocations are accepted, because DT_JMPREL is parsed below as
        // Elf64_Rela.
        case DT_PLTREL:
            if (d.d_un.d_val != DT_RELA)
                return "unexpected relocation format";
            break;
        // The array address entries (DT_INIT_ARRAY and the like) fall to default. As a result,
        // only a non-zero array size refuses the object, and an empty array does not.
        case DT_INIT:
        case DT_FINI:
        case DT_PREINIT_ARRAY:
            return "the object has code that runs when it is loaded or unloaded";
        case DT_INIT_ARRAYSZ:
        case DT_FINI_ARRAYSZ:
        case DT_PREINIT_ARRAYSZ:
            if (d.d_un.d_val != 0)
                return "the object has constructors or destructors";
            break;
        case DT_TEXTREL:
            return "the object modifies its code when loaded";
        case DT_FLAGS:
            if (d.d_un.d_val & (DF_TEXTREL | DF_STATIC_TLS))
                return "the object modifies its code or uses thread-local storage";
            break;
        // Entries this parser has no handling for, such as REL relocations, search paths and
        // filters, are refused rather than ignored.
        case DT_REL:
        case DT_RPATH:
        case DT_RUNPATH:
        case DT_AUXILIARY:
        case DT_FILTER:
            return "the object has an unexpected dynamic entry";
        default:
            break;
        }
    }
    uint64_t strOff = fileOffset(strtab);
    // Each DT_NEEDED value is an offset into the dynamic string table. The name found there must
    // be exactly libm.so.6.
    for (auto n : needed) {
        std::string name = f.string(strOff + n);
        if (name != "libm.so.6")
            return "the object needs the library '" + name + "'";
    }
    // The ordinary and the PLT relocation tables are checked in the same way. A zero size skips a
    // table even when its address is set, and a non-zero size whose address maps to no segment is
    // refused as truncated.
    for (auto [addr, size] : { std::pair { rela, relasz }, std::pair { jmprel, pltrelsz } }) {
        if (!size)
            continue;
        auto* r = f.at<Elf64_Rela>(fileOffset(addr), size / sizeof(Elf64_Rela));
        if (!r)
            return "truncated relocations";
        for (size_t i = 0; i < size / sizeof(Elf64_Rela); ++i) {
            auto type = ELF64_R_TYPE(r[i].r_info);
            if (type != R_X86_64_RELATIVE && type != R_X86_64_GLOB_DAT && type != R_X86_64_JUMP_SLOT && type != R_X86_64_64)
                return "the object has a relocation of type " + std::to_string(type);
        }
    }

    // Section headers are checked separately from the dynamic entries, so a non-empty constructor
    // or destructor array is refused even when only its section reveals it.
    for (int i = 0; i < eh->e_shnum; ++i) {
        auto& s = sh[i];
        if ((s.sh_type == SHT_INIT_ARRAY || s.sh_type == SHT_FINI_ARRAY || s.sh_type == SHT_PREINIT_ARRAY) && s.sh_size)
            return "the object has constructors or destructors";
        if (s.sh_type != SHT_DYNSYM && s.sh_type != SHT_SYMTAB)
            continue;
        // sh_link names the section holding this table's symbol names. It must be a valid section
        // index before sh[s.sh_link] is read.
        if (s.sh_link >= eh->e_shnum || s.sh_entsize != sizeof(Elf64_Sym))
            return "malformed symbol table";
        auto* syms = f.at<Elf64_Sym>(s.sh_offset, s.sh_size / sizeof(Elf64_Sym));
        if (!syms)
            return "truncated symbol table";
        uint64_t names = sh[s.sh_link].sh_offset;
        // Starts at 1 because entry 0 of an ELF symbol table is the reserved null symbol. Only
        // undefined symbols of the dynamic table count as imports, but symbols of both tables are
        // refused for IFUNC and TLS types.
        for (size_t k = 1; k < s.sh_size / sizeof(Elf64_Sym); ++k) {
            auto& sym = syms[k];
            int type = ELF64_ST_TYPE(sym.st_info);
            if (type == STT_GNU_IFUNC)
                return "the object has an indirect function";
            if (type == STT_TLS)
                return "the object uses thread-local storage";
            if (s.sh_type == SHT_DYNSYM && sym.st_shndx == SHN_UNDEF) {
                std::string name = f.string(names + sym.st_name);
                if (!isAllowedShaderImport(name))
                    return "the object imports '" + name + "'";
            }
        }
    }
    return std::nullopt;
}

// Each line is split into whitespace-separated words, and each word is compared whole, so a
// mnemonic is found wherever it stands in the instruction text. A listing with no instruction
// lines passes.
std::optional<std::string> inspectDisassembly(const std::string& listing)
{
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        // Instruction lines: "  addr:\tmnemonic operands".
        auto tab = line.find(":\t");
        if (tab == std::string::npos)
            continue;
        std::string insn = line.substr(tab + 2);
        // Cuts the instruction text at the first '#' or '<', dropping the annotations that follow
        // an instruction, so the words in them are never compared with the mnemonics.
        insn = insn.substr(0, insn.find_first_of("#<"));
        // Prefixes come first ("rex syscall"), so every word is looked at.
        std::istringstream words(insn);
        std::string word;
        while (words >> word) {
            if (word == "syscall" || word == "sysenter" || word == "int" || word == "sysexit" || word == "sysret" || word == "vmcall")
                return "the object contains a system-call instruction ('" + word + "')";
        }
    }
    return std::nullopt;
}

}
