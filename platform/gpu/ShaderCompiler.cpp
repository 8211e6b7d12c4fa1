/*
 * Turns shading-language source into a cached shared object and wraps it in a Library. The
 * toolchain is set up once under a mutex: it finds clang, the linker and objdump, hashes tools,
 * flags, CPU, header and runtime into a key, checks that the cache root is private, starts the
 * resident compiler and builds the precompiled header and runtime object in a key-named directory.
 * compile() prepares the source and hashes it with the toolchain key. It then returns a cached
 * object or a cached failure log, or else compiles in a fresh work directory, links against the
 * runtime and inspects the result. Compile, link and inspection failures are stored as a log under
 * the object's key, while failures of the environment are only thrown.
 */
#include "gpu/ShaderCompiler.h"

#include "gpu/ChildProcess.h"
#include "gpu/CompilerProcess.h"
#include "gpu/Device.h"
#include "gpu/MetalHeader.h"
#include "gpu/ShaderObjectCheck.h"
#include "gpu/ShaderSource.h"
#include "gpu/Sha256.h"

#include "foundation/Error.h"

#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace gpu {

namespace fs = std::filesystem;

namespace {

// Shaders compile as C++17 with fast math (the platform's default), for this
// machine's vector units, against nothing but our header.
const std::vector<std::string> compileFlags = {
    "-std=c++17", "-O2", "-march=native", "-ffast-math", "-fno-exceptions", "-fno-rtti", "-fno-threadsafe-statics",
    "-fno-stack-protector", "-fno-asynchronous-unwind-tables", "-fno-unwind-tables", "-fPIC", "-fvisibility=hidden",
    "-nostdinc", "-nostdinc++", "-fdeclspec", "-w", "-ferror-limit=20", "-fno-caret-diagnostics",
    "-fno-color-diagnostics", "-fno-diagnostics-fixit-info", "-fno-spell-checking",
};

// memcpy and friends, which the compiler may call for copies of records.
constexpr std::string_view runtimeSource = R"(typedef __SIZE_TYPE__ size_t;
void* memcpy(void* d, const void* s, size_t n) { unsigned char* a = d; const unsigned char* b = s; while (n--) *a++ = *b++; return d; }
void* memmove(void* d, const void* s, size_t n) {
    unsigned char* a = d; const unsigned char* b = s;
    if (a < b) { while (n--) *a++ = *b++; } else { while (n--) a[n] = b[n]; }
    return d;
}
void* memset(void* d, int c, size_t n) { unsigned char* a = d; while (n--) *a++ = (unsigned char)c; return d; }
int memcmp(const void* x, const void* y, size_t n) {
    const unsigned char* a = x; const unsigned char* b = y;
    for (; n; --n, ++a, ++b) if (*a != *b) return *a - *b;
    return 0;
}
)";

// A compile runs on the caller's thread, often the main thread: a source
// that keeps the compiler busy longer fails instead of stalling the app.
constexpr std::chrono::milliseconds compileTimeLimit { 6000 };

// Part of the toolchain key: changing this string gives the header, runtime and every object new
// names, so old cache entries are no longer found.
constexpr const char* cacheFormat = "tessivane-shader-cache-5";

// How shader objects are linked: against the math library and our runtime only.
const std::vector<std::string> linkFlags = {
    "-L/usr/lib/x86_64-linux-gnu", "-L/lib/x86_64-linux-gnu", "-lm", "-z", "defs", "-z", "noexecstack",
    "-z", "now", "-z", "relro", "--hash-style=gnu", "--build-id=none", "--no-undefined",
};

// Callers pass LibraryErrorCompileFailure for problems in the shader and 2 for setup and storage
// problems.
[[noreturn]] void fail(long code, const std::string& log)
{
    throw foundation::Error::make(LibraryErrorDomain, code, log);
}

