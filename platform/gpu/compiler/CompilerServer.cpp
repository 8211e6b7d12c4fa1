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
// (0 = compiled, 1 = compile failed, 2 = the object was refused, 3 = the
// process could not be confined and compiles nothing), then one string: the
// diagnostics, or why the object was refused or nothing was compiled.
//
// What the compiler sees after preprocessing is checked as it goes: any
// inclusion of a file (in whatever spelling or through whatever macro) and
// any assembly (statements, file-scope blocks, assembler names) is refused
// with an error that names it. The process itself is confined with Landlock
// before it takes its first request: it reads only its toolchain directory
// (the header and its precompiled form) and reads and writes only its work
// directory, so no shader reaches another file even past these checks.
//
// The inspection disassembles the object's code and refuses system-call
// instructions, as the app's own check of linked objects does with objdump.
// Like the shader helper, it links nothing of the app and is never sanitized.

#include "LaneRewriter.h"
#include "gpu/FileConfinement.h"

#include <clang/AST/ASTConsumer.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/Diagnostic.h>
#include <clang/Basic/SourceManager.h>
#include <clang/CodeGen/CodeGenAction.h>
#include <clang/Basic/DiagnosticOptions.h>
#include <clang/Driver/Compilation.h>
#include <clang/Driver/Driver.h>
#include <clang/Driver/Job.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/CompilerInvocation.h>
#include <clang/Frontend/FrontendAction.h>
#include <clang/Frontend/MultiplexConsumer.h>
#include <clang/Frontend/TextDiagnosticPrinter.h>
#include <clang/Lex/LexDiagnostic.h>
#include <clang/Lex/PPCallbacks.h>
#include <clang/Lex/Preprocessor.h>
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
#include <cstring>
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

// The refusals, as the compiler reports them. Each ends the compile: what
// comes after a refused construct is not worth compiling.
class Refusals {
public:
    explicit Refusals(clang::DiagnosticsEngine& diagnostics)
        : m_diagnostics(diagnostics)
        , m_id(id(diagnostics))
    {
    }

    static unsigned id(clang::DiagnosticsEngine& diagnostics)
    {
        return diagnostics.getCustomDiagID(clang::DiagnosticsEngine::Fatal, "%0 is not supported in shaders%1");
    }

    // At the place in the shader's own text where it was written or expanded.
    void report(clang::SourceLocation at, llvm::StringRef construct, llvm::StringRef why)
    {
        if (at.isValid() && m_diagnostics.hasSourceManager())
            at = m_diagnostics.getSourceManager().getExpansionLoc(at);
        m_diagnostics.Report(at, m_id) << construct << why;
    }

private:
    clang::DiagnosticsEngine& m_diagnostics;
    unsigned m_id;
};

constexpr const char* noFiles = ": a shader reads no file";
constexpr const char* noAssembly = "";

// Inclusions that found a file (only the shader's own can be found), and
// __has_include, which asks about one. An inclusion that finds nothing ends
// in the compiler's own "file not found", which ShaderDiagnostics words the
// same way.
class InclusionCheck : public clang::PPCallbacks {
public:
    explicit InclusionCheck(clang::DiagnosticsEngine& diagnostics) : m_refusals(diagnostics) { }

    void InclusionDirective(clang::SourceLocation hash, const clang::Token& directive, llvm::StringRef, bool, clang::CharSourceRange,
        const clang::FileEntry*, llvm::StringRef, llvm::StringRef, const clang::Module*, clang::SrcMgr::CharacteristicKind) override
    {
        std::string name = "'#";
        if (auto* identifier = directive.getIdentifierInfo())
            name += identifier->getName().str();
        m_refusals.report(hash, name + "'", noFiles);
    }

    void HasInclude(clang::SourceLocation at, llvm::StringRef, bool, llvm::Optional<clang::FileEntryRef>, clang::SrcMgr::CharacteristicKind) override
    {
        m_refusals.report(at, "'__has_include'", noFiles);
    }

private:
    Refusals m_refusals;
};

// Assembly in any form: statements, file-scope blocks and assembler names
// (which rename symbols past the checks on what an object imports).
class AssemblyCheck : public clang::ASTConsumer, public clang::RecursiveASTVisitor<AssemblyCheck> {
public:
    explicit AssemblyCheck(clang::DiagnosticsEngine& diagnostics) : m_refusals(diagnostics) { }

    // Declarations of this source only: the precompiled header's come
    // through HandleInterestingDecl, which is left alone.
    bool HandleTopLevelDecl(clang::DeclGroupRef group) override
    {
        for (clang::Decl* decl : group)
            TraverseDecl(decl);
        return true;
    }
    void HandleInterestingDecl(clang::DeclGroupRef) override { }

