// Fuzz target: the CD hunk decoders (LZMA, deflate, FLAC and zstd with their subcode
// and the sync and parity of stripped frames) over arbitrary bytes, into a
// hunk buffer of exactly its size on the heap, so that any write past it is
// caught. A hunk that decodes twice must decode to the same bytes.
//
// Input: the codec (byte 0: 0 LZMA, 1 deflate, 2 FLAC, 3 zstd where the build
// has libzstd, modulo their count), the frames
// in the hunk less one (byte 1, modulo 32), then the compressed hunk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "disc/chd/chd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static constexpr ChdCodec CODECS[] = {ChdCodec::cd_lzma, ChdCodec::cd_deflate, ChdCodec::cd_flac,
#ifdef KADRIX_HAVE_ZSTD
                                          ChdCodec::cd_zstd
#endif
    };
    const ChdCodec codec = CODECS[data[0] % std::size(CODECS)];
    const uint32_t frames = 1 + data[1] % 32;
    const std::vector<uint8_t> compressed(data + 2, data + size);
    std::vector<uint8_t> hunk(size_t(frames) * CHD_FRAME_BYTES), again(hunk.size()), scratch;
    if (chd_decode_cd_hunk(codec, compressed, hunk, scratch) != ChdDecoded::whole) return 0;
    if (chd_decode_cd_hunk(codec, compressed, again, scratch) != ChdDecoded::whole || hunk != again) std::abort();
    return 0;
}
