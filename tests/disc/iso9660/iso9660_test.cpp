// The ISO 9660 root lookup over file systems in memory: the volume descriptor
// set, the primary and Joliet roots, multi-extent and associated files, the
// zisofs mark, and roots that break the format or lie about their size.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "disc/iso9660/iso9660.h"

// Each test builds a tiny disc image as a map of sectors, alters a few bytes of it, and looks up
// one name with find_root_file. The put_ functions write descriptors and directory records
// straight into that map, and MemoryDisc::source() serves it to the lookup while logging every
// sector asked for. Tests then compare the extents or the IsoLookup error, and often the log as
// well. The log is never cleared, so a check of reads needs a fresh disc or has to come before the
// next lookup. Builders overwrite in place, so damage is applied after the sample is built.
std::ostream& operator<<(std::ostream& out, IsoLookup lookup) {
    // Indexed by the enumerator's integer value, so the order has to follow that of IsoLookup; an
    // enumerator added there needs its name at the same place here.
    const char* names[] = {"unreadable", "no_file_system", "unterminated", "bad_directory",
                           "huge_directory", "not_found", "compressed"};
    return out << names[static_cast<int>(lookup)];
}

namespace {

// A 32-bit field recorded both ways (ECMA-119 7.3.3).
void put_both_endian_32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    // The little-endian copy fills bytes 0 to 3 of the field and the big-endian copy bytes 4 to 7:
    // 2048 becomes 00 08 00 00 00 00 08 00. The checked at() throws if the field would run past
    // the vector.
    for (int i = 0; i < 4; ++i) {
        bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
        bytes.at(at + 7 - static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A file system in memory: sectors by number, and the order they were read in.
struct MemoryDisc {
    std::map<uint64_t, std::vector<uint8_t>> sectors;
    std::vector<uint64_t> reads;

    // Asking for a sector creates it, filled with zeros, and so makes it readable; a sector
    // already there keeps its bytes. The reference stays valid while other sectors are added, as
    // std::map does not move its values.
    std::vector<uint8_t>& sector(uint64_t n) {
        std::vector<uint8_t>& s = sectors[n];
        s.resize(2048, 0);
        return s;
    }
    // The callback holds a pointer to this disc, so the disc has to stay alive and in place for as
    // long as the source is used.
    SectorSource source() {
        return [this](uint64_t n, uint8_t* dest) {
            // Logged before the sector is looked for, so a failed read counts too.
            reads.push_back(n);
            const auto found = sectors.find(n);
            // A sector missing from the map acts as an unreadable one, which is why tests erase
            // sectors to simulate read errors.
            if (found == sectors.end()) return false;
            std::memcpy(dest, found->second.data(), 2048);
            return true;
        };
    }
    int times_read(uint64_t n) const { return static_cast<int>(std::count(reads.begin(), reads.end(), n)); }
};

// Bits of the flags byte, which directory_record stores at offset 25.
constexpr uint8_t FOLDER = 0x02, ASSOCIATED = 0x04, MULTI_EXTENT = 0x80;

// The length in byte 0 covers the padding and the system use area, and has to fit in one byte, so
// the whole record may be at most 255 bytes long.
std::vector<uint8_t> directory_record(const std::string& name, uint32_t extent, uint32_t size, uint8_t flags = 0,
                                      const std::string& system_use = "") {
    // The fixed part is 33 bytes, so a name of even length needs one more: "SD.BIN" gives 33 + 6 +
    // 1 = 40, while the one-byte name of a root gives 34. The system use area starts at this
    // offset.
    const size_t padded = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);  // even, as ECMA-119 pads
    std::vector<uint8_t> record(padded + system_use.size(), 0);
    record[0] = static_cast<uint8_t>(record.size());
    put_both_endian_32(record, 2, extent);
    put_both_endian_32(record, 10, size);
    record[25] = flags;
    record[32] = static_cast<uint8_t>(name.size());
    std::memcpy(record.data() + 33, name.data(), name.size());
    std::memcpy(record.data() + padded, system_use.data(), system_use.size());
    return record;
}

// A Joliet name: UCS-2, big-endian.
std::string ucs2(const std::string& name) {
    std::string wide;
    // The zero byte is added as a counted string, since a plain literal would end at it. "SD"
    // becomes 00 53 00 44.
    for (char c : name) wide += std::string(1, '\0') + c;
    return wide;
}

// Records are packed back to back from `at` without a check that they fit, so the caller has to
// keep them inside the sector. Bytes after the last one are left as they were.
void put_records(std::vector<uint8_t>& sector, const std::vector<std::vector<uint8_t>>& records, size_t at = 0) {
    for (const std::vector<uint8_t>& record : records) {
        std::memcpy(sector.data() + at, record.data(), record.size());
        at += record.size();
    }
}

// A volume descriptor of `type` whose root is `root_bytes` long from `root`.
void put_descriptor(MemoryDisc& disc, uint64_t at, uint8_t type, uint32_t root, uint32_t root_bytes) {
    std::vector<uint8_t>& descriptor = disc.sector(at);
    descriptor[0] = type;
    std::memcpy(descriptor.data() + 1, "CD001\x01", 6);
    // Offset 80 is the field that later cases change to make the volume smaller or larger than its
    // root needs.
    put_both_endian_32(descriptor, 80, 100);  // the volume's sectors
    // The root's own record sits at offset 156 of the descriptor, which puts its size at 156 + 10,
    // the field that the damage cases overwrite.
    put_records(descriptor, {directory_record(std::string(1, '\0'), root, root_bytes, FOLDER)}, 156);
}

void put_terminator(MemoryDisc& disc, uint64_t at) {
    // The literal is split because a hex escape takes in every hex digit that follows, and the C,
    // D, 0, 0 and 1 of the signature would all be read as part of it.
    std::memcpy(disc.sector(at).data(), "\xff" "CD001\x01", 7);
}

// A Joliet descriptor at `at` whose root at sector 40 holds `records`.
void put_joliet(MemoryDisc& disc, uint64_t at, const std::vector<std::vector<uint8_t>>& records) {
    put_descriptor(disc, at, 2, 40, 2048);
    // These escape bytes at offset 88 mark a supplementary descriptor as Joliet; type 2 alone does
    // not.
    std::memcpy(disc.sector(at).data() + 88, "%/E", 3);
    put_records(disc.sector(40), records);
}

// A primary descriptor at 16, the terminator at 17, a root of `root_bytes`
// from sector 20 in a volume of 100 sectors; sector 20 holds ".", "..", a
// folder SD.BIN and EVEGRAPH.BIN;1, sector 21 fgtgraph.bin and SD.BIN.
MemoryDisc sample_file_system(uint32_t root_bytes = 4096) {
    MemoryDisc disc;
    put_descriptor(disc, 16, 1, 20, root_bytes);
    put_terminator(disc, 17);
    // The records take 34, 34, 40 and 48 bytes, so EVEGRAPH.BIN;1 starts at 108 and the first free
    // byte is 156. Tests that patch this sector rely on both offsets. The folder SD.BIN comes
    // before the file of that name, so a lookup that ignored the folder flag would answer with
    // extent 30.
    put_records(disc.sector(20), {directory_record(std::string(1, '\0'), 20, root_bytes, FOLDER),
                                  directory_record(std::string(1, '\1'), 20, root_bytes, FOLDER),
                                  directory_record("SD.BIN", 30, 2048, FOLDER),
                                  directory_record("EVEGRAPH.BIN;1", 40, 123456)});
    put_records(disc.sector(21), {directory_record("fgtgraph.bin", 50, 5000), directory_record("SD.BIN.", 60, 104448)});
    return disc;
}

// The sector 21 of the sample with `records` in place of its own.
void replace_sector_21(MemoryDisc& disc, const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t>& sector = disc.sector(21);
    // Cleared first because put_records only overwrites: the tail of a longer old record would
    // otherwise be read as further records.
    std::fill(sector.begin(), sector.end(), 0);
    put_records(sector, records);
}

using Extents = std::vector<std::pair<uint64_t, uint64_t>>;

Extents extents_of(const IsoFile& file) {
    Extents extents;
    for (const IsoExtent& extent : file.extents) extents.emplace_back(extent.first_sector, extent.bytes);
    return extents;
}

// Sectors are read in at most three runs of consecutive sectors (the
// descriptor set, the primary root, the Joliet root), none twice.
void expect_orderly_reads(const MemoryDisc& disc) {
    // A run ends wherever the next sector is not the previous one plus 1: reads of 16, 17, 20, 21
    // make two runs, and a Joliet root at 40 adds a third.
    int runs = disc.reads.empty() ? 0 : 1;
    for (size_t i = 1; i < disc.reads.size(); ++i)
        if (disc.reads[i] != disc.reads[i - 1] + 1) ++runs;
    EXPECT_LE(runs, 3);
    for (uint64_t sector : disc.reads) EXPECT_EQ(disc.times_read(sector), 1) << "sector " << sector;
}

TEST(IsoRoot, FindsFilesByNameAndReadsEachSectorOnce) {
    struct Case {
        const char* name;
        uint32_t first_sector, size;
    };
    // The lower-case fgtgraph.bin is asked for in capitals and SD.BIN in lower case, so case is
    // ignored on both sides.
    for (const Case& c : {Case{"EVEGRAPH.BIN", 40, 123456}, Case{"FGTGRAPH.BIN", 50, 5000}, Case{"sd.bin", 60, 104448}}) {
        SCOPED_TRACE(c.name);
        MemoryDisc disc = sample_file_system();
        const Outcome<IsoFile, IsoLookup> file = find_root_file(disc.source(), c.name, 0);
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_EQ(extents_of(*file), (Extents{{c.first_sector, c.size}}));
        EXPECT_EQ(file->size, c.size);
        expect_orderly_reads(disc);
    }
    MemoryDisc disc = sample_file_system();
    const Outcome<IsoFile, IsoLookup> none = find_root_file(disc.source(), "NONE.BIN", 0);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), IsoLookup::not_found);
    // A miss reads the whole root, and the descriptor set is finished up to its terminator at 17
    // before the root is begun.
    EXPECT_EQ(disc.reads, (std::vector<uint64_t>{16, 17, 20, 21}));
}

