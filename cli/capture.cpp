/*
 * Captures a directory as a snapshot in the project's graph database and records what changed
 * since the previous one. RunCapture drives the steps in order: take the per-data-directory lock,
 * walk the directory while another thread opens the database and reads the baseline ahead, create
 * the snapshot, analyse it unless that is unneeded, consolidate authorship, summarise changes,
 * then move refs and write the metadata. The lock file is created exclusively and held by flock,
 * so two captures on one data directory cannot run together. GitMeta starts git processes early so
 * their output is ready when the ref metadata is written. The change summary is bucketed by
 * bucketChangeTypes and printed as one short line by changesSummaryText.
 */
#include "cli/capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <iostream>
#include <memory>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "cli/app.h"
#include "cli/dbhelpers.h"
#include "cli/helpers.h"
#include "cli/plaingit.h"
#include "cli/snapshot_ops.h"
#include "core/base/error.h"
#include "core/base/heap.h"
#include "core/base/file.h"
#include "core/base/hex.h"
#include "core/base/lexpath.h"
#include "core/base/subprocess.h"
#include "core/base/trim.h"
#include "core/detect/detector.h"
#include "core/detect/structured.h"
#include "core/parse/parser.h"
#include "engine/authorship/checkpoint.h"
#include "engine/authorship/consolidate.h"
#include "engine/cache/statcache.h"
#include "engine/dirio/dirio.h"
#include "engine/explain/explain.h"
#include "engine/graph/objects.h"
#include "engine/graph/payload.h"
#include "engine/memstat/memstat.h"
#include "engine/ref/ref.h"
#include "engine/ref/resolver.h"
#include "engine/snapshot/snapshot.h"
#include "engine/snapshot/analyze.h"
#include "engine/zovpath/zovpath.h"

namespace zov::cli {

namespace graph = engine::graph;
namespace detect = core::detect;
using core::modulematch::Matcher;
using lexpath::Join;

namespace {

// Writes with no newline so that a later call such as " 42 files\n" finishes the same line; prints
// nothing while initMode is on.
void Progress(std::string_view s) {
  if (initMode) return;
  std::fwrite(s.data(), 1, s.size(), stderr);
}

// Builds "what: reason" from errno, for example "creating capture lock: Permission denied" for
// EACCES.
Error SysErr(std::string_view what, int err) { return Error(fmt::format("{}: {}", what, std::strerror(err))); }

// True only when the open fd and the name still refer to one device and inode; false when either
// stat fails, so an unlinked or replaced lock file reads as "not the same".
bool SameFile(int fd, const std::string& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Accepts only surrounding whitespace plus a whole decimal number: " 1234\n" gives 1234, while
// "12x" or "" gives nullopt.
std::optional<pid_t> ParsePid(std::string_view text) {
  text = TrimSpace(text);
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return static_cast<pid_t>(v);
}

// Creates the lock file exclusively and takes its flock. Returns an invalid
// fd when the name exists (or was replaced under us); throws on other errors.
UniqueFd CreateExclusive(const std::string& path, std::string_view what) {
  // O_EXCL makes creation the claim, so only one process can create the name; O_NOFOLLOW refuses a
  // symlink planted at that name.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) {
    // An existing name is the ordinary contended case, so it is reported as an invalid fd and the
    // caller's loop decides what to do.
    if (errno == EEXIST) return UniqueFd();
    throw SysErr(what, errno);
  }
  // The flock can fail when a competitor locked our new file during its own stale cleanup.
  // SameFile catches the name being unlinked and recreated between open and flock. Either way the
  // fd is dropped and the caller retries.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !SameFile(fd.get(), path)) return UniqueFd();
  return fd;
}

// Never returns; a pid of 0 means the holder's pid could not be read within the wait.
[[noreturn]] void HeldBy(pid_t pid) {
  throw Error(fmt::format(
      "another zov capture is already running (pid {}).\n  Wait for it to finish, or `kill {}` if it appears "
      "stuck.\n  Two concurrent captures on the same workspace spin at 300%+ CPU\n  contending for the SQLite "
      "writer lock without progress.",
      pid, pid));
}

// The entry names of dir in directory order; none when it cannot be read.
std::vector<std::string> DirectoryEntriesOf(const std::string& dir) {
  // Keeps "." and ".." as readdir returns them; callers filter names by prefix.
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) names.push_back(e->d_name);
  ::closedir(d);
  return names;
}

// The first agent-watcher session file younger than 120 s, as (name, age).
std::optional<std::pair<std::string, std::chrono::milliseconds>> FreshWatcherSession() {
  // Skips session files that cannot be read, are not JSON objects, or lack a numeric updatedAt
  // (milliseconds since the epoch). For example, an updatedAt 1000 ms before now gives an age of 1
  // s, which counts as fresh. A timestamp ahead of the clock gives a negative age, which also
  // counts as fresh.
  const std::vector<std::string> names = DirectoryEntriesOf(zovDir);
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  for (const std::string& name : names) {
    if (!name.starts_with("mcp-session-") || !name.ends_with(".json")) continue;
    std::optional<std::string> text;
    try {
      text = ReadFileIfExists(Join(zovDir, name));
    } catch (const std::exception&) {
      continue;
    }
    if (!text) continue;
    // With exceptions off, bad JSON yields a discarded value; that value is not an object, so the
    // file is skipped.
    nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object()) continue;
    auto it = doc.find("updatedAt");
    if (it == doc.end() || !it->is_number()) continue;
    auto age = std::chrono::milliseconds(now - static_cast<int64_t>(it->get<double>()));
    if (age < std::chrono::seconds(120)) return std::make_pair(name, age);
  }
  return std::nullopt;
}

