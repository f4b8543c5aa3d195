// Errors the provider core raises through classes of lower layers that may
// still be missing in this tree.
#pragma once

#include <string>

// ArgumentException of the framework's class library.
[[noreturn]] void RaiseArgumentException(const std::string& message);
