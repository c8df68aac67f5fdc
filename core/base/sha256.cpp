/*
 * Hashes bytes with SHA-256 by calling libcrypto's EVP_Digest through pointers resolved with
 * dlopen and dlsym on the first call. Either the pointers or the load error are cached for all
 * later calls.
 */
#include "core/base/sha256.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include <openssl/evp.h>

#include "core/base/error.h"

namespace zov {

namespace {

struct Crypto {
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  std::string error;
};

const Crypto& Load() {
  // A function-local static is initialized once, even with concurrent first callers. A failed load
  // is remembered, so every later call throws the same message without retrying. The library
  // handle stays open for the whole process.
  static const Crypto crypto = [] {
    Crypto c;
    void* lib = ::dlopen(ZOV_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = ::dlerror();
      // Falls back to the library name when dlerror gives no text.
      c.error = why != nullptr ? why : ZOV_LIBCRYPTO_SONAME;
      return c;
    }
    c.digest = reinterpret_cast<decltype(&EVP_Digest)>(::dlsym(lib, "EVP_Digest"));
    c.sha256 = reinterpret_cast<decltype(&EVP_sha256)>(::dlsym(lib, "EVP_sha256"));
    if (c.digest == nullptr || c.sha256 == nullptr) c.error = "EVP_Digest or EVP_sha256 missing";
    return c;
  }();
  return crypto;
}

}  // namespace

std::array<uint8_t, 32> Sha256(std::string_view bytes) {
  const Crypto& c = Load();
  if (!c.error.empty()) throw Error("loading libcrypto: " + c.error);
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  // A null engine selects the default implementation. The length check confirms exactly 32 bytes
  // were written.
  if (c.digest(bytes.data(), bytes.size(), out.data(), &len, c.sha256(), nullptr) != 1 || len != out.size())
    throw Error("sha256: digest failed");
  return out;
}

}  // namespace zov
