// Contracts: what the user intends the code to do, in one statement, with how
// the statement came about and whether the code currently honours it.
//
//   Store store = Store::Open(zov_dir);            // <zov_dir>/db.sqlite
//   Contract c = store.Create("Add a login page", "ruk");   // id "add-login-page"
//   AddEvent(c, {.Ref = "r1", .Text = "also logout", .Kind = "refinement"});
//   store.Save(c);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zov::engine::contract {

// Verdicts: "broken", "drifting", "verified", "no_intent", "clean_unconfirmed";
// any other text is kept and shown as it is.
using Verdict = std::string;
// Event kinds "intent", "refinement" and "amend" apply to the statement; any
// other kind is recorded without applying.
using EventKind = std::string;
// Who opened the contract: "ruk" (the terminal planner) or "traced".
using Source = std::string;

inline constexpr std::string_view kVerdictDrifting = "drifting";

struct Plan {
  std::vector<std::string> Steps;
  int64_t FoldedFrom = 0;
  friend bool operator==(const Plan&, const Plan&) = default;
};

// One step in how the statement came about.
struct Event {
  std::string Ref;  // short reference, "i1" for the opening intent
  std::string Text;
  EventKind Kind;
  bool Applied = false;
  int64_t TS = 0;  // Unix milliseconds
  friend bool operator==(const Event&, const Event&) = default;
};

// A point the last semantic judgement left unconfirmed, kept as a prompt for
// follow-up work.
struct ResidueItem {
  std::string Contract;  // the contract's id
  std::string Prompt;
  std::string Origin;  // "semantic_unconfirmed" for the semantic judgement
  friend bool operator==(const ResidueItem&, const ResidueItem&) = default;
};

// The last type-check and test run.
struct CheckResult {
  std::optional<bool> Typecheck;
  std::optional<bool> TestsPass;
  int64_t TestsTotal = 0;
  std::vector<std::string> Failures;
  int64_t RanAt = 0;
  friend bool operator==(const CheckResult&, const CheckResult&) = default;
};

// The last judgement whether the change matches the statement.
struct SemanticResult {
  std::optional<bool> Matches;
  std::string Note;
  int64_t RanAt = 0;
  friend bool operator==(const SemanticResult&, const SemanticResult&) = default;
};

struct Contract {
  std::string ID;  // the slug
  std::string Statement;
  contract::Plan Plan;
  Verdict Status;
  contract::Source Source;
  std::vector<Event> Provenance;  // oldest first
  std::vector<ResidueItem> Residue;
  CheckResult Continuous;
  SemanticResult Semantic;
  bool Closed = false;
  int64_t CreatedAt = 0;  // Unix milliseconds
  int64_t UpdatedAt = 0;
  friend bool operator==(const Contract&, const Contract&) = default;
};

// The stored JSON form (fixed key order, Go's escaping) and its reader.
// FromJSON throws zov::Error on malformed documents.
std::string ToJSON(const Contract& c);
Contract FromJSON(std::string_view json);

// How a verdict is shown: "no_intent" as "no-intent", "clean_unconfirmed" as
// "clean · unconfirmed"; Glyph is ✗ for broken, ✓ for verified, else ~.
std::string Display(std::string_view verdict);
std::string Glyph(std::string_view verdict);

bool AppliesToContract(std::string_view kind);

// Appends e to c's provenance with Applied set from its kind, whatever the
// caller passed.
void AddEvent(Contract& c, Event e);

// Up to four lower-case ASCII words of the statement without stop words,
// joined by "-"; "contract" when none is left.
std::string Slugify(std::string_view statement);

// Contracts in two tables (contracts, verify_state) of <zov_dir>/db.sqlite.
// Not safe for concurrent use from several threads; other processes wait up
// to 5 s for the write lock.
class Store {
 public:
  // zov_dir must be absolute; nothing is touched otherwise. Throws zov::Error.
  static Store Open(const std::string& zov_dir);
  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  void Close();

  // A new "drifting" contract with one applied "intent" event, saved under
  // the first free slug of Slugify(statement), then -2, -3, ... -9998.
  Contract Create(std::string_view statement, std::string_view source);

  // Inserts or replaces c's row; sets c.UpdatedAt to now first.
  void Save(Contract& c);

  // Every contract, most recently saved first.
  std::vector<Contract> List();

 private:
  struct Impl;
  explicit Store(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zov::engine::contract
