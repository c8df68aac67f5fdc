// The File node of a path, language and content digest, written without
// building a JSON value: its canonical payload text and its identifier.
//
//   FileNodeID("a.go", "go", digest) == core::cas::NodeID("File", {{"path", "a.go"}, ...})
#pragma once

#include <string>
#include <string_view>

#include "core/cas/cas.h"

namespace zov::engine::graph {

// Appends {"digest":…,"lang":…,"path":…}: keys in byte order, strings as
// the canonical writer writes them.
void AppendFilePayload(std::string& out, std::string_view path, std::string_view lang, std::string_view digest);
std::string FilePayloadText(std::string_view path, std::string_view lang, std::string_view digest);

// The 32-byte identifier of the node with that payload.
std::string FileNodeID(std::string_view path, std::string_view lang, std::string_view digest);
// The same into out, through a hasher and a buffer reused from file to file.
void FileNodeIDInto(core::cas::Blake3Hasher& h, std::string& buf, std::string_view path, std::string_view lang,
                    std::string_view digest, char out[32]);

}  // namespace zov::engine::graph
