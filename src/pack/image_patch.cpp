/*
 * Makes a patched copy of a disc image in two steps. plan_image_patch writes nothing: it settles
 * the form of the image, the output names and the extent of each archive, and refuses what it
 * cannot handle. write_patched_image then copies the data file under a temporary name, rewrites
 * the frames whose user bytes changed, and renames the result into place. ImagePlan carries what
 * the second step needs, and its extents pair with the archive vectors by position.
 */
#include "pack/image_patch.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "disc/iso9660/iso9660.h"
#include "disc/rip/rip.h"
#include "disc/track/cd_ecc.h"
#include "disc/track/cd_frame.h"
#include "disc/rip/rip_tracks.h"
#include "disc/track/data_track.h"
#include "host/host_files.h"
#include "output/output_file.h"

namespace fs = std::filesystem;

struct ImagePlan {
    bool cue = false;
    std::string image;          // the disc as given
    DataTrack track;            // where its file system's sectors lie
    // plan_image_patch puts the new data file's name into this text, so it can be written out
    // later just as it stands here.
    std::string sheet_text;     // of a cue sheet, as read
    std::string new_sheet;      // the new cue sheet; empty for an ISO
    std::string new_data;       // the new data file (the new ISO itself for an ISO)
    std::string new_data_name;  // its name, as the new sheet gives it
    std::vector<IsoExtent> extents;  // of each archive, in the order given
};

// The header only declares ImagePlan, so the deletion has to happen here, where the type is
// complete.
void ImagePlanDeleter::operator()(ImagePlan* plan) const { delete plan; }

namespace {

std::string refusal(const std::string& image, const std::string& why) {
    // If the absolute path cannot be formed, the message falls back to the name as given.
    std::error_code error;
    const fs::path full = fs::absolute(image, error);
    return (error ? image : full.lexically_normal().string()) + ": --image cannot patch it: " + why;
}

// The sector's user bytes from the track's file.
bool read_user_bytes(std::ifstream& file, const DataTrack& track, uint64_t sector, uint8_t* dest) {
    // The lower bound is tested first because the subtraction is unsigned and would wrap for a
    // sector before the track.
    if (sector < track.first_sector || sector - track.first_sector >= track.sectors) return false;
    // With frames of 2,352 bytes, user bytes at 16 and a track that begins at byte 0 with sector
    // 0, sector 16 is read from 16 x 2,352 + 16 = 37,648.
    const uint64_t at = track.start + (sector - track.first_sector) * track.frame_size + track.user_offset;
    // A short read leaves the end and fail bits set, and the next read would fail on them even
    // after moving to a valid place.
    file.clear();
    file.seekg(static_cast<std::streamoff>(at));
    file.read(reinterpret_cast<char*>(dest), USER_BYTES);
    return file.gcount() == USER_BYTES;
}

// The FILE lines of a cue sheet: how many, and the name of the first as written.
struct CueFiles {
    int count = 0;
    size_t name_begin = 0, name_end = 0;  // of the first name in the sheet's text, quotes excluded
};

CueFiles cue_files(const std::string& text) {
    CueFiles files;
    size_t line = 0;
    while (line < text.size()) {
        // The last line may lack a newline; its end is then the end of the text, and the step past
        // it ends the loop.
        const size_t end = std::min(text.find('\n', line), text.size());
        size_t at = text.find_first_not_of(" \t", line);
        // On a blank line the search stops at the newline or beyond, so `at < end` keeps a match
        // from being taken from a later line.
        if (at < end && (text.compare(at, 5, "FILE ") == 0 || text.compare(at, 5, "file ") == 0)) {
            if (files.count++ == 0) {
                at = text.find_first_not_of(" \t", at + 5);
                if (at < end && text[at] == '"') {
                    files.name_begin = at + 1;
                    // A quote that is not closed on its line ends the name at the line's end.
                    files.name_end = std::min(text.find('"', at + 1), end);
                } else if (at < end) {
                    files.name_begin = at;
                    // Without quotes the name runs to the next blank: in `FILE DISC.bin BINARY` it
                    // is DISC.bin, from 5 up to 13.
                    files.name_end = std::min(text.find_first_of(" \t", at), end);
                }
            }
        }
        line = end + 1;
    }
    return files;
}

// A temporary name beside `path`, under which its content is written before
// it is put in place: no reader sees a part of it under its own name. It is of
// the output files' pattern, and the names that killed runs left for `path`
// are removed on the way, as kadrix removes those of its pictures; "" when
// the folder cannot be opened or the name does not fit.
std::string temporary_beside(const std::string& path) {
    // The temporary lies in the target's own folder, which keeps both on one file system, as the
    // later rename needs.
    const fs::path target(path);
    auto folder = OutputFolder::open(target.parent_path().string());
    if (!folder) return {};
    return (*folder)->temporary_path_for(target.filename().string().c_str());
}

}  // namespace

