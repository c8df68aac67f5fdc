/*
 * Implements `zov diff`. RunDiff resolves a base snapshot and either a head snapshot or the
 * working tree, sorts paths into added, modified and deleted, then prints one of four views. Each
 * side of the comparison is a Side whose Content fetches bytes lazily: from disk for the working
 * tree, or from the object store by digest. Each result is cached, including failures, so a path
 * used by several views is read only once. diffRefsFromArgs and formatDiffStat are pure and
 * exposed for tests.
 */
#include "cli/diff.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "cli/dbhelpers.h"
#include "cli/helpers.h"
#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/hex.h"
#include "core/cas/cas.h"
#include "core/diff/diff.h"
#include "core/linediff/unified.h"
#include "core/parse/parser.h"
#include "engine/explain/explain.h"
#include "engine/graph/objects.h"
#include "engine/ref/ref.h"
#include "engine/snapshot/analyze.h"
#include "engine/status/status.h"

namespace zov::cli {

namespace graph = engine::graph;

namespace {

// Ten minutes. A working-tree diff whose snap.working ref is older than this gets a warning unless
// --force is given.
constexpr int64_t kStaleMs = 600'000;
// Diffstat paths are cut to this many bytes, and bars to this many signs; see formatDiffStat.
constexpr size_t kStatPathWidth = 50;
constexpr int64_t kStatBarWidth = 40;

// One side of the comparison: path -> digest, and path -> bytes where known.
struct Side {
  // Shown in the title: the first 12 hex digits of the snapshot id, or "working directory".
  std::string label;
  std::unordered_map<std::string, std::string> digests;
  const engine::dirio::DirectorySource* tree = nullptr;  // the working tree, for that side
  // Filled by Content and keyed by path. A nullopt entry records a read that failed or had no
  // source, and it is not retried.
  std::unordered_map<std::string, std::optional<std::string>> contents;
};

// Exceptions from SnapshotFileDigests pass through; RunDiff wraps them with the side that failed.
Side SnapshotSide(graph::DB& db, const std::string& id) {
  return Side{.label = BytesToHex(id).substr(0, 12), .digests = engine::status::SnapshotFileDigests(db, id)};
}

// The bytes of a path on a side: read once, from the object store or from
// disk; nothing when they cannot be read.
const std::optional<std::string>& Content(graph::DB& db, Side& side, const std::string& path) {
  auto it = side.contents.find(path);
  if (it != side.contents.end()) return it->second;
  std::optional<std::string> bytes;
  // The working tree is used whenever the side has one. Digests are used only for a snapshot side
  // or for the base of a working-tree diff.
  if (const engine::filesource::FileInfo* f = side.tree ? side.tree->Find(path) : nullptr) {
    // Files the digest cache vouched for were not read.
    if (f->Content) {
      bytes = *f->Content;
    } else {
      // Read errors are swallowed and leave nullopt, so the views show the path without content
      // instead of failing.
      try {
        bytes = ReadFileIfExists(f->AbsPath);
      } catch (const std::exception&) {
      }
    }
  } else if (auto d = side.digests.find(path); d != side.digests.end() && !d->second.empty()) {
    try {
      bytes = graph::ReadObject(db, d->second);
    } catch (const std::exception&) {
    }
  }
  // Returns a reference into the map. unordered_map nodes do not move on rehash, so a caller may
  // hold results for several paths or both sides while more entries are added.
  return side.contents.emplace(path, std::move(bytes)).first->second;
}

// Splits at each '\n' and keeps empty pieces. So "a\nb\n" gives "a", "b" and "" (three pieces),
// and "" gives one empty piece. The patch view uses this count in its hunk headers and prints each
// piece as a line.
std::vector<std::string_view> Pieces(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (true) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(pos));
      return out;
    }
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

// Counts line feeds, not lines: a last line without '\n' is not counted, and an unreadable side
// counts as 0.
int64_t LineFeeds(const std::optional<std::string>& s) {
  return s ? static_cast<int64_t>(std::count(s->begin(), s->end(), '\n')) : 0;
}

// Warns only when snap.working exists and is older than kStaleMs. A failing lookup or a missing
// ref prints nothing, so this check never stops the diff.
void StaleBaselineWarning(graph::DB& db) {
  std::optional<engine::ref::Ref> working;
  try {
    working = engine::ref::RefManager(db).Get("snap.working");
  } catch (const std::exception&) {
    return;
  }
  if (!working) return;
  // Minutes are rounded down: an age of 750,000 ms prints 12.
  int64_t age = core::cas::NowMs() - working->UpdatedAt;
  if (age <= kStaleMs) return;
  std::cerr << fmt::format("Warning: Last capture was {} minutes ago.\n", age / 60'000)
            << "  Your working directory may have changed since then.\n"
            << "  Run 'zov capture' for an accurate diff, or use --force to continue.\n\n";
}

}  // namespace

// With no argument, the base is the workspace head ref when a workspace is current, else the last
// snapshot. A single "a..b" splits at the first "..", and only when both parts are non-empty, so
// "a.." stays whole as the base. With two or more arguments, the first two are used.
diffRefs diffRefsFromArgs(const std::vector<std::string>& args, const std::string& workspace) {
  if (args.empty()) return {workspace.empty() ? "@snap:last" : fmt::format("ws.{}.head", workspace), ""};
  if (args.size() == 1) {
    const std::string& a = args[0];
    size_t dots = a.find("..");
    if (dots != std::string::npos && dots > 0 && dots + 2 < a.size()) return {a.substr(0, dots), a.substr(dots + 2)};
    return {a, ""};
  }
  return {args[0], args[1]};
}

std::string formatDiffStat(const std::vector<statEntry>& entries) {
  size_t width = 0;
  // The column is as wide as the longest path after shortening, so it never exceeds 50 bytes.
  for (const auto& e : entries) width = std::max(width, std::min(e.path.size(), kStatPathWidth));
  std::string out;
  int64_t ins_total = 0, del_total = 0;
  for (const auto& e : entries) {
    std::string path = e.path;
    if (path.size() > kStatPathWidth) {
      // The last 47 bytes, from a character boundary.
      size_t start = path.size() - 47;
      while (start < path.size() && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80) ++start;
      // Skipping UTF-8 continuation bytes (top bits 10) can leave fewer than 47 bytes. For
      // example, 58 bytes with a two-byte character at offset 10 start at 12, which gives 49 bytes
      // plus one pad space.
      path = "..." + path.substr(start);
    }
    int64_t plus = e.insertions, minus = e.deletions;
    // Bars over 40 signs are scaled: plus is rounded down and minus takes the rest. So 30/30 gives
    // 20 and 20, and 1/40 gives 0 plus and 40 minus. Smaller totals get one sign per line.
    if (plus + minus > kStatBarWidth) {
      plus = e.insertions * kStatBarWidth / (e.insertions + e.deletions);
      minus = kStatBarWidth - plus;
    }
    out += fmt::format(" {:<{}} | {}{}\n", path, width, std::string(static_cast<size_t>(plus), '+'),
                       std::string(static_cast<size_t>(minus), '-'));
    ins_total += e.insertions;
    del_total += e.deletions;
  }
  // The totals sum the unscaled counts of all entries.
  out += fmt::format(" {} files changed, {} insertions(+), {} deletions(-)\n", entries.size(), ins_total, del_total);
  return out;
}

// The base is resolved before the head, so a base error is reported first. A missing default base
// prints a hint on standard output before throwing.
void RunDiff(Invocation& inv) {
  graph::DB db = openDB();
  const diffRefs refs = diffRefsFromArgs(inv.Args(), getCurrentWorkspace());
  const bool working_tree = refs.head.empty();
  if (!inv.Bool("force") && working_tree) StaleBaselineWarning(db);

  std::string base_id;
  try {
    base_id = resolveID(db, refs.base, "Snapshot");
  } catch (const std::exception& e) {
    // Only the implicit default gets the hint. An explicit base that fails to resolve reports the
    // resolver's error, wrapped.
    if (refs.base == "@snap:last") {
      std::cout << "\nNo snapshots found. Create one first:\n\n"
                << "  zov capture    # Recommended: capture and analyze in one step\n\n";
      std::cout.flush();
      throw Error("no snapshots available");
    }
    throw Error("resolving base snapshot", e);
  }
  // The label is set before the branch because the working-tree path never calls SnapshotSide for
  // the base, yet the title still needs the id.
  Side base{.label = BytesToHex(base_id).substr(0, 12)};
  Side head;
  std::unique_ptr<engine::dirio::DirectorySource> source;
  std::vector<std::string> added, modified, deleted;
  if (!working_tree) {
    try {
      base = SnapshotSide(db, base_id);
    } catch (const std::exception& e) {
      throw Error("getting base files", e);
    }
    std::string head_id;
    try {
      head_id = resolveID(db, refs.head, "Snapshot");
    } catch (const std::exception& e) {
      throw Error("resolving head snapshot", e);
    }
    try {
      head = SnapshotSide(db, head_id);
    } catch (const std::exception& e) {
      throw Error("getting head files", e);
    }
    // Equal digests mean unchanged content. Each list is sorted so the output order does not
    // depend on hash-map iteration.
    for (const auto& [path, digest] : head.digests) {
      auto it = base.digests.find(path);
      if (it == base.digests.end())
        added.push_back(path);
      else if (it->second != digest)
        modified.push_back(path);
    }
    for (const auto& [path, _] : base.digests)
      if (!head.digests.contains(path)) deleted.push_back(path);
    std::sort(added.begin(), added.end());
    std::sort(modified.begin(), modified.end());
    std::sort(deleted.begin(), deleted.end());
  } else {
    try {
      // Through the file-digest cache of the data directory, as status does.
      source = engine::status::ScanDirectory(inv.String("dir"), std::string("."));
    } catch (const std::exception& e) {
      throw Error("opening directory", e);
    }
    head.label = "working directory";
    head.tree = source.get();
    engine::status::TreeChanges changes;
    try {
      changes = engine::status::CompareTree(db, base_id, *source);
    } catch (const std::exception& e) {
      throw Error("getting base files", e);
    }
    // Only changed paths are ever read from the base.
    base.digests = std::move(changes.BaseDigests);
    added = std::move(changes.Added);
    modified = std::move(changes.Modified);
    deleted = std::move(changes.Deleted);
  }
  // Whether the diff is empty is decided from these three lists alone, before any content is read.
  const size_t changed = added.size() + modified.size() + deleted.size();

  // The explanation is printed in addition to the chosen view, before it.
  if (inv.Bool("explain")) {
    std::vector<std::string> kinds;
    if (!added.empty()) kinds.push_back(fmt::format("{} file(s) added", added.size()));
    if (!modified.empty()) kinds.push_back(fmt::format("{} file(s) modified", modified.size()));
    if (!deleted.empty()) kinds.push_back(fmt::format("{} file(s) deleted", deleted.size()));
    std::set<std::string> modules;
    try {
      core::modulematch::Matcher matcher = loadMatcher();
      for (const auto* list : {&added, &modified, &deleted})
        for (const auto& p : *list)
          for (auto& m : matcher.MatchPath(p)) modules.insert(m);
    } catch (const std::exception&) {
      modules.clear();
    }
    engine::explain::ExplainDiffFull(refs.base, head.label, static_cast<int>(changed), kinds,
                                     std::vector<std::string>(modules.begin(), modules.end()))
        .Print(std::cout);
  }

  const bool json = inv.Bool("json");
  if (changed == 0) {
    if (json)
      std::cout << R"({"files":[],"summary":{"filesAdded":0,"filesModified":0,"filesRemoved":0,"unitsAdded":0,"unitsModified":0,"unitsRemoved":0}})"
                << "\n";
    else
      std::cout << "No differences.\n";
    return;
  }

  // JSON forces the semantic view. Otherwise semantic is the default unless name-only, patch or
  // stat is given. Patch is checked before stat, and the name-only listing is the fallthrough.
  const bool semantic = json || inv.Bool("semantic") || !(inv.Bool("name-only") || inv.Bool("patch") || inv.Bool("stat"));
  const std::string title = fmt::format("Diff: {} → {}\n\n", base.label, head.label);

  if (semantic) {
    core::parse::Parser parser = core::parse::NewParser();
    core::diff::Differ differ = core::diff::NewDiffer(parser);
    core::diff::SemanticDiff sd{.Base = base.label, .Head = head.label};
    // The string_view points into the Side's cache, which outlives each DiffFile call.
    auto opt = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
      if (!s) return std::nullopt;
      return std::string_view(*s);
    };
    for (const auto& p : added) sd.Files.push_back(differ.DiffFile(p, std::nullopt, opt(Content(db, head, p))));
    for (const auto& p : modified)
      sd.Files.push_back(differ.DiffFile(p, opt(Content(db, base, p)), opt(Content(db, head, p))));
    for (const auto& p : deleted) sd.Files.push_back(differ.DiffFile(p, opt(Content(db, base, p)), std::nullopt));
    sd.ComputeSummary();
    if (json) {
      std::string text;
      try {
        text = sd.FormatJSON();
      } catch (const std::exception& e) {
        throw Error("formatting JSON", e);
      }
      std::cout << text << "\n";
    } else if (stdoutColor) {
      std::cout << fmt::format("\033[1mDiff:\033[0m \033[2m{} → {}\033[0m\n\n", base.label, head.label)
                << sd.FormatTextColor();
    } else {
      std::cout << title << sd.FormatText();
    }
    std::cout.flush();
    return;
  }

