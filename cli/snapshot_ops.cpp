/*
 * Creates snapshots and changesets for the CLI. RunSnapshotCreate and RunSnap fill a SnapshotRun
 * for RunSnapshot, which loads the module rules, opens a directory or Git source, stores the
 * snapshot through snapshot::Creator, runs symbol analysis and moves the latest ref.
 * RunChangesetCreate either resolves two snapshot IDs or snapshots two Git refs with
 * createSnapshotFromGitRef, then createChangesetFromSnapshots writes a ChangeSet node with
 * MODIFIES, HAS and AFFECTS edges in one transaction. Progress goes to stdout and warnings to
 * stderr. Failed symbol analysis and failed ref updates only warn, while failures to open a
 * source, create a snapshot or write the graph throw Error.
 */
#include "cli/snapshot_ops.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/dbhelpers.h"
#include "cli/helpers.h"
#include "core/base/error.h"
#include "core/base/hex.h"
#include "core/base/subprocess.h"
#include "core/base/trim.h"
#include "core/cas/cas.h"
#include "core/detect/detector.h"
#include "core/detect/structured.h"
#include "core/modulematch/modulematch.h"
#include "core/parse/parser.h"
#include "engine/dirio/dirio.h"
#include "engine/gitio/gitio.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/objects.h"
#include "engine/graph/payload.h"
#include "engine/graph/reads.h"
#include "engine/ref/ref.h"

