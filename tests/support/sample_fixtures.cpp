#include "sample_fixtures.h"

#include <fstream>
#include <stdexcept>

#include "files.h"
#include "nero_image.h"
#include "run_program.h"
#include "sample_disc.h"
#include "shared_fixture.h"
#include "test_cards.h"
#include "testcard.h"

namespace fs = std::filesystem;

namespace {

// A process that finds the rips made by another one reads their list from a
// file beside them: one set a line, its fields apart by tabs.
void save_sets(const fs::path& file, const std::vector<RipSet>& sets) {
    // Nothing is escaped, so a name or entry must hold no tab, and a name no newline either.
    std::ofstream out(file);
    for (const RipSet& set : sets) out << set.name << '\t' << set.entry << '\t' << set.frame_size << '\t' << set.user_offset << '\n';
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<RipSet> load_sets(const fs::path& file) {
    std::ifstream in(file);
    std::vector<RipSet> sets;
    RipSet set;
    // The texts end at tabs and >> reads the numbers; ignore() then drops the newline, which would
    // otherwise become the start of the next set's name. The loop ends when no further name can be
    // read.
    while (std::getline(in, set.name, '\t') && std::getline(in, set.entry, '\t') && in >> set.frame_size >> set.user_offset &&
           in.ignore())
        sets.push_back(set);
    // A missing file ends up here too, as its first read fails.
    if (sets.empty()) throw std::runtime_error("no rip sets in " + file.string());
    return sets;
}

// The realistic cards' grain, fitted once a run: one number a line.
std::vector<int> shared_grain() {
    const fs::path folder = shared_fixture("card-grain", [](const fs::path& grain) {
        std::ofstream out(grain / "grain");
        for (const int value : fit_every_grain()) out << value << '\n';
        if (!out) throw std::runtime_error("cannot write " + (grain / "grain").string());
    });
    std::ifstream in(folder / "grain");
    std::vector<int> grain;
    for (int value = 0; in >> value;) grain.push_back(value);
    return grain;
}

// Every test process that draws a realistic card (to build a fixture or to
// check a picture) takes the grain from the store instead of fitting it again.
const bool grain_is_shared = (take_grain_from(shared_grain), true);

}  // namespace

// The style picks the name as well as the content, so the discs of different styles stand side by
// side in the store.
fs::path sample_disc(CardStyle style) {
    const char* name = style == CardStyle::flat ? "disc-flat" : style == CardStyle::photo ? "disc-photo" : "disc";
    return shared_fixture(name, [style](const fs::path& folder) { build_sample_disc(folder, style); });
}

fs::path sample_pictures(const std::string& program) {
    const fs::path disc = sample_disc();
    return shared_fixture("pictures", [&](const fs::path& folder) {
        const RunResult run = run_program(program, {disc.string()}, folder.string());
        if (run.status != 0) throw std::runtime_error(program + " failed on the sample disc: " + run.errors);
        // The suites compare every other form of the disc with these files:
        // they must be the cards the disc was drawn from, not only what this
        // build's program wrote.
        if (const std::string differs = difference_from_test_cards(folder); !differs.empty())
            throw std::runtime_error(program + " did not give the sample disc's test cards: " + differs);
    });
}

fs::path sample_iso() {
    const fs::path disc = sample_disc();
    return shared_fixture("iso", [&](const fs::path& folder) { build_iso(disc, folder / "game.iso", false); }) / "game.iso";
}

SampleRips sample_rips() {
    const fs::path iso = sample_iso();
    // Both lists are written in one build, so the two files are there together or not at all.
    const fs::path folder = shared_fixture("rips", [&](const fs::path& rips) {
        save_sets(rips / "sets.tsv", write_rip_sets(iso, rips));
        save_sets(rips / "toc-sets.tsv", write_toc_sets(iso, rips));
    });
    return {folder, load_sets(folder / "sets.tsv"), load_sets(folder / "toc-sets.tsv")};
}

std::vector<RipSet> sample_two_sessions() {
    const fs::path disc = sample_disc(), flat_disc = sample_disc(CardStyle::flat);
    const fs::path folder = shared_fixture("two-sessions", [&](const fs::path& rips) {
        save_sets(rips / "sets.tsv", write_two_session_set(disc, flat_disc, rips));
    });
    return load_sets(folder / "sets.tsv");
}

std::vector<RipSet> sample_cd_extra() {
    const fs::path disc = sample_disc();
    const fs::path folder = shared_fixture("cd-extra", [&](const fs::path& rips) {
        save_sets(rips / "sets.tsv", write_cd_extra_set(disc, rips));
    });
    return load_sets(folder / "sets.tsv");
}

std::vector<RipSet> sample_nero_sets() {
    const fs::path iso = sample_iso();
    const fs::path folder = shared_fixture("nero", [&](const fs::path& images) {
        save_sets(images / "sets.tsv", write_nero_sets(iso.string(), images.string()));
    });
    return load_sets(folder / "sets.tsv");
}