std::string readFile(const fs::path& path)
{
    // The stream state is not checked, so a file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes through a temporary name so readers never see half a file.
bool writeFileAtomically(const fs::path& path, std::string_view content)
{
    // The process id and a hash of the thread id make the temporary name unique to this writer, so
    // concurrent writers never share a temp file and the last rename wins.
    auto temp = path.string() + ".tmp." + std::to_string(getpid()) + "." + std::to_string(std::hash<std::thread::id> {}(std::this_thread::get_id()));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Checked after the write, so a failed open or short write returns false before any
        // rename.
        if (!out)
            return false;
    }
    std::error_code ec;
    // rename swaps the whole file in one step, so a reader sees either the old file or the
    // complete new one.
    fs::rename(temp, path, ec);
    return !ec;
}

// Identifies a tool by its resolved path, size, modification second and inode, so replacing the
// binary changes the toolchain key. A path that cannot be resolved or stat'ed becomes
// "path:missing".
std::string fileIdentity(const std::string& path)
{
    std::error_code ec;
    auto real = fs::canonical(path, ec);
    struct stat st {};
    if (ec || stat(real.c_str(), &st) != 0)
        return path + ":missing";
    return real.string() + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_ino);
}

// Keeps the first "model name" and "flags" lines and stops once both are found; objects are built
// with -march=native, so they are keyed to this CPU. An unreadable file gives just "\n".
std::string machineIdentity()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line, model, flags;
    while (std::getline(in, line)) {
        if (model.empty() && line.rfind("model name", 0) == 0)
            model = line;
        if (flags.empty() && line.rfind("flags", 0) == 0)
            flags = line;
        if (!model.empty() && !flags.empty())
            break;
    }
    return model + "\n" + flags;
}

// Returns the first candidate that is non-null, non-empty and executable. Otherwise the first
// candidate is returned as given, and the problem shows when that tool is run.
std::string findTool(std::initializer_list<const char*> candidates)
{
    for (auto c : candidates) {
        if (c && *c && access(c, X_OK) == 0)
            return c;
    }
    return *candidates.begin();
}

// Each environment variable is used only when it holds an absolute path. The temp-directory
// fallback is per uid, and buildToolchain still requires it to be private.
std::string defaultCacheRoot()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return (fs::path(xdg) / "tessivane").string();
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return (fs::path(home) / ".cache" / "tessivane").string();
    return (fs::temp_directory_path() / ("tessivane-cache-" + std::to_string(getuid()))).string();
}

std::string demangle(const std::string& name)
{
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, which the unique_ptr frees. Any failure returns
    // the mangled name unchanged, e.g. a plain C name stays as it is.
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && d ? std::string(d.get()) : name;
}

// Turns the compiler's diagnostics into the platform's form: locations in
// the complete source, our header's own lines left out.
std::string translateCompilerLog(const std::string& log, const std::string& source, const PreparedShader& prepared)
{
    // Groups: 1 is the file, 2 and 3 are the line and column, 4 is the kind and 5 is the message.
    static const std::regex diag(R"(^(.*?):(\d+):(\d+): (error|warning|note|fatal error): (.*)$)");
    std::vector<std::string> out;
    std::optional<std::string> headerError;
    // A header error is held until the next diagnostic in program_source gives it a location; if
    // none comes, it is emitted at a default SourceLocation.
    auto flushHeaderError = [&](std::optional<SourceLocation> at) {
        if (!headerError)
            return;
        out.push_back(formatDiagnostic(source, at.value_or(SourceLocation {}), "error", *headerError));
        headerError.reset();
    };
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, diag)) {
            std::string file = m[1], kind = m[4], message = m[5];
            if (file == "program_source") {
                // program_source is the file the compile writes, so only these lines point into
                // the shader; toOriginal maps positions in the prepared text back to the user's
                // source.
                SourceLocation at = prepared.toOriginal({ std::stoi(m[2]), std::stoi(m[3]) });
                if (headerError) {
                    // An error inside our header, reported where the shader used it.
                    flushHeaderError(at);
                    // The note that located the header error is used up by it; an error or other
                    // kind still goes on to be reported.
                    if (kind == "note")
                        continue;
                }
                // Warnings are dropped; the compile also passes -w.
                if (kind == "warning")
                    continue;
                out.push_back(formatDiagnostic(source, at, kind, message));
            } else if (kind == "error" || kind == "fatal error") {
                flushHeaderError(std::nullopt);
                headerError = message;
            }
            continue;
        }
        if (line.find("generated.") != std::string::npos || line.rfind("In file included from", 0) == 0 || line.empty())
            continue;
        // Only errors that have no file prefix are kept from unmatched lines, and they are given
        // program_source as their file.
        if (line.rfind("fatal error: ", 0) == 0 || line.rfind("error: ", 0) == 0) {
            flushHeaderError(std::nullopt);
            out.push_back("program_source: " + line);
        }
    }
    flushHeaderError(std::nullopt);
    // A failure whose log has nothing recognisable still yields one error line, so the thrown log
    // is never empty.
    if (out.empty())
        return "program_source: error: the shader could not be compiled";
    std::string text;
    std::vector<std::string> seen;
    for (auto& o : out) {
        // Generated code repeats the mistakes of the function it calls.
        if (std::find(seen.begin(), seen.end(), o) != seen.end())
            continue;
        seen.push_back(o);
        text += o + "\n";
    }
    return text;
}

