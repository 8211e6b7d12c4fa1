#pragma once
// A string table: localization keys and the texts shown for them, read from
// a file in the ".strings" form (`"key" = "text";`, with C-style comments).
// The app's default table is "Localizable.strings" in the app bundle, the
// folder of the running executable; text content looks its keys up there.
// A key the table lacks stands for itself. Tables are read once and never
// change after: any thread.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace ui {

class LocalizedStrings {
public:
    // An empty table when the file is missing or unreadable; entries read
    // before a malformed part are kept, and the problem is reported on
    // standard error.
    static LocalizedStrings fromFile(const std::filesystem::path& path);
    static LocalizedStrings parse(const std::string& text, const std::string& origin = "strings");

    // The app bundle's default table, read on first use.
    static const LocalizedStrings& main();

    std::string lookup(const std::string& key) const;
    size_t size() const { return m_entries.size(); }

private:
    std::map<std::string, std::string> m_entries;
};

}
