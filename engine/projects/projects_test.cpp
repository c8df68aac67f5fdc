/*
 * Exercises discovery, the projects file, SmartName, data-directory resolution and Set lookups
 * against real directories in a temporary tree for each process. ProjectsTest builds that tree in
 * SetUp, points HOME at a nonexistent path and clears ZOV_DIR so the host environment cannot sway
 * results; TearDown restores HOME and deletes the tree. Make, Write, CopyManifest and Initialise
 * create fixtures relative to it, and Initialise writes a real SQLite file where discovery looks
 * for a database. SqliteGraph wraps a real database and records each Close, so the Open and Close
 * tests can check which handles were closed and in what order.
 */
#include "engine/projects/projects.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/sqlite/sqlite.h"

namespace zov::engine::projects {
namespace {

namespace fs = std::filesystem;

const fs::path kTestdata = fs::path(ZOV_SOURCE_DIR) / "engine/projects/testdata";

std::vector<std::string> Names(const Set& set) {
  std::vector<std::string> out;
  for (const auto& p : set.Projects()) out.push_back(p.Name);
  return out;
}

std::vector<std::string> Paths(const Set& set) {
  std::vector<std::string> out;
  for (const auto& p : set.Projects()) out.push_back(p.Path);
  return out;
}

// Returns the message of a thrown zov::Error, or "<no error>" when f returns normally; any other
// exception type propagates and fails the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "<no error>";
}

class ProjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and remove_all clears leftovers from an earlier
    // crashed run. canonical resolves any symlink in the temporary path, so expected paths are
    // compared in resolved form.
    dir_ = fs::temp_directory_path() / ("zov-projects-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    dir_ = fs::canonical(dir_);
    // $HOME is the ceiling of the projects-file search, so a nonexistent home keeps a real one
    // from stopping it. ZOV_DIR is cleared because ResolveDataDir would otherwise return it for
    // every project.
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    ::setenv("HOME", "/nonexistent-home-for-tests", 1);
    ::unsetenv("ZOV_DIR");
  }
  void TearDown() override {
    ::setenv("HOME", saved_home_.c_str(), 1);
    fs::remove_all(dir_);
  }
  std::string Make(const std::string& rel) {
    fs::create_directories(dir_ / rel);
    return (dir_ / rel).string();
  }
  void Write(const std::string& rel, const std::string& text) {
    fs::create_directories((dir_ / rel).parent_path());
    WriteFileAtomic((dir_ / rel).string(), text);
  }
  void CopyManifest(const char* name, const std::string& to_dir) {
    fs::copy_file(kTestdata / name, dir_ / to_dir / name);
  }
  // A real graph database file where discovery looks for one.
  void Initialise(const std::string& rel) {
    fs::create_directories(dir_ / rel / ".zov");
    // The table makes the file a real SQLite database rather than an empty file.
    core::sqlite::Database::Open((dir_ / rel / ".zov/db.sqlite").string()).Exec("CREATE TABLE t(x)");
  }
  fs::path dir_;
  std::string saved_home_;
};

TEST_F(ProjectsTest, ContainerOfRealManifestsAndInitialisedProjects) {
  Make("fixture/js");
  Make("fixture/gomod");
  Make("fixture/rust");
  CopyManifest("package.json", "fixture/js");
  CopyManifest("go.mod", "fixture/gomod");
  CopyManifest("Cargo.toml", "fixture/rust");
  const std::string root = (dir_ / "fixture").string();

  // The trailing slash checks that InvokedFrom and DiscoveryRoot come back cleaned. Nothing is
  // initialised yet, so three children with manifests give a container and an empty set.
  auto [set, outcome] = Discover(root + "/");
  EXPECT_EQ(outcome, OutcomeContainer);
  EXPECT_TRUE(set.Projects().empty());
  EXPECT_EQ(set.InvokedFrom, root);
  EXPECT_EQ(set.DiscoveryRoot, root);

  Initialise("fixture/js");
  Initialise("fixture/rust");
  // Names come from the manifests. Cargo.toml gives blake3 and package.json gives tree-sitter-go,
  // and the name order puts rust before js. gomod has no database and is absent.
  auto [found, outcome2] = Discover(root);
  EXPECT_EQ(outcome2, OutcomeRootsFound);
  EXPECT_EQ(Names(found), (std::vector<std::string>{"blake3", "tree-sitter-go"}));
  EXPECT_EQ(Paths(found), (std::vector<std::string>{root + "/rust", root + "/js"}));
  EXPECT_EQ(found.Projects()[0].ZovDir, root + "/rust/.zov");
  // Discover opens nothing; DB stays null until Set::Open.
  EXPECT_EQ(found.Projects()[0].DB, nullptr);
}