// Sector 21 filled with folder records of 250 bytes, then one whose length
// reaches past the sector's end.
void overrun_sector_21(MemoryDisc& disc) {
    std::vector<uint8_t>& sector = disc.sector(21);
    std::fill(sector.begin(), sector.end(), 0);
    // Eight well-formed records fill the first 2000 bytes, so the walk gets as far as the bad one
    // instead of stopping earlier.
    for (size_t at = 0; at < 2000; at += 250) {
        sector[at] = 250;
        sector[at + 25] = FOLDER;
        sector[at + 32] = 1;
        sector[at + 33] = 'F';
    }
    // Only 48 bytes are left here, and a record of 100 would end at 2100, past 2048.
    sector[2000] = 100;
}

struct Damage {
    const char* what;
    // A plain function pointer, so a lambda used here cannot capture anything.
    void (*damage)(MemoryDisc&);
    IsoLookup result;
};

// Each case damages its own fresh sample, and the limits on reads hold for failures as well as for
// successes.
void expect_lookup_fails(const std::vector<Damage>& cases, const char* name) {
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDisc disc = sample_file_system();
        c.damage(disc);
        const Outcome<IsoFile, IsoLookup> file = find_root_file(disc.source(), name, 0);
        ASSERT_FALSE(file.ok());
        EXPECT_EQ(file.error(), c.result);
        EXPECT_LE(disc.reads.size(), 66u);
        expect_orderly_reads(disc);
    }
}

