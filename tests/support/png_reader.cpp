/*
 * Decodes a palette PNG in two phases. The chunk loop checks framing and CRC, takes the header and
 * palette, and gathers IDAT data into one stream; after IEND, that stream is inflated, unfiltered
 * and unpacked into indices. Order matters: the header's depth bounds the palette size, and the
 * palette must be present before indices are checked against it. Helpers that fail return false
 * with `error` set, and the caller passes that straight on.
 */
#include "support/png_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace {

const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t be32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | at[1] << 16 | at[2] << 8 | at[3];
}

struct Header {
    uint32_t width = 0, height = 0;
    int depth = 0;
};

bool read_header(const std::vector<uint8_t>& data, Header& header, std::string& error) {
    if (data.size() != 13) return error = "IHDR is not 13 bytes", false;
    header.width = be32(data.data());
    header.height = be32(data.data() + 4);
    header.depth = data[8];
    // The limit also bounds the buffers sized from these fields: filtered rows take at most 4097 *
    // 4096 bytes.
    if (header.width == 0 || header.height == 0 || header.width > 4096 || header.height > 4096)
        return error = "size out of range", false;
    if (data[9] != 3) return error = "not a palette image", false;
    if (header.depth != 1 && header.depth != 2 && header.depth != 4 && header.depth != 8)
        return error = "bit depth not 1, 2, 4 or 8", false;
    if (data[10] != 0 || data[11] != 0 || data[12] != 0) return error = "unknown compression, filter or interlace", false;
    return true;
}

// Picks the neighbour closest to left + up - up_left, with ties going to left, then up. For 10, 20
// and 12 the estimate is 18 and the distances are 8, 2 and 6, so up wins.
int paeth(int left, int up, int up_left) {
    const int estimate = left + up - up_left;
    const int to_left = std::abs(estimate - left), to_up = std::abs(estimate - up), to_up_left = std::abs(estimate - up_left);
    if (to_left <= to_up && to_left <= to_up_left) return left;
    return to_up <= to_up_left ? up : up_left;
}

// Undoes the filter of every row in place; `stride` bytes a row after its filter byte.
bool unfilter(std::vector<uint8_t>& rows, size_t stride, uint32_t height, std::string& error) {
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = rows.data() + y * (stride + 1);
        const int type = row[0];
        ++row;
        // The row above is already restored, since rows run top down; the first row has none and
        // its upper neighbours count as 0.
        const uint8_t* up = y == 0 ? nullptr : row - (stride + 1);
        for (size_t x = 0; x < stride; ++x) {
            // The left neighbour is one byte back, because a palette pixel takes at most a byte.
            const int a = x == 0 ? 0 : row[x - 1], b = up ? up[x] : 0, c = (x == 0 || !up) ? 0 : up[x - 1];
            int predictor = 0;
            switch (type) {
            case 0: break;
            case 1: predictor = a; break;
            case 2: predictor = b; break;
            case 3: predictor = (a + b) / 2; break;
            case 4: predictor = paeth(a, b, c); break;
            default: return error = "unknown row filter " + std::to_string(type), false;
            }
            // The sum wraps modulo 256, as the filter needs: 200 + 100 stores 44.
            row[x] = static_cast<uint8_t>(row[x] + predictor);
        }
    }
    return true;
}

