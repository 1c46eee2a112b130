// Fuzz target: the unpacking of an archive (.zip, .7z, .gz, told by its first
// bytes; anything else read as a zip) from any bytes, into one scratch folder
// that each input finds empty, each member at most 4 MiB (the bound's
// stopping is fuzzed as well, and a small input cannot write gigabytes). Every
// name it unpacks must be a safe name and be there as a regular file, and the
// listing without unpacking must give the same names.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "disc/packed/packed_archive.h"
#include "rip_fuzz.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<host::ScratchFolder> folder = [] {
        auto made = host::ScratchFolder::create();
        if (!made) fuzz_fail("no scratch folder");
        return std::move(*made);
    }();
    static const std::string input = folder->path() + ".input";
    static std::vector<uint8_t> buffer(64 * 1024);
    {
        std::ofstream file(input, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const PackedKind kind = packed_kind(input).value_or(PackedKind::zip);
    const Unpacked unpacked = unpack_archive(input, kind, *folder, buffer, uint64_t{4} << 20);
    if (unpacked) {
        for (const std::string& name : *unpacked) {
            if (!safe_member_name(name) || *safe_member_name(name) != name) fuzz_fail("an unsafe name unpacked");
            if (!fs::is_regular_file(folder->path() + "/" + name)) fuzz_fail("a name unpacked but not there");
        }
        const Listed listed = list_archive(input, kind, buffer);
        if (!listed || listed->size() != unpacked->size()) fuzz_fail("a listing unlike the unpacking");
        for (size_t i = 0; i < listed->size(); ++i)
            if ((*listed)[i].name != (*unpacked)[i]) fuzz_fail("a listing unlike the unpacking");
    } else if (unpacked.error().fault != PackedFault::memory) {
        (void)packed_reason(input, unpacked.error());
    }
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder->path(), ignored)) fs::remove_all(entry.path(), ignored);
    return 0;
}
