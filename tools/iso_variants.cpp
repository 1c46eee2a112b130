/*
 * Runs the mastering tools with chosen arguments, or patches a finished image in memory. The
 * patching functions share one path: read_image loads the whole file, fields are edited at fixed
 * offsets from the primary descriptor, and write_image stores the result under another name. They
 * edit descriptors and the primary root directly, leaving the other directory trees as the tool
 * wrote them. Numbers are read from the little-endian half of a field but written to both halves,
 * so the two keep agreeing.
 */
#include "iso_variants.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "sample_disc.h"

namespace {

constexpr size_t SECTOR = 2048;
constexpr size_t PRIMARY = 16 * SECTOR;  // the primary descriptor, where every tool writes it
// These two count from the start of the primary descriptor, the RECORD_ offsets from the start of
// a directory record. The root's record lies inside the descriptor, so its extent field is at
// PRIMARY + 156 + 2, byte 32926.
constexpr size_t VOLUME_SPACE_SIZE = 80, ROOT_RECORD = 156;
constexpr size_t RECORD_EXTENT = 2, RECORD_DATA_LENGTH = 10, RECORD_FLAGS = 25, RECORD_NAME_LENGTH = 32;
constexpr uint8_t ASSOCIATED = 0x04, MULTI_EXTENT = 0x80;

// Opened at the end so that tellg gives the size. A file that did not open leaves the stream
// failed and the buffer empty, which the check below reports, as it does an image that ends before
// sector 16 is complete.
std::vector<uint8_t> read_image(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(file ? static_cast<size_t>(file.tellg()) : 0);
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file || bytes.size() < PRIMARY + SECTOR) throw std::runtime_error("cannot read " + path);
    return bytes;
}

void write_image(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}

uint32_t get32(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(at + 2)) << 16 | static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

