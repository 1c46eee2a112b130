// SHA-1 on Windows: the CryptoAPI of ADVAPI32.dll, which every Windows has and
// which the program imports already. A verify-only context: no key container
// is opened or made, and nothing is asked of the user.
#include <windows.h>

#include <wincrypt.h>

#include <algorithm>

#include "host/sha1.h"

namespace host {

struct Sha1::State {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    bool failed = false;  // a call failed: no digest can be had any more

    ~State() {
        if (hash != 0) CryptDestroyHash(hash);
        if (provider != 0) CryptReleaseContext(provider, 0);
    }
};

Sha1::Sha1() : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.failed = !CryptAcquireContextW(&state.provider, nullptr, nullptr, PROV_RSA_FULL,
                                         CRYPT_VERIFYCONTEXT | CRYPT_SILENT) ||
                   !CryptCreateHash(state.provider, CALG_SHA1, 0, 0, &state.hash);
}

Sha1::~Sha1() = default;

void Sha1::add(const uint8_t* data, size_t size) {
    State& state = *state_;
    // CryptHashData takes a DWORD of bytes at a time.
    while (!state.failed && size > 0) {
        const DWORD part = static_cast<DWORD>(std::min<size_t>(size, MAXDWORD));
        state.failed = !CryptHashData(state.hash, data, part, 0);
        data += part;
        size -= part;
    }
}

std::optional<Sha1Digest> Sha1::digest() {
    State& state = *state_;
    Sha1Digest digest;
    DWORD size = static_cast<DWORD>(digest.size());
    if (state.failed || !CryptGetHashParam(state.hash, HP_HASHVAL, digest.data(), &size, 0) || size != digest.size())
        return std::nullopt;
    return digest;
}

}  // namespace host
