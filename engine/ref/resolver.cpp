/*
 * Turns user text into a graph node id and kind by trying several notations in a fixed order. A
 * 64-hex-digit id is looked up directly. Otherwise slugs come first, then ref names, then '@'
 * selectors, then a hex prefix of at least 8 digits. Selectors of the form @kind:sel~N reach the
 * logs table or node creation times for last and prev, the snap.working ref for working, and
 * workspace refs or the workspace payload for @ws. Lookups that may simply be absent swallow their
 * query errors and fall through. Final failures raise NotFoundError carrying the input, or
 * AmbiguityError listing up to 10 candidates.
 */
#include "engine/ref/resolver.h"

#include <fmt/format.h>

#include "core/base/hex.h"
#include "core/graph/graph.h"
#include "engine/graph/nodes.h"
#include "engine/graph/reads.h"

namespace zov::engine::ref {

using core::sqlite::Blob;

namespace {

// Either case of hex digit passes. An empty or odd-length string fails.
bool IsHexPairs(std::string_view s) {
  if (s.empty() || s.size() % 2 != 0) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The words match case-sensitively, so "@Snap:last" is an invalid selector.
std::optional<std::string> KindOfWord(std::string_view word) {
  if (word == "snap" || word == "snapshot") return std::string(core::graph::KindSnapshot);
  if (word == "cs" || word == "changeset") return std::string(core::graph::KindChangeSet);
  if (word == "ws" || word == "workspace") return std::string(core::graph::KindWorkspace);
  return std::nullopt;
}

// ^(.+)~(\d+)$: the last ~ followed only by digits, with text before it.
// Counts too large to hold saturate: such an offset finds nothing anyway.
bool SplitRelative(std::string_view s, std::string_view& base, int64_t& n) {
  // For example, "@snap:last~2" gives base "@snap:last" and n 2. "~3", "x~" and "x~1b" are
  // rejected, and base and n are left untouched.
  size_t tilde = s.rfind('~');
  if (tilde == std::string_view::npos || tilde == 0 || tilde + 1 == s.size()) return false;
  std::string_view digits = s.substr(tilde + 1);
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  if (s.substr(0, tilde).find('\n') != std::string_view::npos) return false;
  int64_t v = 0;
  for (char c : digits) {
    // The check runs before each step, so v * 10 + 9 never overflows. Saturating at INT64_MAX - 1
    // keeps prev's later + 1 in range.
    if (v > (INT64_MAX - 9) / 10) {
      v = INT64_MAX - 1;
      break;
    }
    v = v * 10 + (c - '0');
  }
  base = s.substr(0, tilde);
  n = v;
  return true;
}

}  // namespace

// Input keeps the raw text for callers, and the message prefixes it with "not found: ".
NotFoundError::NotFoundError(std::string input) : Error("not found: " + input), Input(std::move(input)) {}

namespace {
std::string AmbiguityMessage(const std::string& prefix, const std::vector<ResolveResult>& candidates) {
  std::string list;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) list += "\n  ";
    // Each candidate is shown as the first 16 hex digits of its id and its kind.
    list += fmt::format("{} ({})", BytesToHex(candidates[i].ID).substr(0, 16), candidates[i].Kind);
  }
  return fmt::format("ambiguous prefix '{}' matches:\n  {}\nprovide more characters or use a ref", prefix, list);
}
}  // namespace

AmbiguityError::AmbiguityError(std::string prefix, std::vector<ResolveResult> candidates)
    : Error(AmbiguityMessage(prefix, candidates)), Prefix(std::move(prefix)), Candidates(std::move(candidates)) {}

// Query errors propagate here, and each caller decides whether to swallow or wrap them.
std::optional<ResolveResult> Resolver::RefByName(std::string_view name) {
  auto row = db_.QueryRow("SELECT target_id, target_kind FROM refs WHERE name = ?", name);
  if (!row) return std::nullopt;
  return ResolveResult{row->Text(0), row->Text(1)};
}

