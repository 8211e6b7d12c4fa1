// tessivane-gpu-compiler: a resident shader compiler.
//
// Starting clang costs more than compiling a typical shader (loading its
// libraries and registering its options), so the device keeps this process
// and hands it one compile at a time: clang's driver and front end run in
// process, for the same arguments the clang++ command takes.
//
// Control socket: fd 3 (stream). Request: u32 count, then count strings (u32
// length + bytes): the working directory, the object file to inspect once
// compiled (empty: none), then the compiler arguments. Reply: i32 status
// (0 = compiled, 1 = compile failed, 2 = the object was refused), then one
// string: the diagnostics, or why the object was refused.
//
// The inspection disassembles the object's code and refuses system-call
// instructions, as the app's own check of linked objects does with objdump.
// Like the shader helper, it links nothing of the app and is never sanitized.

#include "LaneRewriter.h"

#include <clang/Basic/Diagnostic.h>
#include <clang/Basic/DiagnosticOptions.h>
#include <clang/Driver/Compilation.h>
#include <clang/Driver/Driver.h>
#include <clang/Driver/Job.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/CompilerInvocation.h>
#include <clang/Frontend/TextDiagnosticPrinter.h>
#include <clang/FrontendTool/Utils.h>
#include <llvm/ADT/IntrusiveRefCntPtr.h>
#include <llvm/MC/MCAsmInfo.h>
#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCDisassembler/MCDisassembler.h>
#include <llvm/MC/MCInst.h>
#include <llvm/MC/MCInstrInfo.h>
#include <llvm/MC/MCRegisterInfo.h>
#include <llvm/MC/MCSubtargetInfo.h>
#include <llvm/MC/MCTargetOptions.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <csignal>
#include <fstream>
#include <sstream>