TEST_F(ProjectsTest, OutcomesWithoutInitialisedProjects) {
  // Two children with manifests and no marker of its own: nothing project-like.
  Make("two/a");
  Make("two/b");
  CopyManifest("package.json", "two/a");
  CopyManifest("package.json", "two/b");
  EXPECT_EQ(Discover((dir_ / "two").string()).second, OutcomeEmpty);

  // A child with a .git directory makes a container; a .git file does not.
  Make("gits/x");
  Write("gits/x/.git", "gitdir: elsewhere\n");
  EXPECT_EQ(Discover((dir_ / "gits").string()).second, OutcomeEmpty);
  Make("gits/y/.git");
  EXPECT_EQ(Discover((dir_ / "gits").string()).second, OutcomeContainer);

  // A root with its own go.mod is one uninitialised project named from the
  // module path; its children are not looked at for the container test.
  Make("svc/c1/.git");
  Write("svc/go.mod", "module example.com/acme/svc/v2\n\ngo 1.22\n");
  // svc's own go.mod makes it one project named v2, the last element of its module path.
  auto [set, outcome] = Discover((dir_ / "svc").string());
  EXPECT_EQ(outcome, OutcomeUninitProject);
  ASSERT_EQ(set.Projects().size(), 1u);
  EXPECT_EQ(set.Projects()[0].Name, "v2");
  EXPECT_EQ(set.Projects()[0].ZovDir, (dir_ / "svc/.zov").string());
  EXPECT_FALSE(fs::exists(dir_ / "svc/.zov"));  // discovery creates nothing

  // A root named like a container is one, whatever it holds.
  Make("code/app");
  Initialise("code/app");
  Write("code/zov.projects.yaml", "projects:\n  - path: app\n");
  auto [code, code_outcome] = Discover((dir_ / "code").string());
  EXPECT_EQ(code_outcome, OutcomeContainer);
  EXPECT_TRUE(code.Projects().empty());
}

TEST_F(ProjectsTest, ProjectsFileSearchDepthAndHomeCeiling) {
  Write("base/zov.projects.yaml", "projects:\n  - path: .\n    name: Base\n");
  std::string deep = "base";
  // This builds 32 nested directories d0 to d31 below base. d31 here is the parent of the deepest
  // one, 31 levels down, which is the deepest start from which base is still within the search's
  // reach.
  for (int i = 0; i < 32; ++i) deep += "/d" + std::to_string(i);
  Make(deep);
  const std::string base = (dir_ / "base").string();
  const std::string d31 = (dir_ / deep).parent_path().string();  // 31 levels below base
  auto [found, _] = Discover(d31);
  EXPECT_EQ(found.DiscoveryRoot, base);
  EXPECT_EQ(Names(found), std::vector<std::string>{"Base"});  // the file lists only the root: it stays
  auto [missed, __] = Discover((dir_ / deep).string());        // 32 levels below
  // With no file in reach, DiscoveryRoot falls back to the starting directory itself.
  EXPECT_EQ(missed.DiscoveryRoot, (dir_ / deep).string());

  // Home is the last directory looked at.
  Make("base/home/x/y");
  ::setenv("HOME", (dir_ / "base/home").c_str(), 1);
  // HOME now lies below base, so base's file is never reached, even though it is within the depth
  // limit.
  EXPECT_EQ(Discover((dir_ / "base/home/x/y").string()).first.DiscoveryRoot, (dir_ / "base/home/x/y").string());
  Write("base/home/zov.projects.yaml", "projects: []\n");
  // Even a file listing no projects makes home the discovery root.
  EXPECT_EQ(Discover((dir_ / "base/home/x/y").string()).first.DiscoveryRoot, (dir_ / "base/home").string());
}

