#include "extract/passes.h"

#include <cstring>

#include "disc/open_disc.h"
#include "output/bmp.h"
#include "output/output_file.h"
#include "lzss/lzss.h"
#include "extract/archive_format.h"

namespace {

constexpr int32_t SPRITE_ARCHIVE_BYTES = 102400;  // all eleven blocks lie within
constexpr int32_t SPRITE_BLOCKS = 11;
constexpr int32_t SPRITE_WIDTH = 40;
constexpr int32_t SPRITE_HEIGHT = 48;
constexpr int32_t SPRITE_PALETTE_BYTES = 32;  // 16 colour words
constexpr int32_t SPRITE_BYTES = SPRITE_WIDTH / 2 * SPRITE_HEIGHT;
constexpr const char* SPRITE_ARCHIVE = "SD.BIN";

// Reads up to `size` bytes of the open archive into the input buffer.
void read_into(Disc& disc, InputBuffer& input, int32_t size) { input.delivered = disc.read(input.data(), size); }

// Decodes the block at `offset` of the delivered bytes into the image buffer.
Result decode(Disc& disc, const char* archive, Workspace& workspace, int32_t offset, int32_t& end) {
    end = lzss_decode(workspace.input.bytes(), offset, workspace.image.span());
    return decode_verdict(end, disc, archive);
}

// Writes a picture and puts it in place at once.
Result save_picture(Workspace& workspace, const PictureView& picture, const char* prefix, int32_t serial) {
    char name[BMP_NAME_SIZE];
    bmp_name(prefix, serial, name);
    PendingFile file;
    if (Result failed = write_picture(picture, workspace.bmp.get(), name, file)) return failed;
    return file.commit(name);
}

}  // namespace

bool Workspace::allocate(int jobs) {
    const bool image_ok = image.allocate();
    const bool input_ok = input.allocate();
    bmp = allocate_zeroed(BMP_BUF_SIZE);
    bool pipeline_ok = true;
    if (jobs > 1) {
        pipeline = std::make_unique<PicturePipeline>(jobs);
        pipeline_ok = pipeline->allocate();
        if (pipeline_ok && !pipeline->start()) pipeline.reset();  // no threads to be had: a sequential run
    }
    return image_ok && input_ok && bmp != nullptr && pipeline_ok;
}

const PictureArchive EVENT_ARCHIVE = {"EVEGRAPH.BIN", EVENT_COUNT, EVENT_SECTORS, "EVENT=%3d\r", "EVEGR_"};
const PictureArchive FIGHT_ARCHIVE = {"FGTGRAPH.BIN", FIGHT_COUNT, FIGHT_SECTORS, "FIGHT=%3d\r", "FGTGR_"};

Result picture_archive_pass(Disc& disc, Workspace& workspace, const PictureArchive& archive) {
    if (workspace.pipeline) return workspace.pipeline->run(disc, archive, workspace.image);
    if (Result failed = disc.open(archive.name)) return failed;
    const PictureView picture = picture_at(workspace.image.data());
    for (int32_t i = 0; i < archive.count; ++i) {
        show_countdown(archive.countdown_format, archive.count - 1 - i);
        read_into(disc, workspace.input, archive.sectors[i] * SECTOR_SIZE);  // members follow one another: no seek
        int32_t end = 0;
        if (Result failed = decode(disc, archive.name, workspace, 0, end)) return failed;
        if (Result failed = save_picture(workspace, picture, archive.prefix, i)) return failed;
    }
    disc.close();
    show_completed();
    return {};
}

Result sprite_archive_pass(Disc& disc, Workspace& workspace) {
    if (Result failed = disc.open(SPRITE_ARCHIVE)) return failed;
    read_into(disc, workspace.input, SPRITE_ARCHIVE_BYTES);
    disc.close();

    uint8_t* const image = workspace.image.data();
    uint8_t* const first_sprite = image + SPRITE_PALETTE_BYTES;
    // Every sprite of a block shares the block's 16 colour words, and each is
    // moved to the place of sprite 0 before it is written. The move matters
    // beyond this block: a next block too short to cover its sprites shows
    // what this one left there, as the format has always been read.
    const PictureView sprite = {SPRITE_WIDTH, SPRITE_HEIGHT, 16, image, first_sprite};
    int32_t serial = 0;
    int32_t block_start = 0;
    for (int32_t block = 0; block < SPRITE_BLOCKS; ++block) {
        show_countdown("SD=%3d\r", SPRITE_BLOCKS - 1 - block);
        int32_t end = 0;
        if (Result failed = decode(disc, SPRITE_ARCHIVE, workspace, block_start, end)) return failed;
        const int32_t sprites = block == 0 ? 20 : 19;
        if (workspace.pipeline) {
            // Written where they lie, in parallel; then the last one moved as
            // the sequential run leaves it.
            PictureView views[20];
            for (int32_t j = 0; j < sprites; ++j) views[j] = {SPRITE_WIDTH, SPRITE_HEIGHT, 16, image, first_sprite + j * SPRITE_BYTES};
            if (Result failed = workspace.pipeline->write_pictures(views, sprites, "SDDAT_", serial)) return failed;
            std::memcpy(first_sprite, first_sprite + (sprites - 1) * SPRITE_BYTES, SPRITE_BYTES);
            serial += sprites;
        } else {
            for (int32_t j = 0; j < sprites; ++j, ++serial) {
                if (j > 0) std::memcpy(first_sprite, first_sprite + j * SPRITE_BYTES, SPRITE_BYTES);
                if (Result failed = save_picture(workspace, sprite, "SDDAT_", serial)) return failed;
            }
        }
        // The next block starts on the first sector boundary at or after this end.
        block_start = (end + SECTOR_SIZE - 1) & ~(SECTOR_SIZE - 1);
    }
    show_completed();
    return {};
}


Result extract_disc(const ExtractOptions& options) {
    Workspace workspace;
    if (!workspace.allocate(options.jobs)) return Failure{Message::memory, ""};
    DiscOutcome opened = open_disc(options.disc, EVENT_ARCHIVE.name, DiscSettings{options.jobs});
    if (!opened) return opened.error();
    const std::unique_ptr<Disc> disc = std::move(*opened);
    if (Result failed = picture_archive_pass(*disc, workspace, EVENT_ARCHIVE)) return failed;
    if (Result failed = picture_archive_pass(*disc, workspace, FIGHT_ARCHIVE)) return failed;
    return sprite_archive_pass(*disc, workspace);
}
