// How the Linux build links the two programs: libstdc++ and libgcc inside
// them and the C library shared (iconv's Shift_JIS converter is a module of
// the shared glibc), and, where the static liblzma of scripts/linux-libs was
// found, liblzma inside kadrix with none of its symbols in the dynamic symbol
// table, so that a shared library loading the system's liblzma.so.5 binds to
// that copy and never to this one; and libFLAC with libogg inside kadrix the
// same way, where CHD images are read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/cannot_run.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

// The lines of `readelf OPTION program`.
std::vector<std::string> readelf_lines(const std::string& option, const std::string& program) {
    TempFolder folder;
    const RunResult result = run_program(find_tool("readelf"), {"-W", option, program}, folder.path.string());
    EXPECT_EQ(result.status, 0) << result.errors;
    std::vector<std::string> lines;
    std::istringstream text(result.output);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// The shared libraries that `program` names as needed.
std::vector<std::string> needed_libraries(const std::string& program) {
    std::vector<std::string> needed;
    for (const std::string& line : readelf_lines("--dynamic", program)) {
        const size_t open = line.find("(NEEDED)");
        const size_t from = line.find('[');
        if (open != std::string::npos && from != std::string::npos) needed.push_back(line.substr(from + 1, line.find(']') - from - 1));
    }
    return needed;
}

bool names_library(const std::vector<std::string>& needed, const std::string& stem) {
    for (const std::string& name : needed)
        if (name.rfind(stem, 0) == 0) return true;
    return false;
}

// The lines of `readelf --dyn-syms program` that define a symbol (not UND)
// whose name starts with one of `prefixes`; fails the test where readelf
// lists no symbol at all.
std::vector<std::string> defined_dynamic_symbols(const std::string& program, const std::vector<std::string>& prefixes) {
    std::vector<std::string> defined;
    size_t symbols = 0;
    for (const std::string& line : readelf_lines("--dyn-syms", program)) {
        std::istringstream fields(line);
        std::vector<std::string> field;
        for (std::string word; fields >> word;) field.push_back(word);
        // Num: Value Size Type Bind Vis Ndx Name
        if (field.size() < 8 || field[0].back() != ':') continue;
        ++symbols;
        for (const std::string& prefix : prefixes)
            if (field[7].rfind(prefix, 0) == 0 && field[6] != "UND") defined.push_back(line);
    }
    EXPECT_GT(symbols, 0u) << "readelf listed no dynamic symbol";
    return defined;
}

}  // namespace

#if defined(KADRIX_STATIC_RUNTIME)
TEST(Linking, ProgramsCarryLibstdcxxAndLibgccAndLoadTheSharedCLibrary) {
    REQUIRE_TOOL("readelf");
    for (const std::string program : {KADRIX_BIN, KADRIX_PACK_BIN}) {
        SCOPED_TRACE(program);
        const std::vector<std::string> needed = needed_libraries(program);
        EXPECT_FALSE(names_library(needed, "libstdc++.so"));
        EXPECT_FALSE(names_library(needed, "libgcc_s.so"));
        EXPECT_TRUE(names_library(needed, "libc.so.6"));
    }
}
#endif

#if defined(KADRIX_STATIC_LIBLZMA)
TEST(Linking, KadrixCarriesLiblzmaAndExportsNoneOfItsSymbols) {
    REQUIRE_TOOL("readelf");
    EXPECT_FALSE(names_library(needed_libraries(KADRIX_BIN), "liblzma.so"));
    for (const std::string& line : defined_dynamic_symbols(KADRIX_BIN, {"lzma_"})) ADD_FAILURE() << line;
}
#endif

#if defined(KADRIX_HAVE_CHD) && defined(KADRIX_STATIC_RUNTIME)
// Debian's libFLAC.so and libogg.so are mapped and relocated in every run, a
// CHD's or not; linked in, a run's resident memory holds only the codec's
// pages that it touches.
TEST(Linking, KadrixCarriesLibflacAndLiboggAndExportsNoneOfTheirSymbols) {
    REQUIRE_TOOL("readelf");
    const std::vector<std::string> needed = needed_libraries(KADRIX_BIN);
    EXPECT_FALSE(names_library(needed, "libFLAC.so"));
    EXPECT_FALSE(names_library(needed, "libogg.so"));
    for (const std::string& line : defined_dynamic_symbols(KADRIX_BIN, {"FLAC__", "ogg_"})) ADD_FAILURE() << line;
}
#endif
