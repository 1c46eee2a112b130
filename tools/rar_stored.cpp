#include "rar_stored.h"

#include <zlib.h>

namespace {

using Bytes = std::vector<uint8_t>;

void put_le(Bytes& out, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t crc_of(const Bytes& bytes, size_t from = 0) {
    return static_cast<uint32_t>(crc32(0, bytes.data() + from, static_cast<uInt>(bytes.size() - from)));
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// RAR 4: each block starts with the low 16 bits of the CRC-32 of the rest of
// its header, then its type, flags and header size.
Bytes rar4_block(uint8_t type, uint16_t flags, const Bytes& fields) {
    Bytes header = {type};
    put_le(header, flags, 2);
    put_le(header, 2 + 5 + fields.size(), 2);
    append(header, fields);
    Bytes block;
    put_le(block, crc_of(header) & 0xFFFF, 2);
    append(block, header);
    return block;
}

Bytes rar4(const std::vector<RarFile>& files) {
    Bytes out = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    append(out, rar4_block(0x73, 0, Bytes(6, 0)));  // the main header: two reserved fields
    for (const RarFile& file : files) {
        Bytes fields;
        put_le(fields, file.bytes.size(), 4);  // packed size
        put_le(fields, file.bytes.size(), 4);  // unpacked size
        fields.push_back(2);                   // written on Windows
        put_le(fields, crc_of(file.bytes), 4);
        put_le(fields, 0x50210000, 4);  // 2020-01-01 00:00, as a DOS time
        fields.push_back(29);           // the version needed to unpack
        fields.push_back(0x30);         // stored
        put_le(fields, file.name.size(), 2);
        put_le(fields, 0x20, 4);  // the archive attribute
        fields.insert(fields.end(), file.name.begin(), file.name.end());
        // 0x8000: a block followed by data (the file's bytes).
        append(out, rar4_block(0x74, 0x8000, fields));
        append(out, file.bytes);
    }
    append(out, rar4_block(0x7B, 0x4000, {}));
    return out;
}

// RAR 5's variable-length integers: 7 bits a byte, low first.
void put_vint(Bytes& out, uint64_t value) {
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
}

// RAR 5: each header is the CRC-32 of the rest, its size, then its fields
// (type and flags first).
Bytes rar5_header(const Bytes& fields) {
    Bytes sized;
    put_vint(sized, fields.size());
    append(sized, fields);
    Bytes header;
    put_le(header, crc_of(sized), 4);
    append(header, sized);
    return header;
}

Bytes rar5(const std::vector<RarFile>& files) {
    Bytes out = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    append(out, rar5_header({1, 0, 0}));  // the main header: no archive flags
    for (const RarFile& file : files) {
        Bytes fields;
        put_vint(fields, 2);  // a file
        put_vint(fields, 2);  // a data area follows
        put_vint(fields, file.bytes.size());
        put_vint(fields, 4);  // the file's CRC-32 is given
        put_vint(fields, file.bytes.size());
        put_vint(fields, 0x20);  // the archive attribute
        put_le(fields, crc_of(file.bytes), 4);
        put_vint(fields, 0);  // compression: version 0, stored
        put_vint(fields, 0);  // written on Windows
        put_vint(fields, file.name.size());
        fields.insert(fields.end(), file.name.begin(), file.name.end());
        append(out, rar5_header(fields));
        append(out, file.bytes);
    }
    append(out, rar5_header({5, 0, 0}));  // the end of the archive
    return out;
}

}  // namespace

std::vector<uint8_t> rar_stored(RarVersion version, const std::vector<RarFile>& files) {
    return version == RarVersion::rar4 ? rar4(files) : rar5(files);
}
