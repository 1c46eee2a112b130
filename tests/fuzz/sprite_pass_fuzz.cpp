// Fuzz target: a whole sprite pass over arbitrary SD.BIN bytes, with its BMP
// files written into a scratch folder. The pass returns its failure; the only
// failures arbitrary archive bytes may cause are the read and data errors.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "disc/folder_disc.h"
#include "extract/passes.h"

static std::unique_ptr<Disc> disc;
static Workspace workspace;
static std::unique_ptr<OutputFolder> output;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base != nullptr ? base : "/tmp") + "/kadrix-fuzz-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) std::abort();
    if (!workspace.allocate(1)) std::abort();
    auto opened = OutputFolder::open(folder);
    if (!opened) std::abort();
    output = std::move(*opened);
    disc = std::make_unique<FileDisc>((folder + "/").c_str(), host::host_files());
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();  // the count-down lines
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* archive = std::fopen("SD.BIN", "wb");
    if (archive == nullptr) std::abort();
    std::fwrite(data, 1, size, archive);
    std::fclose(archive);
    const Result failed = sprite_archive_pass(*disc, workspace, *output);
    if (failed && failed->message != Message::read && failed->message != Message::data) {
        std::fprintf(stderr, "unexpected failure %d for %s\n", static_cast<int>(failed->message), failed->subject.c_str());
        std::abort();
    }
    return 0;
}