TEST_F(ProjectsTest, ProjectsFileEntries) {
  Make("w/api");
  Make("w/web");
  Make("w/sub");
  Initialise("w/web");
  Write("w/zov.projects.yaml",
        "projects:\n"
        "  - path: .\n"
        "  - path: api\n"
        "    name: The API\n"
        "    pinned: true\n"
        "    description: public endpoints\n"
        "  - path: gone\n"
        "  - path: web\n"
        "    name: Web From File\n");
  const std::string w = (dir_ / "w").string();
  // Started in w/sub, the search climbs to w. gone has no directory and is absent, while api has
  // no database but is kept, and sub is not listed. The pinned API sorts first.
  auto [set, outcome] = Discover(w + "/sub");  // started below the file's directory
  EXPECT_EQ(outcome, OutcomeRootsFound);
  EXPECT_EQ(set.DiscoveryRoot, w);
  EXPECT_EQ(Names(set), (std::vector<std::string>{"The API", "Web From File"}));  // the root entry dropped
  EXPECT_TRUE(set.Projects()[0].Pinned);
  EXPECT_EQ(set.Projects()[0].Description, "public endpoints");
  // api has neither .zov nor .git, so its data directory resolves to <w>/api/.zov.
  EXPECT_EQ(set.Projects()[0].ZovDir, w + "/api/.zov");
}

TEST_F(ProjectsTest, NestedProjectsAreDroppedWithWarning) {
  Make("root/a/b");
  Write("root/zov.projects.yaml", "projects:\n  - path: a\n  - path: a/b\n");
  const std::string root = (dir_ / "root").string();
  ::testing::internal::CaptureStderr();
  auto [set, outcome] = Discover(root);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome, OutcomeRootsFound);
  EXPECT_EQ(Paths(set), std::vector<std::string>{root + "/a"});
  EXPECT_EQ(err, "projects: dropping \"" + root + "/a/b\" — it resolves INSIDE project \"" + root +
                     "/a\". A project nested in another breeds recursive copies on capture/spawn; fix "
                     "zov.projects.yaml so projects are siblings, not nested.\n");
}

