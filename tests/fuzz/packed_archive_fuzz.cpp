// Fuzz target: the unpacking of an archive (.zip, .7z, .gz, told by its first
// bytes as the form table tells them; anything else read as a zip) from any bytes, into a scratch folder of
// its own for each input (no watcher: it goes with the folder's object), each
// member at most 4 MiB (the bound's stopping is fuzzed as well, and a small
// input cannot write gigabytes). Every name it unpacks must be a safe name and
// be there as a regular file once the files are named, and the listing
// without unpacking must give the same names.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "disc/packed/packed_archive.h"
#include "disc/packed_disc.h"
#include "disc/rip/image_forms.h"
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
    const std::optional<FirstBytes> bytes = first_bytes_of(input);
    const ImageForm* form = bytes ? file_form(input, *bytes) : nullptr;
    const PackedKind kind = form != nullptr ? packed_kind_of(*form).value_or(PackedKind::zip) : PackedKind::zip;
    const Unpacked unpacked = unpack_archive(input, kind, folder, buffer, uint64_t{4} << 20);
    if (unpacked) {
        // Names that collide (a file "a" and a file "a/b") cannot all be
        // linked in: the run refuses the archive then, as it refused it when
        // the files were named while unpacking.
        if (folder.name_files()) return 0;
        for (const std::string& name : *unpacked) {
            if (!safe_member_name(name) || *safe_member_name(name) != name) fuzz_fail("an unsafe name unpacked");
            if (!fs::is_regular_file(folder.path() + "/" + name)) fuzz_fail("a name unpacked but not there");
        }
        const Listed listed = list_archive(input, kind, buffer);
        if (!listed || listed->size() != unpacked->size()) fuzz_fail("a listing unlike the unpacking");
        for (size_t i = 0; i < listed->size(); ++i)
            if ((*listed)[i].name != (*unpacked)[i]) fuzz_fail("a listing unlike the unpacking");
    } else if (unpacked.error().fault != PackedFault::memory) {
        (void)packed_reason(input, unpacked.error());
    }
    return 0;
}
