/*
 * Tests the Ruby extractors through the parser's public calls. It checks import order and ranges
 * first, then runs table cases for imports, call sites and exports. Finally it checks that
 * AnalyzeFull matches separate Parse and ExtractCalls runs. The helpers cut each record down to
 * the fields a case compares, and the PrintTo overloads let gtest show those cut-down records when
 * a check fails.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/parse/parser.h"

namespace zov::core::parse {
namespace {

struct WantImport {
  std::string source, def;
  bool relative;
  bool operator==(const WantImport&) const = default;
};
// gtest finds PrintTo by argument-dependent lookup, so a mismatch prints as {source, default,
// relative} rather than raw bytes.
void PrintTo(const WantImport& w, std::ostream* os) { *os << "{" << w.source << ", " << w.def << ", " << w.relative << "}"; }

struct WantCall {
  std::string name, object;
  bool method;
  bool operator==(const WantCall&) const = default;
};
void PrintTo(const WantCall& w, std::ostream* os) { *os << "{" << w.name << ", " << w.object << ", " << w.method << "}"; }

std::vector<WantImport> StripImports(const std::vector<Import>& in) {
  std::vector<WantImport> out;
  for (const Import& i : in) {
    // Ruby imports never fill Named or Namespace, so this is checked for every record here instead
    // of in each case.
    EXPECT_TRUE(i.Named.empty());
    EXPECT_EQ(i.Namespace, "");
    out.push_back({i.Source, i.Default, i.IsRelative});
  }
  return out;
}

std::vector<WantCall> StripCalls(const std::vector<CallSite>& in) {
  std::vector<WantCall> out;
  for (const CallSite& c : in) out.push_back({c.CalleeName, c.CalleeObject, c.IsMethodCall});
  return out;
}

TEST(RubyImports, ThreeWalksInOrder) {
  const std::string src =
      "class Post < ApplicationRecord\n"
      "  belongs_to :author\n"
      "  has_many :comments\n"
      "  has_and_belongs_to_many :categories\n"
      "  def publish\n"
      "    Author.find(1)\n"
      "    Admin::AuditLog.record(self)\n"
      "  end\n"
      "end\n";
  Parser p = NewParser();
  ParsedCalls c = p.ExtractCalls(src, "rb");
  // The order follows the walks: constants used in the method come first, then association
  // classes. belongs_to :author adds nothing because Author was already emitted; Post is defined
  // in the file and ApplicationRecord is standard.
  EXPECT_EQ(StripImports(c.Imports), (std::vector<WantImport>{{"autoload:Author", "Author", false},
                                                                {"autoload:Admin::AuditLog", "Admin::AuditLog", false},
                                                                {"autoload:Comment", "Comment", false},
                                                                {"autoload:Category", "Category", false}}));
  ASSERT_EQ(c.Imports.size(), 4u);
  // Rows and columns count from zero, so Author starts at row 5, column 4.
  EXPECT_EQ(c.Imports[0].Range, (Range{{5, 4}, {5, 10}}));   // the constant in the method
  EXPECT_EQ(c.Imports[1].Range, (Range{{6, 4}, {6, 19}}));   // the whole path
  // Association imports take the range of the whole call, not of its symbol.
  EXPECT_EQ(c.Imports[2].Range, (Range{{2, 2}, {2, 20}}));   // the has_many call
  EXPECT_EQ(c.Imports[3].Range, (Range{{3, 2}, {3, 37}}));   // the habtm call
}

TEST(RubyImports, Table) {
  struct Case {
    const char* why;
    std::string source;
    std::vector<WantImport> want;
  };
  // Traces: series ends in ies and becomes Sery; glass and status keep their s; ::JSON is looked
  // up whole, so it is not standard; require name has no string, so its source is empty and its
  // default is "."; has_one :set is dropped because Set is standard.
  const std::vector<Case> cases = {
      {"a constant used many times is imported once", "Foo.a\nFoo.b\n", {{"autoload:Foo", "Foo", false}}},
      {"a constant defined anywhere in the file is no import", "Foo.a\nmodule Foo; end\n", {}},
      {"standard constants", "ActiveRecord::Base.x\nRails.logger\nJSON.parse(s)\n", {}},
      {"a leading :: is kept and not standard", "::JSON.parse(s)\n", {{"autoload:::JSON", "::JSON", false}}},
      {"require of a library", "require 'json'\n", {{"json", "json", false}}},
      {"require_relative with a path", "require_relative \"../lib/util.rb\"\n", {{"../lib/util.rb", "util", true}}},
      {"require_relative is always relative", "require_relative 'helpers'\n", {{"helpers", "helpers", true}}},
      {"load of a ./ path", "load './tasks/setup'\n", {{"./tasks/setup", "setup", true}}},
      {"require with a variable", "require name\n", {{"", ".", false}}},
      {"load on a receiver with no string", "YAML.load(text)\n", {{"", ".", false}}},
      {"require on a local-variable receiver", "loader.require 'x/y.rb'\n", {{"x/y.rb", "y", false}}},
      {"only the first literal segment of an interpolated string", "require \"a/#{v}/b\"\n", {{"a/", "a", false}}},
      {"singular forms", "has_many :series\nhas_many :movies\nhas_many :buses\nhas_many :glass\nhas_many :status\n"
       "has_many :wolves\nhas_many :line_items\n",
       {{"autoload:Sery", "Sery", false}, {"autoload:Movy", "Movy", false}, {"autoload:Bus", "Bus", false},
        {"autoload:Glass", "Glass", false}, {"autoload:Status", "Status", false}, {"autoload:Wolf", "Wolf", false},
        {"autoload:LineItem", "LineItem", false}}},
      {"has_one and belongs_to are not singularised", "has_one :address\nbelongs_to :oauth2_token\n",
       {{"autoload:Address", "Address", false}, {"autoload:Oauth2Token", "Oauth2Token", false}}},
      {"underscores at the ends or doubled leave no trace", "has_one :_a__b_\n", {{"autoload:AB", "AB", false}}},
      {"an association to a standard or defined class", "class Tag; end\nhas_one :tag\nhas_one :set\n", {}},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(StripImports(p.ExtractCalls(c.source, "ruby").Imports), c.want) << c.source;
  }
}

TEST(RubyCallSites, Table) {
  struct Case {
    const char* why;
    std::string source;
    std::vector<WantCall> want;
  };
  // foo.bar.baz lists the outer call first, with "(call)" as its object. A path or
  // instance-variable receiver leaves the object empty, so IsMethodCall is false.
  const std::vector<Case> cases = {
      {"loads are imports, not calls", "require 'a'\nrequire_relative 'b'\nload 'c'\n", {}},
      {"a plain call", "puts 'hi'\n", {{"puts", "", false}}},
      {"a call on a constant", "Foo.bar\n", {{"bar", "Foo", true}}},
      {"a call on self", "self.save\n", {{"save", "self", true}}},
      {"a call on a call comes before the inner call", "foo.bar.baz\n", {{"baz", "(call)", true}, {"bar", "foo", true}}},
      {"a call on a local variable", "user.save\n", {{"save", "user", true}}},
      {"safe navigation on a local variable", "user&.save\n", {{"save", "user", true}}},
      {"a path receiver is not recorded", "Foo::Bar.baz\n", {{"baz", "", false}}},
      {"an instance-variable receiver is not recorded", "@user.save\n", {{"save", "", false}}},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(StripCalls(p.ExtractCalls(c.source, "rb").Calls), c.want) << c.source;
  }
}

TEST(RubyExports, Table) {
  struct Case {
    const char* why;
    std::string source;
    std::vector<std::string> want;
  };
  // Traces: in the first case private :internal_step turns the flag off, which hides b and self.c
  // until the bare public line. A nested class starts public, and once it ends the outer private
  // flag hides d. private = 1 is an assignment, not a switch.
  const std::vector<Case> cases = {
      {"a private call hides what follows in its body",
       "class A\n  def a; end\n  private :internal_step\n  def b; end\n  def self.c; end\n  public\n  def d; end\nend\n",
       {"A", "a", "d"}},
      {"a bare private line switches the flag", "class A\n  def a; end\n  private\n  def b; end\nend\n", {"A", "a"}},
      {"protected too", "class A\n  protected\n  def b; end\nend\n", {"A"}},
      {"the flag ends with its class body", "class A\n  private\n  def b; end\nend\nclass B\n  def c; end\nend\n",
       {"A", "B", "c"}},
      {"a nested body starts public and the outer flag resumes after it",
       "class A\n  private\n  class B\n    def c; end\n  end\n  def d; end\nend\n", {"A", "B", "c"}},
      {"leading underscores are never exported", "def _hidden; end\ndef self._x; end\ndef shown; end\n", {"shown"}},
      {"a path-named class is not exported, a module is", "class Admin::User; end\nmodule Api; end\n", {"Api"}},
      {"a constant in a class body is exported", "class C\n  LIMIT = 5\nend\n", {"C", "LIMIT"}},
      {"a singleton method on an object exports both names", "def obj.meth; end\n", {"obj", "meth"}},
      {"each name once", "def a; end\ndef a; end\n", {"a"}},
      {"a local variable named private is not a visibility switch", "private = 1\ndef a; end\n", {"a"}},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(p.ExtractCalls(c.source, "rb").Exports, c.want) << c.source;
  }
}

// AnalyzeFull must give the same symbols and calls as separate Parse and ExtractCalls runs. The
// last check makes sure the import lists being compared are not both empty.
TEST(RubyAnalysis, AnalyzeFullIsParseAndExtractCalls) {
  const std::string src = "require 'set'\nclass Shop < Base\n  has_many :items\n  def total; items.sum(&:price); end\nend\n";
  Parser p = NewParser();
  FullAnalysis a = p.AnalyzeFull(src, "rb");
  EXPECT_EQ(a.Symbols, p.Parse(src, "rb").Symbols);
  EXPECT_EQ(a.Calls, p.ExtractCalls(src, "rb"));
  EXPECT_FALSE(a.Calls.Imports.empty());
}

}  // namespace
}  // namespace zov::core::parse
