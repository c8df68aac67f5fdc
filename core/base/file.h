// File helpers: whole-file reads and the one atomic write used for every file
// that other processes or later runs read back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zov {

// The whole file, or nullopt when it does not exist. Other failures throw
// zov::Error with the system's message.
std::optional<std::string> ReadFileIfExists(const std::string& path);

// The whole file; a missing file is an error too.
std::string ReadFile(const std::string& path);

// Creates dir and its missing parents with the given mode.
void MakeDirs(const std::string& dir, mode_t mode = 0755);

// Writes data to a temporary file beside path, syncs it, renames it over
// path and syncs the directory: readers see the old contents or the new,
// never a torn file. The parent directory must exist.
void WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);

}  // namespace zov
