/*
 * Fills byte strings from the kernel's getrandom and writes bytes as hexadecimal.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace kel {

Result<std::string> RandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // getrandom may return fewer bytes than asked, so the loop keeps filling from where it
        // stopped. With flags 0 it blocks until the kernel's pool is initialised.
        const ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Fail(Error::FromErrno(errno, "read random source"));
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string HexEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The byte 0xa7 gives "a7".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

}  // namespace kel
