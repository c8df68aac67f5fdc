/*
 * Keeps parser results between runs in one checksummed file, keyed by the content's 32 digest
 * bytes followed by the language code. Writer and Reader are the little-endian primitives that
 * EncodeResult and DecodeResult use for one result, and that ParseCache::Encode and Decode use for
 * the file. Decode keeps entries as views into the held file bytes and decodes each one only when
 * Lookup asks for it. Lookup marks the loaded entries it decodes, Store records this run's
 * results, and Encode writes back only those two groups, so entries a run never touched are
 * dropped.
 */
#include "engine/snapshot/parsecache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/file.h"
#include "core/base/hex.h"
#include "core/cas/cas.h"

namespace zov::engine::snapshot {

namespace {

// parsecache.bin, little-endian:
//   "ZPRS" u32 version, str identity, u32 entry count,
//   entries: str key (32 digest bytes + language code), str encoded result,
//   32 bytes BLAKE3 of everything before.
// A result: u8 outcome; for Parsed: u32 n symbols {str name, str kind,
// range, str signature}, u32 n calls {str name, str object, range, u8
// method}, u32 n imports {str source, str default, str namespace, u32 n
// {str local, str imported}, u8 relative, range}, u32 n exports {str}.
// Strings are u32 length + bytes, a range four i64.
constexpr std::string_view kMagic = "ZPRS";
// Decode rejects a file whose version differs, so the cache starts empty after any change to this
// layout.
constexpr uint32_t kVersion = 1;
// Length of the BLAKE3 digest that ends the file; Decode also uses it as part of the shortest
// acceptable file size.
constexpr size_t kSumBytes = 32;

// Appends to a caller-owned string with no length checks; the Reader below checks every length
// when the bytes are read back.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U32(uint32_t v) {
    // Least significant byte first, so 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>(v >> (8 * i) & 0xff));
  }
  void I64(int64_t v) {
    // The value goes through uint64_t so that negative values are shifted as their
    // two's-complement bits; Reader::I64 casts back the same way.
    auto u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>(u >> (8 * i) & 0xff));
  }
  void Str(std::string_view s) {
    U32(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  void Range(const core::parse::Range& r) {
    I64(r.Start.Row);
    I64(r.Start.Column);
    I64(r.End.Row);
    I64(r.End.Column);
  }

 private:
  std::string& out_;
};

// Bounds-checked reads; any overrun sets failed and yields zeros.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool Failed() const { return failed_; }
  // Decoders check this after the last field, so trailing bytes make a record invalid.
  bool AtEnd() const { return at_ == in_.size(); }
  // Take has already advanced at_, so the byte just taken is at at_ - 1.
  uint8_t U8() { return Take(1) ? static_cast<uint8_t>(in_[at_ - 1]) : 0; }
  uint32_t U32() {
    if (!Take(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in_[at_ - 4 + i])) << (8 * i);
    return v;
  }
  int64_t I64() {
    if (!Take(8)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(in_[at_ - 8 + i])) << (8 * i);
    return static_cast<int64_t>(v);
  }
  // The view points into the Reader's input, so it is only valid while those bytes live; Str
  // copies when a longer lifetime is needed.
  std::string_view View() {
    uint32_t n = U32();
    if (!Take(n)) return {};
    return in_.substr(at_ - n, n);
  }
  std::string Str() { return std::string(View()); }
  core::parse::Range Range() {
    core::parse::Range r;
    r.Start.Row = I64();
    r.Start.Column = I64();
    r.End.Row = I64();
    r.End.Column = I64();
    return r;
  }
  // A count of items of at least min_bytes each that the rest can hold.
  uint32_t Count(size_t min_bytes) {
    uint32_t n = U32();
    // The product is formed in 64 bits, so a count near 4 billion times 44 bytes cannot wrap
    // around. A corrupt count therefore fails here before a loop can run billions of times or a
    // reserve can allocate huge amounts of memory.
    if (static_cast<uint64_t>(n) * min_bytes > in_.size() - at_) failed_ = true;
    return failed_ ? 0 : n;
  }

 private:
  bool Take(size_t n) {
    // The check compares n with the remaining bytes rather than at_ + n with the size, so a huge n
    // cannot overflow. Once failed_ is set it stays set, and every later read returns zeros.
    if (failed_ || n > in_.size() - at_) {
      failed_ = true;
      return false;
    }
    at_ += n;
    return true;
  }
  std::string_view in_;
  size_t at_ = 0;
  bool failed_ = false;
};

