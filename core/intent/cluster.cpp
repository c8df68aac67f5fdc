/*
 * Groups change signals into clusters, each meant to carry one intent. ClusterChanges buckets
 * signals by module, then by each signal's first file, joins file groups linked by CallGraph or
 * sharing a directory, and builds one ChangeCluster per group through Builder. Builder then folds
 * single-signal clusters into a larger cluster of a shared module, and splits oversized,
 * low-cohesion clusters by pairwise symbol affinity. At the end, cohesion and the mixed flag are
 * recomputed, sub-intents are added for mixed or oversized clusters, and clusters are sorted by
 * weight times cohesion. OrderedGroups keeps every grouping in first-seen order, so results are
 * reproducible.
 */
#include "core/intent/cluster.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/base/lexpath.h"
#include "core/detect/categories.h"

namespace zov::core::intent {

namespace {

namespace d = detect;

// A mapping that iterates in order of first insertion, so that every
// grouping below is reproducible.
template <typename V>
class OrderedGroups {
 public:
  // Inserts a default value on a key's first use and returns the same slot afterwards; a returned
  // reference lasts only until the next insertion, which may reallocate items_.
  V& operator[](const std::string& key) {
    auto [it, inserted] = index_.emplace(key, items_.size());
    if (inserted) items_.emplace_back(key, V{});
    return items_[it->second].second;
  }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  size_t size() const { return items_.size(); }