TEST(IsoRoot, BrokenRoots) {
    // The file SD.BIN is in sector 21, behind every damaged spot, so the lookup has to pass the
    // damage to find it. With 40 bytes of that sector in the root, its first record of 46 bytes
    // crosses the root's end, and the answer is still not_found. A volume of 21 sectors ends with
    // sector 20, while the root needs 20 and 21.
    expect_lookup_fails(
        {
            {"a root record of 33 bytes", [](MemoryDisc& d) { d.sector(16)[156] = 33; }, IsoLookup::bad_directory},
            {"the root's second sector unreadable", [](MemoryDisc& d) { d.sectors.erase(21); }, IsoLookup::unreadable},
            {"a record that overruns its sector", overrun_sector_21, IsoLookup::bad_directory},
            {"a record shorter than its fixed part", [](MemoryDisc& d) { d.sector(20)[156] = 10; },
             IsoLookup::bad_directory},
            {"a name longer than its record", [](MemoryDisc& d) { d.sector(21)[32] = 200; }, IsoLookup::bad_directory},
            {"the root one sector long: the second is never read",
             [](MemoryDisc& d) { put_both_endian_32(d.sector(16), 156 + 10, 2048); }, IsoLookup::not_found},
            {"the root 40 bytes into its second sector: the records after are not read",
             [](MemoryDisc& d) { put_both_endian_32(d.sector(16), 156 + 10, 2048 + 40); }, IsoLookup::not_found},
            {"an empty root", [](MemoryDisc& d) { put_both_endian_32(d.sector(16), 156 + 10, 0); }, IsoLookup::not_found},
            // A root that lies about its size is refused before any of it is read.
            {"a root of 4 GiB", [](MemoryDisc& d) { put_both_endian_32(d.sector(16), 156 + 10, 0xFFFFFFFF); },
             IsoLookup::huge_directory},
            {"a root past the volume's end", [](MemoryDisc& d) { put_both_endian_32(d.sector(16), 80, 21); },
             IsoLookup::huge_directory},
            {"a root of 16 MiB and a sector in a volume that large",
             [](MemoryDisc& d) {
                 // The volume is made as large as the field allows, so that the root fits in it
                 // and only the limit on the root's own size can refuse it.
                 put_both_endian_32(d.sector(16), 80, 0xFFFFFFFF);
                 put_both_endian_32(d.sector(16), 156 + 10, (16 << 20) + 2048);
             },
             IsoLookup::huge_directory},
        },
        "SD.BIN");
}