// The linker's complaints about functions that the shader calls but nothing defines.
std::string translateLinkerLog(const std::string& log, const std::string& source)
{
    // Captures the symbol inside GNU ld's "undefined reference to `…'" lines; each demangled name
    // is listed once, in order of first appearance.
    static const std::regex undefinedRef(R"(undefined reference to `([^']+)')");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), undefinedRef); it != std::sregex_iterator(); ++it) {
        std::string name = demangle((*it)[1]);
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    if (names.empty())
        return "program_source: error: the shader could not be linked";
    std::string text;
    for (auto& name : names) {
        // Point at the first use of the function's plain name.
        std::string base = name.substr(0, name.find('('));
        // Drops the argument list and namespaces, so "ns::foo(int)" becomes "foo".
        if (auto colon = base.rfind("::"); colon != std::string::npos)
            base = base.substr(colon + 2);
        SourceLocation at;
        // Removing non-word characters keeps the name from being read as regex syntax inside
        // \b…\b; e.g. "operator+" becomes "operator".
        std::regex word("\\b" + std::regex_replace(base, std::regex(R"([^A-Za-z0-9_])"), "") + "\\b");
        std::istringstream lines(source);
        std::string l;
        for (int n = 1; std::getline(lines, l); ++n) {
            std::smatch m;
            if (!base.empty() && std::regex_search(l, m, word)) {
                // The line is 1-based and the column is the 0-based match position plus one; if no
                // line matches, `at` stays default-constructed.
                at = { n, static_cast<int>(m.position(0)) + 1 };
                break;
            }
        }
        text += formatDiagnostic(source, at, "error", "undefined function '" + name + "': a shader can call only its own functions and those of the metal library") + "\n";
    }
    return text;
}

} // namespace

// Only the path is chosen here; it is created and checked when the toolchain is first built.
ShaderCompiler::ShaderCompiler(std::string cacheDirectory)
    : m_cacheRoot(cacheDirectory.empty() ? defaultCacheRoot() : std::move(cacheDirectory))
{
}

ShaderCompiler::~ShaderCompiler() = default;

// Concurrent first callers wait on the mutex. If buildToolchain throws, m_toolchain stays empty
// and the next call tries again; once it is set, it is never reset, so the returned reference
// stays valid.
const ShaderCompiler::Toolchain& ShaderCompiler::toolchain()
{
    std::lock_guard lock(m_setupMutex);
    if (!m_toolchain) {
        Toolchain t;
        buildToolchain(t);
        m_toolchain = std::move(t);
    }
    return *m_toolchain;
}

