/*
 * Turns one compressed CD hunk back into frames of sector data and subcode. chd_decode_cd_hunk
 * splits the input into two blocks, has each decoded into its own part of scratch, which it must
 * fill exactly, and interleaves the parts into the hunk. FLAC hunks take a separate path because
 * no length is stored for their first block: the decoder itself has to tell where the subcode
 * begins. Each decoder sets up and frees its library state within one call, and reports a lack of
 * memory apart from data that does not decode, since the former says nothing about the file.
 */
#include "disc/chd/chd_codecs.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#ifdef KADRIX_HAVE_ZSTD
#include <zstd.h>
#include <zstd_errors.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

#include "disc/chd/chd_format.h"
#include "disc/track/cd_ecc.h"

namespace {

constexpr uint8_t SYNC[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

ChdDecoded inflate_exactly(std::span<const uint8_t> in, uint8_t* out, size_t out_size) {
    z_stream stream{};
    // Negative window bits select raw deflate, which has no zlib header and no checksum, so the
    // length is the one thing compared here.
    const int opened = inflateInit2(&stream, -MAX_WBITS);
    if (opened != Z_OK) return opened == Z_MEM_ERROR ? ChdDecoded::out_of_memory : ChdDecoded::undecodable;
    stream.next_in = const_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(out_size);
    // One call has to do it all: input that ends early or data that needs more than out_size bytes
    // gives something other than Z_STREAM_END. A stream that ends too soon is caught by total_out.
    const int result = inflate(&stream, Z_FINISH);
    const bool whole = result == Z_STREAM_END && stream.total_out == out_size;
    inflateEnd(&stream);
    if (result == Z_MEM_ERROR) return ChdDecoded::out_of_memory;
    return whole ? ChdDecoded::whole : ChdDecoded::undecodable;
}

// The LZMA dictionary size chdman's encoder settles on for `bytes` of input:
// the smallest 2^n or 3 * 2^n (n >= 11) that holds them.
uint32_t lzma_dictionary_size(uint32_t bytes) {
    // Eight frames hold 8 * 2352 = 18816 bytes of sector data: n = 13 gives 16384, too small, then
    // 24576, which is returned. Stopping at n = 30 keeps 3u << n within 32 bits.
    for (uint32_t n = 11; n <= 30; ++n) {
        if (bytes <= 2u << n) return 2u << n;
        if (bytes <= 3u << n) return 3u << n;
    }
    return 1u << 30;
}

// Raw LZMA1 without an end marker, lc 3, lp 0, pb 2, of known output size.
ChdDecoded lzma_exactly(std::span<const uint8_t> in, uint8_t* out, size_t out_size) {
    lzma_options_lzma options{};
    // The preset gives the options a valid start. Raw LZMA has no header to carry the dictionary
    // size, lc, lp and pb, so they are set here and must match the encoder's.
    if (lzma_lzma_preset(&options, 9) != 0) return ChdDecoded::undecodable;
    options.dict_size = lzma_dictionary_size(static_cast<uint32_t>(out_size));
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.ext_flags = 0;
    options.ext_size_low = static_cast<uint32_t>(out_size);
    options.ext_size_high = 0;
    // LZMA1EXT takes the output size from the options. Plain LZMA1 would wait for an end marker
    // that these blocks do not have and would not report LZMA_STREAM_END.
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret opened = lzma_raw_decoder(&stream, filters);
    if (opened != LZMA_OK) return opened == LZMA_MEM_ERROR ? ChdDecoded::out_of_memory : ChdDecoded::undecodable;
    stream.next_in = in.data();
    stream.avail_in = in.size();
    stream.next_out = out;
    stream.avail_out = out_size;
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    const bool whole = result == LZMA_STREAM_END && stream.total_out == out_size;
    lzma_end(&stream);
    if (result == LZMA_MEM_ERROR) return ChdDecoded::out_of_memory;
    return whole ? ChdDecoded::whole : ChdDecoded::undecodable;
}

#ifdef KADRIX_HAVE_ZSTD
// One or more zstd frames that decompress to exactly `out_size` bytes.
ChdDecoded zstd_exactly(std::span<const uint8_t> in, uint8_t* out, size_t out_size) {
    ZSTD_DCtx* const context = ZSTD_createDCtx();
    if (context == nullptr) return ChdDecoded::out_of_memory;
    // Data longer than out_size comes back as an error code; shorter data is caught by the
    // comparison at the end.
    const size_t result = ZSTD_decompressDCtx(context, out, out_size, in.data(), in.size());
    ZSTD_freeDCtx(context);
    if (ZSTD_isError(result))
        return ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation ? ChdDecoded::out_of_memory
                                                                         : ChdDecoded::undecodable;
    return result == out_size ? ChdDecoded::whole : ChdDecoded::undecodable;
}
#endif

// The sector data's block of a cdlz, cdzl or cdzs hunk; the subcode's block
// is deflate for cdlz and cdzl, zstd for cdzs.
ChdDecoded decode_block(ChdCodec codec, bool subcode, std::span<const uint8_t> in, uint8_t* out, size_t out_size) {
    switch (subcode && codec == ChdCodec::cd_lzma ? ChdCodec::cd_deflate : codec) {
        case ChdCodec::cd_lzma: return lzma_exactly(in, out, out_size);
        case ChdCodec::cd_deflate: return inflate_exactly(in, out, out_size);
#ifdef KADRIX_HAVE_ZSTD
        case ChdCodec::cd_zstd: return zstd_exactly(in, out, out_size);
#endif
        // cd_flac would end here too, but chd_decode_cd_hunk handles it before it calls this
        // function.
        default: return ChdDecoded::undecodable;
    }
}

// FLAC frames without a stream header (chdman writes none): the decoder is
// given a STREAMINFO block for 44.1 kHz, 2 channels, 16 bits, then the frames.
struct FlacInput {
    // 4 bytes of marker, 4 of block header and 34 of STREAMINFO make 42.
    std::array<uint8_t, 42> header{};
    std::span<const uint8_t> frames;
    uint64_t position = 0;  // in header + frames
    uint8_t* out = nullptr;  // big-endian samples, interleaved
    uint64_t samples_wanted = 0;
    // flac_write keeps this at or below samples_wanted, so the difference of the two cannot wrap.
    uint64_t samples_done = 0;  // per channel
    bool failed = false;
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                        void* context) {
    auto& input = *static_cast<FlacInput*>(context);
    const uint64_t total = input.header.size() + input.frames.size();
    // position grows by no more than count, so it stays within total and the subtraction cannot
    // wrap. The copy may run across the seam between header and frames.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(*bytes, total - input.position));
    for (size_t i = 0; i < count; ++i, ++input.position)
        buffer[i] = input.position < input.header.size() ? input.header[input.position]
                                                         : input.frames[input.position - input.header.size()];
    *bytes = count;
    return count == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC needs this callback for FLAC__stream_decoder_get_decode_position, from which
// flac_exactly learns where the FLAC data ends.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* context) {
    *offset = static_cast<FlacInput*>(context)->position;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const channels[], void* context) {
    auto& input = *static_cast<FlacInput*>(context);
    const uint32_t samples = frame->header.blocksize;
    // Checked before anything is written: a block longer than the samples still wanted would run
    // past the end of out.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        samples > input.samples_wanted - input.samples_done) {
        input.failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* out = input.out + input.samples_done * 4;
    for (uint32_t i = 0; i < samples; ++i)
        for (int channel = 0; channel < 2; ++channel) {
            // The cast keeps the two's complement bits: -2 becomes 0xFFFE and is stored as FF FE.
            const auto sample = static_cast<uint16_t>(channels[channel][i]);
            *out++ = static_cast<uint8_t>(sample >> 8);
            *out++ = static_cast<uint8_t>(sample);
        }
    input.samples_done += samples;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// After an error libFLAC may look for the next frame and go on, so the flag is what makes
// flac_exactly give up.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* context) {
    static_cast<FlacInput*>(context)->failed = true;
}

// "fLaC", then a last metadata block: STREAMINFO with the block size, 44100 Hz,
// 2 channels, 16 bits, length and MD5 unknown.
void put_flac_header(std::array<uint8_t, 42>& header, uint32_t block_size) {
    // 0x80 marks the last metadata block, of type 0, and 34 is its length. The assignment zeroes
    // the remaining bytes, which leaves the frame sizes and the MD5 unknown.
    header = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    chd_put_big_endian(&header[8], block_size, 2);
    chd_put_big_endian(&header[10], block_size, 2);
    // From the top: 20 bits of sample rate, 3 of channels less one, 5 of sample bits less one, 36
    // of total samples, where 0 means unknown.
    const uint64_t format = uint64_t(44100) << 44 | uint64_t(2 - 1) << 41 | uint64_t(16 - 1) << 36;
    chd_put_big_endian(&header[18], format, 8);
}

// Whether the decoder stopped for want of memory.
bool flac_lacked_memory(const FLAC__StreamDecoder* decoder, FLAC__StreamDecoderInitStatus init) {
    return init == FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR ||
           FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR;
}

// Decodes the audio of `frames` frames into `out` (2352 bytes a frame) and
// tells where in `in` the FLAC frames ended.
ChdDecoded flac_exactly(std::span<const uint8_t> in, uint8_t* out, uint32_t frames, size_t& used) {
    // A stereo sample takes 4 bytes, so eight frames give 8 * 2352 / 4 = 4704, halved once to
    // 2352; one frame gives 588.
    uint32_t block_size = frames * CHD_SECTOR_BYTES / 4;  // chdman's choice of block size
    while (block_size > CHD_SECTOR_BYTES) block_size /= 2;
    FlacInput input;
    put_flac_header(input.header, block_size);
    input.frames = in;
    input.out = out;
    input.samples_wanted = uint64_t(frames) * CHD_SECTOR_BYTES / 4;

    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr) return ChdDecoded::out_of_memory;
    const FLAC__StreamDecoderInitStatus init = FLAC__stream_decoder_init_stream(
        decoder, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write, nullptr, flac_error, &input);
    bool whole = init == FLAC__STREAM_DECODER_INIT_STATUS_OK && FLAC__stream_decoder_process_until_end_of_metadata(decoder);
    // Stops at the wanted count, because the bytes that follow are deflated subcode and not FLAC.
    while (whole && !input.failed && input.samples_done < input.samples_wanted) {
        const uint64_t before = input.samples_done;
        // At the end of the input the call can succeed without delivering a sample; counting that
        // as failure keeps the loop from running forever.
        whole = FLAC__stream_decoder_process_single(decoder) && input.samples_done > before;
    }
    FLAC__uint64 position = 0;
    // The position counts the 42 header bytes that were put in front, so a position of 10042 means
    // that 10000 bytes of `in` were used.
    whole = whole && !input.failed && FLAC__stream_decoder_get_decode_position(decoder, &position) &&
            position >= input.header.size() && position - input.header.size() <= in.size();
    if (whole) used = static_cast<size_t>(position - input.header.size());
    // Asked before the decoder is deleted, since its state goes with it.
    const bool lacked_memory = !whole && flac_lacked_memory(decoder, init);
    FLAC__stream_decoder_delete(decoder);
    if (lacked_memory) return ChdDecoded::out_of_memory;
    return whole ? ChdDecoded::whole : ChdDecoded::undecodable;
}

// Sector data and subcode were compressed as two blocks, all frames' sector
// data first; put each frame's subcode back after its sector data.
void interleave(const uint8_t* sectors, const uint8_t* subcode, std::span<uint8_t> hunk, uint32_t frames) {
    // Frame 1 shows the shift: its sector data moves from byte 2352 to 2448 and its subcode from
    // byte 96 to 4800.
    for (uint32_t frame = 0; frame < frames; ++frame) {
        std::memcpy(&hunk[frame * CHD_FRAME_BYTES], sectors + frame * CHD_SECTOR_BYTES, CHD_SECTOR_BYTES);
        std::memcpy(&hunk[frame * CHD_FRAME_BYTES + CHD_SECTOR_BYTES], subcode + frame * CHD_SUBCODE_BYTES,
                    CHD_SUBCODE_BYTES);
    }
}

}  // namespace

