/*
 * Builds the canonical payload text of a File node by appending its three fields directly. It then
 * hashes the kind, a newline and that text to get the node's 32-byte identifier.
 */
#include "engine/graph/filenode.h"

#include "core/base/json.h"
#include "core/graph/graph.h"

namespace zov::engine::graph {

void AppendFilePayload(std::string& out, std::string_view path, std::string_view lang, std::string_view digest) {
  // Keys are written in byte order (digest, lang, path), which is the order the canonical writer
  // sorts them into.
  out += "{\"digest\":";
  AppendJSONString(out, digest);
  out += ",\"lang\":";
  AppendJSONString(out, lang);
  out += ",\"path\":";
  AppendJSONString(out, path);
  out += '}';
}

std::string FilePayloadText(std::string_view path, std::string_view lang, std::string_view digest) {
  std::string out;
  out.reserve(path.size() + lang.size() + digest.size() + 32);
  AppendFilePayload(out, path, lang, digest);
  return out;
}

void FileNodeIDInto(core::cas::Blake3Hasher& h, std::string& buf, std::string_view path, std::string_view lang,
                    std::string_view digest, char out[32]) {
  buf.clear();
  AppendFilePayload(buf, path, lang, digest);
  // Reset clears any state left from the previous file before the new hash starts.
  h.Reset();
  h.Update(core::graph::KindFile);
  h.Update("\n");
  h.Update(buf);
  h.FinalizeInto(out);
}

std::string FileNodeID(std::string_view path, std::string_view lang, std::string_view digest) {
  core::cas::Blake3Hasher h;
  std::string buf;
  std::string out(32, '\0');
  FileNodeIDInto(h, buf, path, lang, digest, out.data());
  return out;
}

}  // namespace zov::engine::graph
