/*
 * Renders a status Result in three forms: one marked line per path, JSON, or a human-readable
 * report. WriteOutputFull picks the form from OutputFormat. The JSON form is built by JSONOutput,
 * indented, flushed and checked for stream errors. The report form goes through
 * WriteDefaultWithSemantic, which uses FormatBaselineRef for its heading and WriteSection for each
 * change list. The semantic block appears only when a non-null SemanticResult has ChangeTypes;
 * drift data appears only in the JSON form.
 */
#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/hex.h"
#include "core/base/json.h"
#include "engine/status/status.h"

namespace zov::engine::status {

// Keys keep insertion order because ordered_json is used. baselineRef, noBaseline, semantic and
// drift are added only when they have something to say.
nlohmann::ordered_json JSONOutput(const Result& r, const SemanticResult* semantic, const drift::Report* drift) {
  nlohmann::ordered_json j;
  j["baseline"] = BytesToHex(r.BaselineID);
  if (!r.BaselineRef.empty()) j["baselineRef"] = r.BaselineRef;
  if (r.NoBaseline) j["noBaseline"] = true;
  // Explicit arrays: an empty list is [] rather than null.
  j["added"] = nlohmann::ordered_json::array();
  for (const auto& p : r.Added) j["added"].push_back(p);
  j["modified"] = nlohmann::ordered_json::array();
  for (const auto& p : r.Modified) j["modified"].push_back(p);
  j["deleted"] = nlohmann::ordered_json::array();
  for (const auto& p : r.Deleted) j["deleted"].push_back(p);
  // totalChanges is the sum of the three lists; for the test's Changed() result that is 2 added +
  // 1 modified + 1 deleted = 4.
  j["summary"] = {
      {"totalChanges", r.Added.size() + r.Modified.size() + r.Deleted.size()},
      {"addedCount", r.Added.size()},
      {"modifiedCount", r.Modified.size()},
      {"deletedCount", r.Deleted.size()},
  };
  // A non-null SemanticResult with no ChangeTypes adds no key, the same as a null pointer.
  if (semantic && !semantic->ChangeTypes.empty()) {
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    for (const auto& [category, n] : semantic->CategoryCounts) counts[category] = n;  // std::map: sorted
    j["semantic"] = {
        {"affectedFiles", semantic->AffectedFiles},
        {"totalChanges", semantic->ChangeTypes.size()},
        {"categoryCounts", counts},
    };
  }
  if (drift) j["drift"] = drift::ToJSON(*drift);
  return j;
}

std::string FormatBaselineRef(const Result& r) {
  // Twelve hex digits are the first six bytes. substr returns the whole string when it is shorter
  // than twelve.
  std::string digits = BytesToHex(r.BaselineID).substr(0, 12);
  // A ref starting with '@' prints as bare digits. "snap.latest" gives "snap.latest
  // (0123456789ab)", "@snap:prev" gives "0123456789ab", and an empty ref also gives digits only.
  if (!r.BaselineRef.empty() && r.BaselineRef.front() != '@') return fmt::format("{} ({})", r.BaselineRef, digits);
  return digits;
}

std::string FormatSemanticSummary(const SemanticResult& s) {
  // Unlike the other branch, this message has no trailing newline.
  if (s.ChangeTypes.empty()) return "No semantic changes detected";
  std::string out =
      fmt::format("Semantic analysis: {} change(s) in {} file(s)\n", s.ChangeTypes.size(), s.AffectedFiles);
  for (const auto& [category, n] : s.CategoryCounts) {
    // Categories with a zero count are skipped. The std::map puts them in key order, so API prints
    // before BEHAVIOR.
    if (n != 0) out += fmt::format("  {}: {}\n", category, n);
  }
  return out;
}

namespace {

// Added lines come first, then modified, then deleted; with all lists empty nothing is written.
void WriteNameOnly(std::ostream& out, const Result& r) {
  for (const auto& p : r.Added) out << "A " << p << "\n";
  for (const auto& p : r.Modified) out << "M " << p << "\n";
  for (const auto& p : r.Deleted) out << "D " << p << "\n";
}

void WriteSection(std::ostream& out, const char* title, char mark, const std::vector<std::string>& paths) {
  // An empty list prints no header either, so a deletions-only report shows just the Deleted
  // section.
  if (paths.empty()) return;
  out << fmt::format("  {} ({}):\n", title, paths.size());
  for (const auto& p : paths) out << "    " << mark << " " << p << "\n";
}

void WriteDefaultWithSemantic(std::ostream& out, const Result& r, const SemanticResult* semantic) {
  // Without a baseline every file is in Added, so only that list is shown, and no semantic summary
  // is printed.
  if (r.NoBaseline) {
    if (r.Added.empty()) {
      out << "No files to capture\n";
      return;
    }
    out << fmt::format("Files to be captured ({}):\n", r.Added.size());
    for (const auto& p : r.Added) out << "  + " << p << "\n";
    return;
  }
  if (r.Added.empty() && r.Modified.empty() && r.Deleted.empty()) {
    out << "No changes since " << FormatBaselineRef(r) << "\n";
    return;
  }
  out << "Changes since " << FormatBaselineRef(r) << ":\n\n";
  WriteSection(out, "Added", '+', r.Added);
  WriteSection(out, "Modified", '~', r.Modified);
  WriteSection(out, "Deleted", '-', r.Deleted);
  // The summary follows a blank line, and the extra "\n" after its own trailing newline ends the
  // report with a blank line.
  if (semantic && !semantic->ChangeTypes.empty()) out << "\n" << FormatSemanticSummary(*semantic) << "\n";
}

}  // namespace

void WriteOutputFull(std::ostream& out, const Result& r, const SemanticResult* semantic, const drift::Report* drift,
                     OutputFormat format) {
  switch (format) {
    // The name-only form ignores semantic and drift.
    case FormatNameOnly: WriteNameOnly(out, r); return;
    case FormatJSON:
      out << IndentedJSON(JSONOutput(r, semantic, drift)) << "\n";
      // Flushing forces buffered output through, so a write error shows in the stream state before
      // it is checked; the other forms never check the stream.
      out.flush();
      if (!out) throw zov::Error("writing status JSON: stream error");
      return;
    // Any other value, FormatDefault included, produces the report.
    default: WriteDefaultWithSemantic(out, r, semantic); return;
  }
}

}  // namespace zov::engine::status
