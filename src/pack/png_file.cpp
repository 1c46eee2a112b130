// The PNG reader, through libpng: palette files keep their palette and
// indices as they stand; grey and RGB files give colours (16-bit samples are
// rounded to 8 bits); an alpha channel or a transparency chunk is read only
// when every pixel is fully opaque.
#include "pack/picture_file.h"

#ifdef KADRIX_PACK_PNG

#include <png.h>

#include <csetjmp>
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

void keep_message(png_structp png, png_const_charp message) {
    auto* words = static_cast<std::string*>(png_get_error_ptr(png));
    *words = message;
    png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

}  // namespace

bool reads_png() { return true; }

EditedPictureOutcome read_png(std::span<const uint8_t> bytes) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return std::string("is no PNG file");
    std::string words;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &words, keep_message, ignore_warning);
    if (!png) return std::string("cannot be read: no memory");
    png_infop info = png_create_info_struct(png);
    Source source{bytes};
    EditedPicture picture;
    // Everything that lives across the jump back from an error is made before it.
    std::vector<uint8_t> rows;
    std::vector<png_bytep> pointers;
    std::string refusal;
    uint8_t entry_alpha[256];
    std::memset(entry_alpha, 255, sizeof entry_alpha);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return "is a damaged PNG file (" + words + ")";
    }
    png_set_read_fn(png, &source, read_from_memory);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int type = png_get_color_type(png, info);
    if (static_cast<uint64_t>(width) * height > MOST_PIXELS) png_error(png, "a picture size this program does not read");
    const bool palette = type == PNG_COLOR_TYPE_PALETTE;
    if (palette) {
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &entries, &count);
        for (int i = 0; i < count; ++i) picture.palette.push_back({entries[i].red, entries[i].green, entries[i].blue});
        png_bytep alpha = nullptr;
        int alphas = 0;
        if (png_get_tRNS(png, info, &alpha, &alphas, nullptr) != 0 && alpha)
            for (int i = 0; i < alphas && i < count; ++i) entry_alpha[static_cast<size_t>(i)] = alpha[i];
        png_set_packing(png);
    } else {
        png_set_expand(png);  // grey of 1, 2 or 4 bits to 8; a transparency chunk to alpha
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // every pixel four bytes, its alpha last
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    rows.resize(row_bytes * height);
    pointers.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) pointers[y] = rows.data() + y * row_bytes;
    png_read_image(png, pointers.data());
    png_destroy_read_struct(&png, &info, nullptr);

    picture.width = static_cast<int32_t>(width);
    picture.height = static_cast<int32_t>(height);
    for (png_uint_32 y = 0; y < height; ++y)
        for (png_uint_32 x = 0; x < width; ++x) {
            const uint8_t* p = rows.data() + y * row_bytes + (palette ? x : 4 * x);
            if (palette) {
                if (*p >= picture.palette.size())
                    return "uses index " + std::to_string(*p) + ", past its palette of " + std::to_string(picture.palette.size());
                if (entry_alpha[*p] != 255 && refusal.empty())
                    refusal = "has a pixel that is not fully opaque at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                picture.indices.push_back(*p);
                picture.pixels.push_back(picture.palette[*p]);
            } else {
                if (p[3] != 255 && refusal.empty())
                    refusal = "has a pixel that is not fully opaque at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                picture.pixels.push_back({p[0], p[1], p[2]});
            }
        }
    if (!refusal.empty()) return refusal;
    return picture;
}

#else

bool reads_png() { return false; }

EditedPictureOutcome read_png(std::span<const uint8_t>) { return std::string("cannot be read: this build reads no PNG files"); }

#endif