void ShaderCompiler::buildToolchain(Toolchain& t)
{
    t.clang = findTool({ TESSIVANE_CLANGXX, "/usr/bin/clang++-14", "/usr/bin/clang++" });
    t.linker = findTool({ "/usr/bin/ld.bfd", "/usr/bin/ld" });
    t.objdump = findTool({ "/usr/bin/objdump" });
    std::string header = generateMetalHeader();
    Sha256 h;
    // Everything that shapes the output goes into the key, so any change to it gives a new
    // toolchain directory and new object names.
    h.update(cacheFormat).update("\n").update(fileIdentity(t.clang)).update("\n").update(fileIdentity(t.linker)).update("\n");
    for (auto& f : compileFlags)
        h.update(f).update(" ");
    for (auto& f : linkFlags)
        h.update(f).update(" ");
    h.update(machineIdentity()).update(header).update(runtimeSource);
    // The resident compiler writes the lane entry points: objects follow its build.
    h.update("\n").update(fileIdentity(compilerExecutablePath()));
    t.key = h.hexDigest();
    // The directory name uses the first 24 hex digits (96 bits) of the key; object names use the
    // full digest.
    t.directory = (fs::path(m_cacheRoot) / "gpu" / ("toolchain-" + t.key.substr(0, 24))).string();

    std::error_code ec;
    fs::create_directories(m_cacheRoot, ec);
    // Errors are ignored here; the lstat check below is what decides whether the root is usable.
    fs::permissions(m_cacheRoot, fs::perms::owner_all, fs::perm_options::replace, ec);
    // Compiled objects are loaded from here: the directory must be ours alone
    // (the temporary-directory fallback is shared with other users).
    struct stat root {};
    // lstat refuses a symbolic link at the root instead of following it. The root must be a
    // directory owned by this uid with no group or other write bit.
    if (lstat(m_cacheRoot.c_str(), &root) != 0 || !S_ISDIR(root.st_mode) || root.st_uid != getuid() || (root.st_mode & (S_IWGRP | S_IWOTH)))
        fail(2, "the shader cache directory " + m_cacheRoot + " is not a private directory of this user");
    fs::create_directories(t.directory, ec);
    fs::create_directories(fs::path(m_cacheRoot) / "gpu" / "objects", ec);
    fs::create_directories(fs::path(m_cacheRoot) / "gpu" / "work", ec);

    // Whether the resident compiler can actually run is asked again on each compile.
    CompilerProcess::Configuration server;
    server.serverPath = compilerExecutablePath();
    std::error_code canonicalError;
    auto realClang = fs::canonical(t.clang, canonicalError);
    server.clangPath = canonicalError ? t.clang : realClang.string();
    server.readableDirectory = t.directory;
    server.workDirectory = (fs::path(m_cacheRoot) / "gpu" / "work").string();
    m_server = std::make_unique<CompilerProcess>(std::move(server));

    fs::path dir(t.directory);
    fs::path headerPath = dir / "metal_stdlib";
    fs::path pchPath = dir / "metal_stdlib.pch";
    fs::path runtimePath = dir / "runtime.o";
    // Setup is skipped only when all three files exist. Otherwise the missing ones are rebuilt,
    // and an existing header is kept.
    if (fs::exists(pchPath) && fs::exists(runtimePath) && fs::exists(headerPath))
        return;

    // The header is written once and never replaced: the precompiled form records it.
    if (!fs::exists(headerPath)) {
        auto temp = dir / ("metal_stdlib.tmp." + std::to_string(getpid()));
        std::ofstream(temp, std::ios::binary) << header;
        // link() fails with EEXIST when another process placed the header first. Unlike rename, it
        // never replaces an existing header, so a precompiled header built against that header
        // stays valid.
        if (link(temp.c_str(), headerPath.c_str()) != 0 && errno != EEXIST)
            fail(2, "the shader compiler could not write its header");
        fs::remove(temp, ec);
    }
    ProcessLimits limits;
    limits.wallTime = std::chrono::milliseconds(120000);
    limits.cpuSeconds = 120;
    auto tempPch = "metal_stdlib.pch.tmp." + std::to_string(getpid());
    std::vector<std::string> pchArgs = { t.clang, "-x", "c++-header" };
    pchArgs.insert(pchArgs.end(), compileFlags.begin(), compileFlags.end());
    pchArgs.insert(pchArgs.end(), { "metal_stdlib", "-o", tempPch });
    // The header is precompiled with the same compileFlags as shaders, so the PCH matches every
    // compile. It runs in the toolchain directory with two minutes of wall and CPU time.
    auto pch = runProcess(pchArgs, t.directory, limits);
    if (!pch.succeeded())
        fail(2, "the shader compiler could not precompile its header: " + pch.output);
    // The PCH is renamed to its final name only after success, so a PCH under that name is
    // complete.
    fs::rename(dir / tempPch, pchPath, ec);

    auto runtimeC = dir / ("runtime.c.tmp." + std::to_string(getpid()));
    std::ofstream(runtimeC, std::ios::binary) << runtimeSource;
    auto tempObj = "runtime.o.tmp." + std::to_string(getpid());
    // Built as freestanding C with -fno-builtin, since these functions are defined here rather
    // than taken from a C library.
    auto rt = runProcess({ t.clang, "-x", "c", "-O2", "-ffreestanding", "-fno-builtin", "-fPIC", "-fvisibility=hidden", "-fno-stack-protector",
                             "-fno-asynchronous-unwind-tables", "-c", runtimeC.filename().string(), "-o", tempObj },
        t.directory, limits);
    fs::remove(runtimeC, ec);
    if (!rt.succeeded())
        fail(2, "the shader compiler could not build its runtime: " + rt.output);
    fs::rename(dir / tempObj, runtimePath, ec);
}

