#pragma once
#include <string>

namespace foundation {
// A fresh random (version 4) UUID as 36 upper-case characters. Any thread.
std::string makeUUIDString();
}
