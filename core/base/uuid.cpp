/*
 * Fills buffers from getrandom and shapes 16 random bytes into a version 4 UUID.
 */
#include "core/base/uuid.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/hex.h"

namespace zov {

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    // Loops because getrandom may return fewer bytes than asked, and retries when a signal
    // interrupts it.
    ssize_t k = ::getrandom(out.data() + got, n - got, 0);
    if (k < 0) {
      if (errno == EINTR) continue;
      throw Error(fmt::format("reading random bytes: {}", std::strerror(errno)));
    }
    got += static_cast<size_t>(k);
  }
  return out;
}

std::string NewUUID() {
  std::string b = RandomBytes(16);
  // Byte 6 gets version nibble 4 and byte 8 gets variant bits 10; the 32 hex digits are then
  // grouped 8-4-4-4-12.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  std::string h = BytesToHex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace zov
