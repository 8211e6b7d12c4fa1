#pragma once
// Shuts the calling process (and whatever it starts) out of the file system
// with Landlock: afterwards it can read only below the given readable paths,
// read and write only below the writable ones, make no TCP connection and
// signal no process outside itself. For the processes that handle shader
// source; plain C++ with no dependencies, header only.

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace gpu::confinement {

namespace detail {

// The kernel's interface, spelt out so older headers do not matter.
struct RulesetAttributes {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;
    uint64_t scoped;
};
struct PathBeneath {
    uint64_t allowedAccess;
    int32_t parentFd;
} __attribute__((packed));

inline constexpr long sysCreateRuleset = 444;
inline constexpr long sysAddRule = 445;
inline constexpr long sysRestrictSelf = 446;
inline constexpr uint32_t createRulesetVersion = 1;
inline constexpr int rulePathBeneath = 1;

inline constexpr uint64_t execute = 1ull << 0, writeFile = 1ull << 1, readFile = 1ull << 2, readDir = 1ull << 3,
                          removeDir = 1ull << 4, removeFile = 1ull << 5, makeChar = 1ull << 6, makeDir = 1ull << 7,
                          makeReg = 1ull << 8, makeSock = 1ull << 9, makeFifo = 1ull << 10, makeBlock = 1ull << 11,
                          makeSym = 1ull << 12, refer = 1ull << 13, truncate = 1ull << 14, ioctlDev = 1ull << 15;
inline constexpr uint64_t netBindTcp = 1ull << 0, netConnectTcp = 1ull << 1;
inline constexpr uint64_t scopeAbstractUnixSocket = 1ull << 0, scopeSignal = 1ull << 1;

inline uint64_t handledFor(int abi)
{
    uint64_t all = execute | writeFile | readFile | readDir | removeDir | removeFile | makeChar | makeDir | makeReg | makeSock
        | makeFifo | makeBlock | makeSym;
    if (abi >= 2)
        all |= refer;
    if (abi >= 3)
        all |= truncate;
    if (abi >= 5)
        all |= ioctlDev;
    return all;
}

inline bool addPath(int ruleset, const std::string& path, uint64_t access, uint64_t handled)
{
    int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    PathBeneath rule { access & handled, fd };
    long rc = syscall(sysAddRule, ruleset, rulePathBeneath, &rule, 0);
    if (rc != 0 && errno == EINVAL) {
        // A file: rights that only make sense on directories are refused there.
        rule.allowedAccess = access & handled & (execute | writeFile | readFile | truncate | ioctlDev);
        rc = syscall(sysAddRule, ruleset, rulePathBeneath, &rule, 0);
    }
    close(fd);
    return rc == 0;
}

}

inline constexpr uint64_t readAccess = detail::readFile | detail::readDir;
inline constexpr uint64_t executeAccess = detail::readFile | detail::readDir | detail::execute;
inline constexpr uint64_t writeAccess = detail::readFile | detail::readDir | detail::writeFile | detail::removeFile
    | detail::makeReg | detail::makeDir | detail::removeDir | detail::truncate;

struct Rule {
    std::string path;
    uint64_t access;
};

// The Landlock version the kernel offers; 0 when it has none.
inline int landlockVersion()
{
    long abi = syscall(detail::sysCreateRuleset, nullptr, 0, detail::createRulesetVersion);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

// Confines the calling process to `rules`; an empty string when done,
// otherwise why not (it is then unchanged, or, when the last step failed,
// confined to less). Single-threaded callers only: other threads stay free.
inline std::string confine(const std::vector<Rule>& rules)
{
    int abi = landlockVersion();
    if (abi < 1)
        return "the kernel has no Landlock";
    detail::RulesetAttributes attributes {};
    attributes.handledAccessFs = detail::handledFor(abi);
    size_t size = sizeof(uint64_t);
    if (abi >= 4) {
        attributes.handledAccessNet = detail::netBindTcp | detail::netConnectTcp;
        size = 2 * sizeof(uint64_t);
    }
    if (abi >= 6) {
        attributes.scoped = detail::scopeAbstractUnixSocket | detail::scopeSignal;
        size = sizeof attributes;
    }
    int ruleset = static_cast<int>(syscall(detail::sysCreateRuleset, &attributes, size, 0));
    if (ruleset < 0)
        return "cannot create a Landlock ruleset";
    for (auto& rule : rules) {
        if (!detail::addPath(ruleset, rule.path, rule.access, attributes.handledAccessFs)) {
            close(ruleset);
            return "cannot allow " + rule.path;
        }
    }
    bool ok = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(detail::sysRestrictSelf, ruleset, 0) == 0;
    close(ruleset);
    return ok ? std::string() : "cannot enter the Landlock domain";
}

}
