// Runs the Python and Go extractors over the standard libraries installed on
// this machine (Debian's python3.11 and golang-1.19-src) and checks that every
// file goes through with sane results. Skipped when a tree is absent.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/file.h"
#include "core/parse/parser.h"

namespace zov::core::parse {
namespace {

namespace fs = std::filesystem;

// Collects every regular, non-symlink file below root whose extension equals ext, dot included
// (".py"). The list is sorted so results, and the every-fifth-file sampling, come out the same on
// each run. Directories that deny permission are skipped. Any other iteration error ends the walk
// with what was found so far, so a missing root gives an empty list.
std::vector<std::string> FilesUnder(const fs::path& root, std::string_view ext) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // is_regular_file follows a symlink but is_symlink reports the entry itself, so linked files
    // are left out.
    if (it->path().extension() == ext && it->is_regular_file(ec) && !it->is_symlink(ec)) {
      files.push_back(it->path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One file's path and its analysis, stored at the file's index in the input list.
struct Result {
  std::string path;
  FullAnalysis analysis;
};

// AnalyzeFull of every file, one Parser per thread; a file that fails to
// parse is a test failure.
std::vector<Result> AnalyzeAll(const std::vector<std::string>& files, std::string_view key) {
  // Results are sized up front so each thread writes only its own slots without a lock; only
  // failures is shared, under mu.
  std::vector<Result> results(files.size());
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::vector<std::string> failures;
  auto work = [&] {
    Parser p = NewParser();
    // fetch_add hands each index to exactly one thread; a thread stops once the counter passes the
    // end.
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      results[i].path = files[i];
      try {
        std::string data = ReadFile(files[i]);
        results[i].analysis = p.AnalyzeFull(data, key);
      } catch (const std::exception& e) {
        std::lock_guard lock(mu);
        failures.push_back(files[i] + ": " + e.what());
      }
    }
  };
  // hardware_concurrency may report 0, so the clamp keeps between one and eight threads.
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; t++) pool.emplace_back(work);
  for (auto& th : pool) th.join();
  // gtest evaluates the streamed message only when the check fails, so failures.front() is read
  // only when failures is non-empty.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
  // A file that failed keeps its path and a default-constructed analysis.
  return results;
}

// The first result, in sorted path order, whose path ends with suffix, or null when none does.
const Result* Find(const std::vector<Result>& results, std::string_view suffix) {
  for (const Result& r : results) {
    if (std::string_view(r.path).ends_with(suffix)) return &r;
  }
  return nullptr;
}

bool HasSymbol(const Result& r, std::string_view name, std::string_view kind) {
  return std::any_of(r.analysis.Symbols.begin(), r.analysis.Symbols.end(),
                     [&](const Symbol& s) { return s.Name == name && s.Kind == kind; });
}

// Point compares row first, then column, so a range is ordered when its end is not before its
// start.
bool Ordered(const Range& r) { return r.Start <= r.End; }

TEST(StdlibWalk, PythonStandardLibrary) {
  const fs::path root = "/usr/lib/python3.11";
  std::vector<std::string> files = FilesUnder(root, ".py");
  // Fewer than 100 files is taken to mean the library is not installed.
  if (files.size() < 100) GTEST_SKIP() << "no Python standard library under " << root;

  std::vector<Result> results = AnalyzeAll(files, "py");
  size_t symbols = 0, classes = 0, variables = 0;
  for (const Result& r : results) {
    SCOPED_TRACE(r.path);
    symbols += r.analysis.Symbols.size();
    for (const Symbol& s : r.analysis.Symbols) {
      ASSERT_TRUE(Ordered(s.Range));
      ASSERT_TRUE(s.Kind == KindClass || s.Kind == KindFunction || s.Kind == KindVariable) << s.Kind;
      ASSERT_TRUE(s.Value.empty());
      if (s.Kind == KindClass) classes++;
      // Python variables are public names only, with no leading underscore, and their signature is
      // the bare name.
      if (s.Kind == KindVariable) {
        variables++;
        ASSERT_FALSE(s.Name.empty());
        ASSERT_NE(s.Name[0], '_') << s.Name;
        ASSERT_EQ(s.Name, s.Signature);
      }
    }
    // Python has no call extraction of its own.
    ASSERT_EQ(r.analysis.Calls, ParsedCalls{});
  }
  // Lower bounds on per-file averages: more than ten symbols, and more than one class and one
  // variable per file.
  EXPECT_GT(symbols, 10 * files.size());
  EXPECT_GT(classes, files.size());
  EXPECT_GT(variables, files.size());

  const Result* decoder = Find(results, "/json/decoder.py");
  ASSERT_NE(decoder, nullptr);
  EXPECT_TRUE(HasSymbol(*decoder, "JSONDecoder", KindClass));
  // A method appears both qualified by its class and plain.
  EXPECT_TRUE(HasSymbol(*decoder, "JSONDecoder.decode", KindFunction));
  EXPECT_TRUE(HasSymbol(*decoder, "decode", KindFunction));
  EXPECT_TRUE(HasSymbol(*decoder, "NaN", KindVariable));
}

TEST(StdlibWalk, GoStandardLibrary) {
  const fs::path root = "/usr/share/go-1.19/src";
  std::vector<std::string> all = FilesUnder(root, ".go");
  if (all.size() < 100) GTEST_SKIP() << "no Go standard library under " << root << " (Debian golang-1.19-src)";
  // Every fifth file keeps a debug build's run short (the whole tree is the
  // parse benchmark's); the files checked by name below always go in.
  std::vector<std::string> files;
  // Keeps indices 0, 5, 10 and so on of the sorted list. The three named files are added whatever
  // their index, and each is added once because each path occurs once.
  for (size_t i = 0; i < all.size(); i++) {
    std::string_view f = all[i];
    if (i % 5 == 0 || f.ends_with("/src/strings/builder.go") || f.ends_with("/src/net/http/header.go") ||
        f.ends_with("/src/os/exec/read3.go")) {
      files.push_back(all[i]);
    }
  }

  std::vector<Result> results = AnalyzeAll(files, "go");
  size_t symbols = 0, imports = 0, calls = 0, exports = 0;
  for (const Result& r : results) {
    SCOPED_TRACE(r.path);
    const FullAnalysis& a = r.analysis;
    symbols += a.Symbols.size();
    imports += a.Calls.Imports.size();
    calls += a.Calls.Calls.size();
    exports += a.Calls.Exports.size();
    for (const Symbol& s : a.Symbols) {
      ASSERT_TRUE(Ordered(s.Range));
      ASSERT_TRUE(s.Kind == KindClass || s.Kind == KindFunction || s.Kind == KindVariable || s.Kind == KindInterface ||
                  s.Kind == KindType)
          << s.Kind;
    }
    // Go imports never carry Named entries.
    for (const Import& i : a.Calls.Imports) ASSERT_TRUE(i.Named.empty());
    for (const CallSite& c : a.Calls.Calls) ASSERT_TRUE(Ordered(c.Range));
    std::vector<std::string> sorted = a.Calls.Exports;
    std::sort(sorted.begin(), sorted.end());
    // After sorting, adjacent_find finds any export that is listed twice.
    ASSERT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an export is listed twice";
    // Every export starts with an ASCII capital letter.
    for (const std::string& e : a.Calls.Exports) ASSERT_TRUE(e[0] >= 'A' && e[0] <= 'Z') << e;
  }
  EXPECT_GT(symbols, 5 * files.size());
  EXPECT_GT(imports, files.size());
  EXPECT_GT(calls, 10 * files.size());
  EXPECT_GT(exports, files.size());

  const Result* builder = Find(results, "/src/strings/builder.go");
  ASSERT_NE(builder, nullptr);
  EXPECT_TRUE(HasSymbol(*builder, "Builder", KindClass));
  // A method with a pointer receiver is named by its receiver type, star included.
  EXPECT_TRUE(HasSymbol(*builder, "*Builder.WriteString", KindFunction));
  const auto& ex = builder->analysis.Calls.Exports;
  EXPECT_NE(std::find(ex.begin(), ex.end(), "WriteString"), ex.end());

  // Below an internal directory is local; the top-level internal tree and
  // ordinary packages are not.
  const Result* header = Find(results, "/src/net/http/header.go");
  ASSERT_NE(header, nullptr);
  bool nested_internal = false, package = false;
  for (const Import& i : header->analysis.Calls.Imports) {
    // A package below net/http/internal counts as relative, and its Default is the last path
    // element.
    if (i.Source == "net/http/internal/ascii") nested_internal = i.IsRelative && i.Default == "ascii";
    if (i.Source == "net/textproto") package = !i.IsRelative && i.Default == "textproto";
  }
  EXPECT_TRUE(nested_internal);
  EXPECT_TRUE(package);
  const Result* read3 = Find(results, "/src/os/exec/read3.go");
  ASSERT_NE(read3, nullptr);
  bool top_internal = false;
  for (const Import& i : read3->analysis.Calls.Imports) {
    if (i.Source == "internal/poll") top_internal = !i.IsRelative && i.Default == "poll";
  }
  EXPECT_TRUE(top_internal);
}

}  // namespace
}  // namespace zov::core::parse
