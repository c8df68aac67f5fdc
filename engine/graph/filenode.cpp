#include "engine/graph/filenode.h"

#include "core/base/json.h"
#include "core/cas/cas.h"
#include "core/graph/graph.h"

namespace zov::engine::graph {

std::string FilePayloadText(std::string_view path, std::string_view lang, std::string_view digest) {
  std::string out;
  out.reserve(path.size() + lang.size() + digest.size() + 32);
  out += "{\"digest\":";
  AppendJSONString(out, digest);
  out += ",\"lang\":";
  AppendJSONString(out, lang);
  out += ",\"path\":";
  AppendJSONString(out, path);
  out += '}';
  return out;
}

std::string FileNodeID(std::string_view path, std::string_view lang, std::string_view digest) {
  core::cas::Blake3Hasher h;
  h.Update(core::graph::KindFile);
  h.Update("\n");
  h.Update(FilePayloadText(path, lang, digest));
  return h.Finalize();
}

}  // namespace zov::engine::graph
