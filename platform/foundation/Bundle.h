#pragma once
// An app bundle: a folder holding the executable and its resources. The
// main bundle is the folder of the running executable. Any thread.

#include "URL.h"

#include <optional>
#include <string>

namespace foundation {

class Bundle {
public:
    explicit Bundle(std::string path) : m_path(std::move(path)) { }
    static const Bundle& main();

    const std::string& bundlePath() const { return m_path; }
    // The file URL of "NAME.EXTENSION" in the bundle; none when it is not there.
    std::optional<URL> urlForResource(const std::string& name, const std::string& extension) const;

private:
    std::string m_path;
};

}
