/*
 * Checks Ruby symbol extraction by parsing each source under both the rb and ruby keys and
 * comparing the stripped symbols, in order, with three-field Want entries of name, kind and
 * signature. The expected order spells out the walk: each class or module symbol, then its
 * owner-qualified methods, then the empty-named symbol of its keyword token, then whatever the
 * walk meets later, including the same methods again unqualified. A second test checks that each
 * range covers its whole node and that no symbol carries a Value.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/parse/parser.h"
#include "core/parse/symbol_table_testing.h"

namespace zov::core::parse {
namespace {

using testing_symbols::Strip;
using testing_symbols::Want;

TEST(RubySymbols, Table) {
  struct Case {
    const char* why;
    std::string source;
    std::vector<Want> want;
  };
  // The first case yields seven symbols. They are Admin::User and its two qualified methods, the
  // empty-named class keyword, and then, in walk order, the has_many association and the two
  // methods again without an owner. The class << self case yields two empty-named symbols: one for
  // the outer keyword and one for the singleton class, whose name lookup finds nothing.
  const std::vector<Case> cases = {
      {"qualified methods follow the class, then its keyword, then the walk",
       "class Admin::User < ApplicationRecord\n  has_many :posts\n  def full_name(sep)\n  end\n"
       "  def self.find(id)\n  end\nend\n",
       {{"Admin::User", "class", "class Admin::User < ApplicationRecord"},
        {"Admin::User#full_name", "function", "def full_name(sep)"},
        {"Admin::User.find", "function", "def self.find(id)"},
        {"", "class", "class "},
        {"posts", "association", "has_many :posts"},
        {"full_name", "function", "def full_name(sep)"},
        {"self.find", "function", "def self.find(id)"}}},
      {"an empty class has no methods", "class Empty\nend\n", {{"Empty", "class", "class Empty"}, {"", "class", "class "}}},
      {"class << self gives its keyword's symbol; its methods have no owner",
       "class A\n  class << self\n    def build(x); end\n  end\nend\n",
       {{"A", "class", "class A"}, {"", "class", "class "}, {"", "class", "class "},
        {"build", "function", "def build(x)"}}},
      {"names are not qualified by enclosing modules",
       "module Billing\n  class Invoice\n    def total; end\n  end\nend\n",
       {{"Billing", "module", "module Billing"}, {"", "module", "module "}, {"Invoice", "class", "class Invoice"},
        {"Invoice#total", "function", "def total"}, {"", "class", "class "}, {"total", "function", "def total"}}},
      {"a top-level constant", "MAX = 10\n", {{"MAX", "variable", "MAX"}}},
      {"a constant in a class body is no symbol", "class C\n  MAX = 10\nend\n",
       {{"C", "class", "class C"}, {"", "class", "class "}}},
      {"the constant on the right of a top-level assignment", "x = Foo\n", {{"Foo", "variable", "Foo"}}},
      {"an operator assignment is not considered", "MAX ||= 3\n", {}},
      {"first symbol argument only; keyword arguments ignored", "validates :email, presence: true\n",
       {{"email", "validation", "validates :email"}}},
      {"attr_accessor gives only its first symbol", "attr_accessor :first, :last\n",
       {{"first", "attribute", "attr_accessor :first"}}},
      {"callback with a bang name", "before_action :authenticate_user!\n",
       {{"authenticate_user!", "callback", "before_action :authenticate_user!"}}},
      {"a method outside the table", "puts :x\nwhere :y\n", {}},
      {"a table method without a symbol argument", "enum status: [:active, :archived]\n", {}},
      {"quoted symbols and strings give nothing", "scope \"recent\"\nscope :\"odd name\"\n", {}},
      {"a declaration on a local-variable receiver reads the method, not the receiver",
       "model.has_one :profile\n", {{"profile", "association", "has_one :profile"}}},
      {"a method without an identifier name keeps its owner", "class V\n  def ==(o); end\nend\n",
       {{"V", "class", "class V"}, {"V#", "function", "def (o)"}, {"", "class", "class "}, {"", "function", "def (o)"}}},
      {"a singleton method on another object keeps it in the signature", "def obj.meth(a); end\n",
       {{"meth", "function", "def obj.meth(a)"}}},
      {"module qualifies its singleton methods with a dot",
       "module Util\n  def self.slug(s); end\nend\n",
       {{"Util", "module", "module Util"}, {"Util.slug", "function", "def self.slug(s)"}, {"", "module", "module "},
        {"self.slug", "function", "def self.slug(s)"}}},
      {"empty content", "", {}},
  };
  Parser p = NewParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case must give the same list under both keys. A key that reached a different extractor
    // would fail every case that has a nonempty want.
    for (const char* key : {"rb", "ruby"}) {
      ParsedFile f = p.Parse(c.source, key);
      EXPECT_EQ(Strip(f.Symbols), c.want) << c.source;
    }
  }
}

// Ranges are zero-based (row, column) pairs whose end column is one past the last character.
// has_many :posts starts at column 2 and is 15 characters long, so it ends at column 17. MAX = 1
// is 7 characters, so it ends at column 7.
TEST(RubySymbols, RangesAreOfTheWholeNode) {
  Parser p = NewParser();
  ParsedFile f = p.Parse(std::string("class Admin::User < ApplicationRecord\n  has_many :posts\nend\nMAX = 1\n"), "rb");
  // There are exactly four symbols: the class, its keyword, the has_many call and the top-level
  // constant. The class has no methods, so nothing is listed twice.
  ASSERT_EQ(f.Symbols.size(), 4u);
  EXPECT_EQ(f.Symbols[0].Range, (Range{{0, 0}, {2, 3}}));  // the whole class
  EXPECT_EQ(f.Symbols[1].Range, (Range{{0, 0}, {0, 5}}));  // the class keyword
  EXPECT_EQ(f.Symbols[2].Range, (Range{{1, 2}, {1, 17}}));  // the whole call
  EXPECT_EQ(f.Symbols[3].Range, (Range{{3, 0}, {3, 7}}));  // the whole assignment
  // The Ruby extractors never set Value, so every symbol must keep it empty.
  for (const Symbol& s : f.Symbols) EXPECT_EQ(s.Value, "");
}

}  // namespace
}  // namespace zov::core::parse