// hunk_out must be a whole number of frames, at least one, and is written only once both blocks
// have decoded. scratch is working space whose old contents do not matter; passing the same vector
// again saves allocations.
ChdDecoded chd_decode_cd_hunk(ChdCodec codec, std::span<const uint8_t> compressed, std::span<uint8_t> hunk_out,
                              std::vector<uint8_t>& scratch) {
    const auto frames = static_cast<uint32_t>(hunk_out.size() / CHD_FRAME_BYTES);
    if (frames == 0 || hunk_out.size() % CHD_FRAME_BYTES != 0) return ChdDecoded::undecodable;
    const size_t sector_bytes = size_t(frames) * CHD_SECTOR_BYTES, subcode_bytes = size_t(frames) * CHD_SUBCODE_BYTES;
    scratch.resize(hunk_out.size());
    uint8_t* const sectors = scratch.data();
    uint8_t* const subcode = scratch.data() + sector_bytes;

    if (codec == ChdCodec::cd_flac) {
        size_t used = 0;
        ChdDecoded decoded = flac_exactly(compressed, sectors, frames, used);
        // flac_exactly leaves `used` no larger than the input, as subspan requires.
        if (decoded == ChdDecoded::whole) decoded = inflate_exactly(compressed.subspan(used), subcode, subcode_bytes);
        if (decoded == ChdDecoded::whole) interleave(sectors, subcode, hunk_out, frames);
        return decoded;
    }
    if (!chd_codec_available(codec)) return ChdDecoded::undecodable;

    // A bitmap of the frames whose sync and parity were stripped, the length of
    // the sector data's block, the block, then the subcode's block.
    const size_t bitmap_bytes = (frames + 7) / 8;
    // Eight frames make 19584 bytes: a bitmap of 1 byte and a length of 2, so the block starts at
    // byte 3. With 27 frames, 66096 bytes, it is 4 and 3, and the block starts at byte 7.
    const size_t length_bytes = hunk_out.size() < 65536 ? 2 : 3;
    if (compressed.size() < bitmap_bytes + length_bytes) return ChdDecoded::undecodable;
    const auto base_length = static_cast<size_t>(chd_big_endian(&compressed[bitmap_bytes], static_cast<int>(length_bytes)));
    const std::span<const uint8_t> blocks = compressed.subspan(bitmap_bytes + length_bytes);
    // The length comes from the file, so it is checked before first and subspan rely on it.
    if (base_length > blocks.size()) return ChdDecoded::undecodable;
    const std::span<const uint8_t> base = blocks.first(base_length);
    ChdDecoded decoded = decode_block(codec, false, base, sectors, sector_bytes);
    if (decoded == ChdDecoded::whole)
        decoded = decode_block(codec, true, blocks.subspan(base_length), subcode, subcode_bytes);
    if (decoded != ChdDecoded::whole) return decoded;
    interleave(sectors, subcode, hunk_out, frames);

    // Frame 10 has bit 2 of bitmap byte 1. This must follow interleave, which would overwrite the
    // restored sync and parity and supplies the sector data that the parity is computed from.
    for (uint32_t frame = 0; frame < frames; ++frame)
        if ((compressed[frame / 8] >> (frame % 8) & 1) != 0) {
            uint8_t* const raw = &hunk_out[frame * CHD_FRAME_BYTES];
            std::memcpy(raw, SYNC, sizeof SYNC);
            cd_write_parity(raw);
        }
    return ChdDecoded::whole;
}

// Has to agree with the decoders above: a codec that gets true here without a case in
// decode_block, or a path of its own like cd_flac, would fail as undecodable data.
bool chd_codec_available(ChdCodec codec) {
    switch (codec) {
        case ChdCodec::none: return false;
        case ChdCodec::cd_lzma:
        case ChdCodec::cd_deflate:
        case ChdCodec::cd_flac: return true;
        case ChdCodec::cd_zstd:
#ifdef KADRIX_HAVE_ZSTD
            return true;
#else
            return false;
#endif
    }
    // Reached by a value that no case names.
    return false;
}
