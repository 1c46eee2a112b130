#include "disc/iso9660/directory_records.h"

#include <algorithm>
#include <cstring>

#include "disc/iso9660/iso9660.h"

namespace {

// Fields of a directory record, from its first byte.
constexpr size_t RECORD_ATTRIBUTE_LENGTH = 1;  // sectors of the extended attribute record
constexpr size_t RECORD_EXTENT = 2;            // 32-bit little-endian, then big-endian
constexpr size_t RECORD_DATA_LENGTH = 10;      // likewise
constexpr size_t RECORD_FLAGS = 25;
constexpr size_t RECORD_NAME_LENGTH = 32;
constexpr size_t SYSTEM_USE_ENTRY_HEAD = 4;    // signature, length, version

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

uint32_t little_endian_32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::optional<DirectoryRecord> parse_record(const uint8_t* record, size_t length) {
    if (length < RECORD_FIXED_PART) return std::nullopt;
    const size_t name_length = record[RECORD_NAME_LENGTH];
    if (RECORD_FIXED_PART + name_length > length) return std::nullopt;
    DirectoryRecord parsed;
    // The file's data follows its extended attribute record, if it has one.
    parsed.first_sector = uint64_t{little_endian_32(record + RECORD_EXTENT)} + record[RECORD_ATTRIBUTE_LENGTH];
    parsed.bytes = little_endian_32(record + RECORD_DATA_LENGTH);
    parsed.flags = record[RECORD_FLAGS];
    const char* text = reinterpret_cast<const char*>(record);
    parsed.name = std::string_view(text + RECORD_FIXED_PART, name_length);
    // A name of even length is followed by a padding byte, so that the system
    // use area starts on an even byte.
    const size_t system_use = std::min(length, RECORD_FIXED_PART + name_length + (name_length % 2 == 0 ? 1 : 0));
    parsed.system_use = std::string_view(text + system_use, length - system_use);
    return parsed;
}

bool same_iso_name(std::string_view entry, std::string_view name) {
    const size_t version = entry.find(';');
    if (version != std::string_view::npos) entry = entry.substr(0, version);
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (entry.size() != name.size()) return false;
    for (size_t i = 0; i < entry.size(); ++i)
        if (lower_ascii(entry[i]) != lower_ascii(name[i])) return false;
    return true;
}

bool names_file(std::string_view recorded, NameCode code, std::string_view name) {
    if (code == NameCode::bytes) return same_iso_name(recorded, name);
    // UCS-2 big-endian: a character outside ASCII stands for no archive name,
    // so it becomes a byte that no name holds. (A lone last byte, as in the
    // names of "." and "..", is no character.)
    char narrow[128];
    const size_t count = recorded.size() / 2;
    for (size_t i = 0; i < count; ++i) {
        const auto high = static_cast<unsigned char>(recorded[2 * i]);
        const auto low = static_cast<unsigned char>(recorded[2 * i + 1]);
        narrow[i] = high == 0 && low < 0x80 ? static_cast<char>(low) : '\x80';
    }
    return same_iso_name(std::string_view(narrow, count), name);
}

bool has_zisofs_entry(std::string_view system_use) {
    size_t at = 0;
    while (at + SYSTEM_USE_ENTRY_HEAD <= system_use.size()) {
        const std::string_view signature = system_use.substr(at, 2);
        const size_t length = static_cast<unsigned char>(system_use[at + 2]);
        if (length < SYSTEM_USE_ENTRY_HEAD || at + length > system_use.size() || signature == "ST") return false;
        if (signature == "ZF" || signature == "Z2") return true;
        at += length;
    }
    return false;
}

bool starts_as_zisofs(const uint8_t* bytes, uint64_t size) {
    static constexpr uint8_t ZISOFS_MAGIC[] = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07};
    return size >= sizeof ZISOFS_MAGIC && std::memcmp(bytes, ZISOFS_MAGIC, sizeof ZISOFS_MAGIC) == 0;
}
