// The two kinds of pass as items for the ordered runner (runner/): the
// members of a picture archive, read from the disc in archive order and each
// decoded in its worker's image buffer (onto the picture before, where its
// block does not cover the whole picture); and the sprites of SD.BIN, whose
// blocks are decoded in order onto the run's image buffer as their first
// sprite is taken, each sprite copied out with its palette so that sprites of
// consecutive blocks are converted side by side.
#pragma once

#include <cstdint>

#include "disc/disc.h"
#include "extract/archive_format.h"
#include "extract/pictures.h"
#include "extract/workers.h"
#include "runner/ordered_runner.h"

class PictureSource final : public ItemSource {
public:
    // `archive` open on `disc` at its start. Worker 0's image holds the
    // picture before the first member.
    PictureSource(Disc& disc, const PictureArchive& archive, WorkerBuffers& workers, PictureEncoding encoding)
        : disc_(disc), archive_(archive), workers_(workers), encoding_(encoding) {}

    int32_t count() const override { return archive_.count; }
    bool workers_hold_state() const override { return true; }
    void keep_start() override;
    Result take(int32_t item, int worker) override;
    bool needs_predecessor(int worker) const override;
    void copy_state(int from, int to) override;
    Result build(int32_t item, int worker) override;
    Result write(int32_t item, int worker, const OutputFolder& folder, PendingFile& file) override;
    void name(int32_t item, char (&name)[PICTURE_NAME_SIZE]) const override;
    void show(int32_t item) override;
    Result rebuild(int32_t item, int worker) override;

private:
    Disc& disc_;
    const PictureArchive& archive_;
    WorkerBuffers& workers_;
    PictureEncoding encoding_;
};

class SpriteSource final : public ItemSource {
public:
    // The first SPRITE_ARCHIVE_BYTES of SD.BIN in worker 0's input buffer;
    // the blocks are decoded onto worker 0's image, the run's image buffer.
    SpriteSource(const Disc& disc, WorkerBuffers& workers, PictureEncoding encoding)
        : disc_(disc), workers_(workers), encoding_(encoding) {}

    int32_t count() const override { return SPRITE_COUNT; }
    bool workers_hold_state() const override { return false; }
    void keep_start() override;
    Result take(int32_t item, int worker) override;
    bool needs_predecessor(int) const override { return false; }
    void copy_state(int, int) override {}
    Result build(int32_t, int) override { return {}; }
    Result write(int32_t item, int worker, const OutputFolder& folder, PendingFile& file) override;
    void name(int32_t item, char (&name)[PICTURE_NAME_SIZE]) const override;
    void show(int32_t item) override;
    Result rebuild(int32_t item, int worker) override;

private:
    Result decode_block(int32_t block);

    const Disc& disc_;
    WorkerBuffers& workers_;
    PictureEncoding encoding_;
    int32_t block_start_ = 0;  // where the next block starts in the input
    int32_t blocks_ = 0;       // blocks decoded
};