TEST(IsoRoot, TheDescriptorSetIsWalkedToItsTerminator) {
    // The primary descriptor after a boot record and a supplementary one.
    MemoryDisc disc = sample_file_system();
    // The order of these copies matters: the primary descriptor is saved to 18 before 16 is
    // overwritten, and 17 is copied to 16 before it is replaced in turn.
    disc.sectors[18] = disc.sectors[16];
    disc.sectors[16] = disc.sectors[17];
    disc.sectors[16][0] = 0;  // a boot record
    disc.sectors[17] = disc.sectors[16];
    disc.sectors[17][0] = 2;  // a supplementary descriptor without Joliet's escapes
    put_terminator(disc, 19);
    const Outcome<IsoFile, IsoLookup> file = find_root_file(disc.source(), "SD.BIN", 0);
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(extents_of(*file), (Extents{{60, 104448}}));
    // The walk goes on past the primary descriptor at 18 to the terminator at 19 before it turns
    // to the root.
    EXPECT_EQ(disc.reads, (std::vector<uint64_t>{16, 17, 18, 19, 20, 21}));

    // The error depends on what was seen before the set broke off: without a primary descriptor it
    // is no_file_system, after one it is unterminated, and a failed read is unreadable in either
    // case.
    expect_lookup_fails(
        {
            {"no sector 16", [](MemoryDisc& d) { d.sectors.erase(16); }, IsoLookup::unreadable},
            {"no terminator to read", [](MemoryDisc& d) { d.sectors.erase(17); }, IsoLookup::unreadable},
            {"only a supplementary descriptor", [](MemoryDisc& d) { d.sector(16)[0] = 2; }, IsoLookup::no_file_system},
            {"CD002", [](MemoryDisc& d) { d.sector(16)[5] = '2'; }, IsoLookup::no_file_system},
            {"no descriptor after the primary one", [](MemoryDisc& d) { d.sector(17)[1] = 'X'; },
             IsoLookup::unterminated},
            {"64 descriptors and no terminator",
             [](MemoryDisc& d) {
                 // Descriptors run on to sector 199, so a walk without a limit would read 184
                 // sectors and break the bound of 66 in expect_lookup_fails.
                 for (uint64_t n = 17; n < 200; ++n) d.sectors[n] = d.sectors[16];
             },
             IsoLookup::unterminated},
        },
        "SD.BIN");
}