std::shared_ptr<Library> ShaderCompiler::compile(const std::string& source, bool withProbes)
{
    // Errors from the source pass are reported before any tool runs, at most 20 of them; e.g. 25
    // errors give a 20-line log.
    PreparedShader prepared = prepareShaderSource(source, withProbes);
    if (!prepared.errors.empty()) {
        std::string log;
        for (size_t i = 0; i < prepared.errors.size() && i < 20; ++i)
            log += formatDiagnostic(source, prepared.errors[i].location, "error", prepared.errors[i].message) + "\n";
        fail(LibraryErrorCompileFailure, log);
    }
    std::vector<Library::Entry> entries;
    for (auto& e : prepared.entries)
        entries.push_back({ e.name, e.type });

    const Toolchain& t = toolchain();
    // The same prepared text compiled by a different toolchain gets a different object name.
    std::string key = Sha256().update(t.key).update("\n").update(prepared.text).hexDigest();
    fs::path objects = fs::path(m_cacheRoot) / "gpu" / "objects";
    fs::path objectPath = objects / (key + ".so");
    fs::path logPath = objects / (key + ".log");

    std::error_code ec;
    // A stored log means this exact text already failed with this toolchain. It is thrown again
    // without compiling, and it is checked before the object.
    if (fs::exists(logPath, ec))
        fail(LibraryErrorCompileFailure, readFile(logPath));
    if (fs::exists(objectPath, ec)) {
        // A cached object is inspected again before use; one that is refused is deleted and
        // rebuilt below.
        if (auto refused = inspectShaderObject(objectPath.string()); !refused)
            return std::make_shared<Library>(objectPath.string(), std::move(entries));
        fs::remove(objectPath, ec);
    }

    // A private directory for this compile.
    std::string workTemplate = (fs::path(m_cacheRoot) / "gpu" / "work" / "compile-XXXXXX").string();
    // mkdtemp fills in the XXXXXX and creates the directory with mode 0700. Cleanup removes it on
    // every exit, including thrown failures.
    if (!mkdtemp(workTemplate.data()))
        fail(2, "the shader compiler could not create a working directory");
    fs::path work(workTemplate);
    struct Cleanup {
        fs::path dir;
        ~Cleanup()
        {
            std::error_code e;
            fs::remove_all(dir, e);
        }
    } cleanup { work };

    // Storing the log makes later compiles of the same text fail at the check above. Timeouts,
    // signals and tool start-up problems go through fail() alone and are tried again next time.
    auto failCompile = [&](const std::string& log) {
        writeFileAtomically(logPath, log);
        fail(LibraryErrorCompileFailure, log);
    };

    {
        std::ofstream out(work / "program_source", std::ios::binary);
        out << prepared.text;
    }
    ProcessLimits limits;
    limits.wallTime = compileTimeLimit;
    // The CPU limit is the wall limit in whole seconds: 6000 ms gives 6.
    limits.cpuSeconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(compileTimeLimit).count());
    std::vector<std::string> args = { "-x", "c++" };
    args.insert(args.end(), compileFlags.begin(), compileFlags.end());
    // -include-pch loads the toolchain's precompiled header; the file is compiled under the name
    // program_source, which translateCompilerLog looks for.
    args.insert(args.end(), { "-Xclang", "-fno-validate-pch", "-include-pch", (fs::path(t.directory) / "metal_stdlib.pch").string(), "-c", "program_source", "-o", "program.o" });
    // The resident compiler when there is one, else a clang++ process.
    // It also checks the compiled code, which spares starting objdump.
    bool resident = m_server && m_server->isAvailable();
    std::vector<std::string> serverArgs = args;
    serverArgs.push_back("-tessivane-lanes=program_source");
    // When the resident compiler is available but returns nothing, that is a setup failure, not a
    // shader error.
    std::optional<ProcessResult> served = resident ? m_server->compile(serverArgs, work.string(), "program.o", limits.wallTime) : std::nullopt;
    // Only where there is no resident compiler does clang++ run instead: it
    // has neither its checks nor its confinement.
    if (resident && !served)
        fail(2, "the shader compiler could not be started");
    // Exit code 3 from the resident compiler is thrown with code 2 and not stored; exit code 2
    // below is a refused object and is stored.
    if (served && served->exitCode == 3)
        fail(2, "program_source: error: " + served->output + "\n");
    // Only the clang++ fallback gets the executable as its first argument.
    if (!served)
        args.insert(args.begin(), t.clang);
    ProcessResult cc = served ? std::move(*served) : runProcess(args, work.string(), limits);
    // The resident compiler's run counts as the code check, so objdump is needed only after a
    // clang++ build.
    bool codeInspected = served.has_value();
    if (served && cc.exitCode == 2)
        failCompile("program_source: error: the compiled shader was refused: " + cc.output + "\n");
    // SIGXCPU is what the CPU-seconds limit delivers, so both limits report as a timeout.
    if (cc.timedOut || cc.signal == SIGXCPU)
        fail(LibraryErrorCompileFailure, "program_source: error: compiling the shader took longer than the compiler's time limit of "
                + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(compileTimeLimit).count()) + " seconds\n");
    if (cc.signal != 0)
        fail(LibraryErrorCompileFailure, "program_source: error: the compiler stopped (it may have needed more memory than its limit)\n");
    if (!cc.succeeded()) {
        // A log that does not mention program_source points at the compiler itself, so it is
        // thrown unchanged and not stored.
        if (cc.output.find("program_source:") == std::string::npos)
            fail(LibraryErrorCompileFailure, "program_source: error: the compiler failed: " + cc.output);
        failCompile(translateCompilerLog(cc.output, source, prepared));
    }

    ProcessLimits toolLimits;
    toolLimits.resourceLimits = false;
    // With -z defs and --no-undefined, any call outside the object, runtime.o and libm fails here
    // as an undefined reference.
    std::vector<std::string> linkArgs = { t.linker, "-shared", "-o", "shader.so", "program.o", (fs::path(t.directory) / "runtime.o").string() };
    linkArgs.insert(linkArgs.end(), linkFlags.begin(), linkFlags.end());
    auto ld = runProcess(linkArgs, work.string(), toolLimits);
    if (!ld.succeeded())
        failCompile(translateLinkerLog(ld.output, source));

    fs::path built = work / "shader.so";
    // The linked object is always inspected; its disassembly is checked only when the resident
    // compiler did not check the code.
    if (auto refused = inspectShaderObject(built.string()))
        failCompile("program_source: error: the compiled shader was refused: " + *refused + "\n");
    if (!codeInspected) {
        auto dis = runProcess({ t.objdump, "-d", "--no-show-raw-insn", "shader.so" }, work.string(), toolLimits);
        if (!dis.succeeded())
            fail(2, "the shader compiler could not inspect its output: " + dis.output);
        if (auto refused = inspectDisassembly(dis.output))
            failCompile("program_source: error: the compiled shader was refused: " + *refused + "\n");
    }

    // The object reaches the objects directory only after every check passes, and rename replaces
    // any copy that another compile stored meanwhile.
    fs::rename(built, objectPath, ec);
    if (ec)
        fail(2, "the shader compiler could not store its output: " + ec.message());
    return std::make_shared<Library>(objectPath.string(), std::move(entries));
}

}
