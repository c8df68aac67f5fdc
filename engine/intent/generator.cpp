/*
 * Writes the intent sentence of a change set from what the graph holds about it, and stores it.
 * The read methods follow the change set's HAS, AFFECTS and MODIFIES edges, plus the DEFINES_IN
 * edges recorded in the head snapshot, and turn node payloads into plain values, skipping anything
 * of the wrong kind or type. GenerateIntent combines those values by fixed rules into a verb, a
 * module, and either function names or an area. The render methods take a user edit first, then a
 * stored sentence, then a generated one, and write sentences through UpdateChangeSetIntent, which
 * replaces the HAS_INTENT edge in one transaction.
 */
#include "engine/intent/generator.h"

#include <algorithm>
#include <optional>
#include <set>

#include "core/base/hex.h"
#include "core/base/lexpath.h"
#include "core/detect/categories.h"
#include "core/detect/signal.h"
#include "engine/graph/edges.h"
#include "engine/graph/nodes.h"
#include "engine/graph/reads.h"

namespace zov::engine::intent {

namespace detect = core::detect;
using core::graph::Node;

namespace {

// Returns nullopt for a non-object payload, a missing key or a non-string value, and callers treat
// all three as absent.
std::optional<std::string> TextAt(const nlohmann::json& payload, std::string_view key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Integers are returned as they are. Floats are cut toward zero, so 4.9 gives 4 and -4.9 gives -4.
// Floats outside about ±9.2e18 give 0, where the cast would leave the int64 range; NaN fails the
// range test and gives 0 too, as do non-numbers.
int64_t Truncate(const nlohmann::json& n) {
  if (!n.is_number()) return 0;
  if (!n.is_number_float()) return n.get<int64_t>();
  double d = n.get<double>();
  return d > -9.2e18 && d < 9.2e18 ? static_cast<int64_t>(d) : 0;
}

// A [line, column] pair; anything but a list of exactly two gives 0, 0.
core::parse::Point PointOf(const nlohmann::json* value) {
  // So [1, 2, 3] and a missing key both give 0, 0, while [4.9, 5.2] gives 4, 5.
  if (!value || !value->is_array() || value->size() != 2) return {};
  return {Truncate((*value)[0]), Truncate((*value)[1])};
}

// A payload without a text category gives no change. Evidence is optional, and evidence that is
// not an object leaves the change with empty evidence.
std::optional<detect::ChangeType> payloadToChangeType(const nlohmann::json& payload) {
  auto category = TextAt(payload, "category");
  if (!category) return std::nullopt;
  detect::ChangeType change;
  change.Category = *category;
  auto evidence = payload.find("evidence");
  if (evidence == payload.end() || !evidence->is_object()) return change;
  if (auto ranges = evidence->find("fileRanges"); ranges != evidence->end() && ranges->is_array()) {
    for (const auto& r : *ranges) {
      // Non-object entries are dropped. An entry without a text path gets an empty path, and a
      // missing start or end gives 0, 0.
      if (!r.is_object()) continue;
      auto start = r.find("start");
      auto end = r.find("end");
      change.Evidence.FileRanges.push_back({TextAt(r, "path").value_or(""),
                                            PointOf(start != r.end() ? &*start : nullptr),
                                            PointOf(end != r.end() ? &*end : nullptr)});
    }
  }
  if (auto symbols = evidence->find("symbols"); symbols != evidence->end() && symbols->is_array()) {
    for (const auto& s : *symbols) {
      // Non-text symbols, such as numbers or null, are dropped.
      if (s.is_string()) change.Evidence.Symbols.push_back(s.get<std::string>());
    }
  }
  return change;
}

std::string determineVerb(const std::vector<detect::ChangeType>& changes) {
  std::set<std::string, std::less<>> seen;
  for (const auto& c : changes) {
    // File added or deleted decides at once, by whichever comes first in the list: FILE_ADDED then
    // FILE_DELETED gives Add, and CONDITION_CHANGED then FILE_DELETED gives Remove.
    if (c.Category == detect::FILE_ADDED) return "Add";
    if (c.Category == detect::FILE_DELETED) return "Remove";
    seen.insert(c.Category);
  }
  // From here on, list order no longer matters: the first check in the chain that holds wins.
  // Added together with removed functions gives Refactor whatever else is present, and categories
  // are compared as exact strings.
  auto has = [&](std::string_view category) { return seen.contains(category); };
  if (has(detect::FUNCTION_ADDED) && has(detect::FUNCTION_REMOVED)) return "Refactor";
  if (has(detect::FUNCTION_ADDED)) return "Add";
  if (has(detect::FUNCTION_REMOVED)) return "Remove";
  if (has(detect::API_SURFACE_CHANGED)) return "Update";
  if (has(detect::CONDITION_CHANGED)) return "Modify";
  if (has(detect::CONSTANT_UPDATED)) return "Update";
  if (has(detect::JSON_FIELD_ADDED) || has(detect::JSON_FIELD_REMOVED)) return "Update";
  if (has(detect::JSON_VALUE_CHANGED) || has(detect::JSON_ARRAY_CHANGED)) return "Modify";
  if (has(detect::YAML_KEY_ADDED) || has(detect::YAML_KEY_REMOVED)) return "Update";
  if (has(detect::YAML_VALUE_CHANGED)) return "Modify";
  if (has(detect::FILE_CONTENT_CHANGED)) return "Update";
  // No known category, including an empty list, gives the neutral Change.
  return "Change";
}

// Only symbols with the "name:" prefix on function-added or function-removed changes count; a
// symbol like "abc123" is ignored.
std::vector<std::string> extractFunctionNames(const std::vector<detect::ChangeType>& changes) {
  constexpr std::string_view prefix = "name:";
  std::vector<std::string> names;
  for (const auto& c : changes) {
    if (c.Category != detect::FUNCTION_ADDED && c.Category != detect::FUNCTION_REMOVED) continue;
    for (const auto& s : c.Evidence.Symbols) {
      // "name:" alone names nothing; an empty name would leave a gap in the sentence.
      if (s.size() <= prefix.size() || !s.starts_with(prefix)) continue;
      std::string name = s.substr(prefix.size());
      // A name repeated within a change or across changes is kept once, in first-seen order:
      // name:a, name:b, name:a gives a, b.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  }
  return names;
}

// Three or more names show only the first two: a, b, c gives "a, b and others".
std::string formatFunctionNames(const std::vector<std::string>& names) {
  switch (names.size()) {
    case 0:
      return "";
    case 1:
      return names[0];
    case 2:
      return names[0] + " and " + names[1];
    default:
      return names[0] + ", " + names[1] + " and others";
  }
}

std::string getCommonArea(const std::vector<std::string>& paths) {
  if (paths.empty()) return "codebase";
  if (paths.size() == 1) {
    std::string base = lexpath::Base(paths[0]);
    auto dot = base.rfind('.');
    // Everything from the last dot is cut: package.json gives package, Makefile stays as it is,
    // and .bashrc gives the empty text.
    return dot == std::string::npos ? base : base.substr(0, dot);
  }
  // The fewest segments of any directory bounds the common-prefix walk, so no index runs past a
  // shorter list.
  std::vector<std::vector<std::string>> dirs;
  size_t shortest = SIZE_MAX;
  for (const auto& p : paths) {
    std::vector<std::string> parts;
    std::string dir = lexpath::Dir(p);
    size_t from = 0;
    for (;;) {
      size_t slash = dir.find('/', from);
      // A directory without a slash yields one segment, itself; an empty directory yields one
      // empty segment.
      parts.push_back(dir.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
    shortest = std::min(shortest, parts.size());
    dirs.push_back(std::move(parts));
  }
  size_t common = 0;
  // Counts the leading segments that are equal in every directory: src/auth and src/auth/sub share
  // 2, while src/x and lib/x share 0.
  while (common < shortest &&
         std::all_of(dirs.begin(), dirs.end(), [&](const auto& d) { return d[common] == dirs[0][common]; })) {
    ++common;
  }
  // Going up from the deepest shared segment, the first one that is neither empty nor "." names
  // the area: src/auth/a.go and src/auth/sub/b.go give auth. Nothing usable gives codebase.
  for (size_t i = common; i-- > 0;) {
    if (!dirs[0][i].empty() && dirs[0][i] != ".") return dirs[0][i];
  }
  return "codebase";
}

// The first symbol with a non-empty fqName decides, by the part after its last dot:
// auth.Service.Login gives Login. Later symbols are not looked at, and without such a symbol the
// files decide.
std::string determineArea(const std::vector<Node>& symbols, const std::vector<std::string>& files) {
  for (const auto& s : symbols) {
    auto fq = TextAt(s.Payload, "fqName");
    if (!fq || fq->empty()) continue;
    auto dot = fq->rfind('.');
    return dot == std::string::npos ? *fq : fq->substr(dot + 1);
  }
  if (!files.empty()) return getCommonArea(files);
  return "codebase";
}

}  // namespace

Generator::Generator(graph::DB& db) : db_(db), engine_(core::intent::NewEngine()) {}

std::string Generator::GenerateIntent(const std::vector<detect::ChangeType>& changes,
                                      const std::vector<std::string>& modules, const std::vector<Node>& symbols,
                                      const std::vector<std::string>& files) {
  std::string verb = determineVerb(changes);
  std::string module = modules.empty() ? "General" : modules[0];
  std::vector<std::string> names = extractFunctionNames(changes);
  // Function names take precedence over the area. When there are none, the area follows the
  // module, so an empty area leaves a trailing blank, as in "Update General ".
  if (!names.empty()) return verb + " " + formatFunctionNames(names) + " in " + module;
  return verb + " " + module + " " + determineArea(symbols, files);
}

std::string Generator::RenderIntent(std::string_view changeset_id, std::string_view edit, bool regenerate) {
  // An empty edit counts as no edit, so an empty sentence can never be stored this way.
  if (!edit.empty()) {
    UpdateChangeSetIntent(changeset_id, edit);
    return std::string(edit);
  }
  if (!regenerate) {
    // An empty stored sentence counts as none and leads to a new one being generated.
    std::string stored = GetChangeSetIntent(changeset_id);
    if (!stored.empty()) return stored;
  }
  // An exception from any of these reads propagates, and then nothing is written.
  auto changes = GetChangeTypesForChangeSet(changeset_id);
  auto modules = GetModulesForChangeSet(changeset_id);
  auto symbols = GetSymbolsForChangeSet(changeset_id);
  auto files = GetChangedFilesForChangeSet(changeset_id);
  std::string sentence = GenerateIntent(changes, modules, symbols, files);
  UpdateChangeSetIntent(changeset_id, sentence);
  return sentence;
}

core::intent::IntentResult Generator::GenerateIntentWithConfidence(std::string_view changeset_id) {
  auto changes = GetChangeTypesForChangeSet(changeset_id);
  auto modules = GetModulesForChangeSet(changeset_id);
  auto files = GetChangedFilesForChangeSet(changeset_id);
  // Symbols are not read here; the engine sees the change types as weighted signals, plus the
  // modules and files.
  return engine_.GenerateIntent(detect::ConvertToSignals(changes), modules, files);
}

std::string Generator::legacyGenerateIntent(std::string_view changeset_id) {
  // Turns any std::exception from one read into an empty, default-constructed value, so one
  // failing read does not stop the others from being used.
  auto read = [](auto fn) -> decltype(fn()) {
    try {
      return fn();
    } catch (const std::exception&) {
      return {};
    }
  };
  auto changes = read([&] { return GetChangeTypesForChangeSet(changeset_id); });
  auto modules = read([&] { return GetModulesForChangeSet(changeset_id); });
  auto symbols = read([&] { return GetSymbolsForChangeSet(changeset_id); });
  auto files = read([&] { return GetChangedFilesForChangeSet(changeset_id); });
  return GenerateIntent(changes, modules, symbols, files);
}

core::intent::IntentResult Generator::RenderIntentWithConfidence(std::string_view changeset_id, std::string_view edit,
                                                                 bool regenerate, double min_confidence) {
  core::intent::IntentResult result;
  if (!edit.empty()) {
    UpdateChangeSetIntent(changeset_id, edit);
    // Only Primary is filled in; the rest of the result keeps its defaults.
    result.Primary = {std::string(edit), 1.0, "user_provided", "User-provided intent"};
    return result;
  }
  if (!regenerate) {
    std::string stored = GetChangeSetIntent(changeset_id);
    if (!stored.empty()) {
      result.Primary = {std::move(stored), 1.0, "cached", "Previously saved intent"};
      return result;
    }
  }
  result = GenerateIntentWithConfidence(changeset_id);
  // The fallback needs both the generic template and a confidence strictly below the minimum. Only
  // Primary is replaced, so the engine's Clusters stay.
  if (result.Primary.Template == "generic_update" && result.Primary.Confidence < min_confidence) {
    result.Primary = {legacyGenerateIntent(changeset_id), min_confidence, "legacy",
                      "Fallback to legacy generation due to low confidence"};
  }
  // An empty primary text is not stored, which leaves any earlier intent in place.
  if (!result.Primary.Text.empty()) UpdateChangeSetIntent(changeset_id, result.Primary.Text);
  return result;
}

void Generator::UpdateChangeSetIntent(std::string_view changeset_id, std::string_view sentence) {
  // Dropping the old edge and adding the new one in one transaction: a
  // change set never ends up with no intent, or with two.
  graph::Tx tx = db_.BeginTx();
  // Deletes every HAS_INTENT edge of the change set, while the Intent nodes they pointed at stay.
  // When the insert below throws, the tests show the old edge still in place afterwards.
  tx.Exec("DELETE FROM edges WHERE src = ? AND type = ?", core::sqlite::Blob{changeset_id}, core::graph::HAS_INTENT);
  std::string intent = graph::InsertNode(tx, core::graph::KindIntent,
                                         {{"text", sentence}, {"changeSetID", BytesToHex(changeset_id)}});
  graph::InsertEdge(tx, changeset_id, core::graph::HAS_INTENT, intent, "");
  tx.Commit();
}

std::string Generator::GetChangeSetIntent(std::string_view changeset_id) {
  // Only the first HAS_INTENT edge is followed; a missing edge, a missing node or a non-text
  // payload gives the empty text.
  auto edges = graph::GetEdges(db_, changeset_id, core::graph::HAS_INTENT);
  if (edges.empty()) return "";
  auto node = graph::GetNode(db_, edges[0].Dst);
  if (!node) return "";
  return TextAt(node->Payload, "text").value_or("");
}

std::vector<detect::ChangeType> Generator::GetChangeTypesForChangeSet(std::string_view changeset_id) {
  std::vector<detect::ChangeType> out;
  for (const auto& e : graph::GetEdges(db_, changeset_id, core::graph::HAS)) {
    auto node = graph::GetNode(db_, e.Dst);
    // Dangling edges and targets of other kinds are skipped; the results come in the order the
    // store returns the edges.
    if (!node || node->Kind != core::graph::KindChangeType) continue;
    if (auto change = payloadToChangeType(node->Payload)) out.push_back(std::move(*change));
  }
  return out;
}

std::vector<std::string> Generator::GetModulesForChangeSet(std::string_view changeset_id) {
  std::vector<std::string> out;
  for (const auto& e : graph::GetEdges(db_, changeset_id, core::graph::AFFECTS)) {
    auto node = graph::GetNode(db_, e.Dst);
    if (!node || node->Kind != core::graph::KindModule) continue;
    // Non-text names are skipped and repeated names are kept; GenerateIntent uses only the first.
    if (auto name = TextAt(node->Payload, "name")) out.push_back(std::move(*name));
  }
  return out;
}

std::vector<std::string> Generator::GetChangedFilesForChangeSet(std::string_view changeset_id) {
  std::vector<std::string> out;
  for (const auto& e : graph::GetEdges(db_, changeset_id, core::graph::MODIFIES)) {
    auto node = graph::GetNode(db_, e.Dst);
    if (!node || node->Kind != core::graph::KindFile) continue;
    auto path = TextAt(node->Payload, "path");
    // Several File nodes with the same path give one entry, in first-seen order.
    if (path && std::find(out.begin(), out.end(), *path) == out.end()) out.push_back(std::move(*path));
  }
  return out;
}

std::vector<Node> Generator::GetSymbolsForChangeSet(std::string_view changeset_id) {
  // A failure to read the change set node itself propagates; the per-file and per-symbol reads
  // below skip the item that fails.
  auto cs = graph::GetNode(db_, changeset_id);
  if (!cs) return {};
  auto head_hex = TextAt(cs->Payload, "head");
  if (!head_hex || head_hex->empty()) return {};
  std::string head;
  try {
    // Head text that does not decode as hex gives no symbols.
    head = HexToBytes(*head_hex);
  } catch (const std::exception&) {
    return {};  // a head that names no snapshot defines nothing
  }
  std::vector<Node> out;
  std::set<std::string> seen;
  for (const auto& e : graph::GetEdges(db_, changeset_id, core::graph::MODIFIES)) {
    auto file = graph::GetNode(db_, e.Dst);
    if (!file || file->Kind != core::graph::KindFile) continue;
    std::vector<core::graph::Edge> defs;
    try {
      // Only definitions recorded with the head snapshot as context and this file as target count;
      // those from other snapshots are left out.
      defs = graph::GetEdgesByContextAndDst(db_, head, core::graph::DEFINES_IN, file->ID);
    } catch (const std::exception&) {
      continue;
    }
    for (const auto& d : defs) {
      // A symbol seen through an earlier file, or through a second MODIFIES edge to the same file,
      // is added once.
      if (!seen.insert(d.Src).second) continue;
      std::optional<Node> symbol;
      try {
        symbol = graph::GetNode(db_, d.Src);
      } catch (const std::exception&) {
        continue;
      }
      if (symbol && symbol->Kind == core::graph::KindSymbol) out.push_back(std::move(*symbol));
    }
  }
  return out;
}

}  // namespace zov::engine::intent
