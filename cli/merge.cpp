/*
 * Runs `zov merge`. It reads the base, left and right files, takes the language from --lang or
 * else from the base path's extension, and runs the core three-way merge. The result goes out in
 * one of three ways: as JSON with --json; as merged text to stdout or an --output file; or as a
 * conflict list on stderr followed by an error. Helpers wrap read failures with the file's role
 * and render unit keys the same way for the JSON and the text reports.
 */
#include "cli/merge.h"

#include <cctype>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/json.h"
#include "core/merge/merge.h"

namespace zov::cli {

namespace {

namespace cm = core::merge;

std::string readInput(const std::string& path, std::string_view which) {
  try {
    return ReadFile(path);
  } catch (const std::exception& e) {
    // The role is part of the error text, for example "reading left file", so the user can tell
    // which of the three inputs failed.
    throw Error("reading " + std::string(which) + " file", e);
  }
}

// "file::Widget.render": the unit key's file and symbol path.
std::string unitText(const cm::UnitKey& key) {
  // For example, File "a.ts" with SymbolPath {"Widget", "render"} gives "a.ts::Widget.render"; an
  // empty path leaves just "a.ts::".
  std::string text = key.File + "::";
  for (size_t i = 0; i < key.SymbolPath.size(); ++i) {
    if (i) text += ".";
    text += key.SymbolPath[i];
  }
  return text;
}

nlohmann::ordered_json jsonResult(const cm::MergeResult& result) {
  // ordered_json keeps keys in insertion order, so "success" always prints first. The conflicts,
  // diffs and merged text are added only when they are non-empty.
  nlohmann::ordered_json doc;
  doc["success"] = result.Success;
  if (!result.Conflicts.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& c : result.Conflicts) {
      nlohmann::ordered_json jc;
      jc["kind"] = c.Kind;
      jc["unit"] = unitText(c.UnitKey);
      jc["message"] = c.Message;
      if (!c.LeftDiff.empty()) jc["leftDiff"] = c.LeftDiff;
      if (!c.RightDiff.empty()) jc["rightDiff"] = c.RightDiff;
      list.push_back(std::move(jc));
    }
    doc["conflicts"] = std::move(list);
  }
  // The merged text is looked up under the "file" key of the result's file map.
  auto merged = result.Files.find("file");
  if (merged != result.Files.end() && !merged->second.empty()) doc["merged"] = merged->second;
  return doc;
}

}  // namespace

std::string mergeLangForPath(std::string_view path) {
  // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path becomes the
  // name. Dots in directory names are never looked at.
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  // The last dot decides, so "x.tar.py" is py.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "js";
  std::string ext(name.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".go") return "go";
  if (ext == ".py") return "py";
  if (ext == ".ts" || ext == ".tsx") return "ts";
  return "js";
}

void RunMerge(Invocation& inv) {
  const auto& args = inv.Args();
  std::string base = readInput(args[0], "base");
  std::string left = readInput(args[1], "left");
  std::string right = readInput(args[2], "right");

  std::string lang = inv.String("lang");
  // Only the base path decides the language; the left and right names play no part.
  if (lang.empty()) lang = mergeLangForPath(args[0]);

  cm::MergeResult result;
  try {
    result = cm::Merge3Way(base, left, right, lang);
  } catch (const std::exception& e) {
    throw Error("merge failed", e);
  }

  // In JSON mode the command prints and returns even when there are conflicts, so failure shows
  // only in the "success" field.
  if (inv.Bool("json")) {
    std::string text = IndentedJSON(jsonResult(result)) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return;
  }

  if (result.Success) {
    auto merged = result.Files.find("file");
    // A successful merge that produced no "file" entry is treated as an error, not as empty
    // output.
    if (merged == result.Files.end()) throw Error("no merged content produced");
    std::string output = inv.String("output");
    if (output.empty()) {
      std::fwrite(merged->second.data(), 1, merged->second.size(), stdout);
      return;
    }
    try {
      // The file gets mode 0644 and is written atomically, so a failed write leaves no partly
      // written output.
      WriteFileAtomic(output, merged->second, 0644);
    } catch (const std::exception& e) {
      throw Error("writing output file", e);
    }
    std::printf("Merged successfully -> %s\n", output.c_str());
    return;
  }

  std::fprintf(stderr, "Merge conflicts detected (%zu):\n\n", result.Conflicts.size());
  for (const auto& c : result.Conflicts) {
    std::fprintf(stderr, "  %s: %s\n", c.Kind.c_str(), c.Message.c_str());
    std::fprintf(stderr, "    Unit: %s\n", unitText(c.UnitKey).c_str());
    if (!c.LeftDiff.empty()) std::fprintf(stderr, "    Left:  %s\n", c.LeftDiff.c_str());
    if (!c.RightDiff.empty()) std::fprintf(stderr, "    Right: %s\n", c.RightDiff.c_str());
    std::fprintf(stderr, "\n");
  }
  // The conflicts are listed on stderr first, and then the command fails.
  throw Error("merge has conflicts");
}

}  // namespace zov::cli
