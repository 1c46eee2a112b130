// SHA-1 on POSIX systems: nettle, linked as the shared library Debian ships.
#include <nettle/sha1.h>

#include "host/sha1.h"

namespace host {

struct Sha1::State {
    sha1_ctx context;
};

Sha1::Sha1() : state_(std::make_unique<State>()) { sha1_init(&state_->context); }

Sha1::~Sha1() = default;

void Sha1::add(const uint8_t* data, size_t size) { sha1_update(&state_->context, size, data); }

std::optional<Sha1Digest> Sha1::digest() {
    Sha1Digest digest;
    sha1_digest(&state_->context, digest.size(), digest.data());
    return digest;
}

}  // namespace host