 private:
  // Key to its position in items_.
  std::map<std::string, size_t> index_;
  std::vector<std::pair<std::string, V>> items_;
};

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Duplicates are kept; extractFiles removes them.
std::vector<std::string> extractFilesFromSignal(const d::ChangeSignal& s) {
  std::vector<std::string> out;
  for (const auto& r : s.Evidence.FileRanges) out.push_back(r.Path);
  return out;
}

void appendDistinct(std::vector<std::string>& out, const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (!Contains(out, p)) out.push_back(p);
  }
}

// Distinct paths across all signals in first-seen order.
std::vector<std::string> extractFiles(const std::vector<SignalRef>& signals) {
  std::vector<std::string> out;
  for (const auto& s : signals) appendDistinct(out, extractFilesFromSignal(*s));
  return out;
}

std::vector<std::string> extractSymbolNames(const d::ChangeSignal& s) {
  std::vector<std::string> out;
  for (const auto& sym : s.Evidence.Symbols) {
    // Only "name:"-prefixed symbols count; "name:Foo" yields "Foo".
    if (sym.starts_with("name:")) out.push_back(sym.substr(5));
  }
  return out;
}

// Letters cycle with the counter: 1 gives "A", 26 gives "Z", 27 gives "A".
std::string generateClusterID(int n) { return std::string(1, char('A' + (n - 1) % 26)); }

// The item of the highest count, the first to reach it among equal counts.
template <typename V>
const std::string* mostCommon(const OrderedGroups<V>& counts) {
  // The strict ">" keeps the earliest key among ties; with no entries the result is nullptr.
  const std::string* best = nullptr;
  size_t most = 0;
  for (const auto& [key, n] : counts) {
    if (best == nullptr || n > most) {
      best = &key;
      most = n;
    }
  }
  return best;
}

// Scores 0.3 × share of the top category + 0.3 × 1/distinct files + 0.2 × share of the top tag +
// 0.2 × mean confidence. Four signals with top category 3, two files, top tag 2 and confidence sum
// 3.2 give 0.225 + 0.15 + 0.1 + 0.16 = 0.635.
double computeCohesion(const std::vector<SignalRef>& signals) {
  if (signals.size() < 2) return 1.0;
  double n = double(signals.size());
  OrderedGroups<size_t> categories, tags;
  double confidence = 0;
  for (const auto& s : signals) {
    ++categories[s->Category];
    for (const auto& t : s->Tags) ++tags[t];
    confidence += s->Confidence;
  }
  size_t maxCategory = 0, maxTag = 0;
  for (const auto& [_, c] : categories) maxCategory = std::max(maxCategory, c);
  for (const auto& [_, c] : tags) maxTag = std::max(maxTag, c);
  size_t files = extractFiles(signals).size();
  // With at least one file, 1/files never exceeds 1; no files counts as full cohesion.
  double fileTerm = files == 0 ? 1.0 : std::min(1.0, 1.0 / double(files));
  return 0.3 * (double(maxCategory) / n) + 0.3 * fileTerm + 0.2 * (double(maxTag) / n) + 0.2 * (confidence / n);
}

enum class Kind { Config, Schema, Dependency, Code };

// Coarse kinds, used only by shouldForceMixed.
Kind categoryKind(std::string_view c) {
  if (OneOf(c, {d::LIMIT_CHANGED, d::TIMEOUT_CHANGED, d::ENDPOINT_CHANGED, d::CREDENTIAL_CHANGED,
                d::FEATURE_FLAG_CHANGED, d::RETRY_CONFIG_CHANGED, d::JSON_FIELD_ADDED, d::JSON_FIELD_REMOVED,
                d::JSON_VALUE_CHANGED, d::YAML_KEY_ADDED, d::YAML_KEY_REMOVED, d::YAML_VALUE_CHANGED})) {
    return Kind::Config;
  }
  if (OneOf(c, {d::MIGRATION_ADDED, d::SCHEMA_FIELD_ADDED, d::SCHEMA_FIELD_CHANGED, d::SCHEMA_FIELD_REMOVED})) {
    return Kind::Schema;
  }
  if (OneOf(c, {d::DEPENDENCY_ADDED, d::DEPENDENCY_REMOVED, d::DEPENDENCY_UPDATED})) return Kind::Dependency;
  return Kind::Code;
}

// Configuration tweaks mixed with code, schema or dependency changes, or
// more than two categories, are unrelated kinds of change.
bool shouldForceMixed(const std::vector<SignalRef>& signals) {
  if (signals.empty()) return false;
  std::vector<std::string> categories;
  bool config = false, other = false;
  for (const auto& s : signals) {
    if (!Contains(categories, s->Category)) categories.push_back(s->Category);
    (categoryKind(s->Category) == Kind::Config ? config : other) = true;
  }
  // A timeout change next to a function body change is forced mixed with only two categories.
  return categories.size() > 2 || (config && other);
}

bool isDocFile(std::string_view path) {
  for (std::string_view ext : {".md", ".txt", ".rst", ".adoc"}) {
    if (path.ends_with(ext)) return true;
  }
  return false;
}

// Flags summarise the whole cluster and the rules are tried in order: FUNCTION_ADDED with
// FUNCTION_REMOVED is "refactor", FUNCTION_ADDED alone is "feature", and a test tag beside an
// added function is not "test".
std::string classifyCluster(const std::vector<SignalRef>& signals) {
  bool test = false, config = false, docs = false, add = false, remove = false, change = false;
  for (const auto& s : signals) {
    test = test || s->HasTag("test");
    config = config || s->HasTag("config");
    for (const auto& r : s->Evidence.FileRanges) docs = docs || isDocFile(r.Path);
    std::string_view c = s->Category;
    add = add || OneOf(c, {d::FILE_ADDED, d::IMPORT_ADDED, d::FUNCTION_ADDED, d::DEPENDENCY_ADDED});
    remove = remove || OneOf(c, {d::FILE_DELETED, d::IMPORT_REMOVED, d::FUNCTION_REMOVED, d::DEPENDENCY_REMOVED});
    change = change ||
             OneOf(c, {d::FUNCTION_RENAMED, d::CONSTANT_UPDATED, d::CONDITION_CHANGED, d::FUNCTION_BODY_CHANGED});
  }
  bool neither = !add && !remove;
  if (test && neither) return "test";
  if (docs && neither) return "docs";
  if (config && neither) return "config";
  if (add && remove) return "refactor";
  if (add && !remove && !change) return "feature";
  if (change && neither) return "bugfix";
  return "mixed";
}

// The innermost directory shared by all paths, as one name.
std::string getCommonDir(const std::vector<std::string>& paths) {
  // With no paths there is no directory to share.
  if (paths.empty()) return "codebase";
  std::vector<std::vector<std::string>> parts;
  size_t m = SIZE_MAX;
  for (const auto& p : paths) {
    std::vector<std::string> elems;
    // Splits each path's directory on '/'; m is the shortest depth, so index i is valid for every
    // path below.
    std::string dir = lexpath::Dir(p);
    size_t start = 0;
    while (true) {
      size_t slash = dir.find('/', start);
      elems.push_back(dir.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    m = std::min(m, elems.size());
    parts.push_back(std::move(elems));
  }
  std::vector<std::string> common;
  for (size_t i = 0; i < m; ++i) {
    // The common prefix ends at the first element that differs.
    bool same = std::all_of(parts.begin(), parts.end(), [&](const auto& e) { return e[i] == parts[0][i]; });
    if (!same) break;
    common.push_back(parts[0][i]);
  }
  // Walks back to the deepest usable element; [src, api] and [src, api, v1] share [src, api],
  // giving "api".
  for (auto it = common.rbegin(); it != common.rend(); ++it) {
    if (!it->empty() && *it != ".") return *it;
  }
  return "codebase";
}

// Prefers the most frequent symbol name; otherwise a single file's base name without its last
// extension ("h.test.go" gives "h.test"); otherwise the common directory.
std::string determinePrimaryArea(const std::vector<SignalRef>& signals) {
  OrderedGroups<size_t> names;
  for (const auto& s : signals) {
    for (const auto& n : extractSymbolNames(*s)) ++names[n];
  }
  if (const std::string* best = mostCommon(names); best != nullptr && !best->empty()) return *best;
  std::vector<std::string> files = extractFiles(signals);
  if (files.empty()) return "codebase";
  if (files.size() == 1) {
    std::string base = lexpath::Base(files[0]);
    size_t dot = base.rfind('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
  }
  return getCommonDir(files);
}

std::string formatCount(size_t n, std::string_view singular, std::string_view plural) {
  if (n == 1) return "1 " + std::string(singular);
  return std::to_string(n) + " " + std::string(plural);
}

// Only these categories produce a phrase; others return "" and computeSubIntents drops them.
std::string describeSignalGroup(std::string_view category, const std::vector<SignalRef>& group) {
  size_t n = group.size();
  if (category == d::FUNCTION_ADDED) return formatCount(n, "function added", "functions added");
  if (category == d::FUNCTION_REMOVED) return formatCount(n, "function removed", "functions removed");
  if (category == d::FUNCTION_RENAMED) return formatCount(n, "function renamed", "functions renamed");
  if (category == d::FUNCTION_BODY_CHANGED) return formatCount(n, "function modified", "functions modified");
  if (OneOf(category, {d::DEPENDENCY_ADDED, d::DEPENDENCY_REMOVED, d::DEPENDENCY_UPDATED})) {
    return formatCount(n, "dependency change", "dependency changes");
  }
  if (OneOf(category, {d::JSON_VALUE_CHANGED, d::YAML_VALUE_CHANGED})) {
    return formatCount(n, "config value changed", "config values changed");
  }
  if (OneOf(category, {d::SCHEMA_FIELD_ADDED, d::SCHEMA_FIELD_CHANGED, d::SCHEMA_FIELD_REMOVED})) {
    return formatCount(n, "schema change", "schema changes");
  }
  return "";
}

// Categories are taken in first-seen order; three FUNCTION_ADDED signals give "3 functions added".
std::vector<std::string> computeSubIntents(const std::vector<SignalRef>& signals) {
  OrderedGroups<std::vector<SignalRef>> byCategory;
  for (const auto& s : signals) byCategory[s->Category].push_back(s);
  std::vector<std::string> out;
  for (const auto& [category, group] : byCategory) {
    if (std::string phrase = describeSignalGroup(category, group); !phrase.empty()) out.push_back(std::move(phrase));
  }
  return out;
}

size_t countOverlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Counts elements of b found in a, each duplicate in b counted again.
  return size_t(std::count_if(b.begin(), b.end(), [&](const std::string& x) { return Contains(a, x); }));
}

double computeSymbolAffinity(const d::ChangeSignal& a, const d::ChangeSignal& b) {
  double affinity = 0;
  if (countOverlap(extractFilesFromSignal(a), extractFilesFromSignal(b)) > 0) affinity += 0.4;
  auto namesA = extractSymbolNames(a), namesB = extractSymbolNames(b);
  if (size_t s = countOverlap(namesA, namesB); s > 0) {
    affinity += 0.3 * double(s) / double(std::max({namesA.size(), namesB.size(), size_t(1)}));
  }
  if (a.Category == b.Category) affinity += 0.2;
  if (size_t t = countOverlap(a.Tags, b.Tags); t > 0) {
    affinity += 0.1 * double(t) / double(std::max({a.Tags.size(), b.Tags.size(), size_t(1)}));
  }
  return affinity;
}

class Builder {
 public:
  // Each call takes the next letter ID; IsMixed here reflects cohesion only, and ClusterChanges
  // recomputes it.
  ChangeCluster make(std::vector<SignalRef> signals, std::vector<std::string> modules) {
    ChangeCluster c;
    c.ID = generateClusterID(++counter_);
    c.Files = extractFiles(signals);
    c.Modules = std::move(modules);
    c.PrimaryArea = determinePrimaryArea(signals);
    c.ClusterType = classifyCluster(signals);
    c.Cohesion = computeCohesion(signals);
    c.IsMixed = c.Cohesion < 0.5;
    c.Signals = std::move(signals);
    return c;
  }

  // Signals grouped so that files joined by CallGraph, or sharing a
  // directory, fall in one group; groups in order of their first file.
  std::vector<std::vector<SignalRef>> clusterByDependency(const OrderedGroups<std::vector<SignalRef>>& byFile,
                                                          const Clusterer& clusterer) const {
    // paths points at byFile's keys, which stay in place because byFile is not modified here.
    std::vector<const std::string*> paths;
    std::map<std::string_view, size_t> index;
    for (const auto& [path, _] : byFile) {
      index.emplace(path, paths.size());
      paths.push_back(&path);
    }
    std::vector<size_t> parent(paths.size());
    std::iota(parent.begin(), parent.end(), size_t(0));
    // Union-find: the first walk finds the root, the second repoints every node on the path
    // directly to it.
    auto find = [&](size_t x) {
      size_t root = x;
      while (parent[root] != root) root = parent[root];
      while (parent[x] != root) x = std::exchange(parent[x], root);
      return root;
    };
    auto unite = [&](size_t x, size_t y) {
      size_t rx = find(x), ry = find(y);
      if (rx != ry) parent[rx] = ry;
    };
    // Only call edges whose two ends are both files of this module join groups.
    for (const auto& [source, targets] : clusterer.CallGraph) {
      auto s = index.find(source);
      if (s == index.end()) continue;
      for (const auto& t : targets) {
        if (auto it = index.find(t); it != index.end()) unite(s->second, it->second);
      }
    }
    std::vector<std::string> dirs;
    for (const auto* p : paths) dirs.push_back(lexpath::Dir(*p));
    // Every pair with the same directory is joined, quadratic in the number of files.
    for (size_t i = 0; i < paths.size(); ++i) {
      for (size_t j = i + 1; j < paths.size(); ++j) {
        if (dirs[i] == dirs[j]) unite(i, j);
      }
    }
    std::vector<std::vector<SignalRef>> groups;
    std::map<size_t, size_t> groupOfRoot;
    size_t i = 0;
    // byFile is walked in the same order that built paths, so i is each file's union-find index
    // and groups appear in order of their first file.
    for (const auto& [_, signals] : byFile) {
      auto [it, inserted] = groupOfRoot.emplace(find(i++), groups.size());
      if (inserted) groups.emplace_back();
      auto& g = groups[it->second];
      g.insert(g.end(), signals.begin(), signals.end());
    }
    return groups;
  }

  // Single-signal clusters join the first larger cluster of a shared module.
  std::vector<ChangeCluster> mergeSmallClusters(std::vector<ChangeCluster> clusters) const {
    if (clusters.size() < 2) return clusters;
    std::vector<ChangeCluster> large, small;
    // Splits on one signal versus more, each side keeping its order.
    for (auto& c : clusters) (c.Signals.size() < 2 ? small : large).push_back(std::move(c));
    for (auto& sc : small) {
      // Picks the first large cluster whose modules intersect the small one's.
      auto target = std::find_if(large.begin(), large.end(), [&](const ChangeCluster& lc) {
        return std::any_of(lc.Modules.begin(), lc.Modules.end(),
                           [&](const std::string& m) { return Contains(sc.Modules, m); });
      });
      if (target == large.end()) {
        // An unmatched single joins the large list, so later singles of its module can merge into
        // it.
        large.push_back(std::move(sc));
        continue;
      }
      target->Signals.insert(target->Signals.end(), sc.Signals.begin(), sc.Signals.end());
      appendDistinct(target->Files, sc.Files);
      // Only Signals, Files and Cohesion change here; IsMixed is recomputed in ClusterChanges.
      target->Cohesion = computeCohesion(target->Signals);
    }
    return large;
  }

  std::vector<ChangeCluster> splitBySymbolAffinity(ChangeCluster c) {
    size_t n = c.Signals.size();
    // Fewer than three signals are never split.
    if (n < 3) return {std::move(c)};
    std::vector<std::vector<double>> affinity(n, std::vector<double>(n, 0));
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) {
        affinity[i][j] = affinity[j][i] = computeSymbolAffinity(*c.Signals[i], *c.Signals[j]);
      }
    }
    // Only the affinity with each group's seed counts; membership is not chained.
    std::vector<int> group(n, -1);
    int next = 0;
    for (size_t i = 0; i < n; ++i) {
      if (group[i] >= 0) continue;
      group[i] = next;
      for (size_t j = i + 1; j < n; ++j) {
        // 0.3 means a shared file (0.4) alone joins the seed's group, while the same category
        // alone (0.2) does not.
        if (group[j] < 0 && affinity[i][j] > 0.3) group[j] = next;
      }
      ++next;
    }
    std::vector<ChangeCluster> out;
    for (int g = 0; g < next; ++g) {
      std::vector<SignalRef> members;
      for (size_t i = 0; i < n; ++i) {
        if (group[i] == g) members.push_back(c.Signals[i]);
      }
      // Each part gets a fresh ID and keeps the original modules.
      out.push_back(make(std::move(members), c.Modules));
    }
    return out;
  }

  std::vector<ChangeCluster> splitLargeClusters(std::vector<ChangeCluster> clusters) {
    std::vector<ChangeCluster> out;
    for (auto& c : clusters) {
      // Splits only clusters that are both over MaxClusterSize and below 0.5 cohesion.
      if (c.Signals.size() > MaxClusterSize && c.Cohesion < 0.5) {
        for (auto& part : splitBySymbolAffinity(std::move(c))) out.push_back(std::move(part));
      } else {
        out.push_back(std::move(c));
      }
    }
    return out;
  }

 private:
  int counter_ = 0;
};

}  // namespace