// One encoded result: the outcome byte, followed by the four lists only for Parsed, in exactly the
// field order DecodeResult reads them.
std::string EncodeResult(const ParseResult& r) {
  std::string out;
  Writer w(out);
  w.U8(static_cast<uint8_t>(r.outcome));
  // A Binary result is the single outcome byte.
  if (r.outcome != ParseResult::Outcome::Parsed) return out;
  w.U32(static_cast<uint32_t>(r.symbols.size()));
  for (const auto& s : r.symbols) {
    w.Str(s.Name);
    w.Str(s.Kind);
    w.Range(s.Range);
    w.Str(s.Signature);
  }
  w.U32(static_cast<uint32_t>(r.calls.Calls.size()));
  for (const auto& c : r.calls.Calls) {
    w.Str(c.CalleeName);
    w.Str(c.CalleeObject);
    w.Range(c.Range);
    w.U8(c.IsMethodCall ? 1 : 0);
  }
  w.U32(static_cast<uint32_t>(r.calls.Imports.size()));
  for (const auto& i : r.calls.Imports) {
    w.Str(i.Source);
    w.Str(i.Default);
    w.Str(i.Namespace);
    w.U32(static_cast<uint32_t>(i.Named.size()));
    for (const auto& [local, imported] : i.Named) {
      w.Str(local);
      w.Str(imported);
    }
    w.U8(i.IsRelative ? 1 : 0);
    w.Range(i.Range);
  }
  w.U32(static_cast<uint32_t>(r.calls.Exports.size()));
  for (const auto& e : r.calls.Exports) w.Str(e);
  return out;
}

// Returns nullopt for an unknown outcome, for any overrun and for leftover bytes, so Lookup treats
// a damaged entry as a miss.
std::optional<ParseResult> DecodeResult(std::string_view bytes) {
  Reader r(bytes);
  ParseResult out;
  uint8_t outcome = r.U8();
  // Only 1 (Parsed) and 2 (Binary) are defined; 0 is also what a failed read returns.
  if (outcome < 1 || outcome > 2) return std::nullopt;
  out.outcome = static_cast<ParseResult::Outcome>(outcome);
  if (out.outcome == ParseResult::Outcome::Parsed) {
    // Smallest symbol: three empty strings of 4 length bytes each plus a 32-byte range, 4+4+32+4 =
    // 44.
    for (uint32_t n = r.Count(44); n > 0; --n) {
      core::parse::Symbol s;
      s.Name = r.Str();
      s.Kind = r.Str();
      s.Range = r.Range();
      s.Signature = r.Str();
      out.symbols.push_back(std::move(s));
    }
    // Smallest call: two empty strings, a range and the flag byte, 4+4+32+1 = 41.
    for (uint32_t n = r.Count(41); n > 0; --n) {
      core::parse::CallSite c;
      c.CalleeName = r.Str();
      c.CalleeObject = r.Str();
      c.Range = r.Range();
      c.IsMethodCall = r.U8() != 0;
      out.calls.Calls.push_back(std::move(c));
    }
    // Smallest import: three empty strings, the named-pair count, the flag byte and a range,
    // 4+4+4+4+1+32 = 49.
    for (uint32_t n = r.Count(49); n > 0; --n) {
      core::parse::Import i;
      i.Source = r.Str();
      i.Default = r.Str();
      i.Namespace = r.Str();
      // Each named pair is at least two empty strings, 4+4 = 8 bytes.
      for (uint32_t m = r.Count(8); m > 0; --m) {
        // Reading local into its own variable first fixes the order of the two reads, because the
        // assignment below evaluates its right side before its subscript. If a local name repeats,
        // the later pair wins.
        std::string local = r.Str();
        i.Named[std::move(local)] = r.Str();
      }
      i.IsRelative = r.U8() != 0;
      i.Range = r.Range();
      out.calls.Imports.push_back(std::move(i));
    }
    // Each export is at least one empty string, 4 bytes.
    for (uint32_t n = r.Count(4); n > 0; --n) out.calls.Exports.push_back(r.Str());
  }
  if (r.Failed() || !r.AtEnd()) return std::nullopt;
  return out;
}

}  // namespace

// 64 hex digits give the 32 key bytes. Bad hex or any other length yields an empty key, which
// Lookup and Store treat as nothing to find or keep.
std::string ParseCache::Key(std::string_view digest_hex, std::string_view lang) {
  std::string key;
  try {
    key = HexToBytes(digest_hex);
  } catch (const std::exception&) {
    return "";
  }
  if (key.size() != 32) return "";
  key += lang;
  return key;
}

std::optional<ParseResult> ParseCache::Lookup(std::string_view digest_hex, std::string_view lang) {
  std::string key = Key(digest_hex, lang);
  if (key.empty()) return std::nullopt;
  std::optional<ParseResult> result;
  // This run's results are checked before the loaded file's, although Store removes the loaded
  // entry for any key it stores.
  if (auto it = stored_.find(key); it != stored_.end()) {
    result = DecodeResult(it->second);
  } else if (auto l = loaded_.find(key); l != loaded_.end()) {
    result = DecodeResult(l->second.body);
    // An entry that fails to decode stays unused, so Encode drops it from the next file.
    l->second.used = result.has_value();
  }
  // Only decoded results count as hits.
  if (result) ++hits_;
  return result;
}

