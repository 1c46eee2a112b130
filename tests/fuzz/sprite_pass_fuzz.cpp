// Fuzz target: a whole sprite pass over arbitrary SD.BIN bytes, with its BMP
// files written into a scratch folder. A pass that ends with a failure returns
// here through end_process instead of ending the fuzzer.
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/disc.h"
#include "driver/driver.h"
#include "end_process.h"
#include "program_state.h"

static std::jmp_buf pass_ended;

void end_process(int status) { std::longjmp(pass_ended, status + 1); }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base != nullptr ? base : "/tmp") + "/kadrix-fuzz-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) std::abort();
    if (!allocate_buffers()) std::abort();
    static const std::string disc = folder + "/";
    select_disc(disc.c_str());
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();  // the count-down lines
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* archive = std::fopen("SD.BIN", "wb");
    if (archive == nullptr) std::abort();
    std::fwrite(data, 1, size, archive);
    std::fclose(archive);
    if (setjmp(pass_ended) == 0) sprite_archive_pass();
    return 0;
}