// Consumes the input, moving each signal into a shared const object.
std::vector<SignalRef> ShareSignals(std::vector<detect::ChangeSignal> signals) {
  std::vector<SignalRef> out;
  out.reserve(signals.size());
  for (auto& s : signals) out.push_back(std::make_shared<const detect::ChangeSignal>(std::move(s)));
  return out;
}

double ChangeCluster::TotalWeight() const {
  double sum = 0;
  for (const auto& s : Signals) sum += s->Weight;
  return sum;
}

double ChangeCluster::AverageConfidence() const {
  // An empty cluster averages to 0 rather than dividing by zero.
  if (Signals.empty()) return 0;
  double sum = 0;
  for (const auto& s : Signals) sum += s->Confidence;
  return sum / double(Signals.size());
}

bool ChangeCluster::HasCategory(std::string_view category) const {
  return std::any_of(Signals.begin(), Signals.end(), [&](const SignalRef& s) { return s->Category == category; });
}

size_t ChangeCluster::CategoryCount(std::string_view category) const {
  return size_t(
      std::count_if(Signals.begin(), Signals.end(), [&](const SignalRef& s) { return s->Category == category; }));
}

Clusterer NewClusterer() { return Clusterer{}; }

std::vector<ChangeCluster> Clusterer::ClusterChanges(const std::vector<SignalRef>& signals,
                                                     const std::vector<std::string>& moduleNames) const {
  if (signals.empty()) return {};
  // Module for signals whose files appear in no Modules entry.
  std::string defaultModule = moduleNames.empty() ? "General" : moduleNames[0];
  OrderedGroups<std::vector<SignalRef>> byModule;
  for (const auto& s : signals) {
    const std::string* module = &defaultModule;
    // The first file range listed in Modules decides the module.
    for (const auto& r : s->Evidence.FileRanges) {
      if (auto it = Modules.find(r.Path); it != Modules.end()) {
        module = &it->second;
        break;
      }
    }
    byModule[*module].push_back(s);
  }

  Builder builder;
  std::vector<ChangeCluster> clusters;
  for (const auto& [module, group] : byModule) {
    OrderedGroups<std::vector<SignalRef>> byFile;
    // Signals without file ranges share the "" group.
    for (const auto& s : group) byFile[s->Evidence.FileRanges.empty() ? "" : s->Evidence.FileRanges[0].Path].push_back(s);
    for (auto& g : builder.clusterByDependency(byFile, *this)) clusters.push_back(builder.make(std::move(g), {module}));
  }
  // Merging runs before splitting, so merged clusters can be split again.
  clusters = builder.splitLargeClusters(builder.mergeSmallClusters(std::move(clusters)));

  for (auto& c : clusters) {
    // Recomputed because merging and splitting changed memberships; shouldForceMixed can then mark
    // a cohesive cluster mixed.
    c.Cohesion = computeCohesion(c.Signals);
    c.IsMixed = c.Cohesion < 0.5 || shouldForceMixed(c.Signals);
    if (c.IsMixed || c.Signals.size() > MaxClusterSize) c.SubIntents = computeSubIntents(c.Signals);
  }
  // Descending by weight × cohesion; stable sorting keeps creation order among equal scores.
  std::stable_sort(clusters.begin(), clusters.end(), [](const ChangeCluster& a, const ChangeCluster& b) {
    return a.TotalWeight() * a.Cohesion > b.TotalWeight() * b.Cohesion;
  });
  return clusters;
}

// ordered_json keeps keys in insertion order; "subIntents" appears only when non-empty.
nlohmann::ordered_json ToJSON(const ChangeCluster& c) {
  nlohmann::ordered_json signals = nlohmann::ordered_json::array();
  for (const auto& s : c.Signals) signals.push_back(detect::ToJSON(*s));
  nlohmann::ordered_json j = {{"id", c.ID},
                              {"signals", std::move(signals)},
                              {"files", c.Files},
                              {"modules", c.Modules},
                              {"primaryArea", c.PrimaryArea},
                              {"clusterType", c.ClusterType},
                              {"cohesion", c.Cohesion},
                              {"isMixed", c.IsMixed}};
  if (!c.SubIntents.empty()) j["subIntents"] = c.SubIntents;
  return j;
}

}  // namespace zov::core::intent
