// Hashes every regular file under a directory with BLAKE3, one thread, and
// prints the throughput beside that of `b3sum --num-threads 1` over the same
// files.
//
//   zov_bench_hash_tree [DIR]    (default /usr/lib)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/file.h"
#include "core/base/subprocess.h"
#include "core/cas/cas.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  fs::path root = argc > 1 ? argv[1] : "/usr/lib";
  std::vector<std::string> files;
  uint64_t bytes = 0;
  // The error_code overloads keep unreadable entries from throwing. is_regular_file follows links,
  // so the symlink check keeps linked files out of the count.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    std::error_code ec;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
      files.push_back(it->path().string());
      bytes += it->file_size(ec);
    }
  }
  // Sorting gives both tools the same file order.
  std::sort(files.begin(), files.end());
  std::fprintf(stderr, "hashing %zu files, %.1f MB under %s\n", files.size(), bytes / 1e6, root.c_str());

  // Warm the page cache so both runs read from memory.
  for (const auto& f : files) (void)zov::ReadFileIfExists(f);

  auto t0 = Clock::now();
  uint64_t hashed = 0;
  for (const auto& f : files) {
    // A file that has vanished since listing is skipped and adds nothing to hashed, so throughput
    // counts only bytes actually hashed.
    auto data = zov::ReadFileIfExists(f);
    if (!data) continue;
    hashed += data->size();
    // The digest is stored in a volatile so the hash call is not dropped as unused.
    volatile auto digest = zov::core::cas::Blake3HashHex(*data);
    (void)digest;
  }
  double ours = std::chrono::duration<double>(Clock::now() - t0).count();

  double theirs = 0;
  // Paths go to b3sum in batches of 2000 per process, so command lines stay bounded. The batch
  // times are summed, process start-up included.
  for (size_t start = 0; start < files.size(); start += 2000) {
    std::vector<std::string> cmd = {"b3sum", "--num-threads", "1", "--no-names"};
    auto end = std::min(files.size(), start + 2000);
    cmd.insert(cmd.end(), files.begin() + static_cast<long>(start), files.begin() + static_cast<long>(end));
    auto t1 = Clock::now();
    auto r = zov::Run({.argv = cmd});
    theirs += std::chrono::duration<double>(Clock::now() - t1).count();
    // Only a run that printed nothing is treated as fatal; a nonzero exit that still produced
    // digests is timed as usual.
    if (!r.Ok() && r.out.empty()) {
      std::fprintf(stderr, "b3sum failed: %s\n", r.err.c_str());
      return 1;
    }
  }
  // Both rates divide the same byte count, so the ratio is b3sum's time over ours: 2.0 s against
  // 1.0 s prints 2.00.
  double ours_mbs = hashed / 1e6 / ours, theirs_mbs = hashed / 1e6 / theirs;
  std::printf("zov   %8.1f MB/s  (%.3f s)\n", ours_mbs, ours);
  std::printf("b3sum %8.1f MB/s  (%.3f s)\n", theirs_mbs, theirs);
  std::printf("ratio %8.2f  (zov / b3sum)\n", ours_mbs / theirs_mbs);
  return 0;
}
