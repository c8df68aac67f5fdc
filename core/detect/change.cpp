/*
 * Converts detected changes to and from the JSON payload stored for ChangeType nodes.
 * GetCategoryPayload writes each range's points as [row, column] pairs and always emits both
 * evidence lists. ChangeTypeFromPayload reverses it, checking the JSON type of each field and
 * throwing through Bad at the first mismatch. Absent or null fields keep their defaults rather
 * than being rejected.
 */
#include "core/detect/change.h"

#include <cmath>

#include "core/base/error.h"

namespace zov::core::detect {

ChangeType NewFileChange(std::string_view category, std::string_view path) {
  ChangeType c;
  c.Category = std::string(category);
  // Both points are value-initialised, so they read back as (0, 0).
  c.Evidence.FileRanges.push_back(FileRange{std::string(path), {}, {}});
  return c;
}

nlohmann::json GetCategoryPayload(const ChangeType& change) {
  nlohmann::json ranges = nlohmann::json::array();
  for (const FileRange& r : change.Evidence.FileRanges) {
    ranges.push_back({{"path", r.Path},
                      {"start", {r.Start.Row, r.Start.Column}},
                      {"end", {r.End.Row, r.End.Column}}});
  }
  nlohmann::json symbols = nlohmann::json::array();
  for (const std::string& s : change.Evidence.Symbols) symbols.push_back(s);
  return {{"category", change.Category},
          {"evidence", {{"fileRanges", std::move(ranges)}, {"symbols", std::move(symbols)}}}};
}

namespace {

// Every decoding failure throws from here, so all messages share the "decoding change type: "
// prefix.
[[noreturn]] void Bad(const std::string& what) { throw Error("decoding change type: " + what); }

int64_t Coordinate(const nlohmann::json& v) {
  if (!v.is_number()) Bad("point coordinate is not a number");
  double d = v.get<double>();
  // 9.2e18 lies just under the int64 maximum, so the truncating cast below cannot overflow; for
  // example, 3.9 becomes 3 and -3.9 becomes -3.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) Bad("point coordinate out of range");
  return static_cast<int64_t>(std::trunc(d));
}

parse::Point PointOf(const nlohmann::json& v) {
  if (!v.is_array() || v.size() != 2) Bad("point is not [row, column]");
  return {Coordinate(v[0]), Coordinate(v[1])};
}

}  // namespace

ChangeType ChangeTypeFromPayload(const nlohmann::json& payload) {
  if (!payload.is_object()) Bad("payload is not an object");
  ChangeType c;
  auto cat = payload.find("category");
  if (cat == payload.end() || !cat->is_string()) Bad("missing category");
  c.Category = cat->get<std::string>();
  auto ev = payload.find("evidence");
  // A payload without evidence decodes to a change with no ranges and no symbols.
  if (ev == payload.end()) return c;
  if (!ev->is_object()) Bad("evidence is not an object");
  if (auto fr = ev->find("fileRanges"); fr != ev->end() && !fr->is_null()) {
    if (!fr->is_array()) Bad("fileRanges is not a list");
    for (const auto& r : *fr) {
      if (!r.is_object()) Bad("file range is not an object");
      FileRange out;
      // A range missing its path, start or end keeps an empty path or a default point.
      if (auto p = r.find("path"); p != r.end()) {
        if (!p->is_string()) Bad("file range path is not a string");
        out.Path = p->get<std::string>();
      }
      if (auto s = r.find("start"); s != r.end()) out.Start = PointOf(*s);
      if (auto e = r.find("end"); e != r.end()) out.End = PointOf(*e);
      c.Evidence.FileRanges.push_back(std::move(out));
    }
  }
  if (auto sy = ev->find("symbols"); sy != ev->end() && !sy->is_null()) {
    if (!sy->is_array()) Bad("symbols is not a list");
    for (const auto& s : *sy) {
      if (!s.is_string()) Bad("symbol is not a string");
      c.Evidence.Symbols.push_back(s.get<std::string>());
    }
  }
  return c;
}

}  // namespace zov::core::detect
