/*
 * Tests for the intent templates: the default table's order and JSON form, each kind of match
 * condition with its value conversions, how rendering drops unfilled placeholders and collapses
 * space, and how placeholder values are pulled from a cluster's signals. Clusters come from the
 * ClusterOf and Sig fixtures. Most checks are data tables run in a loop, with the case name
 * streamed on failure.
 */
#include "core/intent/templates.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/intent/signals_testing.h"

namespace zov::core::intent {
namespace {

using namespace zov::core::detect;
using intent::fixtures::ClusterOf;
using intent::fixtures::Sig;

TEST(DefaultTemplates, OrderOfTrial) {
  const std::vector<std::string> want = {
      "rename_function", "add_single_function", "remove_single_function", "add_multiple_functions", "add_migration",
      "refactor_functions", "remove_schema_field", "add_schema_field", "update_api_parameters",
      "update_api_parameters_removed", "update_schema_field", "update_credential", "update_auth_flow",
      "remove_dependency", "update_api_surface", "add_dependency", "update_dependency", "update_permissions",
      "toggle_feature_flag", "update_dependencies", "update_limit", "update_timeout", "update_endpoint",
      "modify_function", "update_retry_config", "update_imports", "modify_condition", "remove_file", "add_file",
      "update_constant", "update_yaml_config", "update_json_config", "update_tests", "update_config", "update_file",
      "generic_update"};
  // A stable sort by descending priority, as the engine does, keeps the table as it is.
  std::vector<Template> sorted = DefaultTemplates();
  // Because stable_sort keeps equal priorities in table order, matching want shows the table is
  // already in order of trial. Reading DefaultTemplates() front to back is therefore the same as
  // sorting it.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Template& a, const Template& b) { return a.Priority > b.Priority; });
  std::vector<std::string> ids;
  for (const auto& t : sorted) ids.push_back(t.ID);
  EXPECT_EQ(ids, want);
  // Index 4 is add_migration in the listed order.
  const Template& mig = DefaultTemplates()[4];
  EXPECT_EQ(mig.Pattern, "Add database migration for {migrationName}");
  EXPECT_EQ(mig.Priority, 88);
  EXPECT_EQ(mig.BaseConfidence, 0.92);
  // ordered_json keeps keys in insertion order, so the dump fixes both the key order and that an
  // int64 value is written as 1, not 1.0.
  EXPECT_EQ(ToJSON(DefaultTemplates()[1]).dump(),
            R"({"id":"add_single_function","pattern":"Add {functionName} in {module}","conditions":[)"
            R"({"type":"category_count","category":"FUNCTION_ADDED","comparator":"eq","value":1},)"
            R"({"type":"category_count","category":"FUNCTION_REMOVED","comparator":"eq","value":0}],)"
            R"("priority":95,"baseConfidence":0.92})");
}

TEST(MatchTemplate, Conditions) {
  ChangeCluster empty;
  EXPECT_TRUE(MatchTemplate(DefaultTemplates().back(), empty));  // generic_update has no conditions

  // One FUNCTION_ADDED signal tagged security, so the FUNCTION_ADDED count is 1 and the FILE_ADDED
  // count is 0. The cluster type is set so the cluster_type cases have something to compare with.
  ChangeCluster one = ClusterOf({Sig(FUNCTION_ADDED, "a.go", {}, 0.9, {"security"})});
  one.ClusterType = "feature";
  // Each case compares the count 1 with the converted value. For example, 1.9 truncates to 1 so eq
  // holds, -0.9 truncates to 0 so eq fails, and a string or absent value becomes 0 so gt holds.
  auto count = [](ConditionValue v, std::string cmp = "eq") {
    return MatchCondition{"category_count", std::string(FUNCTION_ADDED), std::move(cmp), std::move(v)};
  };
  struct {
    const char* name;
    MatchCondition cond;
    bool holds;
  } cases[] = {
      {"count eq integer", count(int64_t(1)), true},
      {"double truncates toward zero", count(1.9), true},
      {"negative double", count(-0.9), false},
      {"huge double saturates", count(1e300, "lt"), true},
      {"string counts as 0", count(std::string("1")), false},
      {"string counts as 0, so one signal is more", count(std::string("1"), "gt"), true},
      {"absent counts as 0", count(std::monostate{}, "gt"), true},
      {"gte", count(int64_t(1), "gte"), true},
      {"lte", count(int64_t(0), "lte"), false},
      {"lt", count(int64_t(2), "lt"), true},
      {"unknown comparator", count(int64_t(1), "ne"), false},
      {"has_category", {"has_category", std::string(FUNCTION_ADDED), "", {}}, true},
      {"has_category other", {"has_category", std::string(FILE_ADDED), "", {}}, false},
      {"has_tag", {"has_tag", "", "", std::string("security")}, true},
      {"has_tag non-string", {"has_tag", "", "", int64_t(1)}, false},
      {"cluster_type", {"cluster_type", "", "", std::string("feature")}, true},
      {"cluster_type other", {"cluster_type", "", "", std::string("test")}, false},
      {"cluster_type non-string", {"cluster_type", "", "", 1.0}, false},
      {"unknown type", {"has_file", "", "", std::string("a.go")}, false},
  };
  for (const auto& c : cases) {
    // Each condition is tested alone in a one-condition template.
    Template t{"t", "", {c.cond}, 0, 0};
    EXPECT_EQ(MatchTemplate(t, one), c.holds) << c.name;
  }
  // Every condition must hold.
  Template both{"t", "", {cases[0].cond, cases[16].cond}, 0, 0};
  // cases[0] holds but cases[16] (cluster type "test" against "feature") does not, so one failing
  // condition fails the whole template.
  EXPECT_FALSE(MatchTemplate(both, one));
}

TEST(RenderTemplate, PlaceholdersAndSpaces) {
  TemplateVariables v;
  v.Module = "api";
  // {configField} is empty, so it is removed and the two spaces around it collapse to one.
  EXPECT_EQ(RenderTemplate("Update {configField} timeout in {module}", v), "Update timeout in api");
  v.SchemaEntity = "users";
  EXPECT_EQ(RenderTemplate("Add {schemaField} to {schemaEntity}", v), "Add to users");
  // Leading and trailing spaces are trimmed, and a tab among spaces collapses as well.
  EXPECT_EQ(RenderTemplate("  Update  {area}\t in {module}  ", v), "Update in api");
  // Unknown and unfilled placeholders go; empty braces stay.
  EXPECT_EQ(RenderTemplate("Update {nope} {} in {module}", v), "Update {} in api");
  // Leftover placeholders inside substituted values go too, and values are
  // filled in table order: {module} before {area}.
  v.Module = "m{area}";
  // {module} is filled first, which brings {area} into the text. The {area} pass then fills both
  // occurrences with x{secret}y, and the leftover pass removes each {secret}, giving "mxy / xy".
  v.Area = "x{secret}y";
  EXPECT_EQ(RenderTemplate("{module} / {area}", v), "mxy / xy");
}

TEST(ExtractVariables, FromSignals) {
  // FunctionName comes back as newName without the "name:" prefix. The path yields foo.test, which
  // is the base name without its last extension.
  auto renamed = Sig(FUNCTION_RENAMED, "src/foo.test.ts", {"name:newName"});
  renamed.Evidence.OldName = "old";
  renamed.Evidence.NewName = "new";
  auto dep = Sig(DEPENDENCY_UPDATED, "package.json");
  dep.Evidence.OldName = "lodash";
  dep.Evidence.AfterValue = "4.17.21";
  auto timeout = Sig(TIMEOUT_CHANGED, "config.yaml", {"server.read.timeout"});
  timeout.Evidence.ConfigChange = ConfigChangeInfo{"server.read.timeout", "", std::nullopt, std::nullopt, ""};
  auto json = Sig(JSON_VALUE_CHANGED, "a.json", {"build.target"});
  auto schema = Sig(SCHEMA_FIELD_ADDED, "db.sql", {"column:users.email"});
  auto migration = Sig(MIGRATION_ADDED, "db.sql", {"001_init"});

  // The repeated name:newName counts once. Functions therefore names only the first two distinct
  // functions, newName and a, and adds "and others".
  auto c = ClusterOf({renamed, Sig(FUNCTION_ADDED, "b.go", {"name:a", "abc", "name:newName", "name:b"}), dep, json,
                      timeout, schema, migration},
                     1.0, false, {});
  c.PrimaryArea = "area";
  TemplateVariables v = ExtractVariables(c, {"fallback"});
  // Module is the first entry of the fallback list here; when that list is empty as well, as
  // below, it becomes General.
  EXPECT_EQ(v.Module, "fallback");
  EXPECT_EQ(v.Area, "area");
  EXPECT_EQ(v.FunctionName, "newName");
  EXPECT_EQ(v.Functions, "newName, a and others");
  EXPECT_EQ(v.OldName, "old");
  EXPECT_EQ(v.NewName, "new");
  EXPECT_EQ(v.FileName, "foo.test");
  // DependencyName comes from the dependency signal's OldName, and Version comes from its
  // AfterValue.
  EXPECT_EQ(v.DependencyName, "lodash");
  EXPECT_EQ(v.Version, "4.17.21");
  EXPECT_EQ(v.ConfigField, "server read");  // the tuning signal replaces the JSON key path
  EXPECT_EQ(v.Setting, "server.read.timeout");
  EXPECT_EQ(v.SchemaEntity, "users");
  EXPECT_EQ(v.SchemaField, "email");
  // The schema signal comes before the migration signal, so only the schema fields are filled; the
  // checks below put the migration first and the result flips.
  EXPECT_EQ(v.MigrationName, "");  // only the first schema or migration signal counts
  EXPECT_EQ(v.Permission, "");
  EXPECT_EQ(v.Flow, "");

  EXPECT_EQ(ExtractVariables(ClusterOf({json}, 1, false, {}), {}).Module, "General");
  EXPECT_EQ(ExtractVariables(ClusterOf({json}), {}).ConfigField, "build.target");
  EXPECT_EQ(ExtractVariables(ClusterOf({migration, schema}), {}).MigrationName, "001_init");
  EXPECT_EQ(ExtractVariables(ClusterOf({migration, schema}), {}).SchemaEntity, "");
  // For ".env" the name before the last dot is empty, so FileName stays empty.
  EXPECT_EQ(ExtractVariables(ClusterOf({Sig(FILE_ADDED, ".env")}), {}).FileName, "");
  // The repeated name:a counts once, and exactly two names are joined with "and".
  EXPECT_EQ(ExtractVariables(ClusterOf({Sig(FUNCTION_ADDED, "a.go", {"name:a", "name:b", "name:a"})}), {}).Functions,
            "a and b");
}

// The cases fix how a config key becomes ConfigField. A trailing segment naming the setting kind
// is dropped in any letter case, unless it is the only segment. At most the last two remaining
// segments are kept and joined with a space. A key ending in another word keeps only that word, as
// api.maxRetries shows.
TEST(ExtractVariables, ConfigFieldNames) {
  struct {
    std::string_view category;
    std::string key, want;
  } cases[] = {
      {TIMEOUT_CHANGED, "server.read.timeout", "server read"},
      {TIMEOUT_CHANGED, "db.Timeout", "db"},
      {TIMEOUT_CHANGED, "timeout", "timeout"},
      {RETRY_CONFIG_CHANGED, "api.maxRetries", "maxRetries"},
      {RETRY_CONFIG_CHANGED, "api.RETRY", "api"},
      {FEATURE_FLAG_CHANGED, "features.dark.flag", "features dark"},
      {LIMIT_CHANGED, "a.b.c.limit", "b c"},
      {ENDPOINT_CHANGED, "", ""},
  };
  for (const auto& c : cases) {
    auto v = ExtractVariables(ClusterOf({Sig(c.category, "c.yaml", {c.key})}), {});
    EXPECT_EQ(v.ConfigField, c.want) << c.key;
  }
}

// The symbol splits at its last dot into entity and field, and the entity loses everything up to
// its first colon. A dot or colon at position 0 does not count, so ":users.email" keeps ":users"
// and ".email" is all entity. A symbol with no dot leaves the field empty.
TEST(ExtractVariables, SchemaSymbols) {
  struct {
    std::string symbol, entity, field;
  } cases[] = {
      {"users.email", "users", "email"},
      {"column:users.email", "users", "email"},
      {":users.email", ":users", "email"},
      {"users", "users", ""},
      {".email", ".email", ""},
      {"a:b:c.d", "b:c", "d"},
  };
  for (const auto& c : cases) {
    auto v = ExtractVariables(ClusterOf({Sig(SCHEMA_FIELD_REMOVED, "s.sql", {c.symbol})}), {});
    EXPECT_EQ(v.SchemaEntity, c.entity) << c.symbol;
    EXPECT_EQ(v.SchemaField, c.field) << c.symbol;
  }
  auto v = ExtractVariables(ClusterOf({Sig(SCHEMA_FIELD_ADDED, "s.sql", {"users"})}), {});
  // The empty SchemaField is dropped in rendering, leaving "Add to users".
  EXPECT_EQ(RenderTemplate("Add {schemaField} to {schemaEntity}", v), "Add to users");
}

}  // namespace
}  // namespace zov::core::intent