  if (inv.Bool("patch")) {
    std::cout << title;
    auto header = [](const std::string& p) { std::cout << fmt::format("\033[1mdiff --zov a/{0} b/{0}\033[0m\n", p); };
    auto binary = [](const std::string& p) { std::cout << fmt::format("Binary files a/{0} and b/{0} differ\n", p); };
    auto is_binary = [](const std::optional<std::string>& s) {
      return s && engine::snapshot::looksBinaryContent(*s);
    };
    for (const auto& p : added) {
      header(p);
      std::cout << "--- /dev/null\n" << fmt::format("+++ b/{}\n", p);
      // An unreadable file prints its headers with no hunk.
      if (const auto& c = Content(db, head, p)) {
        if (is_binary(c)) {
          binary(p);
        } else {
          auto pieces = Pieces(*c);
          std::cout << fmt::format("@@ -0,0 +1,{} @@\n", pieces.size());
          for (auto piece : pieces) std::cout << "\033[32m+" << piece << "\033[0m\n";
        }
      }
      std::cout << "\n";
    }
    for (const auto& p : modified) {
      header(p);
      std::cout << fmt::format("--- a/{0}\n+++ b/{0}\n", p);
      const auto& old_c = Content(db, base, p);
      const auto& new_c = Content(db, head, p);
      // If either side is unreadable, a modified path gets headers only. If either side is binary,
      // one notice line replaces the hunk.
      if (old_c && new_c) {
        if (is_binary(old_c) || is_binary(new_c))
          binary(p);
        else
          core::linediff::showUnifiedDiff(std::cout, *old_c, *new_c);
      }
      std::cout << "\n";
    }
    for (const auto& p : deleted) {
      header(p);
      std::cout << fmt::format("--- a/{}\n", p) << "+++ /dev/null\n";
      if (const auto& c = Content(db, base, p)) {
        if (is_binary(c)) {
          binary(p);
        } else {
          auto pieces = Pieces(*c);
          std::cout << fmt::format("@@ -1,{} +0,0 @@\n", pieces.size());
          for (auto piece : pieces) std::cout << "\033[31m-" << piece << "\033[0m\n";
        }
      }
      std::cout << "\n";
    }
    std::cout.flush();
    return;
  }

  if (inv.Bool("stat")) {
    std::vector<statEntry> entries;
    // Added and deleted files count all their line feeds. A modified file counts only the net
    // change, and equal counts are shown as one insertion and one deletion so the entry is never
    // empty.
    for (const auto& p : added) entries.push_back({p, LineFeeds(Content(db, head, p)), 0});
    for (const auto& p : modified) {
      int64_t o = LineFeeds(Content(db, base, p)), n = LineFeeds(Content(db, head, p));
      if (n > o)
        entries.push_back({p, n - o, 0});
      else if (o > n)
        entries.push_back({p, 0, o - n});
      else
        entries.push_back({p, 1, 1});
    }
    for (const auto& p : deleted) entries.push_back({p, 0, LineFeeds(Content(db, base, p))});
    std::cout << title << formatDiffStat(entries);
    std::cout.flush();
    return;
  }

  // Name-only listing: A, M or D before each path, grouped in that order.
  std::cout << title;
  for (const auto& p : added) std::cout << "A " << p << "\n";
  for (const auto& p : modified) std::cout << "M " << p << "\n";
  for (const auto& p : deleted) std::cout << "D " << p << "\n";
  std::cout.flush();
}

}  // namespace zov::cli
