#include "extract/passes.h"

#include "disc/open_disc.h"
#include "extract/archive_format.h"
#include "extract/item_sources.h"
#include "extract/progress_line.h"
#include "host/console.h"

bool Workspace::allocate(int jobs) {
    const bool image_ok = image.allocate();
    const bool input_ok = input.allocate();
    file_buffer = allocate_zeroed(PICTURE_FILE_BUF_SIZE);
    runner = std::make_unique<OrderedRunner>(jobs);
    // The runner is made first because its own job count, not the argument, sizes the worker
    // buffers.
    const bool workers_ok = workers.allocate(runner->jobs(), input, image, file_buffer, png, encoding);
    return image_ok && input_ok && file_buffer != nullptr && workers_ok;
}

Result picture_archive_pass(Disc& disc, Workspace& workspace, const OutputFolder& folder, const PictureArchive& archive) {
    if (Result failed = disc.open(archive.name)) return failed;
    PictureSource members(disc, archive, workspace.workers, workspace.encoding);
    if (Result failed = workspace.runner->run(members, folder)) return failed;
    // Members are read while the runner works, so the disc can close only now; the sprite pass
    // reads everything up front and closes before its run.
    disc.close();
    show_completed();
    return {};
}

Result sprite_archive_pass(Disc& disc, Workspace& workspace, const OutputFolder& folder) {
    if (Result failed = disc.open(SPRITE_ARCHIVE)) return failed;
    workspace.input.delivered = disc.read(workspace.input.data(), SPRITE_ARCHIVE_BYTES);
    disc.close();
    SpriteSource sprites(disc, workspace.workers, workspace.encoding);
    if (Result failed = workspace.runner->run(sprites, folder)) return failed;
    show_completed();
    return {};
}

namespace {

// Shows the disc's notice of how its frames were read, the first time that it
// has one; passes `failed` on.
Result after_read_notice(Result failed, const Disc& disc, ShowNotice show_notice, bool& shown) {
    if (!shown)
        if (const std::string notice = disc.read_notice(); !notice.empty()) {
            show_notice(notice);
            shown = true;
        }
    return failed;
}

}  // namespace

namespace {

// The whole image checked before anything is converted (--verify), how far
// the check is shown on standard error when that is a terminal; the line is
// gone before the count-down or a failure's line.
Result verify_disc(Disc& disc, const std::string& argument) {
    ProgressLine line(standard_error_is_terminal(), "verifying " + argument, write_to_standard_error);
    Result failed = disc.verify(EVENT_ARCHIVE.name, [&line](uint64_t done, uint64_t total) { line.show(done, total); });
    line.end();
    return failed;
}


}  // namespace

Result extract_disc(const RunOptions& options, ShowNotice show_notice) {
    Workspace workspace;
    workspace.encoding = options.pictures;
    if (!workspace.allocate(options.jobs)) return Failure{Message::memory, ""};
    static constexpr const char* ARCHIVES[] = {EVENT_ARCHIVE.name, FIGHT_ARCHIVE.name, SPRITE_ARCHIVE};
    // How far the reading of an archive's track is, as the disc is opened and
    // then prepared (the rest of the track read), shown as the check of a
    // whole image is; gone before the notice, the count-down or a failure.
    ProgressLine unpacking(standard_error_is_terminal(), "unpacking " + options.disc, write_to_standard_error);
    const VerifyProgress show = [&unpacking](uint64_t done, uint64_t total) { unpacking.show(done, total); };
    DiscOutcome opened = open_disc(options.disc, options.disc_settings, ARCHIVES, show);
    unpacking.end();
    if (!opened) return disc_failure(opened.error(), EVENT_ARCHIVE.name);
    const std::unique_ptr<Disc> disc = std::move(*opened);
    if (const std::string notice = disc->notice(); !notice.empty()) show_notice(notice);
    Result unready = disc->prepare(EVENT_ARCHIVE.name, show);
    unpacking.end();
    if (unready) return unready;
    if (options.verify)
        if (Result failed = verify_disc(*disc, options.disc)) return failed;
    auto folder = OutputFolder::open(options.output_folder);
    if (!folder) {
        char first[PICTURE_NAME_SIZE];
        picture_file_name(workspace.encoding.format, EVENT_ARCHIVE.prefix, 0, first);
        return folder.error().failure_for(first);
    }
    static constexpr const char* PREFIXES[] = {EVENT_ARCHIVE.prefix, FIGHT_ARCHIVE.prefix, SPRITE_PREFIX};
    (*folder)->remove_leftovers(PREFIXES);
    bool noticed = false;
    if (Result failed = after_read_notice(picture_archive_pass(*disc, workspace, **folder, EVENT_ARCHIVE), *disc,
                                          show_notice, noticed))
        return failed;
    if (Result failed = after_read_notice(picture_archive_pass(*disc, workspace, **folder, FIGHT_ARCHIVE), *disc,
                                          show_notice, noticed))
        return failed;
    return after_read_notice(sprite_archive_pass(*disc, workspace, **folder), *disc, show_notice, noticed);
}