TEST_F(ProjectsTest, SmartNames) {
  // Each case writes its files into dir and compares SmartName's result. package.json's key is
  // matched regardless of case and trimmed, and it wins over go.mod. An unreadable package.json,
  // or a name that is not a string, falls through. go.mod gives its module path's last element,
  // past comments and extra spaces. Cargo.toml's name is read only from [package], even when
  // indented.
  struct Case {
    const char* dir;
    std::vector<std::pair<std::string, std::string>> files;
    const char* want;
  } cases[] = {
      {"pkg", {{"package.json", R"({"NAME": " upper-key ", "version": "1"})"}, {"go.mod", "module x/y\n"}},
       "upper-key"},
      {"badpkg", {{"package.json", "{not json"}, {"go.mod", "module example.com/tool/v2\n"}}, "v2"},
      {"numpkg", {{"package.json", R"({"name": 5})"}}, "numpkg"},
      {"gomod", {{"go.mod", "// comment\nmodule   example.com/widgets  \n"}}, "widgets"},
      {"cargo",
       {{"Cargo.toml", "[workspace]\nname = \"ws\"\n[package]\nversion = \"1\"\n  name = \"crate-x\"\n[deps]\n"}},
       "crate-x"},
      {"cargo_noname", {{"Cargo.toml", "[package]\nversion = \"1\"\n[dependencies]\nname = \"dep\"\n"}},
       "cargo-noname"},
      {"py", {{"pyproject.toml", "[build-system]\n[project]\nname = 'single'\nname = \"double\"\n"}}, "double"},
      {"readme_underline", {{"README.md", "\nMy Tool\n===\n"}}, "My Tool"},
      {"readme_hash", {{"readme.txt", "\n  #  Hash Title  \n"}}, "Hash Title"},
      {"readme_order", {{"README.md", "no title\n==\n"}, {"readme.rst", "Second\n====\n"}}, "Second"},
      {"readme_late", {{"README", std::string(50, '\n') + "# Too Late\n"}}, "readme-late"},
      {"my_tool", {}, "my-tool"},
  };
  // In pyproject.toml the later name in [project] wins, with either kind of quote. README.md gives
  // no title in readme_order, so readme.rst's is used. A heading after 50 blank lines is not
  // found, and without any source the base name is used with "_" turned into "-".
  for (const auto& c : cases) {
    Make(c.dir);
    for (const auto& [name, text] : c.files) Write(std::string(c.dir) + "/" + name, text);
    // The trailing slash must not change the result, including the base-name fallback.
    EXPECT_EQ(SmartName((dir_ / c.dir).string() + "/"), c.want) << c.dir;
  }
  Make("pkgdir/README.d");  // a directory named like a README is not read
  Write("pkgdir/README.d/x", "# No\n");
  EXPECT_EQ(SmartName((dir_ / "pkgdir").string()), "pkgdir");
  EXPECT_EQ(SmartName(""), "");

  // The real manifests copied from installed packages.
  Make("real");
  // With only Cargo.toml its name is used. Adding package.json switches the result to it, so
  // package.json takes precedence over Cargo.toml.
  CopyManifest("Cargo.toml", "real");
  EXPECT_EQ(SmartName((dir_ / "real").string()), "blake3");
  CopyManifest("package.json", "real");
  EXPECT_EQ(SmartName((dir_ / "real").string()), "tree-sitter-go");
}

TEST_F(ProjectsTest, SaveAndLoadFile) {
  const std::string w = Make("w");
  // The input is unsorted and holds a pinned entry, a description containing ": ", a path outside
  // w, a project with an empty name and one with no path.
  std::vector<Project> list = {
      {.Path = w + "/zeta", .Name = "zeta"},
      {.Path = w + "/api", .Name = "api", .Description = "the: API"},
      {.Path = w + "/web", .Name = "web", .Pinned = true},
      {.Path = (dir_ / "shared/lib").string(), .Name = ""},
      {.Path = "", .Name = "no path"},
  };
  SaveFile(w, list);
  const std::string path = w + "/zov.projects.yaml";
  // web comes first as pinned. Then names follow in byte order, where the empty name comes before
  // api. The unnamed project gets no name key, the colon forces quotes around the description, and
  // the pathless entry is gone.
  EXPECT_EQ(ReadFile(path),
            "projects:\n"
            "  - path: web\n    name: web\n    pinned: true\n"
            "  - path: ../shared/lib\n"
            "  - path: api\n    name: api\n    description: \"the: API\"\n"
            "  - path: zeta\n    name: zeta\n");
  // SaveFile writes with mode 0644. The inode is recorded so the second SaveFile can be shown to
  // leave the file in place.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const ino_t inode = st.st_ino;
  SaveFile(w, list);  // same bytes: not written again
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);

  // Loading returns file order, which is the sorted order SaveFile wrote, with paths made absolute
  // again.
  auto loaded = LoadFile(w);
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_EQ(loaded[0].Path, w + "/web");
  EXPECT_TRUE(loaded[0].Pinned);
  EXPECT_EQ(loaded[1].Path, (dir_ / "shared/lib").string());
  EXPECT_EQ(loaded[2].Description, "the: API");

  EXPECT_EQ(ErrorOf([&] { SaveFile("", list); }), "projects: SaveFile requires a discovery root");
  EXPECT_TRUE(LoadFile(Make("empty")).empty());
  // The three files are an unclosed flow list, a scalar where a list belongs and a pinned that is
  // not a boolean. Each error must begin with "parsing <path>: ".
  for (const char* bad : {"projects: [\n", "projects: text\n", "projects:\n  - path: a\n    pinned: maybe\n"}) {
    Write("bad/zov.projects.yaml", bad);
    EXPECT_EQ(ErrorOf([&] { LoadFile((dir_ / "bad").string()); }).rfind("parsing " + (dir_ / "bad").string() +
                                                                         "/zov.projects.yaml: ", 0),
              0u)
        << bad;
  }
  // Discovery goes on without an invalid file.
  Initialise("bad/p");
  // Discover ignores the unparsable file and still finds the initialised child p.
  EXPECT_EQ(Names(Discover((dir_ / "bad").string()).first), std::vector<std::string>{"p"});
}

