#pragma once
// The text of the shading-language compatibility header ("metal_stdlib").

#include <string>

namespace gpu {

std::string generateMetalHeader();

}
