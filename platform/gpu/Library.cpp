/*
 * Looks entries up by linear scan; each Function keeps its library alive through shared_from_this,
 * so a library must be owned by a shared_ptr.
 */
#include "gpu/Library.h"

namespace gpu {

std::shared_ptr<Function> Library::makeFunction(const std::string& name) const
{
    for (auto& entry : m_entries) {
        // With duplicate names the first entry wins.
        if (entry.name == name)
            return std::make_shared<Function>(entry.name, entry.type, shared_from_this());
    }
    return nullptr;
}

std::vector<std::string> Library::functionNames() const
{
    std::vector<std::string> names;
    for (auto& entry : m_entries)
        names.push_back(entry.name);
    return names;
}

}