TEST(SetTest, PrimaryByNameProjectFor) {
  // New sorts by name in byte order. Uppercase W sorts before lowercase a, so "Web UI" comes
  // first.
  Set set = New("/w", {{.Path = "/w/app", .Name = "app"},
                       {.Path = "/w/app/web", .Name = "Web UI"},
                       {.Path = "/w/api", .Name = "api"}});
  EXPECT_EQ(Paths(set), (std::vector<std::string>{"/w/app/web", "/w/api", "/w/app"}));  // "Web UI" < "api"

  set.InvokedFrom = "/w/app/web/src";
  EXPECT_EQ(set.Primary()->Path, "/w/app/web");
  // webby is not inside web, so the deepest owner is /w/app.
  set.InvokedFrom = "/w/app/webby";
  EXPECT_EQ(set.Primary()->Path, "/w/app");
  // /w/docs matches no project but lies below the root, so Primary returns a fresh unopened
  // project named by SmartName; the set itself keeps three projects.
  set.InvokedFrom = "/w/docs";
  auto made = set.Primary();
  EXPECT_EQ(made->Path, "/w/docs");
  EXPECT_EQ(made->Name, "docs");
  EXPECT_EQ(made->DB, nullptr);
  EXPECT_EQ(set.Projects().size(), 3u);
  // Outside the root, the first sorted project is returned.
  set.InvokedFrom = "/elsewhere";
  EXPECT_EQ(set.Primary()->Path, "/w/app/web");  // the first project
  EXPECT_FALSE(Set().Primary());

  EXPECT_EQ(set.ByName("Web UI")->Path, "/w/app/web");
  EXPECT_EQ(set.ByName("web")->Path, "/w/app/web");  // by the directory's base name
  // "Web" is neither a name nor a base name, so no partial or case-insensitive match is made.
  EXPECT_FALSE(set.ByName("Web"));
  EXPECT_FALSE(set.ByName(""));

  // The relative path is taken from DiscoveryRoot /w.
  EXPECT_EQ(set.ProjectFor("api/main.go")->Path, "/w/api");
  EXPECT_EQ(set.ProjectFor("/w/app/web/x.ts")->Path, "/w/app/web");
  // The path is cleaned before matching, so /w/app/../api lands in api.
  EXPECT_EQ(set.ProjectFor("/w/app/../api")->Path, "/w/api");
  EXPECT_FALSE(set.ProjectFor("/w/apiary/x"));
  EXPECT_FALSE(set.ProjectFor(""));

  Project api{.Path = "/w/api"};
  EXPECT_TRUE(api.Owns("/w/api"));
  // A name starting with ".." is a file inside the project, not a step to its parent.
  EXPECT_TRUE(api.Owns("/w/api/..notes"));
  EXPECT_FALSE(api.Owns("/w/apiary/x"));
  EXPECT_FALSE(api.Owns("/w"));
  EXPECT_FALSE(api.Owns("relative/x"));
  EXPECT_FALSE(Project{}.Owns("/w"));

  // Single keeps the path exactly as given, trailing slash included, while the name comes from the
  // base name with "_" turned into "-".
  Set single = Single("/w/tool_x/");
  EXPECT_EQ(single.DiscoveryRoot, "/w/tool_x/");
  EXPECT_EQ(single.Projects()[0].Path, "/w/tool_x/");  // taken as given
  EXPECT_EQ(single.Projects()[0].Name, "tool-x");
  EXPECT_EQ(single.Projects()[0].ZovDir, "/w/tool_x/.zov");
  EXPECT_TRUE(single.InvokedFrom.empty());
}

