// Language words of file names: the lower-cased extension of the last path
// element picks the word, "blob" for anything else.
//
//   DetectLang("cmd/main.go") == "go"    DetectLang("App.TSX") == "ts"
//   DetectLang(".env") == "env"          DetectLang("Makefile") == "blob"
#pragma once

#include <string>
#include <string_view>

namespace zov::engine::dirio {

// Never empty.
std::string DetectLang(std::string_view name);

}  // namespace zov::engine::dirio
