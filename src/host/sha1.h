// The SHA-1 of a stream of bytes, as the CHD reader checks an image's data
// against the one its header records. Taken by the system's own code: nettle
// (Debian's shared library) on POSIX systems, the CryptoAPI of ADVAPI32.dll
// on Windows, so that kadrix.exe links no LGPL code statically.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace host {

using Sha1Digest = std::array<uint8_t, 20>;

class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void add(const uint8_t* data, size_t size);
    // The digest of every byte added, once: nothing when the system could not
    // take it (on Windows, a CryptoAPI call failed on the way).
    std::optional<Sha1Digest> digest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace host