void ParseCache::Store(std::string_view digest_hex, std::string_view lang, const ParseResult& result) {
  std::string key = Key(digest_hex, lang);
  if (key.empty()) return;
  // Removing the loaded entry keeps each key in only one map, so Encode never writes the same key
  // twice.
  loaded_.erase(key);
  stored_[std::move(key)] = EncodeResult(result);
}

std::string ParseCache::Encode() const {
  std::string out(kMagic);
  Writer w(out);
  w.U32(kVersion);
  w.Str(identity_);
  // The entry count is not known until both maps have been walked, so a zero placeholder is
  // written here and patched afterwards.
  size_t count_at = out.size();
  w.U32(0);
  uint32_t count = 0;
  for (const auto& [key, l] : loaded_) {
    // Entries loaded from the file but never looked up this run are not carried forward.
    if (!l.used) continue;
    w.Str(key);
    w.Str(l.body);
    ++count;
  }
  for (const auto& [key, body] : stored_) {
    w.Str(key);
    w.Str(body);
    ++count;
  }
  // Writes the count into its four placeholder bytes, least significant byte first, as Writer::U32
  // does.
  for (int i = 0; i < 4; ++i) out[count_at + i] = static_cast<char>(count >> (8 * i) & 0xff);
  // The checksum covers everything from the magic through the last entry and is appended unframed,
  // as the final 32 bytes.
  out += core::cas::Blake3Hash(out);
  return out;
}

// Decode takes the bytes by value and keeps them in file_, because every loaded entry is a view
// into them.
bool ParseCache::Decode(std::string bytes) {
  // The old views point into the old file_, so they are dropped before file_ is replaced.
  loaded_.clear();
  file_ = std::move(bytes);
  std::string_view all(file_);
  auto reject = [&] {
    loaded_.clear();
    file_.clear();
    return false;
  };
  // Anything shorter than the magic plus the checksum cannot be a cache file. For example, the 12
  // bytes of "ZPRS garbage" fail here.
  if (all.size() < kMagic.size() + kSumBytes || !all.starts_with(kMagic)) return reject();
  std::string_view body = all.substr(0, all.size() - kSumBytes);
  // A torn or altered file fails here, before any of its length fields is read.
  if (core::cas::Blake3Hash(body) != all.substr(body.size())) return reject();
  Reader r(body.substr(kMagic.size()));
  // A file written by a program with a different identity is refused even when its checksum is
  // good.
  if (r.U32() != kVersion || r.View() != identity_) return reject();
  // Each entry is at least two empty strings, 8 bytes.
  uint32_t n = r.Count(8);
  loaded_.reserve(n);
  for (; n > 0; --n) {
    std::string_view key = r.View();
    std::string_view value = r.View();
    // If a key repeats, the later entry replaces the earlier one. Result bodies are not decoded
    // here.
    loaded_[std::string(key)] = Loaded{.body = value};
  }
  // A rejected file leaves both loaded_ and file_ empty, so a partly read file never adds any
  // entries.
  if (r.Failed() || !r.AtEnd()) return reject();
  return true;
}

void ParseCache::Save(const std::string& data_dir) const {
  try {
    // The file is written with WriteFileAtomic, so readers should not see a partly written file.
    WriteFileAtomic(data_dir + "/parsecache.bin", Encode(), 0644);
  } catch (const std::exception& e) {
    throw Error("writing parse cache", e);
  }
}

// The identity is the executable's path, size and modification time in seconds.nanoseconds, so it
// changes when the binary is rebuilt or replaced. Returns an empty string when the path or the
// stat cannot be read.
std::string ProgramIdentity() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf));
  struct stat st {};
  if (n <= 0 || ::stat(std::string(buf, static_cast<size_t>(n)).c_str(), &st) != 0) return "";
  return fmt::format("{}:{}:{}.{}", std::string_view(buf, static_cast<size_t>(n)), st.st_size, st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec);
}

std::unique_ptr<ParseCache> LoadParseCache(const std::string& data_dir) {
  auto cache = std::make_unique<ParseCache>(ProgramIdentity());
  try {
    // A missing file, a read error and a rejected file all leave the fresh cache empty; this is
    // why the header says the load never fails.
    if (auto bytes = ReadFileIfExists(data_dir + "/parsecache.bin")) cache->Decode(std::move(*bytes));
  } catch (const std::exception&) {
  }
  return cache;
}

}  // namespace zov::engine::snapshot
