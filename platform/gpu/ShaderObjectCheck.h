#pragma once
// Inspection of a linked shader object before any process loads it: a shared
// object for this machine that runs no code when loaded (no constructors, no
// resolvers), imports nothing but math-library functions, keeps its stack
// and data non-executable, and contains no system-call instructions. Any thread.

#include <optional>
#include <string>

namespace gpu {

// Structural checks on the ELF file; the reason when it is refused.
std::optional<std::string> inspectShaderObject(const std::string& path);

// Checks a disassembly listing (objdump -d) of the object's code.
std::optional<std::string> inspectDisassembly(const std::string& listing);

// Whether a function of the math library may be imported by a shader.
bool isAllowedShaderImport(const std::string& name);

}