bool read_pixels(const std::vector<uint8_t>& stream, const Header& header, Bitmap& bitmap, std::string& error) {
    // Rounds up to whole bytes: 5 pixels of 2 bits are 10 bits, so 2 bytes.
    const size_t stride = (static_cast<size_t>(header.width) * header.depth + 7) / 8;
    const size_t expected = (stride + 1) * header.height;
    std::vector<uint8_t> rows(expected + 1);  // one spare byte shows a stream that is too long
    uLongf length = static_cast<uLongf>(rows.size());
    const int status = uncompress(rows.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
    if (status != Z_OK) return error = "IDAT stream does not inflate: zlib status " + std::to_string(status), false;
    if (length != expected) return error = "IDAT stream holds " + std::to_string(length) + " bytes, not " + std::to_string(expected), false;
    if (!unfilter(rows, stride, header.height, error)) return false;
    bitmap.width = static_cast<int32_t>(header.width);
    bitmap.height = static_cast<int32_t>(header.height);
    bitmap.bits_per_pixel = header.depth;
    bitmap.pixels.assign(static_cast<size_t>(header.width) * header.height, 0);
    const int mask = (1 << header.depth) - 1;
    for (uint32_t y = 0; y < header.height; ++y) {
        const uint8_t* row = rows.data() + y * (stride + 1) + 1;
        for (uint32_t x = 0; x < header.width; ++x) {
            const size_t bit = static_cast<size_t>(x) * header.depth;  // leftmost pixel in the high bits
            // At depth 2, pixel 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, then
            // masked with 3.
            const int index = row[bit / 8] >> (8 - header.depth - bit % 8) & mask;
            if (static_cast<size_t>(index) >= bitmap.palette.size()) return error = "pixel index past the palette", false;
            bitmap.pixels[static_cast<size_t>(y) * header.width + x] = index;
        }
    }
    return true;
}

}  // namespace

bool parse_png(const std::vector<uint8_t>& bytes, PngPicture& picture, std::string& error) {
    if (bytes.size() < 8 || !std::equal(SIGNATURE, SIGNATURE + 8, bytes.begin())) return error = "no PNG signature", false;
    picture = {};
    Header header;
    std::vector<uint8_t> stream;
    size_t at = 8;
    for (;;) {
        // A chunk takes at least 12 bytes: length, type and CRC of four each. `at` never passes
        // the end, so the subtraction cannot wrap.
        if (bytes.size() - at < 12) return error = "file ends inside a chunk", false;
        const uint32_t length = be32(&bytes[at]);
        if (length > bytes.size() - at - 12) return error = "chunk longer than the file", false;
        const std::string type(bytes.begin() + static_cast<long>(at) + 4, bytes.begin() + static_cast<long>(at) + 8);
        const uint8_t* data = &bytes[at + 8];
        // The CRC covers the type and data but not the length field, hence the start at + 4 and
        // the length + 4 bytes.
        const uLong crc = crc32(crc32(0, nullptr, 0), &bytes[at + 4], length + 4);
        if (crc != be32(data + length)) return error = type + " chunk with a wrong CRC", false;
        picture.chunks.push_back(type);
        at += 12 + length;
        const std::vector<uint8_t> content(data, data + length);
        if (picture.chunks.size() == 1 && type != "IHDR") return error = "first chunk is not IHDR", false;
        if (type == "IHDR") {
            if (picture.chunks.size() != 1) return error = "IHDR not first", false;
            if (!read_header(content, header, error)) return false;
        } else if (type == "PLTE") {
            if (length % 3 != 0 || length == 0 || length / 3 > (1u << header.depth)) return error = "bad PLTE size", false;
            for (size_t i = 0; i < length; i += 3)
                picture.bitmap.palette.push_back(static_cast<uint32_t>(data[i]) << 16 | data[i + 1] << 8 | data[i + 2]);
        } else if (type == "IDAT") {
            if (picture.bitmap.palette.empty()) return error = "IDAT before PLTE", false;
            // The current type is already in the list, so the one before it is at size - 2.
            if (!stream.empty() && picture.chunks[picture.chunks.size() - 2] != "IDAT") return error = "IDAT chunks not consecutive", false;
            // The zlib stream may be split anywhere between IDAT chunks, so the pieces are joined
            // before inflating.
            stream.insert(stream.end(), content.begin(), content.end());
        } else if (type == "IEND") {
            if (length != 0 || at != bytes.size()) return error = "IEND not empty and last", false;
            break;
        } else if (!(type[0] & 0x20)) {
            // A clear bit 5 means an uppercase first letter, which marks a chunk a reader must
            // understand; others, such as tEXt, are skipped.
            return error = "unknown critical chunk " + type, false;
        }
    }
    if (stream.empty()) return error = "no IDAT chunk", false;
    return read_pixels(stream, header, picture.bitmap, error);
}
