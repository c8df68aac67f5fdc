/*
 * Converts contracts to and from their stored JSON text, and provides small helpers for showing
 * verdicts, recording events and deriving ids. ToJSON builds an ordered_json so keys come out in a
 * fixed order. Inside plan, continuous and semantic it leaves out unset optionals and zero or
 * empty fields, then hands the tree to CompactJSON for the final text. FromJSON reads through the
 * anonymous-namespace readers, which treat a missing key or a null as the zero value, so omitted
 * keys read back as defaults. Library exceptions are rewrapped as zov::Error. Slugify supplies the
 * base id that Store::Create suffixes.
 */
#include "engine/contract/contract.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/base/json.h"

namespace zov::engine::contract {

namespace {

using ojson = nlohmann::ordered_json;

// Writes all five keys even when empty, zero or false, so every provenance entry has the same
// shape.
ojson EventJSON(const Event& e) {
  ojson j = ojson::object();
  j["ref"] = e.Ref;
  j["text"] = e.Text;
  j["kind"] = e.Kind;
  j["applied"] = e.Applied;
  j["ts"] = e.TS;
  return j;
}

ojson ResidueJSON(const ResidueItem& r) {
  ojson j = ojson::object();
  j["contract"] = r.Contract;
  j["prompt"] = r.Prompt;
  j["origin"] = r.Origin;
  return j;
}

// Writes each field only when set: optionals when engaged, numbers when nonzero, failures when
// non-empty. An engaged false is still written, so false stays distinct from unknown. An
// all-default result serialises as {} and reads back equal.
ojson CheckJSON(const CheckResult& c) {
  ojson j = ojson::object();
  if (c.Typecheck) j["typecheck"] = *c.Typecheck;
  if (c.TestsPass) j["testsPass"] = *c.TestsPass;
  if (c.TestsTotal != 0) j["testsTotal"] = c.TestsTotal;
  if (!c.Failures.empty()) j["failures"] = c.Failures;
  if (c.RanAt != 0) j["ranAt"] = c.RanAt;
  return j;
}

ojson SemanticJSON(const SemanticResult& s) {
  ojson j = ojson::object();
  if (s.Matches) j["matches"] = *s.Matches;
  if (!s.Note.empty()) j["note"] = s.Note;
  if (s.RanAt != 0) j["ranAt"] = s.RanAt;
  return j;
}

// Readers that accept a missing key or null as the zero value, as the JSON
// was written with keys left out.
const nlohmann::json* Field(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  // A JSON null counts as absent, so a null and a left-out key both yield the zero value.
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string Text(const nlohmann::json& j, const char* key) {
  const auto* f = Field(j, key);
  // get<std::string> throws on a non-string value; FromJSON turns that into zov::Error.
  return f ? f->get<std::string>() : std::string();
}

int64_t Int(const nlohmann::json& j, const char* key) {
  const auto* f = Field(j, key);
  if (!f) return 0;
  if (!f->is_number()) throw Error(std::string(key) + ": not a number");
  // Floats are truncated toward zero, e.g. 12.7 becomes 12; integers are read directly as int64.
  return f->is_number_float() ? static_cast<int64_t>(f->get<double>()) : f->get<int64_t>();
}

bool Bool(const nlohmann::json& j, const char* key) {
  const auto* f = Field(j, key);
  return f ? f->get<bool>() : false;
}

std::optional<bool> OptBool(const nlohmann::json& j, const char* key) {
  const auto* f = Field(j, key);
  if (!f) return std::nullopt;
  return f->get<bool>();
}

std::vector<std::string> Strings(const nlohmann::json& j, const char* key) {
  const auto* f = Field(j, key);
  return f ? f->get<std::vector<std::string>>() : std::vector<std::string>{};
}

const nlohmann::json& Object(const nlohmann::json& j, const char* key) {
  // A function-local static, so the returned reference stays valid and a missing sub-object can be
  // read like an empty one.
  static const nlohmann::json empty = nlohmann::json::object();
  const auto* f = Field(j, key);
  if (!f) return empty;
  if (!f->is_object()) throw Error(std::string(key) + ": not an object");
  return *f;
}

}  // namespace

std::string ToJSON(const Contract& c) {
  ojson j = ojson::object();
  j["id"] = c.ID;
  j["statement"] = c.Statement;
  ojson plan = ojson::object();
  // Empty steps and a zero FoldedFrom are left out, so a default plan is written as "plan":{}.
  if (!c.Plan.Steps.empty()) plan["steps"] = c.Plan.Steps;
  if (c.Plan.FoldedFrom != 0) plan["foldedFrom"] = c.Plan.FoldedFrom;
  j["plan"] = std::move(plan);
  j["status"] = c.Status;
  j["source"] = c.Source;
  ojson provenance = ojson::array();
  for (const auto& e : c.Provenance) provenance.push_back(EventJSON(e));
  j["provenance"] = std::move(provenance);
  ojson residue = ojson::array();
  for (const auto& r : c.Residue) residue.push_back(ResidueJSON(r));
  j["residue"] = std::move(residue);
  j["continuous"] = CheckJSON(c.Continuous);
  j["semantic"] = SemanticJSON(c.Semantic);
  // Only true is written; on reading, Bool gives false when the key is absent.
  if (c.Closed) j["closed"] = true;
  j["createdAt"] = c.CreatedAt;
  j["updatedAt"] = c.UpdatedAt;
  return CompactJSON(j);
}

Contract FromJSON(std::string_view text) {
  try {
    nlohmann::json j = nlohmann::json::parse(text);
    if (!j.is_object()) throw Error("not a JSON object");
    Contract c;
    c.ID = Text(j, "id");
    c.Statement = Text(j, "statement");
    const auto& plan = Object(j, "plan");
    c.Plan.Steps = Strings(plan, "steps");
    c.Plan.FoldedFrom = Int(plan, "foldedFrom");
    c.Status = Text(j, "status");
    c.Source = Text(j, "source");
    if (const auto* p = Field(j, "provenance")) {
      for (const auto& e : *p) {
        // The initializer order follows Event's fields (Ref, Text, Kind, Applied, TS). Applied is
        // taken as stored, not recomputed from Kind as AddEvent does.
        c.Provenance.push_back(
            {Text(e, "ref"), Text(e, "text"), Text(e, "kind"), Bool(e, "applied"), Int(e, "ts")});
      }
    }
    if (const auto* r = Field(j, "residue")) {
      for (const auto& e : *r) c.Residue.push_back({Text(e, "contract"), Text(e, "prompt"), Text(e, "origin")});
    }
    const auto& cont = Object(j, "continuous");
    c.Continuous.Typecheck = OptBool(cont, "typecheck");
    c.Continuous.TestsPass = OptBool(cont, "testsPass");
    c.Continuous.TestsTotal = Int(cont, "testsTotal");
    c.Continuous.Failures = Strings(cont, "failures");
    c.Continuous.RanAt = Int(cont, "ranAt");
    const auto& sem = Object(j, "semantic");
    c.Semantic.Matches = OptBool(sem, "matches");
    c.Semantic.Note = Text(sem, "note");
    c.Semantic.RanAt = Int(sem, "ranAt");
    c.Closed = Bool(j, "closed");
    c.CreatedAt = Int(j, "createdAt");
    c.UpdatedAt = Int(j, "updatedAt");
    return c;
  } catch (const Error&) {
    // zov::Error from the readers passes through unchanged, keeping messages such as "plan: not an
    // object".
    throw;
  } catch (const std::exception& e) {
    // Parse and type errors from nlohmann::json become zov::Error carrying the library's message.
    throw Error(e.what());
  }
}

std::string Display(std::string_view verdict) {
  if (verdict == "no_intent") return "no-intent";
  if (verdict == "clean_unconfirmed") return "clean · unconfirmed";
  // Any unknown verdict is returned unchanged, e.g. "weird" shows as "weird".
  return std::string(verdict);
}

std::string Glyph(std::string_view verdict) {
  if (verdict == "broken") return "✗";
  if (verdict == "verified") return "✓";
  // Every other verdict, including drifting, no_intent and unknown text, gets "~".
  return "~";
}

bool AppliesToContract(std::string_view kind) {
  // Exact, case-sensitive match: "Intent" and the empty kind do not apply.
  return kind == "intent" || kind == "refinement" || kind == "amend";
}

void AddEvent(Contract& c, Event e) {
  // Overrides whatever Applied the caller passed; a "note" marked true is stored as false.
  e.Applied = AppliesToContract(e.Kind);
  c.Provenance.push_back(std::move(e));
}

std::string Slugify(std::string_view statement) {
  static constexpr std::array<std::string_view, 12> kStopWords = {"a",  "an", "the", "to",  "on", "in",
                                                                  "of", "for", "and", "or", "it", "is"};
  // Starts with one empty word, so words.back() is always valid.
  std::vector<std::string> words(1);
  for (char ch : statement) {
    // Only ASCII letters are lowered. Bytes of non-ASCII UTF-8 fail the test below and act as
    // separators, e.g. "café" gives "caf".
    char c = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      words.back().push_back(c);
    } else if (!words.back().empty()) {
      words.emplace_back();
    }
  }
  std::string slug;
  int kept = 0;
  for (const auto& w : words) {
    if (w.empty()) continue;
    bool stop = false;
    for (auto s : kStopWords) stop = stop || w == s;
    if (stop) continue;
    if (!slug.empty()) slug.push_back('-');
    slug += w;
    // Stops after four kept words, e.g. "Fix the parser crash on empty input files now" gives
    // "fix-parser-crash-empty".
    if (++kept == 4) break;
  }
  return slug.empty() ? "contract" : slug;
}

}  // namespace zov::engine::contract
