/*
 * Locates the main bundle as the folder of the running executable and resolves resource names to
 * file URLs inside a bundle folder.
 */
#include "Bundle.h"

#include <filesystem>
#include <system_error>

namespace foundation {

const Bundle& Bundle::main()
{
    // Built once and never freed, so the returned reference stays valid for the life of the
    // process.
    static const Bundle* bundle = [] {
        std::error_code error;
        auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        // If /proc/self/exe cannot be read, the working directory at the first call is used
        // instead.
        return new Bundle(error ? std::filesystem::current_path().string() : executable.parent_path().string());
    }();
    return *bundle;
}

std::optional<URL> Bundle::urlForResource(const std::string& name, const std::string& extension) const
{
    if (name.empty() || name.find('/') != std::string::npos || extension.find('/') != std::string::npos)
        return std::nullopt;
    // ("icon", "png") gives <bundle>/icon.png; an empty extension gives <bundle>/icon with no dot.
    auto path = std::filesystem::path(m_path) / (extension.empty() ? name : name + "." + extension);
    std::error_code error;
    // Errors and non-regular entries such as directories count as absent.
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    return URL::fileURL(path.string());
}

}
