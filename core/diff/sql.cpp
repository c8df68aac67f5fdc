// The SQL table diff: CREATE TABLE statements read by a small tolerant
// reader of our own (no syntax tree), columns compared by their definition
// text.
#include <array>
#include <cctype>
#include <initializer_list>

#include <re2/re2.h>

#include "core/base/trim.h"
#include "core/base/utf8.h"
#include "core/diff/internal.h"

namespace zov::core::diff::internal {

namespace {

// Matches the head of a CREATE TABLE statement through its opening parenthesis, in any case, with
// an optional IF NOT EXISTS and one optional quote character on each side of the name; group 1 is
// the bare name. TABLE must follow CREATE directly and "(" must follow the name after optional
// white space, so "CREATE TEMP TABLE t (" and "CREATE TABLE public.users (" do not match. The
// object is built once, on the first call.
const RE2& createTableStartRe() {
  static const RE2 re(R"re((?i)CREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?["'\x60]?(\w+)["'\x60]?\s*\()re");
  return re;
}

// Bytes of 0x80 and above count as word bytes, so a keyword that touches a UTF-8 letter is not a
// whole word.
bool isWordByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || u >= 0x80;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// When a quoted run ('...', "...", `...`) or a comment (-- to the end of the
// line, /* ... */) starts at i, the index just past it (the text's end when
// it is not closed); i otherwise. A doubled quote reads as two runs, which
// keeps it inside the string.
size_t skipQuotedOrComment(std::string_view s, size_t i) {
  char c = s[i];
  if (c == '\'' || c == '"' || c == '`') {
    // No escapes are read: the run ends at the next byte equal to the opening quote.
    size_t end = s.find(c, i + 1);
    return end == std::string_view::npos ? s.size() : end + 1;
  }
  // A line comment ends at its line feed, which is not skipped, so the caller still sees the line
  // break.
  if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
    size_t end = s.find('\n', i);
    return end == std::string_view::npos ? s.size() : end;
  }
  if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    size_t end = s.find("*/", i + 2);
    return end == std::string_view::npos ? s.size() : end + 2;
  }
  return i;
}

// Tells a skipped comment from a skipped quoted run; stripComments needs this after
// skipQuotedOrComment has moved past either.
bool isComment(std::string_view s, size_t i) {
  return i + 1 < s.size() && ((s[i] == '-' && s[i + 1] == '-') || (s[i] == '/' && s[i + 1] == '*'));
}

// When the words (compared without regard to ASCII case, separated by
// white space) stand at i as whole words, the index just past the last one.
std::optional<size_t> matchWords(std::string_view s, size_t i, std::initializer_list<std::string_view> words) {
  // A match may not begin inside a word, so NULL is not found within is_null.
  if (i > 0 && isWordByte(s[i - 1])) return std::nullopt;
  bool first = true;
  for (std::string_view w : words) {
    if (!first) {
      size_t k = i;
      while (k < s.size() && isBlank(s[k])) ++k;
      // Each later word needs at least one blank before it: "PRIMARY   KEY" matches, while
      // "PRIMARY_KEY" fails here.
      if (k == i) return std::nullopt;
      i = k;
    }
    first = false;
    if (s.size() - i < w.size()) return std::nullopt;
    for (size_t k = 0; k < w.size(); ++k) {
      // Only the text is folded to upper case, so the words must be passed in upper case.
      if (std::toupper(static_cast<unsigned char>(s[i + k])) != w[k]) return std::nullopt;
    }
    i += w.size();
  }
  // The last word must also end a word, so DEFAULT does not match at the start of DEFAULTS.
  if (i < s.size() && isWordByte(s[i])) return std::nullopt;
  return i;
}

// The first position outside quoted runs where the words stand, and the
// index past them.
std::optional<std::pair<size_t, size_t>> findWords(std::string_view s, std::initializer_list<std::string_view> words) {
  // Comments are skipped as well as quoted runs, so "DEFAULT 'not null'" holds no NOT NULL.
  for (size_t i = 0; i < s.size();) {
    size_t j = skipQuotedOrComment(s, i);
    if (j != i) {
      i = j;
      continue;
    }
    if (auto end = matchWords(s, i, words)) return std::pair{i, *end};
    ++i;
  }
  return std::nullopt;
}