ResolveResult Resolver::Resolve(std::string_view input, std::optional<std::string_view> want_kind) {
  // Exactly 64 hex digits are taken as a full id, so no slug or ref is consulted. A wrong kind is
  // an error rather than a fall-through.
  if (input.size() == 64 && IsHexPairs(input)) {
    auto node = graph::GetNode(db_, HexToBytes(input));
    if (!node) throw NotFoundError(std::string(input));
    if (want_kind && node->Kind != *want_kind) {
      throw Error(fmt::format("expected {} but found {}", *want_kind, node->Kind));
    }
    return {node->ID, node->Kind};
  }
  // Slugs and refs of another kind (or missing tables) fall through.
  try {
    auto row = db_.QueryRow("SELECT s.target_id, n.kind FROM slugs s JOIN nodes n ON s.target_id = n.id WHERE s.slug = ?",
                            input);
    // A slug pointing at another kind falls through to the later lookups instead of failing.
    if (row && (!want_kind || row->Text(1) == *want_kind)) return {row->Text(0), row->Text(1)};
  } catch (const std::exception&) {
  }
  try {
    if (auto r = RefByName(input); r && (!want_kind || r->Kind == *want_kind)) return *r;
  } catch (const std::exception&) {
  }
  // An empty input reaches this point only after the slug and ref lookups found nothing.
  if (input.empty()) throw NotFoundError("");
  if (input[0] == '@') return Selector(input, want_kind);
  // A prefix needs an even count of at least 8 hex digits. For example, "abcd12" is too short and
  // "abcdef123" is odd, so both end as NotFoundError.
  if (input.size() >= 8 && IsHexPairs(input)) return Prefix(input, want_kind);
  throw NotFoundError(std::string(input));
}

ResolveResult Resolver::Selector(std::string_view input, std::optional<std::string_view> want_kind) {
  std::string_view base = input;
  int64_t n = 0;
  // The result is ignored. Without a ~N suffix, base stays the whole input and n stays 0.
  SplitRelative(input, base, n);

  // ^@(snap|cs|ws|snapshot|changeset|workspace):(.+)$, without newlines.
  size_t colon = base.find(':');
  std::optional<std::string> kind;
  std::string_view word, sel;
  if (colon != std::string_view::npos) {
    // The word runs up to the first colon, so "@ws:feat:head" gives word "ws" and sel "feat:head".
    word = base.substr(1, colon - 1);
    sel = base.substr(colon + 1);
    kind = KindOfWord(word);
  }
  if (!kind || sel.empty() || sel.find('\n') != std::string_view::npos) {
    throw Error(fmt::format("invalid selector format: {}", input));
  }
  if (want_kind && *kind != *want_kind) throw Error(fmt::format("selector is for {}, expected {}", *kind, *want_kind));

  // Workspace selectors do not use the ~N offset.
  if (*kind == core::graph::KindWorkspace) return Workspace(sel);
  // The offset counts back from the newest: "@snap:last" is the newest and "@snap:last~1" the one
  // before it.
  if (sel == "last") return Latest(*kind, n);
  // prev is one step further back, so "@cs:prev~2" uses offset 3.
  if (sel == "prev") return Latest(*kind, n == INT64_MAX ? n : n + 1);
  if (sel == "working") {
    if (*kind != core::graph::KindSnapshot) throw Error(fmt::format("@{}:working only valid for snapshots", word));
    std::optional<ResolveResult> r;
    try {
      r = RefByName("snap.working");
    } catch (const std::exception& e) {
      throw Error("querying ref", e);
    }
    if (!r) throw NotFoundError(std::string(input));
    if (r->Kind != *kind) throw Error(fmt::format("ref '{}' points to {}, expected {}", "snap.working", r->Kind, *kind));
    return *r;
  }
  // The bare name is tried first, then the word-qualified form. For example, "@snap:latest" tries
  // "latest", then "snap.latest", and the ref must point at the selector's kind.
  for (const std::string& name : {std::string(sel), fmt::format("{}.{}", word, sel)}) {
    try {
      if (auto r = RefByName(name); r && r->Kind == *kind) return *r;
    } catch (const std::exception&) {
    }
  }
  throw Error(fmt::format("unknown selector: {} (try 'last', 'prev', 'working', or a ref name)", sel));
}

