#pragma once
// The folder of the shared library this code is linked into, ending with the
// path separator. Both model libraries compile this in, so each one finds
// its own file. Empty when the path cannot be had.
#include <string>

namespace codebook {

std::string OwnFolder();

}  // namespace codebook