// The piece without its comments: a line comment goes up to its line feed,
// a block comment becomes one space.
std::string stripComments(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t j = skipQuotedOrComment(s, i);
    if (j == i) {
      out.push_back(s[i++]);
      continue;
    }
    if (isComment(s, i)) {
      if (s[i] == '/') out.push_back(' ');
    } else {
      out.append(s.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

// The default value: the text after DEFAULT up to the next constraint
// keyword or a top-level comma.
std::string defaultValue(std::string_view def) {
  auto kw = findWords(def, {"DEFAULT"});
  // DEFAULT must be followed by a blank; at the end of the text, or glued to its value as in
  // DEFAULT'x', the result is empty.
  if (!kw || kw->second >= def.size() || !isBlank(def[kw->second])) return "";
  size_t start = kw->second;
  while (start < def.size() && isBlank(def[start])) ++start;
  std::string_view rest = def.substr(start);
  static constexpr std::array<std::string_view, 6> stops = {"NOT", "NULL", "PRIMARY", "UNIQUE", "REFERENCES", "CHECK"};
  int depth = 0;
  size_t cut = rest.size();
  for (size_t i = 0; i < rest.size() && cut == rest.size();) {
    size_t j = skipQuotedOrComment(rest, i);
    if (j != i) {
      i = j;
      continue;
    }
    char c = rest[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      cut = i;
    } else if (i > 0 && isBlank(rest[i - 1])) {
      for (std::string_view w : stops) {
        if (matchWords(rest, i, {w})) {
          cut = i;
          break;
        }
      }
    }
    ++i;
  }
  // In "coalesce(1, 2) CHECK (c > 0)" the comma is at depth 1 and does not cut, CHECK does, giving
  // "coalesce(1, 2)".
  return std::string(TrimSpace(rest.substr(0, cut)));
}

// Column units carry the qualified Path "table.column" next to the bare Name; the caller fills
// Before and After.
UnitDiff columnUnit(const sqlTable& t, const sqlColumn& c, std::string_view action) {
  return UnitDiff{.Kind = std::string(UnitSQLColumn),
                  .Name = c.Name,
                  .Path = t.Name + "." + c.Name,
                  .Action = std::string(action)};
}

}  // namespace

const sqlColumn* sqlTable::column(const std::string& name) const {
  auto it = columnIndex.find(name);
  return it == columnIndex.end() ? nullptr : &Columns[it->second];
}

void sqlTable::putColumn(sqlColumn c) {
  // The next slot is reserved as the index; for a name already present, the column is overwritten
  // at its first position, so order follows the first occurrence and content follows the last.
  auto [it, inserted] = columnIndex.try_emplace(c.Name, Columns.size());
  if (inserted) {
    Columns.push_back(std::move(c));
  } else {
    Columns[it->second] = std::move(c);
  }
}

const sqlTable* sqlSchema::table(const std::string& name) const {
  auto it = tableIndex.find(name);
  return it == tableIndex.end() ? nullptr : &tables[it->second];
}

void sqlSchema::putTable(sqlTable t) {
  // Same rule as putColumn: a repeated table name keeps its first position but takes the later
  // statement's definition and columns.
  auto [it, inserted] = tableIndex.try_emplace(t.Name, tables.size());
  if (inserted) {
    tables.push_back(std::move(t));
  } else {
    tables[it->second] = std::move(t);
  }
}

sqlSchema parseSQL(std::string_view text) {
  sqlSchema schema;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m[2];
  size_t pos = 0;
  while (pos <= text.size() &&
         createTableStartRe().Match(input, pos, text.size(), RE2::UNANCHORED, m, 2)) {
    // The submatches point into text, so offsets come from pointer differences.
    size_t start = static_cast<size_t>(m[0].data() - text.data());
    size_t open_end = start + m[0].size();
    // The search resumes just past the opening parenthesis, so a CREATE TABLE inside a column
    // list, in a comment or string, is also read as a table; an unclosed statement still moves the
    // search on.
    pos = open_end;
    // Find the parenthesis that closes the column list; quoted text and
    // comments do not count.
    int depth = 1;
    size_t close = std::string_view::npos;
    for (size_t i = open_end; i < text.size();) {
      size_t j = skipQuotedOrComment(text, i);
      if (j != i) {
        i = j;
        continue;
      }
      if (text[i] == '(') {
        ++depth;
      } else if (text[i] == ')' && --depth == 0) {
        close = i;
        break;
      }
      ++i;
    }
    // An unclosed list or an empty "()" gives no table.
    if (close == std::string_view::npos || close == open_end) continue;
    sqlTable t{.Name = lower(std::string_view(m[1].data(), m[1].size())),
               .Definition = std::string(TrimSpace(text.substr(start, close + 1 - start)))};
    parseTableColumns(text.substr(open_end, close - open_end), t);
    schema.putTable(std::move(t));
  }
  return schema;
}

std::vector<std::string> splitColumns(std::string_view raw) {
  // Pieces are cut from the ToValidUTF8 copy, not from the raw bytes.
  std::string text = ToValidUTF8(raw);
  std::vector<std::string> pieces;
  std::string current;
  int depth = 0;
  for (size_t i = 0; i < text.size();) {
    size_t j = skipQuotedOrComment(text, i);
    if (j != i) {
      // Quoted runs and comments go into the piece whole; commas and parentheses inside them
      // neither split nor change depth.
      current.append(text, i, j - i);
      i = j;
      continue;
    }
    char c = text[i++];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      // Pieces are not trimmed, and ",," gives an empty piece: "a, b,,c" splits into "a", " b",
      // "", "c".
      pieces.push_back(std::move(current));
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  // A trailing comma adds no empty last piece.
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

void parseTableColumns(std::string_view inner, sqlTable& table) {
  for (const std::string& raw : splitColumns(inner)) {
    // Comments are stripped before the keyword test, so a piece that opens with a comment before
    // "body text" is read as "body text".
    std::string stripped = stripComments(raw);
    std::string_view piece = TrimSpace(stripped);
    if (piece.empty()) continue;
    // Table constraints; keywords are whole words, so unique_code is a column.
    if (matchWords(piece, 0, {"PRIMARY", "KEY"}) || matchWords(piece, 0, {"FOREIGN", "KEY"}) ||
        matchWords(piece, 0, {"UNIQUE"}) || matchWords(piece, 0, {"CHECK"}) ||
        matchWords(piece, 0, {"CONSTRAINT"}) || matchWords(piece, 0, {"INDEX"}) || matchWords(piece, 0, {"KEY"})) {
      continue;
    }
    // Pieces with fewer than two tokens or a reserved name are dropped; a repeated column name
    // replaces the earlier column.
    if (auto col = parseColumnDef(piece)) table.putColumn(std::move(*col));
  }
}

std::vector<std::string> tokenizeColumnDef(std::string_view raw) {
  std::string text = ToValidUTF8(raw);
  std::vector<std::string> tokens;
  std::string current;
  int depth = 0;
  // Holds the opening quote byte while inside a quoted run; parentheses in the run leave depth
  // alone.
  char quote = 0;
  for (char c : text) {
    if (quote) {
      current.push_back(c);
      // A doubled quote closes the run and opens it again at once, so 'it''s ok' stays one token.
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if ((c == ' ' || c == '\t' || c == '\n') && depth <= 0) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

std::optional<sqlColumn> parseColumnDef(std::string_view raw) {
  std::string_view def = TrimSpace(raw);
  if (def.empty()) return std::nullopt;
  std::vector<std::string> tokens = tokenizeColumnDef(def);
  if (tokens.size() < 2) return std::nullopt;
  std::string_view name = tokens[0];
  auto quote = [](char c) { return c == '"' || c == '`' || c == '\''; };
  while (!name.empty() && quote(name.front())) name.remove_prefix(1);
  while (!name.empty() && quote(name.back())) name.remove_suffix(1);
  sqlColumn col{.Name = lower(name), .Type = tokens[1], .Definition = std::string(def)};
  static constexpr std::array<std::string_view, 7> reserved = {"PRIMARY", "FOREIGN", "UNIQUE", "CHECK",
                                                               "CONSTRAINT", "INDEX", "KEY"};
  // The reserved test runs on the unquoted, lower-cased name, so `Key` is refused as well.
  std::string up = upper(col.Name);
  for (std::string_view r : reserved) {
    if (up == r) return std::nullopt;
  }
  // NOT NULL is searched over the whole definition outside quotes and comments, so it clears
  // Nullable wherever it stands.
  col.Nullable = !findWords(def, {"NOT", "NULL"});
  col.Default = defaultValue(def);
  return col;
}

std::vector<UnitDiff> diffSQL(std::string_view, std::optional<std::string_view> before,
                              std::optional<std::string_view> after) {
  // The path is not used; an absent version reads as an empty schema, so a new file gives only
  // added units and a deleted one only removed ones.
  sqlSchema old_schema = before ? parseSQL(*before) : sqlSchema{};
  sqlSchema new_schema = after ? parseSQL(*after) : sqlSchema{};
  std::vector<UnitDiff> units;
  // Units follow the new schema's table order; removed tables come last, in the old order.
  for (const sqlTable& t : new_schema.tables) {
    const sqlTable* old = old_schema.table(t.Name);
    if (!old) {
      units.push_back(UnitDiff{.Kind = std::string(UnitSQLTable),
                               .Name = t.Name,
                               .Action = std::string(ActionAdded),
                               .After = t.Definition});
      // An added table is followed by each of its columns as an added column.
      for (const sqlColumn& c : t.Columns) {
        units.push_back(columnUnit(t, c, ActionAdded));
        units.back().After = c.Definition;
      }
      continue;
    }
    for (const sqlColumn& c : t.Columns) {
      const sqlColumn* oc = old->column(c.Name);
      if (!oc) {
        units.push_back(columnUnit(t, c, ActionAdded));
        units.back().After = c.Definition;
      } else if (oc->Definition != c.Definition) {
        units.push_back(columnUnit(t, c, ActionModified));
        units.back().Before = oc->Definition;
        units.back().After = c.Definition;
      }
    }
    // Removed columns follow the added and modified ones, in the old table's column order.
    for (const sqlColumn& c : old->Columns) {
      if (t.column(c.Name)) continue;
      units.push_back(columnUnit(t, c, ActionRemoved));
      units.back().Before = c.Definition;
    }
  }
  // A removed table gives one table unit and no column units.
  for (const sqlTable& t : old_schema.tables) {
    if (new_schema.table(t.Name)) continue;
    units.push_back(UnitDiff{.Kind = std::string(UnitSQLTable),
                             .Name = t.Name,
                             .Action = std::string(ActionRemoved),
                             .Before = t.Definition});
  }
  return units;
}

}  // namespace zov::core::diff::internal
