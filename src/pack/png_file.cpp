// The PNG reader, through libpng: palette files keep their palette and
// indices as they stand; grey and RGB files give colours (16-bit samples are
// rounded to 8 bits); an alpha channel or a transparency chunk is read only
// when every pixel is fully opaque.
#include "pack/picture_file.h"

#ifdef KADRIX_PACK_PNG

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

// Beyond any picture of the disc many times over (see bmp_file.cpp).
constexpr png_uint_32 MOST_PIXELS = 1 << 24;

struct Source {
    std::span<const uint8_t> bytes;
    size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t size) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (source->bytes.size() - source->at < size) png_error(png, "ends early");
    std::memcpy(out, source->bytes.data() + source->at, size);
    source->at += size;
}

// libpng's words on an error, kept where its error pointer says.
struct PngWords {
    char text[200] = "";
};

void keep_message(png_structp png, png_const_charp message) {
    auto* words = static_cast<PngWords*>(png_get_error_ptr(png));
    std::snprintf(words->text, sizeof words->text, "%s", message);
    png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

// What the header gives, and each row's bytes once the reading is set up.
struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool palette = false;
    int palette_count = 0;
    png_color entries[256] = {};
    uint8_t entry_alpha[256] = {};
    size_t row_bytes = 0;
};

// The two steps that libpng may end with a jump back, each a function of its
// own that holds nothing but plain values, so that the jump skips no
// destructor and clobbers nothing still in use. False after an error.
bool read_header(png_structp png, png_infop info, PngHeader& header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.palette = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
    std::memset(header.entry_alpha, 255, sizeof header.entry_alpha);
    if (header.palette) {
        png_colorp entries = nullptr;
        png_get_PLTE(png, info, &entries, &header.palette_count);
        std::memcpy(header.entries, entries, sizeof(png_color) * static_cast<size_t>(header.palette_count));
        png_bytep alpha = nullptr;
        int alphas = 0;
        if (png_get_tRNS(png, info, &alpha, &alphas, nullptr) != 0 && alpha)
            std::memcpy(header.entry_alpha, alpha, static_cast<size_t>(std::min(alphas, 256)));
        png_set_packing(png);
    } else {
        png_set_expand(png);  // grey of 1, 2 or 4 bits to 8; a transparency chunk to alpha
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // every pixel four bytes, its alpha last
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.row_bytes = png_get_rowbytes(png, info);
    return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

std::string opacity_refusal(png_uint_32 x, png_uint_32 y) {
    return "has a pixel that is not fully opaque at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

}  // namespace

bool reads_png() { return true; }

EditedPictureOutcome read_png(std::span<const uint8_t> bytes) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return std::string("is no PNG file");
    PngWords words;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &words, keep_message, ignore_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::string("cannot be read: no memory");
    }
    Source source{bytes};
    png_set_read_fn(png, &source, read_from_memory);
    PngHeader header;
    bool read = read_header(png, info, header);
    const bool too_large = read && static_cast<uint64_t>(header.width) * header.height > MOST_PIXELS;
    std::vector<uint8_t> rows;
    if (read && !too_large) {
        rows.resize(header.row_bytes * header.height);
        std::vector<png_bytep> pointers(header.height);
        for (png_uint_32 y = 0; y < header.height; ++y) pointers[y] = rows.data() + y * header.row_bytes;
        read = read_rows(png, pointers.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) return "is a damaged PNG file (" + std::string(words.text) + ")";
    if (too_large) return std::string("has no picture size this program reads");

    EditedPicture picture;
    picture.width = static_cast<int32_t>(header.width);
    picture.height = static_cast<int32_t>(header.height);
    for (int i = 0; i < header.palette_count; ++i)
        picture.palette.push_back({header.entries[i].red, header.entries[i].green, header.entries[i].blue});
    for (png_uint_32 y = 0; y < header.height; ++y)
        for (png_uint_32 x = 0; x < header.width; ++x) {
            const uint8_t* p = rows.data() + y * header.row_bytes + (header.palette ? x : 4 * x);
            if (header.palette) {
                if (*p >= picture.palette.size())
                    return "uses index " + std::to_string(*p) + ", past its palette of " + std::to_string(picture.palette.size());
                if (header.entry_alpha[*p] != 255) return opacity_refusal(x, y);
                picture.indices.push_back(*p);
                picture.pixels.push_back(picture.palette[*p]);
            } else {
                if (p[3] != 255) return opacity_refusal(x, y);
                picture.pixels.push_back({p[0], p[1], p[2]});
            }
        }
    return picture;
}

#else

bool reads_png() { return false; }

EditedPictureOutcome read_png(std::span<const uint8_t>) { return std::string("cannot be read: this build reads no PNG files"); }

#endif
