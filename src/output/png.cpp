#include "output/png.h"

#include <cassert>
#include <cstring>

#include "output/png_packing.h"

#ifdef KADRIX_HAVE_PNG
#include <png.h>
#include <zlib.h>

namespace {

// zlib's window and hash table for IDAT: each row's neighbours lie within a
// few rows, and the disc's pictures pack as tightly with a small window as
// with zlib's largest (see scripts/bench-png sweep), in less memory and time.
// zlib slides its hash table every window's worth of input, which run lengths
// alone (level 1) do not need: there a larger window saves that time.
constexpr int ZLIB_WINDOW_BITS = 12;
constexpr int ZLIB_WINDOW_BITS_RUNS = 14;
constexpr int ZLIB_MEMORY_LEVEL = 7;

// Level 1 finds only runs of a byte (Z_RLE): on filtered rows about as small as
// zlib's level 1, in less time. From level 2 on, zlib's deflate with
// Z_FILTERED, which leaves short matches as literals: tighter on filtered
// grainy rows from level 4 on (levels 2 and 3 do not look at it).
int zlib_strategy(int level) { return level == 1 ? Z_RLE : Z_FILTERED; }

// libpng hands zlib's output over in pieces of this size, each an IDAT chunk:
// one for nearly every picture, and it still fits PNG_WORK_SIZE.
constexpr int32_t IDAT_SIZE = 32 * 1024;

// libpng's memory during one picture, handed out in order from the caller's
// work area and given back all at once when the picture is done.
struct WorkArea {
    std::span<uint8_t> block;
    size_t used = 0;
    bool ran_out = false;  // a request was refused: the failure is the work area's
};

png_voidp take_memory(png_structp png, png_alloc_size_t size) {
    auto* area = static_cast<WorkArea*>(png_get_mem_ptr(png));
    const size_t rounded = (size + 15) & ~static_cast<size_t>(15);  // zlib's tables want aligned memory
    if (rounded < size || rounded > area->block.size() - area->used) {
        area->ran_out = true;
        return nullptr;  // libpng reports it
    }
    png_voidp memory = area->block.data() + area->used;
    area->used += rounded;
    return memory;
}

void keep_memory(png_structp, png_voidp) {}

// Where libpng's output goes: the caller's buffer, filled from its start.
struct OutputCursor {
    std::span<uint8_t> file;
    size_t used = 0;
    size_t needed = 0;  // bytes of the file so far when it outgrew the buffer; 0 while it fits
};

void write_bytes(png_structp png, png_bytep data, size_t length) {
    auto* cursor = static_cast<OutputCursor*>(png_get_io_ptr(png));
    if (length > cursor->file.size() - cursor->used) {
        cursor->needed = cursor->used + length;
        png_error(png, "PNG file larger than its buffer");
    }
    std::memcpy(cursor->file.data() + cursor->used, data, length);
    cursor->used += length;
}

void flush_nothing(png_structp) {}

// libpng's own handler would print the error; the caller gets it as a value.
[[noreturn]] void stop_on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignore_warning(png_structp, png_const_charp) {}

void fill_palette(const PictureView& picture, png_color (&palette)[256]) {
    for (int32_t i = 0; i < picture.colours; ++i) {
        const Colour colour = colour_of(picture, i);
        palette[i] = {colour.red, colour.green, colour.blue};
    }
}

void write_rows(png_structp png, const PictureView& picture) {
    const int32_t length = row_bytes(picture);
    for (int32_t row = 0; row < picture.height; ++row) png_write_row(png, picture.rows + static_cast<size_t>(row) * length);
}

// libpng comes back to the setjmp by longjmp on any error, so this function
// holds nothing with a destructor and reads nothing changed after the setjmp.
bool write_png(png_structp png, png_infop info, const PictureView& picture, const PngPacking& packing,
               const png_color* palette, OutputCursor* cursor) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, cursor, write_bytes, flush_nothing);
    png_set_compression_level(png, packing.level);
    png_set_compression_window_bits(png, packing.window_bits);
    png_set_compression_mem_level(png, packing.memory_level);
    png_set_compression_strategy(png, packing.strategy);
    png_set_compression_buffer_size(png, static_cast<size_t>(packing.idat_size));
    png_set_filter(png, PNG_FILTER_TYPE_BASE, packing.filters);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
                 picture.colours == 256 ? 8 : 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_set_PLTE(png, info, palette, picture.colours);
    png_write_info(png, info);
    write_rows(png, picture);
    png_write_end(png, nullptr);
    return true;
}

// Why libpng stopped: the file buffer, the work area, or libpng itself.
PictureFileError failure_of(const OutputCursor& cursor, const WorkArea& area) {
    if (cursor.needed != 0)
        return {PictureFileFault::file_buffer_too_small, PictureFormat::png, static_cast<int64_t>(cursor.needed),
                cursor.file.size()};
    if (area.ran_out) return {PictureFileFault::work_area_too_small, PictureFormat::png, 0, area.block.size()};
    return {PictureFileFault::encoder_failed, PictureFormat::png};
}

}  // namespace

PngPacking png_packing(int level) {
    assert(level >= 0 && level <= 9);
    // Sub or Up, whichever libpng finds smaller for each row: the disc's
    // pictures pack much smaller with Sub than with no filter, and smaller
    // again with this choice, for little time; adding Paeth, Average or None
    // costs more time than the bytes it saves are worth (scripts/bench-png sweep).
    return {level, zlib_strategy(level), level == 1 ? ZLIB_WINDOW_BITS_RUNS : ZLIB_WINDOW_BITS, ZLIB_MEMORY_LEVEL,
            PNG_FILTER_SUB | PNG_FILTER_UP, IDAT_SIZE};
}

PictureFile build_png_packed(const PictureView& picture, std::span<uint8_t> file, const PngPacking& packing,
                             std::span<uint8_t> work) {
    WorkArea area{work};
    OutputCursor cursor{file};
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, stop_on_error, ignore_warning, &area,
                                                take_memory, keep_memory);
    if (png == nullptr) return failure_of(cursor, area);
    png_infop info = png_create_info_struct(png);
    png_color palette[256] = {};
    fill_palette(picture, palette);
    const bool written = info != nullptr && write_png(png, info, picture, packing, palette, &cursor);
    png_destroy_write_struct(&png, &info);
    if (!written) return failure_of(cursor, area);
    return std::span<const uint8_t>(file.first(cursor.used));
}

#else

PngPacking png_packing(int level) { return {level, 0, 15, 8, 0, 8192}; }

PictureFile build_png_packed(const PictureView&, std::span<uint8_t>, const PngPacking&, std::span<uint8_t>) {
    return PictureFileError{PictureFileFault::encoder_failed, PictureFormat::png};
}

#endif

PictureFile build_png(const PictureView& picture, std::span<uint8_t> file, int level, std::span<uint8_t> work) {
    assert(level >= 0 && level <= 9);  // zlib's levels, as the command line checked them
    return build_png_packed(picture, file, png_packing(level), work);
}