// A 32-bit field recorded little-endian, then big-endian.
void put_both_endian_32(uint8_t* field, uint32_t value) {
    // Fills from both ends towards the middle: 0x12345678 becomes 78 56 34 12 12 34 56 78. The
    // field must have room for 8 bytes.
    for (int i = 0; i < 4; ++i) {
        field[i] = static_cast<uint8_t>(value >> (8 * i));
        field[7 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A copy of `record` for `bytes` from sector `first`, with `flags`.
std::vector<uint8_t> extent_record(std::vector<uint8_t> record, uint32_t first, uint32_t bytes, uint8_t flags) {
    // Name, length and other fields stay as copied, so each new record is as long as the original.
    // The flags are replaced, not combined with the old ones.
    put_both_endian_32(record.data() + RECORD_EXTENT, first);
    put_both_endian_32(record.data() + RECORD_DATA_LENGTH, bytes);
    record[RECORD_FLAGS] = flags;
    return record;
}

}  // namespace

void build_tool_iso(const std::string& tool, const std::vector<std::string>& options, const std::string& folder,
                    const std::string& iso) {
    std::vector<std::string> args = {tool};
    // xorriso takes mkisofs options only after "-as mkisofs", so this pair must come before the
    // rest.
    if (tool == "xorriso") args.insert(args.end(), {"-as", "mkisofs"});
    args.insert(args.end(), {"-quiet", "-o", iso});
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(folder);
    run_tool(args);
}

void build_zisofs_iso(const std::string& tool, const std::string& folder, const std::string& scratch,
                      const std::string& iso) {
    if (tool == "xorriso") {
        // The filter works on files already in the image's tree, so -map has to come first.
        run_tool({"xorriso", "-outdev", iso, "-map", folder, "/", "-set_filter_r", "--zisofs", "/", "--"});
        return;
    }
    if (tool == "xorriso-joliet-only") {
        // EVEGRAPH.BIN hidden from the primary tree, so that only the Joliet
        // tree leads to it, and Joliet records carry no zisofs entry.
        run_tool({"xorriso", "-outdev", iso, "-joliet", "on", "-map", folder, "/", "-set_filter_r", "--zisofs", "/",
                  "--", "-hide", "iso_rr", "/EVEGRAPH.BIN", "--"});
        return;
    }
    // Here the files are compressed before mastering; -z only adds the Rock Ridge entries that
    // mark them as compressed, which is why -R goes with it.
    run_tool({"mkzftree", folder, scratch});
    build_tool_iso("genisoimage", {"-R", "-z"}, scratch, iso);
}

void swap_first_descriptors(const std::string& iso, const std::string& crafted) {
    std::vector<uint8_t> bytes = read_image(iso);
    std::swap_ranges(bytes.begin() + PRIMARY, bytes.begin() + PRIMARY + SECTOR, bytes.begin() + PRIMARY + SECTOR);
    write_image(crafted, bytes);
}

// Works in four stages: find the record, lay out the extents, copy the data, then rebuild the
// root's sector. The file's old data stays where it was, though the primary root no longer leads
// to it.
void split_into_extents(const std::string& iso, const std::string& crafted, const std::string& name,
                        const std::vector<uint32_t> extent_sectors) {
    std::vector<uint8_t> bytes = read_image(iso);
    const size_t root = size_t{get32(bytes, PRIMARY + ROOT_RECORD + RECORD_EXTENT)} * SECTOR;
    // The directory is rebuilt within its one sector, which also keeps the sizes recorded for it
    // true.
    if (get32(bytes, PRIMARY + ROOT_RECORD + RECORD_DATA_LENGTH) != SECTOR) throw std::runtime_error("root of more than a sector");
    // Find the file's record among the root's.
    size_t at = root;
    // A record's first byte is its length and leads to the next one; zero means no more records.
    // The name starts at byte 33 and must match in full, version number included.
    while (bytes.at(at) != 0 && std::string(bytes.begin() + static_cast<long>(at + 33),
                                            bytes.begin() + static_cast<long>(at + 33 + bytes.at(at + RECORD_NAME_LENGTH))) != name)
        at += bytes.at(at);
    if (bytes.at(at) == 0) throw std::runtime_error(name + " is not in the root of " + iso);
    const std::vector<uint8_t> record(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + bytes[at]));
    const uint32_t first = get32(record, RECORD_EXTENT), size = get32(record, RECORD_DATA_LENGTH);

    // The extents' sector counts, and where each is written: after the image, last one first.
    std::vector<uint32_t> counts = extent_sectors;
    uint32_t taken = 0;
    for (uint32_t count : counts) taken += count;
    // Guarantees at least one byte for the last extent. An empty file is thus refused even with no
    // extents given.
    if (uint64_t{taken} * SECTOR >= size) throw std::runtime_error("extents longer than " + name);
    // The rest is rounded up to whole sectors: 10000 bytes with extents of 1 and 2 sectors leave
    // 3856 bytes, so the last count is 2.
    counts.push_back(static_cast<uint32_t>((size - uint64_t{taken} * SECTOR + SECTOR - 1) / SECTOR));
    std::vector<uint32_t> starts(counts.size());
    uint32_t end = static_cast<uint32_t>(bytes.size() / SECTOR);
    // With counts 1, 2, 2 and an image of 500 sectors, the starts become 504, 502 and 500, and
    // `end` becomes 505. A reader that takes the extents as contiguous from the first one gets
    // wrong bytes.
    for (size_t i = counts.size(); i-- > 0;) {
        starts[i] = end;
        end += counts[i];
    }
    std::vector<uint8_t> image = bytes;
    image.resize(size_t{end} * SECTOR, 0);
    // The associated file's record comes first and points at sector 0, so a reader that ignores
    // the flag would take its data for the file's.
    std::vector<std::vector<uint8_t>> records = {extent_record(record, 0, SECTOR, ASSOCIATED)};
    uint64_t offset = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        const bool last = i + 1 == counts.size();
        // Only the last extent may end inside a sector: in the example above it is 10000 - 6144 =
        // 3856 bytes. Its cleared MULTI_EXTENT flag tells a reader that the file ends there.
        const uint64_t extent_bytes = last ? size - offset : uint64_t{counts[i]} * SECTOR;
        std::copy_n(bytes.begin() + static_cast<long>(size_t{first} * SECTOR + offset), extent_bytes,
                    image.begin() + static_cast<long>(size_t{starts[i]} * SECTOR));
        records.push_back(extent_record(record, starts[i], static_cast<uint32_t>(extent_bytes), last ? 0 : MULTI_EXTENT));
        offset += extent_bytes;
    }

    // The root's sector again, with the new records in place of the file's.
    std::vector<uint8_t> sector(bytes.begin() + static_cast<long>(root), bytes.begin() + static_cast<long>(at));
    for (const std::vector<uint8_t>& r : records) sector.insert(sector.end(), r.begin(), r.end());
    // The records after the file's move back to make room, in their old order. The zeros that fill
    // the sector afterwards end the list.
    for (size_t next = at + record.size(); next < root + SECTOR && bytes.at(next) != 0; next += bytes[next])
        sector.insert(sector.end(), bytes.begin() + static_cast<long>(next), bytes.begin() + static_cast<long>(next + bytes[next]));
    if (sector.size() > SECTOR) throw std::runtime_error("the extents' records do not fit the root's sector");
    sector.resize(SECTOR, 0);
    std::copy(sector.begin(), sector.end(), image.begin() + static_cast<long>(root));
    // The volume has to grow to `end`, or the new extents would lie outside its recorded size.
    put_both_endian_32(image.data() + PRIMARY + VOLUME_SPACE_SIZE, end);
    write_image(crafted, image);
}

// Changes only the root record in the primary descriptor; the directory's own records and its data
// stay as they were. No value is checked, so sizes beyond the end of the image can be recorded.
void make_root_lie(const std::string& iso, const std::string& crafted, uint32_t root_bytes, uint32_t volume_sectors) {
    std::vector<uint8_t> bytes = read_image(iso);
    put_both_endian_32(bytes.data() + PRIMARY + ROOT_RECORD + RECORD_DATA_LENGTH, root_bytes);
    if (volume_sectors != 0) put_both_endian_32(bytes.data() + PRIMARY + VOLUME_SPACE_SIZE, volume_sectors);
    write_image(crafted, bytes);
}
