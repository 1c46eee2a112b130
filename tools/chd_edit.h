// CHD files that chdman made, rewritten with one hunk changed in a way that
// the hunks' CRC16s cannot show: for the tests of the check against the raw
// SHA-1 that the header records (which `chdman verify` makes too).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bits written most significant first, as a CHD map packs its fields.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;
    void put(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i, ++bits) {
            if (bits % 8 == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>((value >> i & 1) << (7 - bits % 8));
        }
    }
};

// The data of hunk `hunk` of the CHD `chd` (its frames and their subcode), as
// it decompresses; throws std::runtime_error when it cannot be had.
std::vector<uint8_t> chd_hunk_data(const std::vector<uint8_t>& chd, uint32_t hunk);

// `chd` with hunk `hunk` stored uncompressed as `data` (the hunk's size), its
// CRC16 in the map `crc`.
std::vector<uint8_t> chd_with_stored_hunk(const std::vector<uint8_t>& chd, uint32_t hunk,
                                          const std::vector<uint8_t>& data, uint16_t crc);

// `chd` with hunk `hunk` a reference to the earlier hunk `source`: the map
// says it holds the same data.
std::vector<uint8_t> chd_with_copied_hunk(const std::vector<uint8_t>& chd, uint32_t hunk, uint32_t source);

// Sets the last two bytes of `data` (the last frame's subcode, which a reader
// of the frames does not look at) so that its CRC16 is `crc`.
void restore_crc16(std::vector<uint8_t>& data, uint16_t crc);

// The header's own SHA-1 of the CHD `chd` (of its data and metadata), in hex
// as chdman info shows it: what a child made against it records.
std::string chd_own_sha1(const std::vector<uint8_t>& chd);

// `chd`, a chdman CHD whose first codec is cdzl (createcd -c cdzl,cdfl), with
// that codec cdzs: each of its hunks framed as it was (the bitmap of stripped
// frames, the sector data's length and block, the subcode's block), both
// blocks recompressed by libzstd. The data, their CRC16s and SHA-1s stay as
// chdman wrote them. For the CHDs of newer chdman, which Debian 12's cannot
// write. Throws std::runtime_error for another CHD.
std::vector<uint8_t> chd_recoded_as_cdzs(const std::vector<uint8_t>& chd);
