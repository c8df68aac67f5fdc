/*
 * Makes a uniquely named directory under the system temporary directory with mkdtemp and keeps its
 * canonical path. The whole tree is removed when the object is destroyed, and Path and Write
 * resolve names relative to it.
 */
#include "core/testutil/tempdir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zov::testutil {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place, so afterwards tmpl names the created directory.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("creating temporary directory: " + std::string(std::strerror(errno)));
  }
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  fs::remove_all(path_, ec);
}

std::string TempDir::Path(std::string_view rel) const {
  return rel.empty() ? path_.string() : (path_ / rel).string();
}

void TempDir::Write(std::string_view rel, std::string_view data) const {
  fs::path p = path_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("writing " + p.string());
}

}  // namespace zov::testutil