TEST_F(ProjectsTest, CheckContainerInvariant) {
  const std::string d = Make("both");
  Write("both/zov.projects.yaml", "projects:\n  - path: api\n");
  // Only the projects file exists, so nothing conflicts yet.
  EXPECT_EQ(ErrorOf([&] { CheckContainerInvariant(d); }), "<no error>");  // no .zov yet
  Make("both/.zov");
  EXPECT_EQ(ErrorOf([&] { CheckContainerInvariant(d + "/"); }),
            "projects: this directory has both zov.projects.yaml AND .zov/, which is a misconfig\n"
            "  yaml at:  " + d + "/zov.projects.yaml\n"
            "  .zov at:  " + d + "/.zov\n\n"
            "zov.projects.yaml means \"this dir holds projects below me\".\n"
            ".zov/ means \"I AM the project\". Both can't be true at once.\n\n"
            "Two ways to fix:\n"
            "  1. If this dir is a container (your repos live in subdirs), delete the .zov/ here.\n"
            "  2. If this dir IS the project, delete zov.projects.yaml here.\n");
  // These three files pass despite the .zov directory: "./", a quoted " . " with spaces, and an
  // entry with no path at all.
  for (const char* self : {"projects:\n  - path: ./\n", "projects:\n  - path: ' . '\n", "projects:\n  - name: x\n"}) {
    Write("both/zov.projects.yaml", self);
    EXPECT_EQ(ErrorOf([&] { CheckContainerInvariant(d); }), "<no error>") << self;
  }
  // An empty directory argument raises nothing.
  EXPECT_EQ(ErrorOf([&] { CheckContainerInvariant(""); }), "<no error>");
}

// A graph handle over a real SQLite file that records its closing.
class SqliteGraph : public GraphDB {
 public:
  // Keeps the database open for the handle's lifetime. Close records the file's path before it may
  // throw, so failed closes are still counted.
  SqliteGraph(core::sqlite::Database db, std::vector<std::string>* closed, bool fail_close)
      : db_(std::move(db)), closed_(closed), fail_close_(fail_close) {}
  void Close() override {
    closed_->push_back(db_.Path());
    if (fail_close_) throw Error("disk on fire");
  }

 private:
  core::sqlite::Database db_;
  std::vector<std::string>* closed_;
  bool fail_close_;
};

