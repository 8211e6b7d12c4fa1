#pragma once
// Whole console lines, flushed at once, safe from any thread. The system's own
// lines go to standard output; the platform's diagnostics to standard error.

#include <string>

namespace foundation {

void printLine(const std::string& line);
void printDiagnostic(const std::string& line);

}
