/*
 * Converts the parse records to JSON and back. The ToJSON overloads build ordered_json objects
 * whose keys keep the order they are written in, and the FromJSON functions read them with three
 * local helpers. Each decoder first requires an object and then reads key by key, so an absent or
 * null key keeps the struct's default and a key of the wrong type raises an Error that names the
 * record kind and the key. ParsedCalls nests the other records: its encoder and decoder call the
 * CallSite and Import ones for each list element, in list order.
 */
#include "core/parse/records.h"

#include <nlohmann/json.hpp>

#include "core/base/error.h"

namespace zov::core::parse {

nlohmann::ordered_json ToJSON(const Symbol& s) {
  nlohmann::ordered_json j{{"name", s.Name}, {"kind", s.Kind}, {"range", ToJSON(s.Range)}, {"signature", s.Signature}};
  // A symbol without an initializer carries no "value" key at all, and decoding that object leaves
  // Value empty again, so the round trip holds.
  if (!s.Value.empty()) j["value"] = s.Value;
  return j;
}

nlohmann::ordered_json ToJSON(const CallSite& c) {
  return nlohmann::ordered_json{{"calleeName", c.CalleeName},
                                {"calleeObject", c.CalleeObject},
                                {"range", ToJSON(c.Range)},
                                {"isMethodCall", c.IsMethodCall}};
}

nlohmann::ordered_json ToJSON(const Import& i) {
  nlohmann::ordered_json named = nlohmann::ordered_json::object();
  // Named is a std::map, so the object's keys come out sorted by local name, whatever order the
  // import statement used.
  for (const auto& [local, imported] : i.Named) named[local] = imported;
  return nlohmann::ordered_json{{"source", i.Source},       {"default", i.Default},
                                {"namespace", i.Namespace}, {"named", std::move(named)},
                                {"isRelative", i.IsRelative}, {"range", ToJSON(i.Range)}};
}

nlohmann::ordered_json ToJSON(const ParsedCalls& p) {
  nlohmann::ordered_json calls = nlohmann::ordered_json::array();
  for (const CallSite& c : p.Calls) calls.push_back(ToJSON(c));
  nlohmann::ordered_json imports = nlohmann::ordered_json::array();
  for (const Import& i : p.Imports) imports.push_back(ToJSON(i));
  nlohmann::ordered_json exports = nlohmann::ordered_json::array();
  for (const std::string& e : p.Exports) exports.push_back(e);
  return nlohmann::ordered_json{{"calls", std::move(calls)}, {"imports", std::move(imports)}, {"exports", std::move(exports)}};
}

namespace {

// Reads j[key] into out when present; what names the record in errors.
template <typename T>
void Read(const nlohmann::json& j, const char* key, T& out, const char* what) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  try {
    // get<T> throws a json exception when the stored value does not convert, such as a number
    // under "name"; it is rewrapped so callers only ever see Error.
    out = it->get<T>();
  } catch (const nlohmann::json::exception&) {
    throw Error(std::string("decoding ") + what + ": \"" + key + "\" has the wrong type");
  }
}

void ReadRange(const nlohmann::json& j, Range& out, const char* what) {
  auto it = j.find("range");
  if (it == j.end() || it->is_null()) return;
  try {
    out = RangeFromJSON(*it);
  } catch (const std::exception& e) {
    // Range decoding may fail with any std::exception; it is rethrown as an Error for this record,
    // with the caught exception passed along.
    throw Error(std::string("decoding ") + what, e);
  }
}

void RequireObject(const nlohmann::json& j, const char* what) {
  if (!j.is_object()) throw Error(std::string("decoding ") + what + ": not an object");
}

}  // namespace

Symbol SymbolFromJSON(const nlohmann::json& j) {
  RequireObject(j, "symbol");
  Symbol s;
  Read(j, "name", s.Name, "symbol");
  Read(j, "kind", s.Kind, "symbol");
  ReadRange(j, s.Range, "symbol");
  Read(j, "signature", s.Signature, "symbol");
  Read(j, "value", s.Value, "symbol");
  return s;
}

CallSite CallSiteFromJSON(const nlohmann::json& j) {
  RequireObject(j, "call site");
  CallSite c;
  Read(j, "calleeName", c.CalleeName, "call site");
  Read(j, "calleeObject", c.CalleeObject, "call site");
  ReadRange(j, c.Range, "call site");
  Read(j, "isMethodCall", c.IsMethodCall, "call site");
  return c;
}

Import ImportFromJSON(const nlohmann::json& j) {
  RequireObject(j, "import");
  Import i;
  Read(j, "source", i.Source, "import");
  Read(j, "default", i.Default, "import");
  Read(j, "namespace", i.Namespace, "import");
  Read(j, "named", i.Named, "import");
  Read(j, "isRelative", i.IsRelative, "import");
  ReadRange(j, i.Range, "import");
  return i;
}

ParsedCalls ParsedCallsFromJSON(const nlohmann::json& j) {
  RequireObject(j, "parsed calls");
  ParsedCalls p;
  // Decodes one list key. A missing or null key means an empty list, and any other non-array
  // throws. Each element goes to the callback in order, and an element that is not an object makes
  // the per-record decoder throw, which ends the whole decode.
  auto list = [&](const char* key, auto&& each) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_array()) throw Error(std::string("decoding parsed calls: \"") + key + "\" is not a list");
    for (const auto& v : *it) each(v);
  };
  list("calls", [&](const nlohmann::json& v) { p.Calls.push_back(CallSiteFromJSON(v)); });
  list("imports", [&](const nlohmann::json& v) { p.Imports.push_back(ImportFromJSON(v)); });
  list("exports", [&](const nlohmann::json& v) {
    if (!v.is_string()) throw Error("decoding parsed calls: an export is not a string");
    p.Exports.push_back(v.get<std::string>());
  });
  return p;
}

}  // namespace zov::core::parse