ImagePlanOutcome plan_image_patch(const std::string& image, const std::string& new_image,
                                  const char* const* archive_names, int archive_count) {
    const std::string extension = lower_extension(image);
    std::error_code error;
    // Tested before the extension, so that a folder gets its own advice even if its name ends in
    // .iso.
    if (fs::is_directory(image, error))
        return refusal(image, "a folder holds the archives themselves; write them into a folder with -o");
    if (extension != ".iso" && extension != ".cue")
        return refusal(image, "only an ISO image or a cue sheet with its data file is patched in place; "
                              "write the archives with -o, or convert the disc to a cue sheet first "
                              "(a CHD: chdman extractcd -i DISC.chd -o DISC.cue)");
    // The pointer owns the plan from here on, so each refusal below frees it.
    ImagePlanPointer plan(new ImagePlan);
    plan->image = image;
    plan->cue = extension == ".cue";
    if (plan->cue && lower_extension(new_image) != ".cue")
        return refusal(image, "the copy of a cue sheet is a cue sheet: name it NEW.cue");
    const RipOutcome rip = locate_rip(image, host::host_files());
    if (!rip) return refusal(image, std::string(rip_failure_text(rip.error().why)) +
                                        (rip.error().reason.empty() ? "" : " (" + rip.error().reason + ")"));
    // The write step knows one track with one start and one frame size, so anything beyond a
    // single data track is turned away here.
    if (rip->session_start != 0 || rip->tracks.size() != 1)
        return refusal(image, "a disc of several sessions is not patched in place; write the archives with -o");
    plan->track = rip->tracks.front();
    const DataTrack& track = plan->track;
    if (track.frame_size == MODE2_FRAME_BYTES || !is_known_layout(track.frame_size, track.user_offset))
        return refusal(image, "its frames of " + std::to_string(track.frame_size) +
                                  " bytes are not patched in place; write the archives with -o");
    if (plan->cue) {
        Outcome<std::string, SmallFileFailure> text = read_small_file(host::host_files(), image, SHEET_SIZE_CAP);
        if (!text) return refusal(image, "the sheet cannot be read");
        plan->sheet_text = *text;
        const CueFiles files = cue_files(plan->sheet_text);
        // Only the first name is replaced in the sheet; a second FILE line would go on naming a
        // file of the old disc.
        if (files.count != 1)
            return refusal(image, "a cue sheet of several files is not patched in place; write the archives with -o");
        plan->new_sheet = new_image;
        // NEW.cue for a sheet whose data file is DISC.bin gives NEW.bin, placed beside the new
        // sheet.
        plan->new_data_name = fs::path(new_image).stem().string() + fs::path(track.file).extension().string();
        plan->new_data = (fs::path(new_image).parent_path() / plan->new_data_name).string();
        // Just the name is exchanged; quotes, file type and track lines keep their original text.
        plan->sheet_text.replace(files.name_begin, files.name_end - files.name_begin, plan->new_data_name);
    } else {
        plan->new_data = new_image;
    }
    // equivalent compares the files themselves, so another spelling of the path or a link to the
    // image is caught too. It reports an error for a missing file, hence the test for existence
    // first.
    if (fs::exists(plan->new_data, error) && fs::equivalent(plan->new_data, track.file, error))
        return refusal(image, plan->new_data + " is the image itself; name a new file");

    std::ifstream file(track.file, std::ios::binary);
    if (!file) return refusal(image, track.file + " cannot be read");
    // The lambda holds the stream and the track by reference, so it may be used only within this
    // function.
    const SectorSource source = [&](uint64_t sector, uint8_t* dest) { return read_user_bytes(file, track, sector, dest); };
    for (int i = 0; i < archive_count; ++i) {
        const Outcome<IsoFile, IsoLookup> found = find_root_file(source, archive_names[i], 0);
        if (!found) return refusal(image, std::string("its file system gives no ") + archive_names[i] + " to patch");
        if (found->extents.size() != 1)
            return refusal(image, std::string(archive_names[i]) + " is a multi-extent file; write the archives with -o");
        // The order of `archive_names` is kept, because write_patched_image matches extents and
        // archives by index.
        plan->extents.push_back(found->extents.front());
    }
    return plan;
}

std::string patched_files(const ImagePlan& plan) {
    return plan.cue ? plan.new_sheet + " and " + plan.new_data : plan.new_data;
}