ResolveResult Resolver::Latest(std::string_view kind, int64_t offset) {
  try {
    // Newest means the highest seq, and OFFSET skips that many newer entries.
    if (auto row = db_.QueryRow("SELECT id FROM logs WHERE kind = ? ORDER BY seq DESC LIMIT 1 OFFSET ?", kind, offset)) {
      return {row->Text(0), std::string(kind)};
    }
  } catch (const std::exception&) {
    // no logs table: the nodes decide
  }
  try {
    // Without a logs answer, creation time orders the nodes, and ties go to the smaller id.
    if (auto row = db_.QueryRow("SELECT id FROM nodes WHERE kind = ? ORDER BY created_at DESC, id ASC LIMIT 1 OFFSET ?",
                                kind, offset)) {
      return {row->Text(0), std::string(kind)};
    }
  } catch (const std::exception& e) {
    throw Error(fmt::format("querying latest {}", kind), e);
  }
  const char* word = kind == core::graph::KindSnapshot ? "snap" : "cs";
  throw NotFoundError(fmt::format("@{}:last~{}", word, offset));
}

ResolveResult Resolver::Workspace(std::string_view s) {
  // The last colon splits the text, so a workspace name may itself contain colons: "a:b:head"
  // gives name "a:b" and position "head".
  size_t last = s.rfind(':');
  if (last == std::string_view::npos) {
    // Without a position, the workspace node itself is the result.
    auto ws = graph::GetWorkspaceByName(db_, s);
    if (!ws) throw NotFoundError(fmt::format("@ws:{}", s));
    return {ws->ID, ws->Kind};
  }
  std::string_view name = s.substr(0, last), position = s.substr(last + 1);
  try {
    // The ref ws.<name>.<position> is tried for any position and any target kind. Only when it is
    // absent must the position be base or head.
    if (auto r = RefByName(fmt::format("ws.{}.{}", name, position))) return *r;
  } catch (const std::exception&) {
  }
  auto ws = graph::GetWorkspaceByName(db_, name);
  if (!ws) throw NotFoundError(fmt::format("@ws:{}", s));
  const char* key;
  if (position == "base") {
    key = "baseSnapshot";
  } else if (position == "head") {
    key = "headSnapshot";
  } else {
    throw Error(fmt::format("unknown workspace position: {} (use 'head' or 'base')", position));
  }
  // The payload holds the snapshot id as hex text, which is decoded back to bytes.
  auto it = ws->Payload.find(key);
  if (it == ws->Payload.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    throw Error(fmt::format("workspace '{}' has no {} snapshot", name, position));
  }
  return {HexToBytes(it->get<std::string>()), std::string(core::graph::KindSnapshot)};
}

ResolveResult Resolver::Prefix(std::string_view input, std::optional<std::string_view> want_kind) {
  // A range on the primary key instead of a scan of hex(id): the ids that
  // start with the prefix bytes lie in [prefix, prefix+1).
  const std::string prefix = Lower(input);
  const std::string lo = HexToBytes(prefix);
  std::string hi = lo;
  while (!hi.empty() && static_cast<unsigned char>(hi.back()) == 0xff) hi.pop_back();
  if (!hi.empty()) hi.back() = static_cast<char>(static_cast<unsigned char>(hi.back()) + 1);
  std::string sql = "SELECT id, kind FROM nodes WHERE id >= ?";
  // Numbered parameters keep kind at index 3 whether or not the upper bound is bound at index 2.
  if (!hi.empty()) sql += " AND id < ?2";
  if (want_kind) sql += " AND kind = ?3";
  // One row beyond the 10 listed is enough to know the list was cut.
  sql += " LIMIT 11";
  std::vector<ResolveResult> found;
  std::optional<graph::Rows> rows;
  try {
    graph::Conn conn = db_.Lease();
    auto st = conn->Prepare(sql);
    st.Bind(1, Blob{lo});
    if (!hi.empty()) st.Bind(2, Blob{hi});
    if (want_kind) st.Bind(3, *want_kind);
    // Rows takes over the leased connection together with the prepared statement.
    rows.emplace(std::move(conn), std::move(st));
  } catch (const std::exception& e) {
    throw Error("querying nodes", e);
  }
  try {
    while (rows->Next()) found.push_back({rows->Text(0), rows->Text(1)});
  } catch (const std::exception& e) {
    throw Error("scanning row", e);
  }
  // Exactly one match is the answer. None gives NotFoundError with the lowercased prefix, and
  // several give AmbiguityError listing at most 10.
  if (found.size() == 1) return found[0];
  if (found.empty()) throw NotFoundError(prefix);
  if (found.size() > 10) found.resize(10);
  throw AmbiguityError(prefix, std::move(found));
}

}  // namespace zov::engine::ref
