#include <cstring>

#include "extract/item_sources.h"
#include "lzss/lzss.h"

namespace {

// Whether a member's block covers the whole picture, so that it needs
// nothing of the picture before (a block cut before its length also does
// not: decoding it fails whatever the image holds).
bool covers_picture(const InputBuffer& input) {
    const std::optional<int32_t> length = lzss_decoded_length(input.bytes(), 0);
    return !length || *length >= PICTURE_BYTES;
}

}  // namespace

void PictureSource::keep_start() { std::memcpy(workers_.pass_start(), workers_[0].image->data(), PICTURE_BYTES); }

Result PictureSource::take(int32_t item, int worker) {
    // Members follow one another and are taken in order: no seek.
    InputBuffer& input = *workers_[worker].input;
    input.delivered = disc_.read(input.data(), archive_.sectors[item] * SECTOR_SIZE);
    return {};
}

bool PictureSource::needs_predecessor(int worker) const { return !covers_picture(*workers_[worker].input); }

void PictureSource::copy_state(int from, int to) {
    std::memcpy(workers_[to].image->data(), workers_[from].image->data(), PICTURE_BYTES);
}

Result PictureSource::build(int32_t, int worker) {
    const Worker& own = workers_[worker];
    return decode_verdict(lzss_decode(own.input->bytes(), 0, own.image->span()), disc_, archive_.name);
}

Result PictureSource::write(int32_t item, int worker, const OutputFolder& folder, PendingFile& file) {
    char file_name[PICTURE_NAME_SIZE];
    name(item, file_name);
    const Worker& own = workers_[worker];
    return write_picture(folder, picture_at(own.image->data()), encoding_, own.file_buffer, *own.png, file_name, file);
}

void PictureSource::name(int32_t item, char (&name)[PICTURE_NAME_SIZE]) const {
    picture_file_name(encoding_.format, archive_.prefix, item, name);
}

void PictureSource::show(int32_t item) { show_countdown(archive_.countdown_format, archive_.count - 1 - item); }

Result PictureSource::rebuild(int32_t item, int worker) {
    disc_.close();
    if (Result failed = disc_.open(archive_.name)) return failed;
    const Worker& own = workers_[worker];
    std::memcpy(own.image->data(), workers_.pass_start(), PICTURE_BYTES);
    for (int32_t k = 0; k < item; ++k) {
        take(k, worker);
        lzss_decode(own.input->bytes(), 0, own.image->span());
    }
    return {};
}