namespace {

constexpr int controlFd = 3;

bool readAll(void* data, size_t size)
{
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(controlFd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(const void* data, size_t size)
{
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(controlFd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readString(std::string& out)
{
    uint32_t length = 0;
    if (!readAll(&length, sizeof length) || length > (64u << 20))
        return false;
    out.resize(length);
    return readAll(out.data(), length);
}

int compile(const char* clangPath, const std::vector<std::string>& args, std::string& output)
{
    llvm::raw_string_ostream os(output);
    llvm::IntrusiveRefCntPtr<clang::DiagnosticOptions> driverOptions(new clang::DiagnosticOptions());
    driverOptions->ShowColors = false;
    llvm::IntrusiveRefCntPtr<clang::DiagnosticIDs> ids(new clang::DiagnosticIDs());
    auto* printer = new clang::TextDiagnosticPrinter(os, &*driverOptions);
    clang::DiagnosticsEngine driverDiagnostics(ids, &*driverOptions, printer);

    clang::driver::Driver driver(clangPath, llvm::sys::getDefaultTargetTriple(), driverDiagnostics);
    std::vector<const char*> argv = { clangPath };
    for (auto& a : args)
        argv.push_back(a.c_str());
    std::unique_ptr<clang::driver::Compilation> compilation(driver.BuildCompilation(argv));
    if (!compilation || compilation->containsError())
        return 1;
    for (auto& job : compilation->getJobs()) {
        const auto& jobArgs = job.getArguments();
        if (jobArgs.empty() || std::string(jobArgs[0]) != "-cc1") {
            os << "error: unexpected compiler job\n";
            return 1;
        }
        auto instance = std::make_unique<clang::CompilerInstance>();
        llvm::IntrusiveRefCntPtr<clang::DiagnosticOptions> parseOptions(new clang::DiagnosticOptions());
        auto* parsePrinter = new clang::TextDiagnosticPrinter(os, &*parseOptions);
        clang::DiagnosticsEngine parseDiagnostics(ids, &*parseOptions, parsePrinter);
        llvm::ArrayRef<const char*> cc1(jobArgs.data() + 1, jobArgs.size() - 1);
        if (!clang::CompilerInvocation::CreateFromArgs(instance->getInvocation(), cc1, parseDiagnostics, clangPath))
            return 1;
        // This process lives on: free what each compile allocates.
        instance->getFrontendOpts().DisableFree = false;
        instance->getCodeGenOpts().DisableFree = false;
        instance->createDiagnostics(new clang::TextDiagnosticPrinter(os, &instance->getDiagnosticOpts()), true);
        if (!clang::ExecuteCompilerInvocation(instance.get()))
            return 1;
    }
    return 0;
}

// "-tessivane-lanes=FILE" asks for lane entry points appended to FILE
// first. When the source with them does not compile, the source alone is
// compiled: the scalar entry points never depend on the lane rewrite.
int compileWithLanes(const char* clangPath, std::vector<std::string> args, std::string& output)
{
    std::string file;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (it->rfind("-tessivane-lanes=", 0) == 0) {
            file = it->substr(17);
            args.erase(it);
            break;
        }
    }
    if (file.empty() || file.find('/') != std::string::npos)
        return compile(clangPath, args, output);
    std::string why;
    std::string lanes = gpu::lanes::laneEntries(clangPath, args, why);
    if (lanes.empty())
        return compile(clangPath, args, output);
    std::string original;
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        original = s.str();
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << original << "\n" << lanes;
    int status = compile(clangPath, args, output);
    if (status == 0)
        return 0;
    output.clear();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
    return compile(clangPath, args, output);
}

// Why the object's code is refused, or empty.
std::string inspect(const std::string& path)
{
    auto binary = llvm::object::ObjectFile::createObjectFile(path);
    if (!binary) {
        llvm::consumeError(binary.takeError());
        return "the compiled object cannot be read";
    }
    const llvm::object::ObjectFile& object = *binary->getBinary();
    std::string triple = llvm::sys::getDefaultTargetTriple(), error;
    const llvm::Target* target = llvm::TargetRegistry::lookupTarget(triple, error);
    if (!target)
        return "no disassembler for " + triple;
    std::unique_ptr<llvm::MCRegisterInfo> registers(target->createMCRegInfo(triple));
    llvm::MCTargetOptions options;
    std::unique_ptr<llvm::MCAsmInfo> asmInfo(target->createMCAsmInfo(*registers, triple, options));
    std::unique_ptr<llvm::MCSubtargetInfo> subtarget(target->createMCSubtargetInfo(triple, llvm::sys::getHostCPUName(), ""));
    std::unique_ptr<llvm::MCInstrInfo> instructions(target->createMCInstrInfo());
    llvm::MCContext context(llvm::Triple(triple), asmInfo.get(), registers.get(), subtarget.get());
    std::unique_ptr<llvm::MCDisassembler> disassembler(target->createMCDisassembler(*subtarget, context));
    if (!disassembler)
        return "no disassembler for " + triple;
    for (const auto& section : object.sections()) {
        if (!section.isText())
            continue;
        auto contents = section.getContents();
        if (!contents) {
            llvm::consumeError(contents.takeError());
            return "the compiled code cannot be read";
        }
        llvm::ArrayRef<uint8_t> bytes(reinterpret_cast<const uint8_t*>(contents->data()), contents->size());
        for (uint64_t at = 0; at < bytes.size();) {
            llvm::MCInst instruction;
            uint64_t size = 0;
            auto status = disassembler->getInstruction(instruction, size, bytes.slice(at), at, llvm::nulls());
            if (status == llvm::MCDisassembler::Success) {
                llvm::StringRef name = instructions->getName(instruction.getOpcode());
                if (name == "SYSCALL" || name == "SYSENTER" || name.startswith("SYSEXIT") || name.startswith("SYSRET") || name == "INT" || name == "INTO" || name == "VMCALL" || name == "VMMCALL")
                    return "the object contains a system-call instruction ('" + name.lower() + "')";
            }
            at += size ? size : 1;
        }
    }
    return {};
}

}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tessivane-gpu-compiler CLANG MEMORY\n");
        return 2;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        return 1;
    rlim_t memory = std::strtoull(argv[2], nullptr, 10);
    rlimit as { memory, memory };
    rlimit core { 0, 0 };
    setrlimit(RLIMIT_AS, &as);
    setrlimit(RLIMIT_CORE, &core);

    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    llvm::InitializeNativeTargetAsmParser();
    llvm::InitializeNativeTargetDisassembler();

    for (;;) {
        uint32_t count = 0;
        if (!readAll(&count, sizeof count) || count < 2 || count > 4096)
            return 0;
        std::vector<std::string> strings(count);
        for (auto& s : strings) {
            if (!readString(s))
                return 0;
        }
        std::string output;
        int32_t status = 1;
        if (chdir(strings[0].c_str()) != 0) {
            output = "error: cannot enter the working directory\n";
        } else {
            std::vector<std::string> args(strings.begin() + 2, strings.end());
            status = compileWithLanes(argv[1], args, output);
            if (status == 0 && !strings[1].empty()) {
                std::string refused = inspect(strings[1]);
                if (!refused.empty()) {
                    status = 2;
                    output = refused;
                }
            }
            if (chdir("/") != 0) { }
        }
        uint32_t length = static_cast<uint32_t>(output.size());
        if (!writeAll(&status, sizeof status) || !writeAll(&length, sizeof length) || !writeAll(output.data(), output.size()))
            return 0;
    }
}
