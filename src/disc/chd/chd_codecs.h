// The codecs of CD hunks in CHD files: cdlz (LZMA), cdzl (deflate), cdzs
// (zstd) and cdfl (FLAC, audio), through liblzma, zlib, libzstd and libFLAC.
// cdzs only where the build found libzstd (KADRIX_HAVE_ZSTD).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

enum class ChdCodec : uint8_t { none, cd_lzma, cd_deflate, cd_flac, cd_zstd };

// Whether this build decodes `codec` (cdzs needs libzstd).
bool chd_codec_available(ChdCodec codec);

// How a hunk's decompression ended: a codec that could not get its working
// memory says nothing about the data, so it is told apart from data that do
// not decode.
enum class ChdDecoded : uint8_t { whole, undecodable, out_of_memory };

// Decompresses one CD hunk (a multiple of 2448 bytes) of `codec` into
// `hunk_out`, restoring the sync and parity of stripped frames; `scratch` is
// working space, resized as needed (std::bad_alloc when it cannot grow).
// `undecodable` when the data do not decode to exactly the hunk's size. The
// caller checks the hunk's CRC16.
ChdDecoded chd_decode_cd_hunk(ChdCodec codec, std::span<const uint8_t> compressed, std::span<uint8_t> hunk_out,
                        std::vector<uint8_t>& scratch);
