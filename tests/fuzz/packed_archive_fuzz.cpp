// Fuzz target: the unpacking of an archive (.zip, .7z, .gz, told by its first
// bytes; anything else read as a zip) from any bytes, into a scratch folder of
// its own for each input (no watcher: it goes with the folder's object). Every
// name it unpacks must be a safe name and be there as a regular file once the
// files are named.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "disc/packed/packed_archive.h"
#include "rip_fuzz.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = (fs::temp_directory_path() / "kadrix-fuzz.input").string();
    static std::vector<uint8_t> buffer(64 * 1024);
    auto made = host::ScratchFolder::create(host::Watcher::none);
    if (!made) fuzz_fail("no scratch folder");
    host::ScratchFolder& folder = **made;
    {
        std::ofstream file(input, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const PackedKind kind = packed_kind(input).value_or(PackedKind::zip);
    const Unpacked unpacked = unpack_archive(input, kind, folder, buffer);
    if (unpacked) {
        if (folder.name_files()) fuzz_fail("the files unpacked cannot be named");
        for (const std::string& name : *unpacked) {
            if (!safe_member_name(name) || *safe_member_name(name) != name) fuzz_fail("an unsafe name unpacked");
            if (!fs::is_regular_file(folder.path() + "/" + name)) fuzz_fail("a name unpacked but not there");
        }
    } else {
        (void)packed_reason(input, unpacked.error());
    }
    return 0;
}
