// The generated tree the capture and history benchmarks run on: file i is a
// small JS function (even i) or Go function (odd i), 500 files a directory;
// `version` changes a file's body.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace zovbench {

inline std::string FileText(int i, int version) {
  std::string n = std::to_string(i);
  if (i % 2 == 0)
    return "export function f" + n + "(a) {\n  if (a > " + std::to_string(version) + ") return a + " + n +
           "\n  return 0\n}\n";
  return "package p" + std::to_string(i / 500) + "\n\nfunc F" + n + "(a int) int {\n\treturn a + " +
         std::to_string(version) + "\n}\n";
}

inline std::string PathOf(int i) {
  return "pkg" + std::to_string(i / 500) + "/f" + std::to_string(i) + (i % 2 == 0 ? ".js" : ".go");
}

inline void Write(const std::filesystem::path& root, int i, int version) {
  std::filesystem::path p = root / PathOf(i);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << FileText(i, version);
}

}  // namespace zovbench