    bool shouldVisitTemplateInstantiations() const { return true; }
    bool shouldVisitImplicitCode() const { return true; }

    bool VisitGCCAsmStmt(clang::GCCAsmStmt* statement)
    {
        m_refusals.report(statement->getAsmLoc(), "inline assembly ('asm')", noAssembly);
        return true;
    }
    bool VisitMSAsmStmt(clang::MSAsmStmt* statement)
    {
        m_refusals.report(statement->getAsmLoc(), "inline assembly ('__asm')", noAssembly);
        return true;
    }
    bool VisitFileScopeAsmDecl(clang::FileScopeAsmDecl* decl)
    {
        m_refusals.report(decl->getAsmLoc(), "file-scope assembly ('asm')", noAssembly);
        return true;
    }
    bool VisitDecl(clang::Decl* decl)
    {
        if (auto* label = decl->getAttr<clang::AsmLabelAttr>(); label && !label->isImplicit())
            m_refusals.report(label->getLocation(), "an assembler name ('asm')", noAssembly);
        return true;
    }

private:
    Refusals m_refusals;
};

class CheckedCompile : public clang::WrapperFrontendAction {
public:
    using WrapperFrontendAction::WrapperFrontendAction;

protected:
    bool BeginSourceFileAction(clang::CompilerInstance& instance) override
    {
        instance.getPreprocessor().addPPCallbacks(std::make_unique<InclusionCheck>(instance.getDiagnostics()));
        return WrapperFrontendAction::BeginSourceFileAction(instance);
    }
    std::unique_ptr<clang::ASTConsumer> CreateASTConsumer(clang::CompilerInstance& instance, llvm::StringRef file) override
    {
        auto compile = WrapperFrontendAction::CreateASTConsumer(instance, file);
        if (!compile)
            return nullptr;
        // The check goes first, so code generation sees its errors and emits nothing.
        std::vector<std::unique_ptr<clang::ASTConsumer>> consumers;
        consumers.push_back(std::make_unique<AssemblyCheck>(instance.getDiagnostics()));
        consumers.push_back(std::move(compile));
        return std::make_unique<clang::MultiplexConsumer>(std::move(consumers));
    }
};

// The compiler's diagnostics as text. Refusals read as errors at their
// place; the compiler's own "file not found" and "cannot open file" (all
// that an inclusion of anything outside this process's directories can end
// in, whether the file exists or not) read as the refusal of the construct
// that asked for the file.
class ShaderDiagnostics : public clang::DiagnosticConsumer {
public:
    ShaderDiagnostics(llvm::raw_ostream& os, clang::DiagnosticOptions* options) : m_os(os), m_printer(os, options) { }

    void setRefusalID(unsigned id) { m_refusal = id; }
    // The compiler renames a file that is found again under another
    // spelling ("./program_source"); a refusal keeps the given name.
    void setMainFileName(std::string name) { m_mainFileName = std::move(name); }

    void BeginSourceFile(const clang::LangOptions& language, const clang::Preprocessor* preprocessor) override
    {
        m_printer.BeginSourceFile(language, preprocessor);
    }
    void EndSourceFile() override { m_printer.EndSourceFile(); }
    void finish() override { m_printer.finish(); }