namespace zov::cli {

namespace graph = engine::graph;
namespace snapshot = engine::snapshot;
namespace detect = core::detect;
using core::modulematch::Matcher;

namespace {

// Declared ahead of RunSnapshot, which calls it before its definition further down in this
// namespace.
std::unique_ptr<engine::gitio::GitSource> OpenGitRef(const std::string& repo, const std::string& ref);

// Flushes after each write so prefixes without a newline, such as "Analyzing symbols... ", appear
// before the slow work starts.
void Out(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}
// Flushes stdout before writing to stderr, so when both go to one terminal the warning appears
// after the progress text already written.
void Err(std::string_view s) {
  std::fflush(stdout);
  std::fwrite(s.data(), 1, s.size(), stderr);
}

// Bottom border shared by PositionalBox and NoSourceBox.
const char* kClosing = "╰────────────────────────────────────────────";

// Prints a help box to stdout that echoes the rejected argument into each suggestion; for arg
// "main" it shows "zov snapshot create --git main". The caller throws right after.
void PositionalBox(const std::string& arg) {
  std::string box = "\n";
  for (std::string line : {std::string("╭─ Positional arguments not allowed"), std::string("│"),
                           fmt::format("│  'zov snapshot create {}' is ambiguous.", arg), std::string("│"),
                           std::string("│  Please be explicit about the source:"), std::string("│"),
                           fmt::format("│    zov snapshot create --git {}    # Snapshot from Git commit/branch", arg),
                           fmt::format("│    zov snapshot create --dir {}    # Snapshot from directory", arg),
                           std::string("│"), std::string("│  Or use 'zov snap' for quick directory snapshots:"),
                           std::string("│"), fmt::format("│    zov snap {}", arg), std::string("│"),
                           std::string(kClosing)})
    box += line + "\n";
  Out(box);
}

// Printed when neither --dir nor --git is set; the caller throws right after.
void NoSourceBox() {
  std::string box = "\n";
  for (const char* line : {"╭─ No snapshot source specified", "│", "│  Choose one of:", "│",
                           "│    zov snapshot create --git main        # From Git commit/branch/tag",
                           "│    zov snapshot create --dir .           # From directory", "│",
                           "│  Or use 'zov snap' for quick directory snapshots:", "│",
                           "│    zov snap                       # Snapshot current directory",
                           "│    zov snap src/                  # Snapshot specific path", "│",
                           "│  For the full workflow, use 'zov capture':", "│",
                           "│    zov capture                       # Snapshot + analyze in one step", "│", kClosing})
    box += std::string(line) + "\n";
  Out(box);
}

// Runs the symbol pass with the progress line; a failure is a warning.
void AnalyzeSymbolsWithProgress(snapshot::Creator& creator, std::string_view id) {
  // The progress lines start with \r, so each one overwrites this prefix on the same terminal
  // line.
  Out("Analyzing symbols... ");
  try {
    creator.AnalyzeSymbols(id, [](int done, int total, const std::string& path) {
      Out(symbolProgressLine(done, total, path));
    });
    // The newline that ends the rewritten progress line is written only when analysis succeeds.
    Out("\n");
  } catch (const std::exception& e) {
    // The exception is not rethrown, so the snapshot already stored stays valid and the caller
    // goes on to the ref update.
    Out(" failed\n");
    Err(fmt::format("warning: symbol analysis failed: {}\n", e.what()));
  }
}

// Moves snap.latest (with meta when given) and logs the snapshot.
void MoveLatest(graph::DB& db, std::string_view id, const std::map<std::string, std::string>& meta) {
  // A new AutoRefManager is built for each call. createSnapshotFromDir passes an empty meta map.
  try {
    engine::ref::AutoRefManager(db).OnSnapshotCreatedWithMeta(id, meta);
    Out("done\n");
  } catch (const std::exception& e) {
    Out("failed\n");
    Err(fmt::format("warning: failed to update refs: {}\n", e.what()));
  }
}

// The module rules; a failure prints "failed" first.
Matcher LoadMatcherOrFail() {
  // Writes "failed" to end the pending progress line, then rethrows the same exception with its
  // original type.
  try {
    return loadMatcher();
  } catch (const std::exception&) {
    Out("failed\n");
    throw;
  }
}

// The snapshot of source, with the "done"/"failed" line.
std::string CreateOrFail(snapshot::Creator& creator, const engine::filesource::FileSource& source) {
  // "done" is printed only after CreateSnapshot returns. A failure is wrapped in Error with a
  // "creating snapshot" context.
  std::string id;
  try {
    id = creator.CreateSnapshot(source);
  } catch (const std::exception& e) {
    Out("failed\n");
    throw Error("creating snapshot", e);
  }
  Out("done\n");
  return id;
}

// Every field defaults to empty except repo, which defaults to "."; an empty dir and an empty git
// both count as unset.
struct SnapshotRun {
  std::string dir;  // wins over git when both are set
  std::string git;
  std::string repo = ".";
  std::string message;
  std::vector<std::string> args;  // positional arguments (refused)
};

// Opens the DB and loads the module rules, printing the module count, before it checks the
// arguments. A bad argument is therefore reported only after the rule loading has succeeded.
void RunSnapshot(const SnapshotRun& run) {
  graph::DB db = openDB();
  Matcher matcher = LoadMatcherOrFail();
  Out(fmt::format("found {} modules\n", matcher.GetAllModules().size()));
  if (!run.args.empty()) {
    PositionalBox(run.args[0]);
    throw Error("positional arguments not allowed: use --git or --dir");
  }
  std::unique_ptr<engine::filesource::FileSource> source;
  // dir is tested first, so a run with both --dir and --git snapshots the directory and ignores
  // the Git ref.
  if (!run.dir.empty()) {
    Out(fmt::format("Scanning directory: {}\n", run.dir));
    try {
      source = engine::dirio::OpenDirectory(run.dir);
    } catch (const std::exception& e) {
      throw Error("opening directory", e);
    }
  } else if (!run.git.empty()) {
    Out(fmt::format("Opening git ref: {}\n", run.git));
    try {
      source = OpenGitRef(run.repo, run.git);
    } catch (const std::exception& e) {
      throw Error("opening git source", e);
    }
  } else {
    NoSourceBox();
    throw Error("snapshot source required: use --git <ref> or --dir <path>");
  }

  // Creator keeps a pointer to matcher, which is a local that lives until this function returns.
  snapshot::Creator creator(db, &matcher);
  std::string id = CreateOrFail(creator, *source);
  AnalyzeSymbolsWithProgress(creator, id);
  std::map<std::string, std::string> meta;
  // Metadata is stored under the key "zov.message" only when a message was given; otherwise
  // MoveLatest gets an empty map.
  if (!run.message.empty()) meta["zov.message"] = run.message;
  MoveLatest(db, id, meta);
  // The id returned by the Creator is raw bytes and is hex-encoded for display. source is still
  // alive here, so it can report its identifier, its type and the file count.
  Out(fmt::format("\nCreated snapshot: {}\nSource: {} ({})\nFiles: {}\n", BytesToHex(id), source->Identifier(),
                  source->SourceType(), source->GetFiles().size()));
}

// Maps each file's path to its payload digest. Nodes without a string path are skipped, and if two
// nodes share a path the later one wins.
std::unordered_map<std::string, std::string> DigestsByPath(const std::vector<snapshot::Node>& files) {
  std::unordered_map<std::string, std::string> out;
  for (const auto& f : files) {
    auto path = f.Payload.find("path");
    if (path == f.Payload.end() || !path->is_string()) continue;
    out[path->get<std::string>()] = graph::PayloadText(f.Payload, "digest");
  }
  return out;
}

// A revision git understands (HEAD, HEAD~1, a short hash) as its full commit
// hash, so the git source, which takes branches, tags and full hashes, can
// open it. Anything git cannot resolve is passed on unchanged.
std::string FullCommitOf(const std::string& repo, const std::string& ref) {
  // An empty ref or one starting with '-' is returned as is and never passed to git. "^{commit}"
  // makes git resolve the ref down to a commit.
  if (ref.empty() || ref[0] == '-') return ref;
  try {
    RunResult r = Run({.argv = {"git", "rev-parse", "--verify", "--quiet", "--end-of-options", ref + "^{commit}"},
                       .dir = repo});
    std::string out(TrimSpace(r.out));
    // Only a 40-character trimmed result is accepted. Any other output, a non-zero exit or a
    // thrown exception leaves ref unchanged.
    if (r.Ok() && out.size() == 40) return out;
  } catch (const std::exception&) {
  }
  return ref;
}

// Tries the ref as given first. Only when that fails does it resolve the ref; for example, if
// "HEAD~1" fails to open, rev-parse turns it into a full hash and the open is retried with that
// hash.
std::unique_ptr<engine::gitio::GitSource> OpenGitRef(const std::string& repo, const std::string& ref) {
  try {
    return engine::gitio::OpenSource(repo, ref);
  } catch (const std::exception&) {
    std::string full = FullCommitOf(repo, ref);
    // When resolution gives nothing new, the original open error is rethrown, so the caller sees
    // why the ref itself failed.
    if (full == ref) throw;
    return engine::gitio::OpenSource(repo, full);
  }
}

}  // namespace

// An empty digest and a failed read both return "". Callers therefore cannot tell a missing object
// from empty content.
std::string ReadObjectOrEmpty(graph::DB& db, const std::string& digest) {
  if (digest.empty()) return "";
  try {
    return graph::ReadObject(db, digest);
  } catch (const std::exception&) {
    return "";
  }
}

// Names longer than 40 characters keep only their last 37 characters after "...", for 40 in total;
// a 50-character name drops its first 13 characters.
std::string shortFileName(std::string_view name) {
  if (name.size() > 40) return "..." + std::string(name.substr(name.size() - 37));
  return std::string(name);
}

std::string symbolProgressLine(int done, int total, std::string_view name) {
  // \r moves the cursor back to the start of the line, and \033[K clears what follows, so a
  // shorter name leaves no tail of the previous one.
  return fmt::format("\rAnalyzing symbols... {}/{} {}\033[K", done, total, shortFileName(name));
}

// Passes all four flags and the positional arguments unchanged; RunSnapshot decides which source
// wins and rejects any arguments.
void RunSnapshotCreate(Invocation& inv) {
  RunSnapshot({.dir = inv.String("dir"),
               .git = inv.String("git"),
               .repo = inv.String("repo"),
               .message = inv.String("message"),
               .args = inv.Args()});
}

// Only the first positional argument is used, with "." as the default. args stays empty, so the
// positional-argument check never fires for snap.
void RunSnap(Invocation& inv) { RunSnapshot({.dir = inv.Args().empty() ? "." : inv.Args()[0]}); }

// Runs the same steps as RunSnapshot but lets a rule-loading failure propagate, stores no
// metadata, prints no source summary and returns the raw snapshot id.
std::string createSnapshotFromDir(graph::DB& db, const std::string& dir) {
  Matcher matcher = LoadMatcherOrFail();
  Out(fmt::format("found {} modules\nScanning directory: {}\n", matcher.GetAllModules().size(), dir));
  std::unique_ptr<engine::dirio::DirectorySource> source;
  try {
    source = engine::dirio::OpenDirectory(dir);
  } catch (const std::exception& e) {
    throw Error("opening directory", e);
  }
  snapshot::Creator creator(db, &matcher);
  std::string id = CreateOrFail(creator, *source);
  AnalyzeSymbolsWithProgress(creator, id);
  MoveLatest(db, id, {});
  Out(fmt::format("Created snapshot: {}\n", BytesToHex(id)));
  return id;
}

// A rule-loading failure falls back to a default Matcher instead of stopping. Symbol analysis and
// call analysis only print warnings when they fail. The latest ref is not moved here.
std::string createSnapshotFromGitRef(graph::DB& db, const std::string& repo, const std::string& ref) {
  Matcher matcher;
  try {
    matcher = loadMatcher();
  } catch (const std::exception&) {
    matcher = Matcher();
  }
  std::unique_ptr<engine::gitio::GitSource> source;
  try {
    source = OpenGitRef(repo, ref);
  } catch (const std::exception& e) {
    throw Error(fmt::format("opening git ref {}", ref), e);
  }
  snapshot::Creator creator(db, &matcher);
  std::string id;
  try {
    id = creator.CreateSnapshot(*source);
  } catch (const std::exception& e) {
    throw Error(fmt::format("creating snapshot from {}", ref), e);
  }
  try {
    // analyzeSnapshotSymbols loads the rules again and builds a second Creator, so this Creator
    // and its matcher are not used for the symbol pass.
    analyzeSnapshotSymbols(db, id);
  } catch (const std::exception& e) {
    Err(fmt::format("warning: symbol analysis failed for {}: {}\n", ref, e.what()));
  }
  try {
    creator.AnalyzeCalls(id, nullptr);
  } catch (const std::exception& e) {
    Err(fmt::format("warning: call graph analysis failed for {}: {}\n", ref, e.what()));
  }
  return id;
}

// Loads the rules, falling back to a default Matcher on failure, and runs the symbol pass without
// a progress callback.
void analyzeSnapshotSymbols(graph::DB& db, std::string_view snapshot_id) {
  Matcher matcher;
  try {
    matcher = loadMatcher();
  } catch (const std::exception&) {
    matcher = Matcher();
  }
  snapshot::Creator(db, &matcher).AnalyzeSymbols(snapshot_id, nullptr);
}

// Without base, it returns every head path. With base, it returns head paths that are new or whose
// digest differs, followed by paths found only in base. Paths 'a' (same digest), 'b' (new) and 'c'
// (base only) give b then c. Order within each part follows unordered_map iteration.
std::vector<std::string> getChangedFiles(graph::DB&, snapshot::Creator& creator, std::optional<std::string_view> base,
                                         std::string_view head) {
  auto head_files = DigestsByPath(creator.GetSnapshotFiles(head));
  std::vector<std::string> out;
  if (!base) {
    for (const auto& [path, _] : head_files) out.push_back(path);
    return out;
  }
  auto base_files = DigestsByPath(creator.GetSnapshotFiles(*base));
  for (const auto& [path, digest] : head_files) {
    auto it = base_files.find(path);
    if (it == base_files.end() || it->second != digest) out.push_back(path);
  }
  for (const auto& [path, _] : base_files)
    if (!head_files.contains(path)) out.push_back(path);
  return out;
}

// Only head paths are collected as changed, so a file present only in base adds no edge and no
// change type. loadMatcher is not guarded, so a rule-loading failure stops here before anything is
// written.
std::string createChangesetFromSnapshots(graph::DB& db, std::string_view base, std::string_view head,
                                         std::string_view message) {
  Matcher matcher = loadMatcher();
  snapshot::Creator creator(db, &matcher);

  // The file node id, content digest and language of one path on one side.
  struct Side {
    std::string file_id;
    std::string digest;
    std::string lang;
  };
  // Returns a std::map keyed by path. Nodes without a string path are skipped, and a duplicated
  // path keeps its last node.
  auto index = [](const std::vector<snapshot::Node>& files) {
    std::map<std::string, Side> out;
    for (const auto& f : files) {
      auto path = f.Payload.find("path");
      if (path == f.Payload.end() || !path->is_string()) continue;
      out[path->get<std::string>()] = {f.ID, graph::PayloadText(f.Payload, "digest"), graph::PayloadText(f.Payload, "lang")};
    }
    return out;
  };
  std::map<std::string, Side> base_files, head_files;
  try {
    base_files = index(creator.GetSnapshotFiles(base));
  } catch (const std::exception& e) {
    throw Error("getting base files", e);
  }
  try {
    head_files = index(creator.GetSnapshotFiles(head));
  } catch (const std::exception& e) {
    throw Error("getting head files", e);
  }

  // The list is in path order because head_files is a std::map.
  std::vector<std::pair<std::string, Side>> changed;  // path order
  for (const auto& [path, side] : head_files) {
    auto it = base_files.find(path);
    if (it == base_files.end() || it->second.digest != side.digest) changed.emplace_back(path, side);
  }

  // Head-side symbols for each changed file are registered under the hex file id before any
  // detection. DetectChanges for js and ts is later given that same id.
  detect::Detector detector = detect::NewDetector(core::parse::NewParser());
  for (const auto& [path, side] : changed)
    detector.SetSymbols(BytesToHex(side.file_id), creator.GetSymbolsInFile(side.file_id, head));

  // Every node and edge below goes into this one transaction, and nothing is visible until Commit.
  // File contents are read through db, not through tx.
  graph::Tx tx = db.BeginTx();
  // base and head are hex-encoded, title and intent are empty strings, and createdAt is NowMs().
  nlohmann::json payload = {{"base", BytesToHex(base)}, {"head", BytesToHex(head)}, {"title", ""},
                            {"description", std::string(message)}, {"intent", ""},
                            {"createdAt", core::cas::NowMs()}};
  std::string cs;
  try {
    cs = graph::InsertNode(tx, "ChangeSet", payload);
  } catch (const std::exception& e) {
    throw Error("inserting changeset", e);
  }

  std::vector<detect::ChangeType> changes;
  std::vector<std::string> modules;
  std::set<std::string> seen_modules;
  for (const auto& [path, side] : changed) {
    std::string after = ReadObjectOrEmpty(db, side.digest);
    auto base_it = base_files.find(path);
    if (base_it != base_files.end()) {
      std::string before = ReadObjectOrEmpty(db, base_it->second.digest);
      // If either side's content is empty or cannot be read, no change type is recorded, but the
      // MODIFIES edge below is still inserted.
      if (!before.empty() && !after.empty()) {
        try {
          std::vector<detect::ChangeType> found;
          if (side.lang == "js" || side.lang == "ts")
            found = detector.DetectChanges(path, before, after, BytesToHex(side.file_id), side.lang);
          else if (side.lang == "json")
            found = detect::DetectJSONChanges(path, before, after);
          else if (side.lang == "yaml")
            found = detect::DetectYAMLChanges(path, before, after);
          else
            found = {detect::NewFileChange(detect::FILE_CONTENT_CHANGED, path)};
          changes.insert(changes.end(), found.begin(), found.end());
        } catch (const std::exception& e) {
          // A detection failure is only logged with debugf. The file keeps its MODIFIES edge and
          // simply adds no change types.
          debugf("change detection failed for {}: {}", path, e.what());
        }
      }
    } else if (!after.empty()) {
      // A path missing from base counts as added, but only when its head content could be read.
      changes.push_back(detect::NewFileChange(detect::FILE_ADDED, path));
    }
    try {
      // Every changed path gets an edge to its head file node, whatever detection found.
      graph::InsertEdge(tx, cs, "MODIFIES", side.file_id, "");
    } catch (const std::exception& e) {
      throw Error("inserting MODIFIES edge", e);
    }
    // seen_modules removes duplicates, and modules keeps the order in which each module was first
    // matched.
    for (const std::string& m : matcher.MatchPath(path))
      if (seen_modules.insert(m).second) modules.push_back(m);
  }

  for (const auto& change : changes) {
    std::string ct;
    try {
      ct = graph::InsertNode(tx, "ChangeType", detect::GetCategoryPayload(change));
    } catch (const std::exception& e) {
      throw Error("inserting change type", e);
    }
    try {
      graph::InsertEdge(tx, cs, "HAS", ct, "");
    } catch (const std::exception& e) {
      throw Error("inserting HAS edge", e);
    }
    // Evidence symbols are hex strings decoded back to raw node ids. Strings that decode to
    // nothing or fail to decode are skipped without an error.
    for (const std::string& sym : change.Evidence.Symbols) {
      try {
        std::string raw = HexToBytes(sym);
        if (!raw.empty()) graph::InsertEdge(tx, cs, "MODIFIES", raw, "");
      } catch (const std::exception&) {
      }
    }
  }

  // Module names without a payload are skipped. Each remaining module gets a new Module node and
  // an AFFECTS edge.
  for (const std::string& name : modules) {
    auto module_payload = matcher.GetModulePayload(name);
    if (!module_payload) continue;
    std::string mod;
    try {
      mod = graph::InsertNode(tx, "Module", *module_payload);
    } catch (const std::exception& e) {
      throw Error("inserting module", e);
    }
    try {
      graph::InsertEdge(tx, cs, "AFFECTS", mod, "");
    } catch (const std::exception& e) {
      throw Error("inserting AFFECTS edge", e);
    }
  }
  try {
    // The transaction is committed before the ref update, so a failed ref update only warns and
    // the stored changeset is still returned.
    tx.Commit();
  } catch (const std::exception& e) {
    throw Error("committing transaction", e);
  }
  try {
    engine::ref::AutoRefManager(db).OnChangeSetCreated(cs);
  } catch (const std::exception& e) {
    Err(fmt::format("warning: failed to update refs: {}\n", e.what()));
  }
  return cs;
}

void RunChangesetCreate(Invocation& inv) {
  graph::DB db = openDB();
  std::string git_base = inv.String("git-base"), git_head = inv.String("git-head");
  std::string base, head;
  if (git_base.empty() && git_head.empty()) {
    // Parsing allowed fewer arguments, but snapshot mode needs exactly two IDs, resolved as
    // Snapshot IDs.
    if (inv.Args().size() != 2) throw Error("either provide two snapshot IDs or use --git-base and --git-head");
    try {
      base = resolveID(db, inv.Args()[0], "Snapshot");
    } catch (const std::exception& e) {
      throw Error("resolving base snapshot", e);
    }
    try {
      head = resolveID(db, inv.Args()[1], "Snapshot");
    } catch (const std::exception& e) {
      throw Error("resolving head snapshot", e);
    }
  } else if (git_base.empty() || git_head.empty()) {
    // Exactly one git flag is an error. Positional arguments are ignored in git mode.
    throw Error("both --git-base and --git-head are required when using git refs");
  } else {
    std::string repo = inv.String("repo");
    Out(fmt::format("Creating snapshot from git ref: {}\n", git_base));
    try {
      base = createSnapshotFromGitRef(db, repo, git_base);
    } catch (const std::exception& e) {
      throw Error("creating base snapshot", e);
    }
    Out(fmt::format("Creating snapshot from git ref: {}\n", git_head));
    try {
      head = createSnapshotFromGitRef(db, repo, git_head);
    } catch (const std::exception& e) {
      throw Error("creating head snapshot", e);
    }
  }
  std::string cs = createChangesetFromSnapshots(db, base, head, inv.String("message"));

  // The summary is counted from the stored edges. MODIFIES edges are counted only when they point
  // at File nodes, so symbol targets are left out; HAS edges give the change-type count, and
  // AFFECTS edges give the module names.
  int files = 0, types = 0;
  std::vector<std::string> module_names;
  for (const auto& e : graph::GetAllEdgesFrom(db, cs)) {
    if (e.Type == "MODIFIES") {
      auto n = graph::GetNode(db, e.Dst);
      if (n && n->Kind == "File") ++files;
    } else if (e.Type == "HAS") {
      ++types;
    } else if (e.Type == "AFFECTS") {
      auto n = graph::GetNode(db, e.Dst);
      if (n && n->Kind == "Module") module_names.push_back(graph::PayloadText(n->Payload, "name"));
    }
  }
  Out(fmt::format("Created changeset: {}\nChanged files: {}\nChange types detected: {}\nAffected modules: [{}]\n",
                  BytesToHex(cs), files, types, fmt::join(module_names, " ")));
}

}  // namespace zov::cli
