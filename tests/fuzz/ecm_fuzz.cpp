// Fuzz target: the unpacking of an ECM file (disc/packed/ecm_stream.h) from
// any bytes, in pieces of the input's own choosing (its first byte picks how
// much each read gives). Whatever it gives back must come from the records:
// no more than the bytes that they rebuild from; a file that unpacks whole
// must fail once the last byte of its EDC is changed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "disc/packed/ecm_stream.h"
#include "rip_fuzz.h"

namespace {

struct Unpacking {
    bool whole = false;
    EcmFault fault = EcmFault::none;
    uint64_t size = 0;
};

Unpacking unpack(const uint8_t* data, size_t size, size_t piece) {
    size_t at = 0;
    EcmDecoder decoder([&](uint8_t* dest, size_t wanted) -> std::optional<size_t> {
        const size_t count = std::min({wanted, size - at, piece});
        std::memcpy(dest, data + at, count);
        at += count;
        return count;
    });
    Unpacking result;
    for (;;) {
        const std::optional<std::span<const uint8_t>> got = decoder.next();
        if (!got) {
            result.fault = decoder.fault();
            if (result.fault == EcmFault::none) fuzz_fail("a failure without a fault");
            (void)ecm_fault_text(decoder.fault(), decoder.detail());
            return result;
        }
        if (got->empty()) {
            result.whole = true;
            return result;
        }
        result.size += got->size();
        // A frame is rebuilt from at least 2051 of the file's bytes, raw bytes from as many.
        if (result.size > uint64_t{at} * 2352 / 2051 + 2352) fuzz_fail("more bytes than the records give");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = size_t{data[0]} * 97 + 1;
    const Unpacking result = unpack(data + 1, size - 1, piece);
    if (result.whole) {
        std::vector<uint8_t> changed(data + 1, data + size);
        changed.back() ^= 0x01;
        const Unpacking again = unpack(changed.data(), changed.size(), piece);
        if (again.whole || again.fault != EcmFault::bad_edc) fuzz_fail("a changed EDC that unpacks whole");
    }
    return 0;
}