    void HandleDiagnostic(clang::DiagnosticsEngine::Level level, const clang::Diagnostic& info) override
    {
        DiagnosticConsumer::HandleDiagnostic(level, info);
        unsigned id = info.getID();
        bool fileNotRead = id == clang::diag::err_pp_file_not_found || id == clang::diag::err_pp_file_not_found_angled_include_not_fatal
            || id == clang::diag::err_pp_file_not_found_typo_not_fatal || id == clang::diag::err_pp_error_opening_file
            || id == clang::diag::err_cannot_open_file;
        if ((!fileNotRead && id != m_refusal) || !info.hasSourceManager() || info.getLocation().isInvalid()) {
            m_printer.HandleDiagnostic(level, info);
            return;
        }
        const clang::SourceManager& sources = info.getSourceManager();
        llvm::SmallString<128> message;
        if (fileNotRead)
            message = construct(sources, info.getLocation()) + " is not supported in shaders" + noFiles;
        else
            info.FormatDiagnostic(message);
        clang::SourceLocation expansion = sources.getExpansionLoc(info.getLocation());
        clang::PresumedLoc at = sources.getPresumedLoc(expansion);
        if (at.isValid()) {
            bool main = sources.getFileID(expansion) == sources.getMainFileID() && !m_mainFileName.empty();
            m_os << (main ? m_mainFileName.c_str() : at.getFilename()) << ":" << at.getLine() << ":" << at.getColumn() << ": ";
        }
        m_os << "error: " << message << "\n";
    }

private:
    // What asked for the file, from the line where it was named: the
    // directive ("#include" and its relatives, a "GCC dependency" pragma)
    // or "__has_include".
    static std::string construct(const clang::SourceManager& sources, clang::SourceLocation at)
    {
        clang::SourceLocation spelling = sources.getSpellingLoc(at);
        bool invalid = false;
        llvm::StringRef buffer = sources.getBufferData(sources.getFileID(spelling), &invalid);
        if (invalid)
            return "'#include'";
        size_t end = std::min<size_t>(sources.getFileOffset(spelling), buffer.size());
        size_t begin = buffer.rfind('\n', end == 0 ? 0 : end - 1);
        begin = begin == llvm::StringRef::npos || end == 0 ? 0 : begin + 1;
        llvm::StringRef line = buffer.slice(begin, end);
        if (line.contains("__has_include"))
            return "'__has_include'";
        llvm::StringRef directive = line.ltrim();
        if (directive.consume_front("#") || directive.consume_front("%:")) {
            llvm::StringRef name = directive.ltrim().take_while([](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
            if (name == "pragma" || name.empty())
                return line.contains("dependency") ? "'#pragma GCC dependency'" : "'#include'";
            return "'#" + name.str() + "'";
        }
        return line.contains("dependency") ? "'#pragma GCC dependency'" : "'#include'";
    }

    llvm::raw_ostream& m_os;
    clang::TextDiagnosticPrinter m_printer;
    unsigned m_refusal = ~0u;
    std::string m_mainFileName;
};

int compile(const char* clangPath, const std::vector<std::string>& args, bool checked, std::string& output)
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
        instance->setVerboseOutputStream(os);
        auto* diagnostics = new ShaderDiagnostics(os, &instance->getDiagnosticOpts());
        instance->createDiagnostics(diagnostics, true);
        diagnostics->setRefusalID(Refusals::id(instance->getDiagnostics()));
        if (!instance->getFrontendOpts().Inputs.empty() && instance->getFrontendOpts().Inputs[0].isFile())
            diagnostics->setMainFileName(instance->getFrontendOpts().Inputs[0].getFile().str());
        if (instance->getFrontendOpts().ProgramAction != clang::frontend::EmitObj) {
            os << "error: unexpected compiler action\n";
            return 1;
        }
        std::unique_ptr<clang::FrontendAction> action = std::make_unique<clang::EmitObjAction>();
        if (checked)
            action = std::make_unique<CheckedCompile>(std::move(action));
        bool compiled = instance->ExecuteAction(*action);
        if (!compiled || instance->getDiagnostics().hasErrorOccurred())
            return 1;
    }
    return 0;
}

// "-tessivane-lanes=FILE" asks for lane entry points appended to FILE
// first. When the source with them does not compile, the source alone is
// compiled: the scalar entry points never depend on the lane rewrite.
int compileWithLanes(const char* clangPath, std::vector<std::string> args, bool checked, std::string& output)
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
        return compile(clangPath, args, checked, output);
    std::string why;
    std::string lanes = gpu::lanes::laneEntries(clangPath, args, why);
    if (lanes.empty())
        return compile(clangPath, args, checked, output);
    std::string original;
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        original = s.str();
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << original << "\n" << lanes;
    int status = compile(clangPath, args, checked, output);
    if (status == 0)
        return 0;
    output.clear();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
    return compile(clangPath, args, checked, output);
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
    if (argc < 5) {
        std::fprintf(stderr, "usage: tessivane-gpu-compiler CLANG MEMORY READABLE-DIRECTORY WORK-DIRECTORY [--unchecked]\n");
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
    // Only the confinement test compiles without the source checks.
    bool checked = !(argc > 5 && std::strcmp(argv[5], "--unchecked") == 0);

    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    llvm::InitializeNativeTargetAsmParser();
    llvm::InitializeNativeTargetDisassembler();

    // A compiler that cannot be confined compiles nothing.
    std::string unconfined = gpu::confinement::confine({ { argv[3], gpu::confinement::readAccess }, { argv[4], gpu::confinement::writeAccess } });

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
        if (!unconfined.empty()) {
            status = 3;
            output = "the shader compiler cannot be confined: " + unconfined;
        } else if (chdir(strings[0].c_str()) != 0) {
            output = "error: cannot enter the working directory\n";
        } else {
            std::vector<std::string> args(strings.begin() + 2, strings.end());
            status = compileWithLanes(argv[1], args, checked, output);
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
