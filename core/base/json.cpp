/*
 * Writes JSON text with a fixed byte form. AppendJSONString copies runs of plain ASCII in one
 * append and escapes or checks everything else byte by byte. AppendJSONNumber takes the shortest
 * scientific digits from std::to_chars and lays them out in ECMAScript form. Write walks an
 * nlohmann value recursively, uses both functions for leaves and takes an indent width, where zero
 * gives compact output; the four public writers only pick that width for either value type.
 */
#include "core/base/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/base/utf8.h"

namespace zov {

namespace {

// The bytes written as they are: printable ASCII other than quote, backslash, <, > and &.
constexpr std::array<bool, 256> kPlainJSONBytes = [] {
  std::array<bool, 256> t{};
  // 0x7f is included, so DEL goes out unescaped.
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = false;
  return t;
}();

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    // Runs of plain bytes go in at once: most text is nothing else.
    size_t end = i;
    while (end < s.size() && kPlainJSONBytes[static_cast<unsigned char>(s[end])]) ++end;
    if (end > i) {
      out.append(s.data() + i, end - i);
      i = end;
      // Stopping at the end keeps s[i] below from reading past the string.
      if (i == s.size()) break;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // A byte from 0x80 up starts a multibyte sequence; a length of zero is treated as an invalid
    // byte.
    size_t n = UTF8SequenceLength(s, i);
    if (n == 0) {
      // Each invalid byte becomes one U+FFFD and the scan goes on at the next byte, so a lone C3
      // at the end gives a single replacement.
      out += "\xef\xbf\xbd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (n == 3 && c == 0xe2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xfe) == 0xa8) {
      // Masking the low bit above matches both A8 and A9; the third byte picks which escape is
      // written.
      out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

void AppendJSONNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    throw Error(fmt::format("json: unsupported value: {}", std::isnan(d) ? "NaN" : d > 0 ? "+Inf" : "-Inf"));
  }
  // Zero is handled on its own because to_chars would give "0e+00"; signbit keeps -0 as "-0".
  if (d == 0) {
    out += std::signbit(d) ? "-0" : "0";
    return;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]x.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  int exp10 = 0;
  // from_chars rejects a leading '+', so it is skipped; a '-' is parsed as part of the exponent.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exp10);
  std::string digits;
  for (char ch : mantissa) {
    if (ch != '.') digits.push_back(ch);
  }
  int k = static_cast<int>(digits.size());
  // For 123.456 the scientific form is 1.23456e+02, so digits is "123456", k = 6 and n = 3.
  int n = exp10 + 1;  // position of the decimal point relative to the digits

  if (negative) out.push_back('-');
  // An integer below 1e21 is padded with zeros, e.g. 1e20 gives digits "1" with n = 21, so twenty
  // zeros follow.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    // Exponent form, e.g. 1.5e-7 gives digits "15" and n = -6, written as 1.5e-7 with no zero
    // padding in the exponent.
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    out += std::to_string(std::abs(n - 1));
  }
}

namespace {

template <typename Json>
void Write(std::string& out, const Json& v, int indent, int depth) {
  // With indent 0 no newline or indentation is written, which is what makes the compact form.
  auto newline = [&](int level) {
    if (indent == 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(level * indent), ' ');
  };
  using T = nlohmann::detail::value_t;
  switch (v.type()) {
    case T::null: out += "null"; return;
    case T::boolean: out += v.template get<bool>() ? "true" : "false"; return;
    // Integers go through to_string, so values beyond double precision stay exact, e.g.
    // 18446744073709551615.
    case T::number_integer: out += std::to_string(v.template get<int64_t>()); return;
    case T::number_unsigned: out += std::to_string(v.template get<uint64_t>()); return;
    case T::number_float: AppendJSONNumber(out, v.template get<double>()); return;
    case T::string: AppendJSONString(out, v.template get_ref<const std::string&>()); return;
    case T::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        Write(out, e, indent, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      return;
    }
    case T::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        AppendJSONString(out, it.key());
        // Compact output leaves out the space after the colon.
        out += indent ? ": " : ":";
        Write(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      return;
    }
    case T::binary:
    case T::discarded: break;
  }
  // Binary and discarded values fall through to here.
  throw Error("json: unsupported value type");
}

}  // namespace

std::string IndentedJSON(const nlohmann::ordered_json& value) {
  std::string out;
  Write(out, value, 2, 0);
  return out;
}

std::string IndentedJSON(const nlohmann::json& value) {
  std::string out;
  Write(out, value, 2, 0);
  return out;
}

std::string CompactJSON(const nlohmann::ordered_json& value) {
  std::string out;
  Write(out, value, 0, 0);
  return out;
}

std::string CompactJSON(const nlohmann::json& value) {
  std::string out;
  Write(out, value, 0, 0);
  return out;
}

}  // namespace zov