// Any single DEFINES_IN edge at this snapshot is taken as proof that the analysis pass already ran
// for it.
bool AlreadyAnalyzed(graph::DB& db, std::string_view snapshot) {
  return db.QueryRow("SELECT 1 FROM edges WHERE at = ? AND type = 'DEFINES_IN' LIMIT 1", core::sqlite::Blob{snapshot}).has_value();
}

// Fixed display order. The std::map keeps "API/Contract" first, so output loops walk this array to
// print Structural, Behavioral, API/Contract.
constexpr std::array<std::string_view, 3> kBuckets = {"Structural", "Behavioral", "API/Contract"};

}  // namespace

CaptureLock::~CaptureLock() { Release(); }

// Safe to call twice: once fd_ has been reset, the early return ends every later call.
void CaptureLock::Release() {
  if (!fd_.valid()) return;
  // Only our own file: a later holder may have replaced a file we lost.
  if (SameFile(fd_.get(), path_)) ::unlink(path_.c_str());
  fd_.Reset();
}

// Makes data_dir, then loops. If the create succeeds, it writes the pid and returns. If the file
// exists and its flock is held, a live holder owns it and HeldBy throws. If the flock is free, the
// file is stale: it is unlinked while its flock is held, then recreated. Any race (the file
// vanished or was replaced) starts a new attempt.
CaptureLock acquireCaptureLock(const std::string& data_dir) {
  try {
    MakeDirs(data_dir, 0755);
  } catch (const std::exception& e) {
    throw Error("creating .zov directory", e);
  }
  std::string path = Join(data_dir, "capture.lock");
  // Bounds the retries so that a name replaced over and over ends in an error instead of a spin.
  for (int attempt = 0; attempt < 50; ++attempt) {
    UniqueFd fd = CreateExclusive(path, "creating capture lock");
    if (!fd.valid()) {
      // Opens the existing file read-only only to probe its flock.
      UniqueFd old(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!old.valid()) {
        if (errno == ENOENT) continue;  // released meanwhile
        throw SysErr("creating capture lock", errno);
      }
      if (::flock(old.get(), LOCK_EX | LOCK_NB) != 0) {
        // A live holder. Its pid may not be written yet.
        std::optional<pid_t> pid;
        // The holder creates the file before writing its pid, so an empty read is retried 20 times
        // 10 ms apart, about 200 ms in all.
        for (int i = 0; i < 20 && !pid; ++i) {
          pid = ParsePid(ReadFileIfExists(path).value_or(""));
          if (!pid) ::usleep(10'000);
        }
        HeldBy(pid.value_or(0));
      }
      // Nobody holds it: stale, whatever pid it names. Replace it only while
      // we hold its flock and it is still the file at that name.
      if (!SameFile(old.get(), path)) continue;
      // ENOENT is tolerated because another process cleaning the same stale file may have unlinked
      // it first.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw SysErr("clearing stale capture lock", errno);
      // The old file's flock is still held here, so a competitor that opened the old file sees it
      // as locked instead of also treating it as stale.
      fd = CreateExclusive(path, "creating capture lock after stale cleanup");
      if (!fd.valid()) continue;
    }
    std::string pid = std::to_string(::getpid());
    // A short write removes the file so that no half-written pid stays behind; a short write that
    // set no errno is reported as EIO.
    if (::write(fd.get(), pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
      int err = errno;
      ::unlink(path.c_str());
      throw SysErr("writing pid to capture lock", err != 0 ? err : EIO);
    }
    // The returned lock owns both the fd and the path; its destructor unlinks the file only if it
    // is still the same file.
    return CaptureLock(std::move(fd), path);
  }
  throw Error("creating capture lock: lock file keeps changing");
}

// Sorts category names into buckets and keeps each path once per bucket, in first-seen order. For
// example, FILE_ADDED:[a], FILE_CONTENT_CHANGED:[c], FUNCTION_ADDED:[a,b] gives Structural [a,b]
// and Behavioral [c].
std::map<std::string, std::vector<std::string>> bucketChangeTypes(
    const std::map<std::string, std::vector<std::string>>& change_types) {
  static const std::set<std::string, std::less<>> structural = {
      "FILE_ADDED",       "FILE_DELETED",       "FUNCTION_ADDED", "FUNCTION_REMOVED",
      "JSON_FIELD_ADDED", "JSON_FIELD_REMOVED", "YAML_KEY_ADDED", "YAML_KEY_REMOVED"};
  std::map<std::string, std::vector<std::string>> out;
  std::map<std::string, std::set<std::string>> seen;
  for (const auto& [category, paths] : change_types) {
    // Any category that is not listed, including an unknown one, lands in Behavioral.
    std::string bucket = structural.contains(category)          ? "Structural"
                         : category == "API_SURFACE_CHANGED" ? "API/Contract"
                                                                 : "Behavioral";
    for (const auto& p : paths)
      if (seen[bucket].insert(p).second) out[bucket].push_back(p);
  }
  return out;
}

// Example: Structural [a,b] and API/Contract [x] give "2 structural, 1 api/contract". Empty
// buckets are skipped, and if every bucket is empty the result is "".
std::string changesSummaryText(const std::map<std::string, std::vector<std::string>>& buckets) {
  std::vector<std::string> parts;
  for (std::string_view b : kBuckets) {
    auto it = buckets.find(std::string(b));
    if (it == buckets.end() || it->second.empty()) continue;
    std::string lower(b);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    parts.push_back(fmt::format("{} {}", it->second.size(), lower));
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

// Name in UTC with millisecond precision, laid out as snap.YYYYMMDDTHHMMSS.mmm, so names sort in
// time order.
std::string timestampedSnapRef(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return fmt::format("snap.{:04}{:02}{:02}T{:02}{:02}{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

// Compares files by path against the snapshot that @snap:last resolves to. A head path absent from
// the base counts as FILE_ADDED. A different digest counts as a change and is classified by its
// content. A path only in the base counts as FILE_DELETED. The summary is empty when the base is
// the new snapshot itself.
captureSummary computeCaptureSummary(graph::DB& db, std::string_view new_snapshot, const Matcher& matcher) {
  captureSummary s;
  try {
    std::string base = engine::ref::Resolver(db).Resolve("@snap:last", "Snapshot").ID;
    if (base == new_snapshot) return s;  // the same tree: nothing changed
    engine::snapshot::Creator creator(db, &matcher);
    struct Side {
      std::string digest, lang;
    };
    // Maps path to digest and language; order records each path's first appearance. A file with no
    // path is skipped, and a repeated path keeps its last values.
    auto index = [](const std::vector<engine::snapshot::Node>& files, std::vector<std::string>* order) {
      std::unordered_map<std::string, Side> out;
      for (const auto& f : files) {
        std::string path = graph::PayloadText(f.Payload, "path");
        if (path.empty()) continue;
        if (order != nullptr && !out.contains(path)) order->push_back(path);
        out[path] = {graph::PayloadText(f.Payload, "digest"), graph::PayloadText(f.Payload, "lang")};
      }
      return out;
    };
    std::vector<std::string> base_order, head_order;
    auto base_files = index(creator.GetSnapshotFiles(base), &base_order);
    auto head_files = index(creator.GetSnapshotFiles(new_snapshot), &head_order);

    // The parser-backed detector is built only once a changed semantic-language file needs it.
    std::optional<detect::Detector> detector;
    std::set<std::string> modules;
    auto add = [&](std::string_view category, const std::string& path) {
      s.changeTypes[std::string(category)].push_back(path);
    };
    for (const std::string& path : head_order) {
      const Side& head = head_files[path];
      auto it = base_files.find(path);
      if (it == base_files.end()) {
        ++s.filesChanged;
        add(detect::FILE_ADDED, path);
      } else if (it->second.digest != head.digest) {
        ++s.filesChanged;
        // If either side's content is empty or cannot be read, the file still counts as changed
        // but gets no category.
        std::string before = ReadObjectOrEmpty(db, it->second.digest), after = ReadObjectOrEmpty(db, head.digest);
        if (!before.empty() && !after.empty()) {
          static const std::set<std::string, std::less<>> semantic = {"go", "js", "py", "ts", "jsx", "tsx"};
          std::vector<detect::ChangeType> found;
          try {
            if (semantic.contains(head.lang)) {
              if (!detector) detector.emplace(detect::NewDetector(core::parse::NewParser()));
              found = detector->DetectChanges(path, before, after, "", head.lang);
            } else if (head.lang == "json") {
              found = detect::DetectJSONChanges(path, before, after);
            } else {
              found = {detect::NewFileChange(detect::FILE_CONTENT_CHANGED, path)};
            }
          } catch (const std::exception& e) {
            debugf("change detection failed for {}: {}", path, e.what());
          }
          for (const auto& c : found) add(c.Category, path);
        }
      }
      // Modules are gathered for every head path, whether it changed or not.
      for (const std::string& m : matcher.MatchPath(path)) modules.insert(m);
    }
    for (const std::string& path : base_order) {
      if (head_files.contains(path)) continue;
      ++s.filesChanged;
      add(detect::FILE_DELETED, path);
    }
    s.hasChanges = s.filesChanged > 0;
    s.modules.assign(modules.begin(), modules.end());
  } catch (const std::exception& e) {
    debugf("change summary: {}", e.what());
    return {};
  }
  return s;
}

// The git values of the snapshot's ref meta. The git runs start side by
// side and as few as keep each value, so that they overlap the work that
// follows instead of adding to it.
class GitMeta {
 public:
  // Starts the git log run and the author lookup at once. It reads the branch straight from the
  // git directory when it can and starts a rev-parse only when that gives no answer.
  GitMeta() {
    // %h abbreviates as `rev-parse --short` does.
    head_ = Git({"log", "-1", "--format=%h%x00%an <%ae>%x00%s"});
    author_ = std::async(std::launch::async, [] { return snapshotAuthor(); });
    try {
      // A failure reading the git directory is ignored; the rev-parse fallback below covers it.
      if (std::optional<std::string> git_dir = plainGitDir()) on_branch_ = plainAbbrevHead(*git_dir);
    } catch (const std::exception&) {
    }
    if (!on_branch_) branch_ = Git({"rev-parse", "--abbrev-ref", "HEAD"});
  }

  // Waits for the runs and adds what they gave.
  void AddTo(std::map<std::string, std::string>& meta) {
    // branch_ is valid only when the fallback run was started.
    if (branch_.valid()) on_branch_ = branch_.get();
    std::optional<std::string> shown = head_.get();
    std::vector<std::string_view> fields;
    if (shown) {
      std::string_view rest = *shown;
      // Splits at no more than two NULs; everything after the second NUL, including git's trailing
      // newline, stays in the third field and is trimmed later.
      for (size_t zero; fields.size() < 2 && (zero = rest.find('\0')) != std::string_view::npos;) {
        fields.push_back(rest.substr(0, zero));
        rest = rest.substr(zero + 1);
      }
      fields.push_back(rest);
    }
    if (fields.size() == 3) {
      // Whatever git prints before the formatted line (log.showSignature)
      // belongs to each value, as it did with one run per value.
      size_t nl = fields[0].rfind('\n');
      // Keeps every line up to and including the last newline before the sha, so that extra output
      // can be prefixed to the other two values.
      std::string before(nl == std::string_view::npos ? std::string_view() : fields[0].substr(0, nl + 1));
      meta["git.sha"] = std::string(TrimSpace(fields[0].substr(nl == std::string_view::npos ? 0 : nl + 1)));
      meta["git.message"] = std::string(TrimSpace(before + std::string(fields[2])));
      meta["git.author"] = std::string(TrimSpace(before + std::string(fields[1])));
      if (on_branch_) meta["git.branch"] = std::string(TrimSpace(*on_branch_));
    } else if (on_branch_) {
      // HEAD names a commit that git log cannot show (a missing object): the
      // short id and the branch without the rest.
      if (auto sha = Git({"rev-parse", "--short", "HEAD"}).get()) {
        meta["git.sha"] = std::string(TrimSpace(*sha));
        meta["git.branch"] = std::string(TrimSpace(*on_branch_));
      }
    }
    // The author lookup is always waited on; an empty author adds no key.
    if (std::string a = author_.get(); !a.empty()) meta["zov.author"] = a;
  }

 private:
  // Runs git on its own thread. A nonzero exit or a failure to start gives nullopt; otherwise it
  // returns stdout untrimmed.
  static std::future<std::optional<std::string>> Git(std::vector<std::string> args) {
    return std::async(std::launch::async, [args = std::move(args)] {
      RunOptions o;
      o.argv = {"git"};
      o.argv.insert(o.argv.end(), args.begin(), args.end());
      try {
        RunResult r = Run(o);
        if (!r.Ok()) return std::optional<std::string>();
        return std::optional<std::string>(std::move(r.out));
      } catch (const std::exception&) {
        return std::optional<std::string>();
      }
    });
  }

  // head_ is always started; branch_ only when no branch was read directly.
  std::future<std::optional<std::string>> head_, branch_;
  std::future<std::string> author_;
  std::optional<std::string> on_branch_;
};

// The previous baseline ref decides whether a summary, a preserved timestamped ref and a changeset
// are made. Failures after the snapshot exists are logged without stopping the capture, except for
// a non-empty workspace, which throws.
void RunCapture(Invocation& inv) {
  const std::string path = inv.Args().empty() ? "." : inv.Args()[0];
  const std::string message = inv.String("message");
  engine::memstat::Log("capture-start");
  engine::memstat::LogBurst("capture", {std::chrono::seconds(2), std::chrono::seconds(3), std::chrono::seconds(5),
                                        std::chrono::seconds(20), std::chrono::seconds(30)});
  // Destroyed last: after the database is closed and the lock removed.
  struct EndLine {
    // Declared first among the locals so that it is destroyed last.
    ~EndLine() { engine::memstat::Log("capture-end"); }
  } end_line;

  // The lock and caches live under the data directory of path, which may differ from zovDir;
  // authorship below reads zovDir.
  const std::string data_dir = engine::zovpath::Resolve(path);
  // Held until return or throw, when its destructor releases it.
  CaptureLock lock = acquireCaptureLock(data_dir);

  Matcher matcher;
  try {
    // On failure, prints "failed" to finish the progress text and rethrows.
    matcher = loadMatcher();
  } catch (const std::exception&) {
    if (!initMode) std::fputs("failed\n", stdout);
    throw;
  }
  if (inv.Bool("explain") && !initMode) {
    engine::explain::ExplainCapture(path, static_cast<int>(matcher.GetAllModules().size())).Print(std::cout);
    std::cout.flush();
  }

  // A hint of 10,000 files still reserves max(10000, 16384) × 1024 bytes, which is 16 MiB.
  std::unique_ptr<engine::cache::StatCache> stat_cache = engine::cache::LoadStatCache(data_dir);
  // The walk's records and the stat cache's new entries grow this thread's
  // heap by about a KiB a file; a first capture knows no count yet.
  ReserveHeap(std::max<size_t>(stat_cache->FileCountHint(), 16384) * 1024);
  Progress("Scanning files...");
  // While this thread walks the tree, another opens the database and reads
  // what an unchanged tree is checked against.
  const std::string workspace = getCurrentWorkspace();
  // No workspace gives snap.latest; workspace w gives ws.w.head.
  const std::string baseline_ref = workspace.empty() ? "snap.latest" : fmt::format("ws.{}.head", workspace);
  std::optional<graph::DB> opened;
  std::optional<engine::snapshot::Creator> reader;
  // The lambda captures locals by reference, which stay alive because OpenJoin, declared after
  // them, is destroyed before them.
  auto opening = std::async(std::launch::async, [&] {
    opened.emplace(openDB());
    reader.emplace(*opened, &matcher);
    try {
      auto baseline = engine::ref::RefManager(*opened).Get(baseline_ref);
      // An empty id is passed when there is no baseline; a read-ahead failure is only logged.
      reader->ReadAhead(baseline ? baseline->TargetID : std::string());
    } catch (const std::exception& e) {
      debugf("reading ahead: {}", e.what());
    }
  });
  // Waits for the opening on every way out: it fills in what is declared above.
  struct OpenJoin {
    std::future<void>& f;
    // If OpenDirectory throws, this waits until the task stops writing into opened and reader
    // before they are destroyed; after get() the future is invalid and nothing is waited for.
    ~OpenJoin() {
      if (f.valid()) f.wait();
    }
  } open_join{opening};

  std::unique_ptr<engine::dirio::DirectorySource> source;
  try {
    source = engine::dirio::OpenDirectory(path, engine::dirio::WithStatCache(*stat_cache));
  } catch (const std::exception& e) {
    Progress(" failed\n");
    throw Error("opening directory", e);
  }
  // Git runs beside the snapshot's creation rather than beside the walk:
  // starting processes slows a walk of many files far more than it slows
  // the rest.
  GitMeta git_meta;
  // Rethrows any failure from opening the database or building the Creator.
  opening.get();
  graph::DB& db = *opened;
  engine::snapshot::Creator& creator = *reader;
  creator.Cache = stat_cache.get();
  engine::ref::RefManager refs(db);
  const size_t file_count = source->GetFiles().size();
  Progress(fmt::format(" {} files\n", file_count));

  Progress("Creating snapshot...");
  // A few KiB a file on this thread, most of it fresh pages (the snapshot's
  // payload alone is some 250 bytes a file, copied several times over).
  ReserveHeap(file_count * 4096);
  std::string snap;
  try {
    // Any failure is shown as " failed" on the progress line and rethrown with context.
    snap = creator.CreateSnapshot(*source);
  } catch (const std::exception& e) {
    Progress(" failed\n");
    throw Error("creating snapshot", e);
  }
  Progress(" done\n");
  // Saved beside the rest of the capture; the database's closing waits.
  db.WaitAtClose(std::async(std::launch::async, [&stat_cache, &data_dir] {
    try {
      // The lambda refers to stat_cache and data_dir, declared before the database, so they
      // outlive the close that waits for this task.
      stat_cache->Save(data_dir);
    } catch (const std::exception& e) {
      debugf("warning: failed to save stat cache: {}", e.what());
    }
  }));

  bool skip_analysis = false;
  // If the baseline already names this exact snapshot and its analysis edges exist, there is
  // nothing new to parse.
  if (auto baseline = refs.Get(baseline_ref); baseline && baseline->TargetID == snap && AlreadyAnalyzed(db, snap)) {
    skip_analysis = true;
  } else if (auto fresh = FreshWatcherSession()) {
    debugf("MCP watcher active (session {}, {}s ago), skipping analysis", fresh->first,
           (fresh->second.count() + 500) / 1000);
    skip_analysis = true;
  }
  if (!skip_analysis) {
    // Contents analysed before are not parsed again.
    std::unique_ptr<engine::snapshot::ParseCache> parses = engine::snapshot::LoadParseCache(data_dir);
    // Set only for the analysis and cleared after it, so the Creator never keeps a pointer to the
    // cache freed when this block ends.
    creator.Parses = parses.get();
    try {
      creator.Analyze(snap, [](int done, int total, const std::string& name) {
        if (initMode) return;
        if (verbose)
          debugf("Analyzing... {}/{} {}", done, total, shortFileName(name));
        else
          Progress(fmt::format("\rAnalyzing... {}/{}", done, total));
      });
    } catch (const std::exception& e) {
      // A failed analysis is only a warning: the capture goes on with whatever was analysed.
      debugf("Analysis: warning: some files failed");
      if (!initMode) std::fprintf(stderr, "  %s\n", e.what());
    }
    creator.Parses = nullptr;
    try {
      parses->Save(data_dir);
    } catch (const std::exception& e) {
      debugf("warning: failed to save parse cache: {}", e.what());
    }
    // Returns to the start of the line and clears the "Analyzing..." progress text.
    Progress("\r\033[K");
  }

  auto phase_start = std::chrono::steady_clock::now();
  // Without a previous ref, consolidation runs only when checkpoints are pending, and no summary,
  // preserved ref or changeset is made.
  auto previous = refs.Get(baseline_ref);
  try {
    if (engine::authorship::CountPendingCheckpoints(zovDir) > 0 || previous) {
      engine::authorship::Consolidate(db, snap, previous ? previous->TargetID : std::string(), zovDir);
    }
  } catch (const std::exception& e) {
    debugf("warning: authorship consolidation: {}", e.what());
  }
  engine::snapshot::timingPrint("10-authorship", phase_start);

  if (!workspace.empty()) {
    throw Error(fmt::format("staging into workspace \"{}\": workspaces are not available in this build", workspace));
  }

  phase_start = std::chrono::steady_clock::now();
  captureSummary summary;
  // Only the exact value "1" skips the summary.
  const char* skip_summary = std::getenv("ZOV_CAPTURE_SKIP_SUMMARY");
  if (previous && !(skip_summary != nullptr && std::string_view(skip_summary) == "1")) {
    summary = computeCaptureSummary(db, snap, matcher);
    engine::snapshot::timingPrint("11-change-summary", phase_start);
  }

  phase_start = std::chrono::steady_clock::now();
  if (previous) {
    // Keeps the old target and its meta reachable under a timestamped name before the automatic
    // refs move to the new snapshot.
    std::string name = timestampedSnapRef(std::chrono::system_clock::now());
    try {
      refs.SetWithMeta(name, previous->TargetID, "Snapshot", "", previous->Meta);
      debugf("preserved previous snapshot as {}", name);
    } catch (const std::exception& e) {
      debugf("warning: failed to preserve previous snapshot as {}: {}", name, e.what());
    }
  }

  std::map<std::string, std::string> meta;
  // This is where the git runs started in the constructor are waited on.
  git_meta.AddTo(meta);
  std::map<std::string, std::vector<std::string>> buckets;
  if (summary.hasChanges) {
    meta["changes.files"] = std::to_string(summary.filesChanged);
    if (!summary.changeTypes.empty()) {
      buckets = bucketChangeTypes(summary.changeTypes);
      meta["changes.summary"] = changesSummaryText(buckets);
    }
  }
  if (!message.empty()) meta["zov.message"] = message;
  try {
    engine::ref::AutoRefManager(db).OnSnapshotCreatedWithMeta(snap, meta);
  } catch (const std::exception& e) {
    debugf("warning: failed to update refs: {}", e.what());
  }
  // A changeset needs both a previous snapshot and detected changes.
  if (summary.hasChanges && previous) {
    try {
      createChangesetFromSnapshots(db, previous->TargetID, snap, "");
    } catch (const std::exception& e) {
      debugf("warning: failed to create changeset: {}", e.what());
    }
  }
  if (!message.empty()) {
    try {
      WriteFileAtomic(Join(data_dir, "message"), message, 0644);
    } catch (const std::exception& e) {
      debugf("warning: failed to write message file: {}", e.what());
    }
  }
  engine::snapshot::timingPrint("12-refs+meta", phase_start);

  if (!initMode) {
    // The first 12 hex digits are the first 6 bytes of the snapshot id.
    std::string id = BytesToHex(snap).substr(0, 12);
    if (summary.hasChanges)
      std::printf("Captured %s (%zu files, %d modified)\n", id.c_str(), file_count, summary.filesChanged);
    else if (previous)
      std::printf("Captured %s (%zu files, no changes)\n", id.c_str(), file_count);
    else
      std::printf("Captured %s (%zu files)\n", id.c_str(), file_count);
    std::fflush(stdout);
  }
  if (summary.hasChanges) {
    debugf("Changes detected: {} file(s) modified", summary.filesChanged);
    for (std::string_view b : kBuckets) {
      auto it = buckets.find(std::string(b));
      if (it == buckets.end() || it->second.empty()) continue;
      // Buckets of more than three paths log only their count.
      if (it->second.size() > 3)
        debugf("  {}: {} files", b, it->second.size());
      else
        debugf("  {}: {}", b, fmt::join(it->second, ", "));
    }
    debugf("  Modules: {}", fmt::join(summary.modules, ", "));
  }
}

}  // namespace zov::cli
