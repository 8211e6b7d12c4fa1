#pragma once
// The process's temporary directory and the file operations the system needs.

#include "URL.h"

#include <string>
#include <vector>

namespace foundation {

// The temporary directory, with a trailing slash: $TMPDIR when set, else /tmp/.
std::string temporaryDirectory();
URL temporaryDirectoryURL();

// Removes a file; throws foundation::Error (domain "NSCocoaErrorDomain") on failure.
void removeItem(const std::string& path);
bool fileExists(const std::string& path);

// The whole contents of a regular file or a pipe (a FIFO, a shell's process
// substitution, /dev/stdin fed by a pipe), read once: a pipe gives its text
// only to the first reader. Directories, devices and other kinds of file are
// refused; throws foundation::Error saying why. Any thread; blocks until a
// pipe's writer closes it.
std::string readFileContents(const std::string& path);

// Writes data atomically (temporary file, then rename); throws foundation::Error.
void writeData(const std::vector<unsigned char>& data, const std::string& path);

}
