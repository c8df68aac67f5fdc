#include "cli/helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <yaml-cpp/yaml.h>

#include "core/base/file.h"
#include "core/base/subprocess.h"

namespace zov::cli {

bool verbose = false;
bool stderrColor = false;
bool stdoutColor = false;

namespace {

bool IsCharDevice(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

std::string Trim(std::string s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

bool VerboseFromEnv() {
  const char* v = std::getenv("ZOV_VERBOSE");
  if (v == nullptr) return false;
  std::string_view s(v);
  return s == "1" || s == "true";
}

void initColors() {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') {
    stderrColor = stdoutColor = false;
    return;
  }
  stderrColor = IsCharDevice(STDERR_FILENO);
  stdoutColor = IsCharDevice(STDOUT_FILENO);
}

void WriteDebugLine(std::string_view message) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string line = fmt::format("[zov debug] {:02}:{:02}:{:02}.{:03} {}\n", tm.tm_hour, tm.tm_min, tm.tm_sec,
                                 static_cast<int>(ms), message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string gitRepoRootOrCwd() {
  try {
    RunResult r = Run(RunOptions{.argv = {"git", "rev-parse", "--show-toplevel"},
                                 .timeout = std::chrono::seconds(10)});
    if (!r.Ok()) return ".";
    std::string root = Trim(r.out);
    return root.empty() ? "." : root;
  } catch (const std::exception&) {
    return ".";
  }
}

std::optional<repoRegistrationMarker> readRepoRegistrationMarker() {
  try {
    auto text = ReadFileIfExists(gitRepoRootOrCwd() + "/.zov.yaml");
    if (!text) return std::nullopt;
    YAML::Node doc = YAML::Load(*text);
    if (!doc.IsMap()) return std::nullopt;
    auto scalar = [&](const char* key) -> std::string {
      YAML::Node n = doc[key];
      return n && n.IsScalar() ? n.as<std::string>() : "";
    };
    repoRegistrationMarker m{scalar("remote"), scalar("org"), scalar("repo")};
    if (m.Org.empty() || m.Repo.empty()) return std::nullopt;
    return m;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string UserPath(const std::string& home, std::initializer_list<std::string_view> parts) {
  const char* data_dir = std::getenv("ZOV_DATA_DIR");
  std::string path = data_dir != nullptr && *data_dir != '\0' ? std::string(data_dir) : home + "/.zov";
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (path.empty() || path.back() != '/') path += '/';
    path += p;
  }
  return path;
}

}  // namespace zov::cli
