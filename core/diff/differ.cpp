/*
 * Builds the per-file semantic diff and the summary counts. DiffFile sets the file action and
 * sizes from which versions exist and takes the language from the extension. It then dispatches to
 * diffJSON or diffYAML (change detectors mapped to key units by keyUnits), to diffSQL, or to
 * diffCode. diffCode parses both versions and matches symbols by name through SymbolIndex. Any
 * exception while building units leaves the file without units instead of reaching the caller.
 * ComputeSummary recounts files and units from Files.
 */
#include <cctype>
#include <exception>
#include <string>

#include "core/detect/categories.h"
#include "core/detect/structured.h"
#include "core/diff/diff.h"
#include "core/diff/internal.h"

namespace zov::core::diff {

using namespace internal;

namespace internal {

std::string extToLang(std::string_view path) {
  size_t dot = path.rfind('.');
  // The dot must be in the last path part: "v1.2/Makefile" has no extension. Lower-casing makes
  // ".JSON" and ".Yml" match.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return "";
  std::string ext(path.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<std::string_view, std::string_view> table[] = {
      {".go", "go"}, {".js", "js"},     {".ts", "ts"},     {".tsx", "ts"},  {".py", "py"},   {".rb", "rb"},
      {".rs", "rs"}, {".json", "json"}, {".yaml", "yaml"}, {".yml", "yaml"}, {".sql", "sql"},
  };
  for (const auto& [e, lang] : table) {
    if (ext == e) return std::string(lang);
  }
  return "";
}

bool isCodeLang(std::string_view lang) {
  // JSON, YAML and SQL are excluded because DiffFile sends them to their own differs first.
  return lang == "go" || lang == "js" || lang == "ts" || lang == "py" || lang == "rb" || lang == "rs";
}

const parse::Symbol* SymbolIndex::find(const std::string& name) const {
  auto it = byName.find(name);
  // The pointer points into symbols and stays valid only while the index is unchanged.
  return it == byName.end() ? nullptr : &symbols[it->second];
}

// byName maps a name to its slot in symbols. A repeated name replaces the earlier symbol in place,
// so the last definition wins but keeps the first one's position in the order.
SymbolIndex symbolsToMap(std::vector<parse::Symbol> symbols) {
  SymbolIndex index;
  for (auto& s : symbols) {
    auto [it, inserted] = index.byName.try_emplace(s.Name, index.symbols.size());
    if (inserted) {
      index.symbols.push_back(std::move(s));
    } else {
      index.symbols[it->second] = std::move(s);
    }
  }
  return index;
}

UnitKind symbolKindToUnitKind(std::string_view kind) {
  // "const" is folded into "variable"; every other kind passes through unchanged.
  if (kind == "const") return std::string(UnitVariable);
  return std::string(kind);
}

Range parseRangeToRange(const parse::Range& r) {
  // Parser rows count from 0 and become 1-based lines; columns stay 0-based bytes.
  return Range{.StartLine = r.Start.Row + 1, .StartCol = r.Start.Column, .EndLine = r.End.Row + 1, .EndCol = r.End.Column};
}

std::vector<UnitDiff> diffCode(parse::Parser& parser, std::optional<std::string_view> before,
                               std::optional<std::string_view> after, std::string_view lang) {
  // A missing version gives an empty index, so every symbol on the other side is added or removed.
  // A parse exception propagates to DiffFile.
  auto index = [&](std::optional<std::string_view> content) {
    if (!content) return SymbolIndex{};
    return symbolsToMap(parser.Parse(std::string(*content), lang).Symbols);
  };
  SymbolIndex old_index = index(before);
  SymbolIndex new_index = index(after);

  std::vector<UnitDiff> units;
  // A signature change is checked first. A variable whose signature and value both change is
  // therefore reported with signatures only, as API_SURFACE_CHANGED.
  for (const auto& s : new_index.symbols) {
    const parse::Symbol* old = old_index.find(s.Name);
    if (!old) {
      units.push_back(UnitDiff{.Kind = symbolKindToUnitKind(s.Kind),
                               .Name = s.Name,
                               .Action = std::string(ActionAdded),
                               .AfterSig = s.Signature,
                               .Range = parseRangeToRange(s.Range)});
    } else if (old->Signature != s.Signature) {
      units.push_back(UnitDiff{.Kind = symbolKindToUnitKind(s.Kind),
                               .Name = s.Name,
                               .Action = std::string(ActionModified),
                               .BeforeSig = old->Signature,
                               .AfterSig = s.Signature,
                               .Range = parseRangeToRange(s.Range),
                               .ChangeType = std::string(detect::API_SURFACE_CHANGED)});
    } else if ((s.Kind == "variable" || s.Kind == "const") && old->Value != s.Value) {
      units.push_back(UnitDiff{.Kind = symbolKindToUnitKind(s.Kind),
                               .Name = s.Name,
                               .Action = std::string(ActionModified),
                               .Before = old->Value,
                               .After = s.Value,
                               .Range = parseRangeToRange(s.Range),
                               .ChangeType = std::string(detect::CONSTANT_UPDATED)});
    }
  }
  // Removals follow all additions and modifications, in the before file's order. They carry no
  // range because the symbol is gone from the after version.
  for (const auto& s : old_index.symbols) {
    if (new_index.find(s.Name)) continue;
    units.push_back(UnitDiff{.Kind = symbolKindToUnitKind(s.Kind),
                             .Name = s.Name,
                             .Action = std::string(ActionRemoved),
                             .BeforeSig = s.Signature});
  }
  return units;
}

namespace {

std::vector<UnitDiff> keyUnits(const std::vector<detect::ChangeType>& changes, std::string_view kind,
                               std::string_view added, std::string_view removed) {
  std::vector<UnitDiff> units;
  units.reserve(changes.size());
  for (const auto& c : changes) {
    // The key path is the change's first symbol, or empty when there is none.
    std::string key = c.Evidence.Symbols.empty() ? "" : c.Evidence.Symbols.front();
    // Any category other than the added and removed ones, such as a value or array change, counts
    // as modified.
    std::string_view action = c.Category == added     ? ActionAdded
                              : c.Category == removed ? ActionRemoved
                                                      : ActionModified;
    units.push_back(UnitDiff{.Kind = std::string(kind),
                             .Name = key,
                             .Path = key,
                             .Action = std::string(action),
                             .ChangeType = c.Category});
  }
  return units;
}

}  // namespace

std::vector<UnitDiff> diffJSON(std::string_view path, std::optional<std::string_view> before,
                               std::optional<std::string_view> after) {
  // Without both versions there are no key units: an added or removed JSON file shows only its
  // file action.
  if (!before || !after) return {};
  return keyUnits(detect::DetectJSONChanges(path, *before, *after), UnitJSONKey, detect::JSON_FIELD_ADDED,
                  detect::JSON_FIELD_REMOVED);
}

std::vector<UnitDiff> diffYAML(std::string_view path, std::optional<std::string_view> before,
                               std::optional<std::string_view> after) {
  if (!before || !after) return {};
  return keyUnits(detect::DetectYAMLChanges(path, *before, *after), UnitYAMLKey, detect::YAML_KEY_ADDED,
                  detect::YAML_KEY_REMOVED);
}

}  // namespace internal

FileDiff Differ::DiffFile(std::string_view path, std::optional<std::string_view> before,
                          std::optional<std::string_view> after) {
  // The language is set even when neither version exists; Action then stays empty.
  FileDiff fd{.Path = std::string(path), .Lang = extToLang(path)};
  if (!before && after) {
    fd.Action = ActionAdded;
    fd.NewSize = static_cast<int64_t>(after->size());
  } else if (before && !after) {
    fd.Action = ActionRemoved;
    fd.OldSize = static_cast<int64_t>(before->size());
  } else if (before && after) {
    fd.Action = ActionModified;
    fd.OldSize = static_cast<int64_t>(before->size());
    fd.NewSize = static_cast<int64_t>(after->size());
  }
  // One file that does not parse must not fail the whole diff: it is
  // reported without units.
  try {
    // Units are assigned only after the call returns, so a throwing differ leaves Units as it was.
    if (fd.Lang == "json") {
      fd.Units = diffJSON(path, before, after);
    } else if (fd.Lang == "yaml") {
      fd.Units = diffYAML(path, before, after);
    } else if (fd.Lang == "sql") {
      fd.Units = diffSQL(path, before, after);
    } else if (isCodeLang(fd.Lang)) {
      fd.Units = diffCode(*parser_, before, after, fd.Lang);
    }
  } catch (const std::exception&) {
    // Only std::exception is caught; the file keeps its action, language and sizes.
    fd.Units.clear();
  }
  return fd;
}

Differ NewDiffer(parse::Parser& parser) { return Differ(parser); }

void SemanticDiff::ComputeSummary() {
  // Reset first, so calling this twice does not double the counts.
  Summary = DiffSummary{};
  for (const auto& f : Files) {
    if (f.Action == ActionAdded) {
      ++Summary.FilesAdded;
    } else if (f.Action == ActionModified) {
      ++Summary.FilesModified;
    } else if (f.Action == ActionRemoved) {
      ++Summary.FilesRemoved;
    }
    for (const auto& u : f.Units) {
      if (u.Action == ActionAdded) {
        ++Summary.UnitsAdded;
      } else if (u.Action == ActionModified) {
        ++Summary.UnitsModified;
      } else if (u.Action == ActionRemoved) {
        ++Summary.UnitsRemoved;
      }
    }
  }
}

}  // namespace zov::core::diff