TEST(IsoRoot, FilesThatOnlyTheJolietTreeShows) {
    struct Case {
        const char* what;
        std::string joliet_name;
        bool found;
    };
    // The character past ASCII is 0x014E, whose low byte is the letter N, so a comparison of low
    // bytes alone would wrongly match. In the name of odd length, the single byte left over is
    // ignored.
    const std::vector<Case> cases = {
        {"with its version", ucs2("EVEGRAPH.BIN;1"), true},
        {"in lower case", ucs2("evegraph.bin"), true},
        {"a name with a character past ASCII", ucs2("EVEGRAPH.BI") + "\x01N", false},
        {"a name of odd length", ucs2("EVEGRAPH.BIN") + "N", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDisc disc = sample_file_system();
        // The Joliet descriptor takes the place of the sample's terminator at 17, so a new
        // terminator has to follow at 18.
        put_joliet(disc, 17, {directory_record(std::string(1, '\0'), 40, 2048, FOLDER),
                              directory_record(ucs2("SD.BIN"), 30, 2048, FOLDER),
                              directory_record(c.joliet_name, 70, 777)});
        put_terminator(disc, 18);
        // Offset 148 is the H: the record starts at 108, its name 33 bytes later, and H is the
        // eighth letter.
        disc.sector(20)[148] = 'X';  // the primary tree's EVEGRAPH.BIN;1 becomes EVEGRAPX.BIN;1
        const Outcome<IsoFile, IsoLookup> file = find_root_file(disc.source(), "EVEGRAPH.BIN", 0);
        ASSERT_EQ(file.ok(), c.found) << (file.ok() ? IsoLookup::not_found : file.error());
        if (c.found) {
            EXPECT_EQ(extents_of(*file), (Extents{{70, 777}}));
        }
        expect_orderly_reads(disc);
    }
    // The primary tree is asked first, and a broken one is not passed over.
    MemoryDisc disc = sample_file_system();
    // Both trees now hold a file SD.BIN, at 60 in the primary and at 70 in Joliet, so the extent
    // tells which one answered.
    put_joliet(disc, 17, {directory_record(ucs2("SD.BIN"), 70, 777)});
    put_terminator(disc, 18);
    EXPECT_EQ(extents_of(*find_root_file(disc.source(), "SD.BIN", 0)), (Extents{{60, 104448}}));
    // The Joliet tree is still whole and has the file, so bad_directory shows that an error in the
    // primary tree ends the lookup.
    overrun_sector_21(disc);
    EXPECT_EQ(find_root_file(disc.source(), "SD.BIN", 0).error(), IsoLookup::bad_directory);
}

TEST(IsoRoot, MultiExtentAndAssociatedFiles) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> records;  // sector 21
        Extents extents;                            // none: the directory is broken
    };
    // Extents are kept in the order of their records, not sorted by sector, and each one before
    // the last has to fill whole sectors: 4096 and 2048 do, 4000 does not. Records of one file
    // have to follow each other directly, and a root that ends while the flag still promises
    // another extent is broken.
    const std::vector<Case> cases = {
        {"three extents, an associated file before them",
         {directory_record("SD.BIN;1", 90, 500, ASSOCIATED),
          directory_record("SD.BIN;1", 70, 4096, MULTI_EXTENT), directory_record("SD.BIN;1", 60, 2048, MULTI_EXTENT),
          directory_record("SD.BIN;1", 80, 1000)},
         {{70, 4096}, {60, 2048}, {80, 1000}}},
        {"an empty extent among them",
         {directory_record("SD.BIN;1", 70, 0, MULTI_EXTENT), directory_record("SD.BIN;1", 80, 1000)},
         {{70, 0}, {80, 1000}}},
        {"another name between the extents",
         {directory_record("SD.BIN;1", 70, 4096, MULTI_EXTENT), directory_record("SD.BIO;1", 60, 2048),
          directory_record("SD.BIN;1", 80, 1000)},
         {}},
        {"an extent that ends inside a sector before the last one",
         {directory_record("SD.BIN;1", 70, 4000, MULTI_EXTENT), directory_record("SD.BIN;1", 80, 1000)},
         {}},
        {"the root ends before the last extent", {directory_record("SD.BIN;1", 70, 4096, MULTI_EXTENT)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDisc disc = sample_file_system();
        replace_sector_21(disc, c.records);
        const Outcome<IsoFile, IsoLookup> file = find_root_file(disc.source(), "SD.BIN", 0);
        if (c.extents.empty()) {
            ASSERT_FALSE(file.ok());
            EXPECT_EQ(file.error(), IsoLookup::bad_directory);
            continue;
        }
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_EQ(extents_of(*file), c.extents);
        uint64_t size = 0;
        // The file's size is the sum over its extents, 4096 + 2048 + 1000 = 7144 in the first
        // case.
        for (const auto& extent : c.extents) size += extent.second;
        EXPECT_EQ(file->size, size);
    }
    // The extents of one file may continue in the root's next sector.
    MemoryDisc disc = sample_file_system(3 * 2048);
    // The record goes to 156, the first free byte after the sample's four records. The root claims
    // sectors 20 to 22 but 22 does not exist, so a lookup that read on after the last extent would
    // meet a failed read.
    put_records(disc.sector(20), {directory_record("SD.BIN;1", 70, 2048, MULTI_EXTENT)}, 156);
    replace_sector_21(disc, {directory_record("SD.BIN;1", 80, 10)});
    EXPECT_EQ(extents_of(*find_root_file(disc.source(), "SD.BIN", 0)), (Extents{{70, 2048}, {80, 10}}));
    // An extended attribute record comes before the file's data.
    MemoryDisc attributed = sample_file_system();
    replace_sector_21(attributed, {directory_record("SD.BIN;1", 80, 10)});
    // Byte 1 of a record is the length of its extended attribute record in sectors, so the data
    // starts at 80 + 2 = 82.
    attributed.sector(21)[1] = 2;
    EXPECT_EQ(extents_of(*find_root_file(attributed.source(), "SD.BIN", 0)), (Extents{{82, 10}}));
}

TEST(IsoRoot, ZisofsFilesAreRefused) {
    // The lengths are given because the entries contain zero bytes, where a plain literal would be
    // cut off. The third byte of an entry is its own length: 5 for RR, 11 for NM and 16 for ZF.
    const std::string rock_ridge = std::string("RR\x05\x01\x81", 5) + std::string("NM\x0b\x01\x00" "SD.BIN", 11);
    const std::string zf = std::string("ZF\x10\x01pz\x04\x0f", 8) + std::string(8, '\0');
    struct Case {
        const char* what;
        std::string system_use;
        bool refused;
    };
    // Entries are walked by their lengths, so ZF counts only where the walk reaches it. ST ends
    // the walk, and so does the NM entry that claims 64 bytes in an area of 20; in both cases the
    // file is accepted.
    for (const Case& c : {Case{"Rock Ridge names", rock_ridge, false}, Case{"ZF after them", rock_ridge + zf, true},
                          Case{"Z2 alone", "Z2" + zf.substr(2), true}, Case{"ZF after a terminator", "ST\x04\x01" + zf, false},
                          Case{"an entry longer than the area", std::string("NM\x40\x01", 4) + zf, false}}) {
        SCOPED_TRACE(c.what);
        MemoryDisc disc = sample_file_system();
        replace_sector_21(disc, {directory_record("SD.BIN;1", 60, 104448, 0, c.system_use)});
        const Outcome<IsoFile, IsoLookup> file = find_root_file(disc.source(), "SD.BIN", 0);
        // The two checks together also reject a lookup that fails for some other reason than
        // compression.
        EXPECT_EQ(!file.ok() && file.error() == IsoLookup::compressed, c.refused);
        EXPECT_EQ(file.ok(), !c.refused);
    }
}

TEST(IsoRoot, TheDescriptorsOfTheLastSessionAreRead) {
    // A second session from sector 1000: its descriptors at 1016, its root
    // (recorded as addresses on the disc) at 1020.
    MemoryDisc disc = sample_file_system();
    put_descriptor(disc, 1016, 1, 1020, 2048);
    // put_descriptor records a volume of 100 sectors, and a root at 1020 would lie past its end.
    put_both_endian_32(disc.sector(1016), 80, 1100);
    put_terminator(disc, 1017);
    put_records(disc.sector(1020), {directory_record("SD.BIN;1", 1050, 104448)});
    EXPECT_EQ(extents_of(*find_root_file(disc.source(), "SD.BIN", 1000)), (Extents{{1050, 104448}}));
    // Checked before the next lookup, which starts at session 0 and does read sector 16.
    EXPECT_EQ(disc.times_read(16), 0);
    EXPECT_EQ(extents_of(*find_root_file(disc.source(), "SD.BIN", 0)), (Extents{{60, 104448}}));
}

TEST(IsoRoot, NamesAsTheDiscWritesThem) {
    // Case, a version after the semicolon and one dot at the end of the name make no difference.
    for (const char* entry : {"SD.BIN", "SD.BIN;1", "sd.bin", "SD.BIN.", "SD.BIN.;1", "Sd.BiN;2"})
        EXPECT_TRUE(same_iso_name(entry, "SD.BIN")) << entry;
    // A second dot at the end is not dropped, and the whole name has to match, not just its start
    // or end.
    for (const char* entry : {"SD.BI", "SD.BINX", "SD.BIN..", "", ";1", "XSD.BIN"})
        EXPECT_FALSE(same_iso_name(entry, "SD.BIN")) << entry;
}

}  // namespace
