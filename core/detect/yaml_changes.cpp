/*
 * Decodes two YAML texts into self-contained Value trees and walks them side by side, reporting
 * added, removed and changed keys. Decode loads the first document with yaml-cpp, and Converter
 * turns each node into a Value. Along the way it types plain scalars through ResolvePlain, sorts
 * mapping entries by key, and rejects duplicate keys, excess depth and alias blow-up. Cmp gives
 * one total order over Values, used both for that sort and for equality. compareYAML recurses
 * through string-keyed mappings, building dotted paths with Child and finding counterparts with
 * Lookup, whose binary search depends on the sort.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "core/base/error.h"
#include "core/base/quote.h"
#include "core/detect/structured.h"

namespace zov::core::detect {

namespace {

// Cmp orders values of different kinds by this declaration order, so reordering it changes where
// mixed-kind keys land after sorting. Null comes first as the default.
enum class Kind { Null, Bool, Int, Uint, Float, String, List, Map, GeneralMap };

// One decoded YAML value. Mapping entries are sorted by key, so lookups,
// equality and the order of reported changes do not depend on the text.
struct Value {
  // Only the members matching kind are filled: b, i, u, f or s for scalars, list for List, map for
  // string-keyed Map, general for GeneralMap. A default Value is null.
  Kind kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;
  std::vector<Value> list;
  std::vector<std::pair<std::string, Value>> map;
  std::vector<std::pair<Value, Value>> general;
};

int Cmp(const Value& a, const Value& b);

template <typename T>
int Three(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A total order on values (NaN equal to NaN, above every other float).
int Cmp(const Value& a, const Value& b) {
  // Values of different kinds never compare equal, so Int 80 and Float 80.0 differ.
  if (a.kind != b.kind) return Three(int(a.kind), int(b.kind));
  switch (a.kind) {
    case Kind::Null: return 0;
    case Kind::Bool: return Three(a.b, b.b);
    case Kind::Int: return Three(a.i, b.i);
    case Kind::Uint: return Three(a.u, b.u);
    case Kind::Float: {
      bool an = std::isnan(a.f), bn = std::isnan(b.f);
      // Three(an, bn) makes two NaNs equal and a NaN greater than any number (true > false).
      // Without this, NaN would compare equivalent to everything and break the sort.
      if (an || bn) return Three(an, bn);
      return Three(a.f, b.f);
    }
    case Kind::String: return a.s.compare(b.s) < 0 ? -1 : (a.s == b.s ? 0 : 1);
    case Kind::List: {
      // Lexicographic: the first differing element decides, and otherwise the shorter list is
      // smaller, e.g. [1] before [1,2].
      for (size_t k = 0; k < a.list.size() && k < b.list.size(); ++k) {
        if (int c = Cmp(a.list[k], b.list[k])) return c;
      }
      return Three(a.list.size(), b.list.size());
    }
    case Kind::Map: {
      for (size_t k = 0; k < a.map.size() && k < b.map.size(); ++k) {
        // Both maps are sorted, so comparing keys and then values entry by entry gives equality
        // whatever the key order in the text.
        if (int c = a.map[k].first.compare(b.map[k].first)) return c < 0 ? -1 : 1;
        if (int c = Cmp(a.map[k].second, b.map[k].second)) return c;
      }
      return Three(a.map.size(), b.map.size());
    }
    case Kind::GeneralMap: {
      for (size_t k = 0; k < a.general.size() && k < b.general.size(); ++k) {
        if (int c = Cmp(a.general[k].first, b.general[k].first)) return c;
        if (int c = Cmp(a.general[k].second, b.general[k].second)) return c;
      }
      return Three(a.general.size(), b.general.size());
    }
  }
  return 0;
}

// False for an empty view, so "", "0x" or a lone "-" never read as integers.
bool AllOf(std::string_view s, bool (*ok)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), ok);
}
bool IsDec(char c) { return c >= '0' && c <= '9'; }
bool IsOct(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) { return IsDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsCoreFloat(std::string_view s) {
  // Needs at least one mantissa digit and at least one exponent digit: ".5", "1." and "1e5" pass,
  // while ".", "e5" and "1e" fail. Plain integers pass too, but ResolvePlain tries them first.
  size_t p = 0;
  if (p < s.size() && (s[p] == '-' || s[p] == '+')) ++p;
  size_t intDigits = 0, fracDigits = 0;
  while (p < s.size() && IsDec(s[p])) ++p, ++intDigits;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && IsDec(s[p])) ++p, ++fracDigits;
    if (intDigits == 0 && fracDigits == 0) return false;
  } else if (intDigits == 0) {
    return false;
  }
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) ++p;
    if (p >= s.size() || !IsDec(s[p])) return false;
    while (p < s.size() && IsDec(s[p])) ++p;
  }
  return p == s.size();
}

Value FloatValue(double d) {
  Value v;
  v.kind = Kind::Float;
  v.f = d;
  return v;
}

Value ParseFloat(std::string_view s) {
  std::string_view t = s;
  // std::from_chars rejects a leading '+', so it is stripped; a leading '-' is accepted.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double d = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  // On out of range, from_chars leaves d as it was, so the value is chosen here.
  if (ec == std::errc::result_out_of_range) {
    bool neg = !t.empty() && t.front() == '-';
    // Underflow keeps the sign of a zero; overflow is an infinity.
    bool tiny = t.find_first_of("eE") != std::string_view::npos &&
                t.find('-', t.find_first_of("eE")) != std::string_view::npos;
    // Any '-' after the exponent mark counts as underflow: "1e-400" becomes 0.0 and "-1e999"
    // becomes -infinity.
    d = tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
  }
  (void)ptr;
  return FloatValue(d);
}

// An integer text in the given base (digits only, optional sign for base
// 10): int when it fits, unsigned above the signed range, else float.
Value ParseInteger(std::string_view sign_and_digits, std::string_view digits, int base, bool negative) {
  // Examples: "9223372036854775808" (2^63) is Uint, and "-9223372036854775808" is the Int minimum.
  // "-9223372036854775809" fits in the magnitude but not in int64, and "18446744073709551616"
  // overflows the magnitude; both become floats. Only base 10 reaches here with a sign.
  Value v;
  uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag, base);
  (void)ptr;
  if (ec == std::errc()) {
    if (!negative && mag <= uint64_t(std::numeric_limits<int64_t>::max())) {
      v.kind = Kind::Int;
      v.i = int64_t(mag);
      return v;
    }
    if (negative && mag <= uint64_t(std::numeric_limits<int64_t>::max()) + 1) {
      v.kind = Kind::Int;
      // 2^63 has no positive int64, so negating it would overflow; the minimum is set directly.
      v.i = mag == uint64_t(std::numeric_limits<int64_t>::max()) + 1 ? std::numeric_limits<int64_t>::min()
                                                                     : -int64_t(mag);
      return v;
    }
    if (!negative) {
      v.kind = Kind::Uint;
      v.u = mag;
      return v;
    }
  }
  // Passes the text with its sign so a negative overflow stays negative. Hex or octal that
  // overflows uint64 is kept as a string.
  if (base == 10) return ParseFloat(sign_and_digits);
  v.kind = Kind::String;
  v.s = std::string(sign_and_digits);
  return v;
}

// Plain scalar typing: YAML 1.2 core schema, booleans as listed.
Value ResolvePlain(const std::string& s) {
  Value v;
  // An empty scalar is null, which is how a key without a value reads.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return v;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    v.kind = Kind::Bool;
    // Only the six spellings above reach here, so the first letter decides.
    v.b = s[0] == 't' || s[0] == 'T';
    return v;
  }
  std::string_view sv = s;
  // sv is not empty here because the empty string returned above.
  bool negative = sv[0] == '-';
  // A sign is allowed only for decimal: "-0x1" fails every branch below and stays a string.
  std::string_view unsigned_part = (sv[0] == '-' || sv[0] == '+') ? sv.substr(1) : sv;
  if (AllOf(unsigned_part, IsDec)) return ParseInteger(sv, unsigned_part, 10, negative);
  // "0o17" is 15; "0o" alone fails AllOf and ends up a string.
  if (sv.starts_with("0o") && AllOf(sv.substr(2), IsOct)) return ParseInteger(sv, sv.substr(2), 8, false);
  if (sv.starts_with("0x") && AllOf(sv.substr(2), IsHex)) return ParseInteger(sv, sv.substr(2), 16, false);
  if (IsCoreFloat(sv)) return ParseFloat(sv);
  // Infinity may carry either sign, but NaN is matched only unsigned.
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    return FloatValue(negative ? -HUGE_VAL : HUGE_VAL);
  }
  if (sv == ".nan" || sv == ".NaN" || sv == ".NAN") return FloatValue(std::numeric_limits<double>::quiet_NaN());
  v.kind = Kind::String;
  v.s = s;
  return v;
}

// Turns yaml-cpp nodes into Values, counting every node visited. Visiting an alias again counts
// again, so the budget bounds the expanded size of the document, not its text size.
struct Converter {
  size_t budget;  // values left before alias expansion counts as hostile

  Value Convert(const YAML::Node& n, int depth) {
    // The top value has depth 0, so 1001 levels of nesting fail.
    if (depth > MaxDecodeDepth) {
      throw Error(fmt::format("nesting deeper than {} levels", MaxDecodeDepth));
    }
    // Checked before the decrement, so exactly budget nodes convert before the error.
    if (budget == 0) throw Error("document expands to too many values (aliases)");
    --budget;
    Value v;
    switch (n.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        return v;
      case YAML::NodeType::Scalar: {
        const std::string& tag = n.Tag();
        // A quoted scalar (tag "!") or one tagged str stays a string. Plain scalars and other
        // explicit tags go through plain typing.
        if (tag == "!" || tag == "tag:yaml.org,2002:str") {
          v.kind = Kind::String;
          v.s = n.Scalar();
          return v;
        }
        return ResolvePlain(n.Scalar());
      }
      case YAML::NodeType::Sequence:
        v.kind = Kind::List;
        for (const YAML::Node& c : n) v.list.push_back(Convert(c, depth + 1));
        return v;
      case YAML::NodeType::Map: {
        // Keys are converted like values, so non-string keys become Values. Entries and marks are
        // kept in document order and only an index permutation is sorted, so marks[k] still gives
        // the line of entries[k] for the error.
        std::vector<std::pair<Value, Value>> entries;
        std::vector<YAML::Mark> marks;
        bool allStrings = true;
        for (const auto& kv : n) {
          entries.emplace_back(Convert(kv.first, depth + 1), Convert(kv.second, depth + 1));
          marks.push_back(kv.first.Mark());
          allStrings = allStrings && entries.back().first.kind == Kind::String;
        }
        std::vector<size_t> order(entries.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        // After the stable sort equal keys are adjacent, so one pass finds every duplicate.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t x, size_t y) { return Cmp(entries[x].first, entries[y].first) < 0; });
        for (size_t k = 1; k < order.size(); ++k) {
          if (Cmp(entries[order[k - 1]].first, entries[order[k]].first) == 0) {
            // Report the later of the two occurrences.
            size_t dup = std::max(order[k - 1], order[k]);
            const Value& kv = entries[dup].first;
            // Keys that are not strings are shown only as "key".
            std::string shown = kv.kind == Kind::String ? Quote(kv.s) : "key";
            throw Error(fmt::format("line {}: mapping key {} already defined", marks[dup].line + 1, shown));
          }
        }
        // A single non-string key makes the whole mapping general, and compareYAML does not look
        // into it.
        if (allStrings) {
          v.kind = Kind::Map;
          for (size_t k : order) v.map.emplace_back(std::move(entries[k].first.s), std::move(entries[k].second));
        } else {
          v.kind = Kind::GeneralMap;
          for (size_t k : order) v.general.emplace_back(std::move(entries[k].first), std::move(entries[k].second));
        }
        return v;
      }
    }
    return v;
  }
};

Value Decode(std::string_view content, const char* context) {
  try {
    YAML::Node root = YAML::Load(std::string(content));
    // The budget grows with the text: 1,000,000 plus two per byte. The ten-level alias chain asks
    // for about 10^10 values and hits it.
    Converter conv{1'000'000 + 2 * content.size()};
    return conv.Convert(root, 0);
  } catch (const std::exception& e) {
    // Every failure, whether from yaml-cpp or the converter's own Error, is wrapped with the
    // context. Messages therefore start with "parsing before YAML" or "parsing after YAML".
    throw Error(context, e);
  }
}

void Add(std::vector<ChangeType>& out, std::string_view category, std::string_view file, std::string keyPath) {
  // Each change gets exactly one file range from NewFileChange and one symbol, its key path.
  ChangeType c = NewFileChange(category, file);
  c.Evidence.Symbols.push_back(std::move(keyPath));
  out.push_back(std::move(c));
}

std::string Child(const std::string& keyPath, const std::string& key) {
  // Top-level keys get no leading dot, and dotted keys are joined as they are: key "a.b" then "c"
  // gives "a.b.c", the same as three nested keys.
  return keyPath.empty() ? key : keyPath + "." + key;
}

const Value* Lookup(const std::vector<std::pair<std::string, Value>>& map, const std::string& key) {
  // Binary search is valid because Converter sorted map keys by Cmp, whose string case is the same
  // byte order as operator<.
  auto it = std::lower_bound(map.begin(), map.end(), key,
                             [](const std::pair<std::string, Value>& e, const std::string& k) { return e.first < k; });
  return it != map.end() && it->first == key ? &it->second : nullptr;
}

void compareYAML(const std::string& keyPath, const Value& before, const Value& after, std::string_view file,
                 std::vector<ChangeType>& out) {
  // Null on one side alone means add or remove even if the key exists on both sides: "port:" to
  // "port: 80" is an addition.
  bool bn = before.kind == Kind::Null, an = after.kind == Kind::Null;
  if (bn && an) return;
  if (bn) return Add(out, YAML_KEY_ADDED, file, keyPath);
  if (an) return Add(out, YAML_KEY_REMOVED, file, keyPath);
  // A kind change is reported before contents are looked at, e.g. Int 80 against Float 80.0, or a
  // string against a mapping.
  if (before.kind != after.kind) return Add(out, YAML_VALUE_CHANGED, file, keyPath);
  switch (before.kind) {
    case Kind::Int:
    case Kind::Float:
    case Kind::Bool:
    case Kind::String:
      if (Cmp(before, after) != 0) Add(out, YAML_VALUE_CHANGED, file, keyPath);
      return;
    case Kind::List:
      // Lists compare whole. Only a top-level list, whose path is empty, is reported as "(root)".
      if (Cmp(before, after) != 0) Add(out, YAML_VALUE_CHANGED, file, keyPath.empty() ? "(root)" : keyPath);
      return;
    case Kind::Map:
      // Removed keys are reported first in before's sorted order. Then after's keys follow in
      // sorted order, each either recursed into or added. A shared key whose value becomes null is
      // reported as removed by the recursive call.
      for (const auto& [key, value] : before.map) {
        if (!Lookup(after.map, key)) Add(out, YAML_KEY_REMOVED, file, Child(keyPath, key));
      }
      for (const auto& [key, value] : after.map) {
        if (const Value* old = Lookup(before.map, key)) {
          compareYAML(Child(keyPath, key), *old, value, file, out);
        } else {
          Add(out, YAML_KEY_ADDED, file, Child(keyPath, key));
        }
      }
      return;
    default:
      return;  // unsigned integers and mappings with non-string keys
  }
}

}  // namespace

std::vector<ChangeType> DetectYAMLChanges(std::string_view path, std::string_view before, std::string_view after) {
  // The before version is decoded first, so when both are broken the error names before.
  Value b = Decode(before, "parsing before YAML");
  Value a = Decode(after, "parsing after YAML");
  std::vector<ChangeType> out;
  compareYAML("", b, a, path, out);
  return out;
}

}  // namespace zov::core::detect
