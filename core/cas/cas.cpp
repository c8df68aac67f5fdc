/*
 * Builds canonical JSON by walking a value recursively and sorting object keys with ByteLess, then
 * hashes it with BLAKE3 to name nodes. NodeID feeds the kind, a newline and the canonical text
 * into one Blake3Hasher. Blake3Hasher wraps the C library's hasher in a heap-held State that it
 * owns and deletes. Finalize reads the state without changing it, so more Update calls may follow.
 */
#include "core/cas/cas.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include <blake3.h>
#include <nlohmann/json.hpp>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/utf8.h"

namespace zov::core::cas {

int64_t NowMs() {
  using namespace std::chrono;
  // duration_cast truncates toward zero, dropping any sub-millisecond part.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

struct ByteLess {
  bool operator()(const std::string& a, const std::string& b) const {
    int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    // memcmp compares the shared prefix as unsigned bytes, and a prefix sorts first: "ab" < "abc",
    // and a byte of 0x80 or higher sorts after any ASCII byte.
    return c != 0 ? c < 0 : a.size() < b.size();
  }
};

template <typename Json>
void CanonicalMarshal(std::string& out, const Json& v) {
  using T = nlohmann::detail::value_t;
  switch (v.type()) {
    case T::null: out += "null"; return;
    case T::boolean: out += v.template get<bool>() ? "true" : "false"; return;
    // Every number goes through a double, as a decoder into generic values reads it.
    case T::number_integer: AppendJSONNumber(out, static_cast<double>(v.template get<int64_t>())); return;
    case T::number_unsigned: AppendJSONNumber(out, static_cast<double>(v.template get<uint64_t>())); return;
    case T::number_float: AppendJSONNumber(out, v.template get<double>()); return;
    case T::string: AppendJSONString(out, v.template get_ref<const std::string&>()); return;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        CanonicalMarshal(out, e);
      }
      out.push_back(']');
      return;
    }
    case T::object: {
      // Keys are compared after bad UTF-8 is replaced, as they read back;
      // keys that become equal keep the value of the last in byte order.
      std::vector<std::pair<std::string, const Json*>> original;
      for (auto it = v.begin(); it != v.end(); ++it) original.emplace_back(it.key(), &it.value());
      // Sorting by raw bytes first fixes which value wins in the map below. For example, the key
      // bytes FF and EF BF BD both become U+FFFD, and the value of FF, which is later in byte
      // order, overwrites the other.
      std::sort(original.begin(), original.end(),
                [](const auto& a, const auto& b) { return ByteLess()(a.first, b.first); });
      std::map<std::string, const Json*, ByteLess> sorted;
      for (const auto& [key, value] : original) sorted[ToValidUTF8(key)] = value;
      out.push_back('{');
      bool first = true;
      for (const auto& [key, value] : sorted) {
        if (!first) out.push_back(',');
        first = false;
        AppendJSONString(out, key);
        out.push_back(':');
        CanonicalMarshal(out, *value);
      }
      out.push_back('}');
      return;
    }
    case T::binary:
    case T::discarded: break;
  }
  // Binary and discarded values, and any type not handled above, end here.
  throw Error("json: unsupported type");
}

}  // namespace

std::string CanonicalJSON(const nlohmann::json& value) {
  std::string out;
  CanonicalMarshal(out, value);
  return out;
}

std::string CanonicalJSON(const nlohmann::ordered_json& value) {
  std::string out;
  CanonicalMarshal(out, value);
  return out;
}

std::string NodeID(std::string_view kind, const nlohmann::json& payload) {
  std::string canonical = CanonicalJSON(payload);
  Blake3Hasher h;
  h.Update(kind);
  h.Update("\n");
  h.Update(canonical);
  // Returns the raw digest of BLAKE3_OUT_LEN bytes, not hex text.
  return h.Finalize();
}

struct Blake3Hasher::State {
  blake3_hasher hasher;
};

// The State is allocated here and freed by the destructor; copying is deleted, so it is never
// freed twice.
Blake3Hasher::Blake3Hasher() : state_(new State) { blake3_hasher_init(&state_->hasher); }
Blake3Hasher::~Blake3Hasher() { delete state_; }

void Blake3Hasher::Update(std::string_view data) { blake3_hasher_update(&state_->hasher, data.data(), data.size()); }

std::string Blake3Hasher::Finalize() const {
  std::string out(BLAKE3_OUT_LEN, '\0');
  blake3_hasher_finalize(&state_->hasher, reinterpret_cast<uint8_t*>(out.data()), out.size());
  return out;
}

// The caller's buffer receives BLAKE3_OUT_LEN bytes with no terminating zero.
void Blake3Hasher::FinalizeInto(char out[32]) const {
  blake3_hasher_finalize(&state_->hasher, reinterpret_cast<uint8_t*>(out), BLAKE3_OUT_LEN);
}

void Blake3Hasher::Reset() { blake3_hasher_reset(&state_->hasher); }

std::string Blake3Hash(std::string_view data) {
  Blake3Hasher h;
  h.Update(data);
  return h.Finalize();
}

std::string Blake3HashHex(std::string_view data) { return BytesToHex(Blake3Hash(data)); }

}  // namespace zov::core::cas
