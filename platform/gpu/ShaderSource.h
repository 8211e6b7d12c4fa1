#pragma once
// The pass over a shader's source before the C++ compiler sees it: checks
// what the preprocessor may do and rejects inline assembly, makes floating
// literals single precision, finds the vertex and fragment functions and the
// struct members they bind by attribute, and appends the entry points that
// call them. Pure text processing; any thread.

#include "gpu/Library.h"

#include <string>
#include <string_view>
#include <vector>

namespace gpu {

struct SourceLocation {
    int line = 0; // 1-based; 0 = no location
    int column = 0; // 1-based byte column
};

struct SourceDiagnostic {
    SourceLocation location;
    std::string message;
};

struct EntryPoint {
    std::string name;
    FunctionType type;
    SourceLocation location;
};

struct PreparedShader {
    // The text handed to the compiler: the source with its edits and the
    // generated entry points after it.
    std::string text;
    std::vector<EntryPoint> entries;
    // Problems found by the pass itself; the source must not be compiled when any.
    std::vector<SourceDiagnostic> errors;

    // Maps a location in `text` back to the original source: undoes the
    // inserted literal suffixes, and places generated code at the function
    // it was generated for.
    SourceLocation toOriginal(SourceLocation location) const;

    int originalLineCount = 0;
    // Per line of the original (index line - 1): columns, in `text`, of the
    // characters that the pass inserted.
    std::vector<std::vector<int>> insertedColumns;
    // Generated lines: first line of each entry point's code, and the function it calls.
    std::vector<std::pair<int, SourceLocation>> generatedBlocks;
};

// `withProbes`: also a probe entry per fragment function (see ShaderCompiler).
PreparedShader prepareShaderSource(std::string_view source, bool withProbes = false);

// "program_source:LINE:COL: error: MESSAGE", then the source line and a caret
// under the column (no location: "program_source: error: MESSAGE").
std::string formatDiagnostic(std::string_view source, SourceLocation location, std::string_view kind, std::string_view message);

}
