// Random (version 4) UUIDs.
#pragma once

#include <string>

namespace zov {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case.
std::string NewUUID();

// n random bytes from the system's generator.
std::string RandomBytes(size_t n);

}  // namespace zov
