// The File node of a path, language and content digest, written without
// building a JSON value: its canonical payload text and its identifier.
//
//   FileNodeID("a.go", "go", digest) == core::cas::NodeID("File", {{"path", "a.go"}, ...})
#pragma once

#include <string>
#include <string_view>

namespace zov::engine::graph {

// {"digest":…,"lang":…,"path":…}: keys in byte order, strings as the
// canonical writer writes them.
std::string FilePayloadText(std::string_view path, std::string_view lang, std::string_view digest);

// The 32-byte identifier of the node with that payload.
std::string FileNodeID(std::string_view path, std::string_view lang, std::string_view digest);

}  // namespace zov::engine::graph