TEST_F(ProjectsTest, OpenAndCloseSet) {
  Initialise("w/a");
  Initialise("w/b");
  Make("w/c");
  Write("w/a/.zov/gate.yaml", "auto_threshold: 2\nprotected: [\"*.pem\"]\n");
  const std::string w = (dir_ / "w").string();
  std::vector<std::string> closed;
  bool fail_close = false;
  // The check confirms that Open passes the objects directory beside db.sqlite; the 9 characters
  // cut are "db.sqlite". create = false makes opening c's absent file fail, and Open skips c as
  // not existing.
  GraphOpener open = [&](const std::string& db_path, const std::string& objects) -> std::shared_ptr<GraphDB> {
    EXPECT_EQ(objects, db_path.substr(0, db_path.size() - 9) + "objects");
    return std::make_shared<SqliteGraph>(core::sqlite::Database::Open(db_path, {.create = false}), &closed,
                                         fail_close);
  };

  // d has no ZovDir, so it gets a default gate config and no database.
  Set set = New(w, {{.Path = w + "/a", .Name = "a", .ZovDir = w + "/a/.zov"},
                    {.Path = w + "/b", .Name = "b", .ZovDir = w + "/b/.zov"},
                    {.Path = w + "/c", .Name = "c", .ZovDir = w + "/c/.zov"},  // no database: skipped
                    {.Path = w + "/d", .Name = "d"}});
  set.Open(open);
  EXPECT_NE(set.Projects()[0].DB, nullptr);
  EXPECT_EQ(set.Projects()[0].GateConfig.AutoThreshold, 2);
  EXPECT_EQ(set.Projects()[0].GateConfig.Protected, std::vector<std::string>{"*.pem"});
  EXPECT_NE(set.Projects()[1].DB, nullptr);
  EXPECT_EQ(set.Projects()[2].DB, nullptr);
  EXPECT_EQ(set.Projects()[3].GateConfig, safetygate::Config{});
  set.Close();
  // Only a and b had handles to close.
  EXPECT_EQ(closed.size(), 2u);
  EXPECT_EQ(set.Projects()[0].DB, nullptr);

  // Failures of several closes come back together; every handle is cleared.
  set.Open(open);
  fail_close = true;
  set.Close();  // these handles were made before fail_close was set
  set.Open(open);
  // Both failures come back in set order, one per line, and every handle is reset anyway.
  EXPECT_EQ(ErrorOf([&] { set.Close(); }), "closing a: disk on fire\nclosing b: disk on fire");
  EXPECT_EQ(set.Projects()[1].DB, nullptr);

  // A gate config that does not parse fails the open and closes what it opened.
  fail_close = false;
  closed.clear();
  // b's gate config now fails to parse. a was opened first in this call, so the rollback closes
  // it, and the error names b.
  Write("w/b/.zov/gate.yaml", "auto_threshold: [\n");
  std::string err = ErrorOf([&] { set.Open(open); });
  EXPECT_EQ(err.rfind("loading gate config for b: parsing " + w + "/b/.zov/gate.yaml: ", 0), 0u) << err;
  EXPECT_EQ(closed, std::vector<std::string>{w + "/a/.zov/db.sqlite"});
  EXPECT_EQ(set.Projects()[0].DB, nullptr);

  // Any other open failure names the project.
  fs::remove(dir_ / "w/b/.zov/gate.yaml");
  GraphOpener broken = [](const std::string&, const std::string&) -> std::shared_ptr<GraphDB> {
    throw Error("file is not a database");
  };
  // A message that does not mean "missing" aborts at the first project and is wrapped with its
  // name.
  EXPECT_EQ(ErrorOf([&] { set.Open(broken); }), "opening graph for a: file is not a database");
}

TEST_F(ProjectsTest, DataDirectoryOfEachProject) {
  Make("plain");
  Make("withgit/.git");
  Make("both/.git");
  // A .zov file that is not a directory is passed over for .git/zov.
  Write("both/.zov", "a file, not a directory\n");
  Make("dotzov/.zov");
  // With both a .zov directory and .git, .zov wins.
  Make("dotzov/.git");
  struct Case {
    const char* dir;
    const char* want;
  } cases[] = {
      {"plain", "plain/.zov"},
      {"withgit", "withgit/.git/zov"},
      {"both", "both/.git/zov"},
      {"dotzov", "dotzov/.zov"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Single((dir_ / c.dir).string()).Projects()[0].ZovDir, (dir_ / c.want).string()) << c.dir;
  }
  // A database under .git/zov makes an initialised project.
  Make("w/repo/.git/zov");
  core::sqlite::Database::Open((dir_ / "w/repo/.git/zov/db.sqlite").string()).Exec("CREATE TABLE t(x)");
  auto [set, outcome] = Discover((dir_ / "w").string());
  EXPECT_EQ(outcome, OutcomeRootsFound);
  EXPECT_EQ(Names(set), std::vector<std::string>{"repo"});

  ::setenv("ZOV_DIR", "rel/data", 1);
  // ZOV_DIR is returned unchanged even when relative. An empty value is ignored and resolution
  // goes back to the directory rules.
  EXPECT_EQ(Single((dir_ / "plain").string()).Projects()[0].ZovDir, "rel/data");
  ::setenv("ZOV_DIR", "", 1);
  EXPECT_EQ(Single((dir_ / "plain").string()).Projects()[0].ZovDir, (dir_ / "plain/.zov").string());
  ::unsetenv("ZOV_DIR");
}

}  // namespace
}  // namespace zov::engine::projects
