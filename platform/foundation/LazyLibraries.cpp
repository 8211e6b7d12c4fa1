#include "LazyLibraries.h"

#include "Console.h"

#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <vector>

namespace foundation {

namespace {

struct LoadedSet {
    std::vector<void*> handles; // empty until the set has loaded
};

// Process-lifetime, never destroyed: stand-ins may be called while the process exits.
std::mutex& stateMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

std::map<std::string, LazyLibrarySet*>& sets()
{
    static auto* map = new std::map<std::string, LazyLibrarySet*>;
    return *map;
}

std::map<const LazyLibrarySet*, LoadedSet>& loaded()
{
    static auto* map = new std::map<const LazyLibrarySet*, LoadedSet>;
    return *map;
}

std::map<std::string, std::string>& replacements()
{
    static auto* map = new std::map<std::string, std::string>;
    return *map;
}

// Under stateMutex. Returns the handles, or throws.
const std::vector<void*>& loadLocked(LazyLibrarySet& set)
{
    // operator[] creates an empty entry for a set not seen before, and empty handles mean not
    // loaded yet, so a set whose load failed is tried again on the next call.
    auto& entry = loaded()[&set];
    if (!entry.handles.empty())
        return entry.handles;
    std::vector<void*> handles;
    for (const char* library : set.libraries) {
        std::string path = library;
        if (auto replaced = replacements().find(path); replaced != replacements().end())
            path = replaced->second;
        // RTLD_LOCAL keeps the library's symbols out of global lookup, so its functions are
        // reached only through dlsym on these handles.
        void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            const char* reason = ::dlerror();
            // Libraries opened earlier in this attempt are closed, so a failed load holds nothing
            // open. The message names the library as listed, not its replacement path.
            for (void* loadedHandle : handles)
                ::dlclose(loadedHandle);
            throw LibraryLoadError(std::string(set.name) + " is not available: cannot load " + library + " (" + (reason ? reason : "unknown reason") + ")");
        }
        handles.push_back(handle);
    }
    entry.handles = std::move(handles);
    return entry.handles;
}

}

void registerLazyLibrarySet(LazyLibrarySet& set)
{
    std::lock_guard lock(stateMutex());
    // Registering another set under the same name replaces the earlier one in the lookup by name.
    sets()[set.name] = &set;
    loaded().erase(&set); // a new set, even at the address of an old one

}

void loadLibraries(const std::string& setName)
{
    std::lock_guard lock(stateMutex());
    auto found = sets().find(setName);
    // An unknown name returns without loading or throwing.
    if (found != sets().end())
        loadLocked(*found->second);
}

std::vector<std::string> librariesOf(const std::string& setName)
{
    std::lock_guard lock(stateMutex());
    auto found = sets().find(setName);
    if (found == sets().end())
        return {};
    return { found->second->libraries.begin(), found->second->libraries.end() };
}

void replaceLibraryPath(const std::string& library, const std::string& path)
{
    std::lock_guard lock(stateMutex());
    replacements()[library] = path;
}

void* resolveLazySymbol(LazyLibrarySet& set, size_t index) noexcept
{
    const LazySymbol& symbol = set.symbols[index];
    std::string failure;
    void* function = nullptr;
    {
        std::lock_guard lock(stateMutex());
        try {
            auto& handles = loadLocked(set);
            // symbol.library indexes both the handles and set.libraries, which share the set's
            // load order.
            function = ::dlsym(handles[symbol.library], symbol.name);
            if (!function)
                failure = std::string(set.name) + ": " + set.libraries[symbol.library] + " has no function " + symbol.name;
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    // The lock has been released by now, so printing and exiting happen outside it.
    if (!function) {
        // As the dynamic loader ends a process whose library is missing at exec.
        printDiagnostic("tessivane: " + failure + " (needed for " + symbol.name + ")");
        // std::_Exit ends the process without running atexit handlers or static destructors.
        std::_Exit(127);
    }
    // The slot is stored atomically with release ordering, since other threads may read it at the
    // same time.
    __atomic_store_n(&set.slots[index], function, __ATOMIC_RELEASE);
    return function;
}

}
