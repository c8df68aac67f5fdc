/*
 * Reads the parts of Ruby call nodes that the extractors need. railsDSLKind is a lookup in a table
 * built once, on first use. rubyCallMethodName takes the first identifier of a call that is not
 * the receiver. readRubyDeclarationCall uses it for the method name and then takes the first
 * symbol argument, found either inside an argument_list or as a direct child of the call.
 */
#include "core/parse/ruby_calls.h"

#include <string>
#include <unordered_map>

namespace zov::core::parse {

std::optional<std::string_view> railsDSLKind(std::string_view method) {
  static const std::unordered_map<std::string_view, std::string_view> railsDSLMethods = {
      {"has_many", "association"},
      {"has_one", "association"},
      {"belongs_to", "association"},
      {"has_and_belongs_to_many", "association"},
      {"validates", "validation"},
      {"validates_presence_of", "validation"},
      {"validates_uniqueness_of", "validation"},
      {"validate", "validation"},
      {"before_action", "callback"},
      {"after_action", "callback"},
      {"around_action", "callback"},
      {"before_save", "callback"},
      {"after_save", "callback"},
      {"before_create", "callback"},
      {"after_create", "callback"},
      {"before_update", "callback"},
      {"after_update", "callback"},
      {"before_destroy", "callback"},
      {"after_destroy", "callback"},
      {"before_validation", "callback"},
      {"after_validation", "callback"},
      {"scope", "scope"},
      {"delegate", "delegation"},
      {"attr_accessor", "attribute"},
      {"attr_reader", "attribute"},
      {"attr_writer", "attribute"},
      {"enum", "enum"},
  };
  auto it = railsDSLMethods.find(method);
  if (it == railsDSLMethods.end()) return std::nullopt;
  return it->second;
}

std::string_view rubyCallMethodName(TSNode call, std::string_view content) {
  std::string_view name;
  bool found = false;
  // ForEachCallChild cannot stop early, so found keeps the first match: in user.save the receiver
  // user is skipped and save is taken.
  ForEachCallChild(call, [&](TSNode child, bool is_receiver) {
    if (found || is_receiver || NodeType(child) != "identifier") return;
    name = NodeText(child, content);
    found = true;
  });
  return name;
}

RubyDeclarationCall readRubyDeclarationCall(TSNode call, std::string_view content) {
  RubyDeclarationCall out;
  out.method = rubyCallMethodName(call, content);
  bool have_argument = false;
  ForEachChild(call, [&](TSNode child) {
    std::string_view type = NodeType(child);
    if (type == "argument_list") {
      ForEachChild(child, [&](TSNode arg) {
        std::string_view t = NodeType(arg);
        // Returning false ends the scan at the first symbol, so has_many :a, :b yields a.
        if (t != "simple_symbol" && t != "symbol") return true;
        out.argument = NodeText(arg, content);
        have_argument = true;
        return false;
      });
    } else if ((type == "simple_symbol" || type == "symbol") && !have_argument) {
      out.argument = NodeText(child, content);
      have_argument = true;
    }
  });
  // Symbol text keeps its colon, so :posts becomes posts.
  if (!out.argument.empty() && out.argument[0] == ':') out.argument.remove_prefix(1);
  return out;
}

}  // namespace zov::core::parse
