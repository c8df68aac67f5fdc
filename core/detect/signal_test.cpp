/*
 * Tests that turn file changes into weighted, tagged signals, and the path and name heuristics
 * behind them. Change builds a change for one category and path; NewChangeSignal is then expected
 * to fill weight, confidence, tags, layer, module and symbol metadata. ToJSON through CompactJSON
 * is compared against exact text, which pins key order and the null-versus-empty output. Table
 * tests call InferLayerFromPath, InferSymbolRole and InferModuleFromPath directly. The last test
 * runs EnrichSignalWithMetadata on a signal that has no file ranges.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/detect/categories.h"
#include "core/detect/signal.h"

namespace zov::core::detect {
namespace {

// Goes through NewFileChange so the file range matches what detectors produce. Symbols of the form
// "name:<x>" are where the signal code takes a symbol name from, as the handleLogin case expects.
ChangeType Change(std::string_view category, std::string path, std::vector<std::string> symbols = {}) {
  ChangeType c = NewFileChange(category, path);
  c.Evidence.Symbols = std::move(symbols);
  return c;
}

TEST(NewChangeSignal, ServiceHandlerExample) {
  // FUNCTION_REMOVED under a services directory is expected to give layer "service", module
  // "Services", role "handler" and "breaking" as the only tag. So IsBreaking holds while
  // IsAPIChange does not.
  ChangeSignal s = NewChangeSignal(Change(FUNCTION_REMOVED, "src/services/user_service.go", {"name:handleLogin"}));
  EXPECT_EQ(s.Weight, 0.8);
  EXPECT_EQ(s.Confidence, 1.0);
  EXPECT_EQ(s.Tags, std::vector<std::string>{"breaking"});
  EXPECT_EQ(s.Evidence.Layer, "service");
  EXPECT_EQ(s.Evidence.Module, "Services");
  ASSERT_TRUE(s.Evidence.SymbolMeta);
  EXPECT_EQ(s.Evidence.SymbolMeta->Name, "handleLogin");
  EXPECT_EQ(s.Evidence.SymbolMeta->Role, "handler");
  EXPECT_EQ(s.Evidence.SymbolMeta->Layer, "service");
  EXPECT_TRUE(s.IsBreaking());
  EXPECT_FALSE(s.IsAPIChange());
  // Compared byte for byte: keys come in this fixed order, file range start and end are [0,0]
  // pairs, and confidence 1.0 prints as 1.
  EXPECT_EQ(CompactJSON(ToJSON(s)),
            R"({"category":"FUNCTION_REMOVED","evidence":{"fileRanges":[{"path":"src/services/user_service.go",)"
            R"("start":[0,0],"end":[0,0]}],"symbols":["name:handleLogin"],"beforeValue":"","afterValue":"",)"
            R"("oldName":"","newName":"","symbolMeta":{"name":"handleLogin","role":"handler","layer":"service"},)"
            R"("layer":"service","module":"Services"},"weight":0.8,"confidence":1,"tags":["breaking"]})");
}

TEST(NewChangeSignal, WeightsAndTags) {
  // Pins the weight table at 34 categories. An unknown category and FILE_CONTENT_CHANGED both
  // expect weight 0.1.
  EXPECT_EQ(SignalWeight().size(), 34u);
  EXPECT_EQ(NewChangeSignal(Change("SOMETHING_ELSE", "a")).Weight, 0.1);
  EXPECT_EQ(NewChangeSignal(Change(FILE_CONTENT_CHANGED, "a")).Weight, 0.1);
  // Expected tags are compared as ordered lists, so order and repeats count: ENDPOINT_CHANGED on a
  // config file expects "config" twice. "test_utils.py" is tagged "test" but "src/test_utils.py"
  // is not. jest.config.js gets no "config" tag, while web/Dockerfile does.
  struct {
    std::string_view category;
    std::string path;
    std::vector<std::string> tags;
  } cases[] = {
      {PARAMETER_REMOVED, "a.go", {"api", "breaking"}},
      {SCHEMA_FIELD_REMOVED, "db/schema_test.go", {"breaking", "schema", "test"}},
      {CONSTANT_UPDATED, "test_utils.py", {"test"}},
      {CONSTANT_UPDATED, "src/test_utils.py", {}},
      {CONSTANT_UPDATED, "config/app.yaml", {"config"}},
      {ENDPOINT_CHANGED, "config/app.yaml", {"config", "config"}},
      {TIMEOUT_CHANGED, "a.go", {"tuning"}},
      {FEATURE_FLAG_CHANGED, "a.go", {"feature-flag"}},
      {CREDENTIAL_CHANGED, "a.go", {"security"}},
      {CONSTANT_UPDATED, "jest.config.js", {}},
      {CONSTANT_UPDATED, "web/Dockerfile", {"config"}},
  };
  for (const auto& c : cases) {
    // The streamed category and path name the failing row.
    EXPECT_EQ(NewChangeSignal(Change(c.category, c.path)).Tags, c.tags) << c.category << " " << c.path;
  }
}

// "src/api/users.ts" expects "api" but "api/users.ts" expects "unknown", so a layer directory as
// the very first path part is not recognised.
TEST(Infer, Tables) {
  struct {
    std::string in, layer;
  } layers[] = {{"README.md", "unknown"},      {"src/models/user.ts", "model"}, {"src/api/users.ts", "api"},
                {"api/users.ts", "unknown"},   {"app/Controllers/x.rb", "controller"},
                {"lib/helpers/a.js", "util"},  {"db/migrations/001.sql", "migration"}};
  for (const auto& l : layers) EXPECT_EQ(InferLayerFromPath(l.in), l.layer) << l.in;

  // "user" is expected to map to hook and "online" to callback, so the prefixes match even without
  // a following capital letter; "render" matches nothing.
  struct {
    std::string in, role;
  } roles[] = {{"UserController", "controller"}, {"onClick", "callback"}, {"useState", "hook"},
               {"render", "unknown"},            {"user", "hook"},         {"online", "callback"},
               {"createUserHandler", "handler"}};
  for (const auto& r : roles) EXPECT_EQ(InferSymbolRole(r.in), r.role) << r.in;

  // A module is the capitalised last directory or file stem ("Db", "Index", "X"). ".env" stays as
  // it is, and an empty path or "src//" gives "General".
  struct {
    std::string in, module;
  } modules[] = {{"src/auth/login.ts", "Auth"}, {"src/index.ts", "Index"}, {"internal/store/db/conn.go", "Db"},
                 {".env", ".env"},               {"server.go", "Server"},  {"src/lib/app/x.ts", "X"},
                 {"", "General"},                {"src//", "General"}};
  for (const auto& m : modules) EXPECT_EQ(InferModuleFromPath(m.in), m.module) << m.in;
}

TEST(EnrichSignalWithMetadata, NoRangesAndEmptyJSON) {
  // A default signal has no file ranges, so layer and module stay empty. Symbol metadata still
  // comes from the first "name:" symbol: "abc" is skipped and "name:other" is ignored.
  ChangeSignal s;
  s.Evidence.Symbols = {"abc", "name:run", "name:other"};
  EnrichSignalWithMetadata(s);
  EXPECT_EQ(s.Evidence.Layer, "");
  EXPECT_EQ(s.Evidence.Module, "");
  ASSERT_TRUE(s.Evidence.SymbolMeta);
  EXPECT_EQ(s.Evidence.SymbolMeta->Name, "run");
  EXPECT_EQ(s.Evidence.SymbolMeta->Layer, "");
  // An empty signal encodes its vectors as null and leaves out symbolMeta, layer and module
  // entirely.
  EXPECT_EQ(CompactJSON(ToJSON(ChangeSignal{})),
            R"({"category":"","evidence":{"fileRanges":null,"symbols":null,"beforeValue":"","afterValue":"",)"
            R"("oldName":"","newName":""},"weight":0,"confidence":0,"tags":null})");
  // An empty change list gives an empty result.
  EXPECT_TRUE(ConvertToSignals({}).empty());
}

}  // namespace
}  // namespace zov::core::detect
