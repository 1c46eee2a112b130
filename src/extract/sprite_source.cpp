#include <cassert>
#include <cstring>

#include "extract/item_sources.h"
#include "lzss/lzss.h"

void SpriteSource::keep_start() { std::memcpy(workers_.pass_start(), workers_[0].image->data(), PICTURE_BYTES); }

Result SpriteSource::take(int32_t item, int worker) {
    const int32_t block = block_holding_sprite(item);
    if (block == blocks_) {
        if (Result failed = decode_block(block)) return failed;
    }
    // Every sprite of a block shares the block's 16 colour words, and each is
    // moved to the place of sprite 0 before it is written. The move matters
    // beyond this block: a next block too short to cover its sprites shows
    // what this one left there, as the format has always been read.
    uint8_t* const image = workers_[0].image->data();
    uint8_t* const first_sprite = image + SPRITE_PALETTE_BYTES;
    const int32_t j = item - first_sprite_of(block);
    uint8_t* const sprite = workers_[worker].sprite.data();
    std::memcpy(sprite, image, SPRITE_PALETTE_BYTES);
    std::memcpy(sprite + SPRITE_PALETTE_BYTES, first_sprite + j * SPRITE_BYTES, SPRITE_BYTES);
    if (j == sprites_of_block(block) - 1) std::memcpy(first_sprite, first_sprite + j * SPRITE_BYTES, SPRITE_BYTES);
    return {};
}

Result SpriteSource::decode_block([[maybe_unused]] int32_t block) {
    const Worker& first = workers_[0];
    // The bytes carried from the block before: its last sprite in the place of sprite 0.
    assert(block == 0 || std::memcmp(first.image->data() + SPRITE_PALETTE_BYTES,
                                     first.image->data() + SPRITE_PALETTE_BYTES +
                                         (sprites_of_block(block - 1) - 1) * SPRITE_BYTES,
                                     SPRITE_BYTES) == 0);
    const int32_t end = lzss_decode(first.input->bytes(), block_start_, first.image->span());
    Result failed = decode_verdict(end, disc_, SPRITE_ARCHIVE);
    // The next block starts on the first sector boundary at or after this end.
    if (!failed) block_start_ = (end + SECTOR_SIZE - 1) & ~(SECTOR_SIZE - 1);
    ++blocks_;
    return failed;
}

Result SpriteSource::write(int32_t item, int worker, const OutputFolder& folder, PendingFile& file) {
    char file_name[PICTURE_NAME_SIZE];
    name(item, file_name);
    const uint8_t* const sprite = workers_[worker].sprite.data();
    const PictureView view{SPRITE_WIDTH, SPRITE_HEIGHT, 16, sprite, sprite + SPRITE_PALETTE_BYTES};
    return write_picture(folder, view, encoding_, workers_[worker].file_buffer, *workers_[worker].png, file_name,
                         file);
}

void SpriteSource::name(int32_t item, char (&name)[PICTURE_NAME_SIZE]) const {
    picture_file_name(encoding_.format, SPRITE_PREFIX, item, name);
}

void SpriteSource::show(int32_t item) {
    const int32_t block = block_holding_sprite(item);
    if (item == first_sprite_of(block)) show_countdown(SPRITE_COUNTDOWN_FORMAT, SPRITE_BLOCKS - 1 - block);
}

Result SpriteSource::rebuild(int32_t item, int worker) {
    std::memcpy(workers_[0].image->data(), workers_.pass_start(), PICTURE_BYTES);
    block_start_ = 0;
    blocks_ = 0;
    for (int32_t k = 0; k < item; ++k) take(k, worker);
    return {};
}
