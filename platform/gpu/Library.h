#pragma once
// A compiled shader library and the functions in it. Libraries are made by
// Device::makeLibrary; they are immutable and may be used from any thread.

#include <memory>
#include <string>
#include <vector>

namespace gpu {

enum class FunctionType {
    Vertex,
    Fragment,
};

class Library;

class Function {
public:
    const std::string& name() const { return m_name; }
    FunctionType functionType() const { return m_type; }
    const std::shared_ptr<const Library>& library() const { return m_library; }

    Function(std::string name, FunctionType type, std::shared_ptr<const Library> library)
        : m_name(std::move(name)), m_type(type), m_library(std::move(library)) { }

private:
    std::string m_name;
    FunctionType m_type;
    std::shared_ptr<const Library> m_library;
};

class Library : public std::enable_shared_from_this<Library> {
public:
    struct Entry {
        std::string name;
        FunctionType type;
    };

    // The function of that name, or null when the library has none.
    std::shared_ptr<Function> makeFunction(const std::string& name) const;
    std::vector<std::string> functionNames() const;

    // The linked, inspected shader object on disk (read by the shader helper).
    const std::string& objectPath() const { return m_objectPath; }
    const std::vector<Entry>& entries() const { return m_entries; }

    Library(std::string objectPath, std::vector<Entry> entries)
        : m_objectPath(std::move(objectPath)), m_entries(std::move(entries)) { }

private:
    std::string m_objectPath;
    std::vector<Entry> m_entries;
};

}
