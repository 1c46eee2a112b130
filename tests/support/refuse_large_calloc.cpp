// Preloaded into kadrix by a test: refuses every calloc of 256 KiB or more, as
// a machine without memory would, and passes smaller requests on to glibc.
#include <cstddef>

extern "C" void* __libc_calloc(size_t count, size_t size);

extern "C" void* calloc(size_t count, size_t size) {
    if (count * size >= 256 * 1024) return nullptr;
    return __libc_calloc(count, size);
}
