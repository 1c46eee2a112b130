// The sector tables that locate the members of the picture archives, held to
// figures of their own: the program's tables (what a run reads by) and the
// disc builder's copy (what every sample disc is laid out by) must both be the
// archives' layout as the game's discs hold it. A sample disc cannot show a
// fault in a table that it was laid out from, and a disc laid out from a
// wrong copy would fail a right program: so each table is pinned here, and the
// two are held equal entry by entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "disc_layout.h"
#include "extract/archive_format.h"

namespace {

// What pins a table: its length, the sum of its entries (the archive's size in
// sectors, which any one changed entry moves) and the sum of each entry times
// its place counted from 1 (which two entries swapped also move).
struct TableFigures {
    int64_t count = 0;
    int64_t sectors = 0;
    int64_t weighted = 0;
    int smallest = 0;
    int largest = 0;
    bool operator==(const TableFigures&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TableFigures& f) {
    return out << f.count << " entries, " << f.sectors << " sectors, weighted " << f.weighted << ", from " << f.smallest
               << " to " << f.largest;
}

TableFigures figures_of(const uint8_t* table, int64_t count) {
    TableFigures figures;
    figures.count = count;
    for (int64_t i = 0; i < count; ++i) {
        figures.sectors += table[i];
        figures.weighted += (i + 1) * table[i];
    }
    figures.smallest = count > 0 ? *std::min_element(table, table + count) : 0;
    figures.largest = count > 0 ? *std::max_element(table, table + count) : 0;
    return figures;
}

std::vector<int> entries(const uint8_t* table, int64_t count) { return {table, table + count}; }

struct Table {
    const char* archive;
    const PictureArchive& program;  // what the run reads by
    const uint8_t* disc;            // what the sample discs are laid out by
    int64_t disc_count;
    TableFigures figures;           // the archive as the game's discs hold it
};

const Table TABLES[] = {
    {"EVEGRAPH.BIN", EVENT_ARCHIVE, DISC_EVENT_SECTORS, DISC_EVENT_MEMBERS, {567, 12971, 4493569, 6, 39}},
    {"FGTGRAPH.BIN", FIGHT_ARCHIVE, DISC_FIGHT_SECTORS, DISC_FIGHT_MEMBERS, {90, 1048, 45628, 8, 15}},
};

TEST(SectorTables, ProgramAndDiscBuilderBothHoldTheArchivesLayout) {
    for (const Table& t : TABLES) {
        SCOPED_TRACE(t.archive);
        EXPECT_EQ(figures_of(t.program.sectors, t.program.count), t.figures) << "the program's table";
        EXPECT_EQ(figures_of(t.disc, t.disc_count), t.figures) << "the disc builder's copy";
        // Equal entry by entry, so that a failure names the member.
        EXPECT_EQ(entries(t.program.sectors, t.program.count), entries(t.disc, t.disc_count));
        // Every worker reads a member into a buffer of this size.
        EXPECT_GE(LARGEST_MEMBER_BYTES, t.figures.largest * SECTOR_SIZE);
    }
}

}  // namespace