std::string write_patched_image(const ImagePlan& plan, const std::vector<const std::vector<uint8_t>*>& old_archives,
                                const std::vector<const std::vector<uint8_t>*>& new_archives) {
    const DataTrack& track = plan.track;
    // Checked before the copy is made, so a size mismatch leaves nothing on disk. Both vectors
    // need an entry for each extent of the plan.
    for (size_t i = 0; i < plan.extents.size(); ++i)
        if (new_archives[i]->size() != plan.extents[i].bytes || old_archives[i]->size() != plan.extents[i].bytes)
            return refusal(plan.image, "an archive would change its size, which its extent cannot hold; write the archives with -o");
    const std::string data_temporary = temporary_beside(plan.new_data);
    if (data_temporary.empty()) return plan.new_data + ": cannot be written (its folder cannot be opened)";
    std::error_code error;
    fs::copy_file(track.file, data_temporary, fs::copy_options::overwrite_existing, error);
    if (error) return plan.new_data + ": cannot be written (" + error.message() + ")";
    // For failures between the copy and its rename. `why` is already built when the removal
    // overwrites `error`, so a message made from that error keeps its text.
    auto fail = [&](const std::string& why) {
        fs::remove(data_temporary, error);
        return why;
    };
    {
        // Opening for reading and writing together keeps the copied content. The enclosing block
        // closes the stream before the file is renamed.
        std::fstream out(data_temporary, std::ios::in | std::ios::out | std::ios::binary);
        if (!out) return fail(plan.new_data + ": cannot be written");
        std::vector<uint8_t> frame(track.frame_size);
        const bool raw = track.frame_size >= RAW_FRAME_BYTES;
        for (size_t i = 0; i < plan.extents.size(); ++i) {
            const std::vector<uint8_t>& old_bytes = *old_archives[i];
            const std::vector<uint8_t>& new_bytes = *new_archives[i];
            for (size_t at = 0; at < new_bytes.size(); at += USER_BYTES) {
                // The last piece of an archive may be shorter than a sector; the rest of that
                // sector keeps the bytes of the copy.
                const size_t n = std::min<size_t>(USER_BYTES, new_bytes.size() - at);
                // Unchanged sectors are left alone, parity included, so the copy differs from the
                // image only in frames that were rewritten.
                if (std::memcmp(old_bytes.data() + at, new_bytes.data() + at, n) == 0) continue;
                const uint64_t sector = plan.extents[i].first_sector + at / USER_BYTES;
                // This is the start of the whole frame, without the user offset, because the
                // parity step needs the complete frame.
                const uint64_t place = track.start + (sector - track.first_sector) * track.frame_size;
                out.seekg(static_cast<std::streamoff>(place));
                out.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
                if (out.gcount() != static_cast<std::streamsize>(frame.size()))
                    return fail(plan.image + ": the image ends inside " + std::string(i == 0 ? "EVEGRAPH.BIN" : i == 1 ? "FGTGRAPH.BIN" : "SD.BIN"));
                // In a MODE2 XA frame byte 18 is the submode, and its bit 0x20 marks form 2. The
                // frame is refused before the new bytes go into it.
                if (raw && frame[FRAME_MODE_BYTE] == 2 && (frame[18] & 0x20))
                    return fail(refusal(plan.image, "a sector of its archives is MODE2 form 2, which holds no file system data"));
                std::memcpy(frame.data() + track.user_offset, new_bytes.data() + at, n);
                // Has to follow the copy above, since the codes are computed over the new user
                // bytes.
                if (raw) cd_write_edc_ecc(frame.data());  // the subchannel after a raw frame stays as it is
                // The read moved the position past the frame. A file stream also needs a seek
                // between reading and writing.
                out.seekp(static_cast<std::streamoff>(place));
                out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
            }
        }
        // Buffered writes can still fail here; flushing brings that to light before the file gets
        // its final name.
        out.flush();
        if (!out) return fail(plan.new_data + ": cannot be written completely");
    }
    std::string sheet_temporary;
    // The sheet is written under its temporary name before either rename, so a failure here leaves
    // neither file under its own name.
    if (plan.cue) {
        sheet_temporary = temporary_beside(plan.new_sheet);
        if (sheet_temporary.empty()) return fail(plan.new_sheet + ": cannot be written (its folder cannot be opened)");
        std::ofstream sheet(sheet_temporary, std::ios::binary);
        sheet << plan.sheet_text;
        // Closing writes out the buffer, so the test after it also covers errors that come this
        // late.
        sheet.close();
        if (!sheet) {
            fs::remove(sheet_temporary, error);
            return fail(plan.new_sheet + ": cannot be written");
        }
    }
    // A separate code for the clean-up, so that removing the sheet does not overwrite the rename's
    // error before it is reported.
    std::error_code ignored;
    // The data file goes first, so the new sheet does not appear before the file it names.
    fs::rename(data_temporary, plan.new_data, error);
    if (error) {
        if (plan.cue) fs::remove(sheet_temporary, ignored);
        return fail(plan.new_data + ": cannot be put in place (" + error.message() + ")");
    }
    if (plan.cue) {
        fs::rename(sheet_temporary, plan.new_sheet, error);
        if (error) {
            fs::remove(sheet_temporary, ignored);
            return plan.new_sheet + ": cannot be put in place (" + error.message() + ")";
        }
    }
    return {};
}
