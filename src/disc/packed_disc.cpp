#include "disc/packed_disc.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include "disc/packed/member_stream.h"
#include "disc/packed/packed_archive.h"
#include "disc/rip/image_forms.h"
#include "disc/rip/rip.h"
#include "host/host_files.h"
#include "host/host_path.h"
#include "host/readable_file.h"
#include "host/scratch_folder.h"
#include "host/text_encoding.h"

namespace {

// The bytes that unpacking reads and writes through, half each.
constexpr size_t UNPACK_BUFFER_BYTES = 256 * 1024;

// Members larger than this are read as streams (see is_streamed); a sheet and
// the like are unpacked.
constexpr uint64_t STREAMED_MEMBER_BYTES = 2 * STREAMED_HEAD_BYTES;

// The most tracks that a CD holds.
constexpr size_t CD_TRACKS = 99;

// A member read through its stream, which every reader that opens its
// placeholder shares.
class SharedMember final : public host::ReadableFile {
public:
    explicit SharedMember(std::shared_ptr<MemberStream> stream) : stream_(std::move(stream)) {}
    uint64_t size() const override { return stream_->size(); }
    bool read_at(uint64_t offset, uint8_t* dest, size_t count) const override {
        return stream_->read_at(offset, dest, count);
    }
    std::string failure() const override { return stream_->failure(); }

private:
    std::shared_ptr<MemberStream> stream_;
};

// `path` with the folder `from` at its start replaced by `to`; nothing when
// it does not begin with that folder.
std::optional<std::string> moved(const std::string& path, const std::string& from, const std::string& to) {
    if (from.empty() || path.size() <= from.size() || path.compare(0, from.size(), from) != 0 ||
        !host::is_folder_separator(path[from.size()]))
        return std::nullopt;
    return to + path.substr(from.size());
}

// The files of the scratch folder, named where the user has them: the members
// of an archive read as streams, by the full paths of their placeholders
// there, and the files unpacked there, which the reasons name as those of the
// archive ("…/Game.zip/Game.bin") or of the folder of a sheet whose ECM files
// were unpacked, never as the temporary folder's. Any other file is the
// host's.
class MemberFiles final : public host::FileOpener {
public:
    // The files under the folder `scratch` show as those under `shown_as`;
    // the folder outlives the opener.
    MemberFiles(const host::ScratchFolder& scratch, const std::string& shown_as)
        : scratch_(scratch), shown_as_(shown_as), full_shown_as_(host::full_path(shown_as)) {}

    void add(const std::string& placeholder, std::shared_ptr<MemberStream> stream) {
        streams_.emplace(host::full_path(placeholder), Entry{std::move(stream)});
    }
    std::unique_ptr<host::ReadableFile> open(const std::string& path) const override {
        const auto found = streams_.find(host::full_path(path));
        if (found == streams_.end()) return host::host_files().open(path);
        found->second.opened = true;
        return std::make_unique<SharedMember>(found->second.stream);
    }
    std::string shown(const std::string& path) const override {
        std::string full = host::full_path(path);
        return moved(full, host::full_path(scratch_.path()), full_shown_as_).value_or(std::move(full));
    }
    // `path` as a message's subject quotes a file that a reader names, the
    // scratch folder's shown as where the user has it.
    std::string subject(const std::string& path) const {
        if (auto full = moved(path, host::full_path(scratch_.path()), full_shown_as_)) return *full;
        return moved(path, scratch_.path(), shown_as_).value_or(path);
    }
    // The streams that a reader opened, in the order of their paths.
    std::vector<MemberStream*> opened() const {
        std::vector<MemberStream*> streams;
        for (const auto& [path, entry] : streams_)
            if (entry.opened) streams.push_back(entry.stream.get());
        return streams;
    }
    // The failure of the first stream that failed, by path.
    std::optional<PackedError> failed() const {
        for (const auto& [path, entry] : streams_)
            if (auto error = entry.stream->error()) return error;
        return std::nullopt;
    }

private:
    struct Entry {
        std::shared_ptr<MemberStream> stream;
        mutable bool opened = false;
    };
    std::map<std::string, Entry> streams_;
    // The folder's path() is the run's own folder only once its files are
    // named: it is asked each time.
    const host::ScratchFolder& scratch_;
    std::string shown_as_, full_shown_as_;
};

DiscError packed_failure(const std::string& path, const PackedError& error);

// The bytes that --verify reads an archive through, half each for the
// archive's bytes and a member's.
constexpr size_t CHECK_BUFFER_BYTES = 256 * 1024;

// The bytes that the archives of the run are read through while their
// sectors are kept.
constexpr int32_t KEPT_READ_BYTES = 1 << 20;

// The archive of the run that `disc` lacks, as missing_archive says it. When
// the disc reads member streams, each archive that it holds is read whole
// right after it is found, so that the streams go through the archives'
// sectors forward once and keep them for the run (member_stream.h);
// `progress` is told how far the streams are.
std::optional<std::string> lacking_archive(Disc& disc, std::span<const char* const> archives, const MemberFiles& files,
                                           const VerifyProgress& progress) {
    const std::vector<MemberStream*> streams = files.opened();
    uint64_t total = 0;
    for (const MemberStream* stream : streams) total += stream->size();
    const auto tell = [&] {
        uint64_t done = 0;
        for (const MemberStream* stream : streams) done += stream->position();
        if (progress) progress(done, total);
    };
    std::vector<uint8_t> bytes(streams.empty() ? 0 : KEPT_READ_BYTES);
    for (const char* const& name : archives) {
        if (auto lacks = missing_archive(disc, std::span<const char* const>(&name, 1))) return lacks;
        if (streams.empty() || disc.open(name)) continue;
        while (disc.read(bytes.data(), KEPT_READ_BYTES) == KEPT_READ_BYTES) tell();
        disc.close();
    }
    return std::nullopt;
}

// The disc read from the scratch folder, its archives quoted by the
// argument's name; the folder and the opener go after the disc, whose readers
// hold its files and name them as the opener shows them.
class PackedDisc final : public Disc {
public:
    // `files`: what the disc's readers open its files through, and the
    // members they read as streams.
    // `kind`: the archive's, whose members --verify checks; nothing for the
    // folder of a sheet whose ECM files were unpacked.
    PackedDisc(std::string archive, std::optional<PackedKind> kind, std::unique_ptr<host::ScratchFolder> scratch,
               std::unique_ptr<Disc> inner, std::unique_ptr<MemberFiles> files)
        : archive_(std::move(archive)), kind_(kind), scratch_(std::move(scratch)), files_(std::move(files)),
          inner_(std::move(inner)) {}
    ~PackedDisc() override { inner_.reset(); }

    std::string path_of(const char* name) const override { return archive_ + "/" + name; }
    std::string full_path_of(const char* name) const override { return host::full_path(archive_) + "/" + name; }
    std::string notice() const override { return inner_->notice(); }
    // Done once; a disc that failed it fails every open after.
    Result prepare(const char* name, const VerifyProgress& progress) override {
        if (!unready_) {
            try {
                const std::optional<DiscError> failed = read_members(progress);
                unready_ = failed ? std::optional(*failed) : std::nullopt;
            } catch (const std::bad_alloc&) {
                unready_ = std::optional(DiscError{DiscFault::memory, archive_});
            }
        }
        return *unready_ ? Result(disc_failure(**unready_, name)) : Result();
    }
    Result open(const char* name) override {
        if (Result failed = prepare(name, {})) return failed;
        return shown(inner_->open(name), name);
    }
    int32_t read(uint8_t* dest, int32_t size) override { return inner_->read(dest, size); }
    void close() override { inner_->close(); }
    std::string read_failure() const override { return inner_->read_failure(); }
    std::string read_notice() const override { return inner_->read_notice(); }
    // A zip's or 7z's every member by the archive's own check first: its
    // tracks read as streams were checked as they were read, but not the
    // members that the run never reads (the audio tracks); then the disc
    // inside, as its form allows.
    Result verify(const char* name, const VerifyProgress& progress) override {
        if (kind_ == PackedKind::zip || kind_ == PackedKind::seven_zip) {
            try {
                std::vector<uint8_t> buffer(CHECK_BUFFER_BYTES);
                const std::function<void(uint64_t, uint64_t)> told = [&](uint64_t done, uint64_t total) {
                    if (progress) progress(done, total);
                };
                if (const auto failed = check_members(archive_, *kind_, buffer, &told)) {
                    if (failed->fault == PackedFault::memory) return Failure{Message::memory, ""};
                    return Failure{Message::read, path_of(name), packed_reason(archive_, *failed)};
                }
            } catch (const std::bad_alloc&) {
                return Failure{Message::memory, ""};
            }
        }
        return shown(inner_->verify(name, progress), name);
    }

private:
    // The rest of each stream's member read, its check made at its end:
    // nothing when all hold; else the open error, naming the archive and the
    // member. What the run reads was kept as open_packed_disc read it.
    std::optional<DiscError> read_members(const VerifyProgress& progress) {
        const std::vector<MemberStream*> streams = files_->opened();
        uint64_t total = 0;
        for (MemberStream* stream : streams) {
            stream->retain(false);
            total += stream->size();
        }
        uint64_t before = 0;
        for (MemberStream* stream : streams) {
            const auto failed = stream->finish([&](uint64_t done) {
                if (progress) progress(before + done, total);
            });
            if (failed) return packed_failure(archive_, *failed);
            before += stream->size();
        }
        return std::nullopt;
    }

    // A failure of the disc inside, quoting the archive as the argument's.
    Result shown(Result failed, const char* name) const {
        if (failed) failed->subject = path_of(name);
        return failed;
    }

    std::string archive_;
    std::optional<PackedKind> kind_;
    std::unique_ptr<host::ScratchFolder> scratch_;
    std::unique_ptr<MemberFiles> files_;
    // Once prepared: why the members failed, or nothing.
    std::optional<std::optional<DiscError>> unready_;
    std::unique_ptr<Disc> inner_;
};

// Which files are tried first, as the form table names them by their
// extension: those given as a disc alone, then data tracks, then files of no
// form or of a refused one (a raw track told by its content). Archives inside
// the archive are never opened.
enum class Rank { alone, track, unknown, never };

Rank rank_of(const std::string& name) {
    const ImageForm* form = named_form(name);
    if (form == nullptr) return Rank::unknown;
    switch (form->role) {
        case FormRole::archive: return Rank::never;
        case FormRole::track: return Rank::track;
        case FormRole::refused: return Rank::unknown;
        case FormRole::alone:
        case FormRole::sheet:
        case FormRole::playlist: return Rank::alone;
    }
    return Rank::unknown;
}

// Whether an unpacked file of no form by its name is an archive by its bytes.
bool is_archive_by_bytes(const std::string& path) {
    const std::optional<FirstBytes> bytes = first_bytes_of(path);
    const ImageForm* form = bytes ? file_form(path, *bytes) : nullptr;
    return form != nullptr && form->role == FormRole::archive;
}

// The files to try, in order: the first rank that has any, by byte order.
std::vector<std::string> candidates(const std::vector<PackedMember>& members) {
    std::vector<std::string> names;
    for (const PackedMember& member : members) names.push_back(member.name);
    std::sort(names.begin(), names.end());
    for (Rank wanted : {Rank::alone, Rank::track, Rank::unknown}) {
        std::vector<std::string> ranked;
        for (const std::string& name : names)
            if (rank_of(name) == wanted) ranked.push_back(name);
        if (!ranked.empty()) return ranked;
    }
    return {};
}

DiscError unreadable(const std::string& path, std::string reason) {
    return DiscError{DiscFault::unreadable, path, std::move(reason)};
}

// Whether a name that a sheet or playlist gives leaves the archive: an
// absolute name, one that begins with a drive ("C:", "C:\x.bin"), or one
// with a ".." part.
bool leaves_archive(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '/' || name.front() == '\\') return true;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// "Game/disc.cue", "sub\\a.bin" -> "Game/sub/a.bin": the member that a name
// of a sheet or playlist inside the archive means, its "." parts dropped.
std::string member_beside(const std::string& sheet, std::string_view name) {
    const size_t slash = sheet.rfind('/');
    std::string joined = slash == std::string::npos ? "" : sheet.substr(0, slash);
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return joined;
}

// A name compared as the rip readers find files beside a sheet: without ASCII
// case, and (in a build with utf8proc) in its normal form C.
std::string loose_key(const std::string& name) {
    std::string key = name;
#ifdef KADRIX_HAVE_UNICODE_FORMS
    if (std::optional<std::string> composed = host::composed_form(name)) key = std::move(*composed);
#endif
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// The archive's members by name, for the names that sheets give.
class MemberIndex {
public:
    explicit MemberIndex(const std::vector<PackedMember>& members) {
        for (const PackedMember& member : members) {
            exact_.insert(member.name);
            loose_.emplace(loose_key(member.name), member.name);
        }
    }
    // The members that `wanted` finds: itself, else those of the same loose
    // key, for the name as written and, when that is not UTF-8, read as
    // Shift_JIS (names in the archive are unpacked in UTF-8).
    std::vector<std::string> find(const std::string& wanted) const {
        if (exact_.count(wanted) != 0) return {wanted};
        std::vector<std::string> variants = {wanted};
        if (!host::is_valid_utf8(wanted))
            if (std::optional<std::string> decoded = host::shift_jis_to_utf8(wanted)) variants.push_back(*decoded);
        std::vector<std::string> found;
        for (const std::string& variant : variants) {
            if (exact_.count(variant) != 0) return {variant};
            const auto [first, last] = loose_.equal_range(loose_key(variant));
            for (auto at = first; at != last; ++at) found.push_back(at->second);
        }
        return found;
    }

private:
    std::set<std::string> exact_;
    std::multimap<std::string, std::string> loose_;
};

// What keeps a candidate from being opened before its reader sees it: a name
// of its sheet or playlist that leaves the archive (a reason for the
// candidate), or the archive failing as a whole.
using Prepared = std::variant<std::monostate, std::string, PackedError>;

// The members of one archive that the run has unpacked so far, and what
// unpacks more: each member once, only when a candidate needs it.
class Unpacker {
public:
    // `progress` is told how far into a 7-Zip archive each pass has read.
    Unpacker(const std::string& path, PackedKind kind, host::ScratchFolder& folder, std::span<uint8_t> buffer,
             const std::vector<PackedMember>& members, MemberFiles& files, const VerifyProgress& progress)
        : path_(path), kind_(kind), folder_(folder), buffer_(buffer), members_(members), index_(members),
          files_(files), progress_(progress) {}

    std::optional<PackedError> unpack(const std::vector<std::string>& names) {
        std::set<std::string> wanted;
        for (const std::string& name : names)
            if (done_.count(name) == 0) wanted.insert(name);
        if (wanted.empty()) return std::nullopt;
        with_tracks_before(wanted);
        size_t left = wanted.size();
        std::vector<PackedMember> streamed;
        const std::function<bool(const PackedMember&)> streams = [&](const PackedMember& member) {
            if (!is_streamed(member)) return false;
            streamed.push_back(member);
            return true;
        };
        auto failed = unpack_members(
            path_, kind_, folder_, buffer_, [&](const std::string& name) { return wanted.count(name) != 0; },
            PACKED_MEMBER_CAP, "", &streams, &left, solid_progress());
        done_.insert(wanted.begin(), wanted.end());
        if (failed) return failed;
        // The files written unnamed get their names, so that the readers open
        // them by path.
        if (const auto unnamed = folder_.name_files())
            return PackedError{PackedFault::write, unnamed->relative, folder_.path(), unnamed->system};
        for (const PackedMember& member : streamed)
            files_.add(folder_.path() + "/" + member.name, std::make_shared<MemberStream>(path_, kind_, member));
        return std::nullopt;
    }

    // The candidate unpacked with every member that it names, and for a
    // playlist every member that its entries' sheets name, the names checked
    // first: a sheet inside the archive reads nothing outside it.
    Prepared prepare(const std::string& candidate) {
        const ImageForm* form = named_form(candidate);
        if (auto failed = unpack(with_parents(candidate))) return *failed;
        std::vector<std::string> sheets = {candidate};
        const bool playlist = form != nullptr && form->role == FormRole::playlist;
        for (size_t depth = 0; depth < (playlist ? 2u : 1u); ++depth) {
            std::vector<std::string> next;
            for (const std::string& sheet : sheets) {
                std::vector<std::string> named;
                for (const NamedFile& file : named_files(folder_.path() + "/" + sheet, host::host_files())) {
                    if (leaves_archive(file.name)) return outside(sheet, file);
                    for (const std::string& member : index_.find(member_beside(sheet, file.name)))
                        for (std::string& needed : with_parents(member)) named.push_back(std::move(needed));
                }
                if (auto failed = unpack(named)) return *failed;
                next.insert(next.end(), named.begin(), named.end());
            }
            sheets = std::move(next);
        }
        return std::monostate{};
    }

private:
    // Whether a member is read from the archive as a stream rather than
    // unpacked: a large one of a zip or a 7-Zip archive that is a track's
    // file (a CHD or Nero image, an ECM file, is unpacked).
    bool is_streamed(const PackedMember& member) const {
        if (kind_ != PackedKind::zip && kind_ != PackedKind::seven_zip) return false;
        if (!member.size || *member.size <= STREAMED_MEMBER_BYTES) return false;
        if (lower_extension(member.stored) == ".ecm") return false;
        const ImageForm* form = named_form(member.name);
        return form == nullptr || form->reader == ImageReader::raw_track;
    }

    // How far a pass is, told only for a 7-Zip archive: reaching a member
    // there decompresses every one before it (a zip's pass seeks).
    const VerifyProgress* solid_progress() const {
        return kind_ == PackedKind::seven_zip && progress_ ? &progress_ : nullptr;
    }

    // In a 7-Zip archive, whose members are decompressed one after another
    // (solid), the placeholders of the streamed members that lie before a
    // wanted one are written on the way: reaching it decompresses them anyway,
    // and the sheet read there names them. At most as many as a disc has
    // tracks, the nearest first, so that an archive of many large files puts
    // no more than that many heads into the scratch folder.
    void with_tracks_before(std::set<std::string>& wanted) const {
        if (kind_ != PackedKind::seven_zip) return;
        size_t last = 0;
        for (size_t i = 0; i < members_.size(); ++i)
            if (wanted.count(members_[i].name) != 0) last = i;
        size_t added = 0;
        for (size_t i = last; i-- > 0 && added < CD_TRACKS;)
            if (done_.count(members_[i].name) == 0 && is_streamed(members_[i]) && wanted.insert(members_[i].name).second)
                ++added;
    }

    // The member, and for a CHD every other .chd member of its folder in the
    // archive, among which a child CHD finds its parent.
    std::vector<std::string> with_parents(const std::string& candidate) const {
        std::vector<std::string> chds = {candidate};
        const ImageForm* own = named_form(candidate);
        if (own == nullptr || own->reader != ImageReader::chd) return chds;
        const std::string folder = candidate.substr(0, candidate.rfind('/') + 1);
        for (const PackedMember& member : members_) {
            const ImageForm* form = named_form(member.name);
            const bool beside = member.name.compare(0, folder.size(), folder) == 0 &&
                                member.name.find('/', folder.size()) == std::string::npos;
            if (member.name != candidate && beside && form != nullptr && form->reader == ImageReader::chd)
                chds.push_back(member.name);
        }
        return chds;
    }

    std::string outside(const std::string& sheet, const NamedFile& file) const {
        const std::string line = file.line > 0 ? " line " + std::to_string(file.line) : "";
        const std::string where = host::full_path(path_) + "/" + sheet + line;
        return where + ": \"" + file.name + "\" names a place outside the archive, which is not read";
    }

    const std::string& path_;
    PackedKind kind_;
    host::ScratchFolder& folder_;
    std::span<uint8_t> buffer_;
    const std::vector<PackedMember>& members_;
    MemberIndex index_;
    MemberFiles& files_;
    const VerifyProgress& progress_;
    std::set<std::string> done_;
};

DiscError packed_failure(const std::string& path, const PackedError& error) {
    if (error.fault == PackedFault::memory) return DiscError{DiscFault::memory, path};
    return unreadable(path, packed_reason(path, error));
}

}  // namespace

std::optional<PackedKind> packed_kind_of(const ImageForm& form) {
    switch (form.reader) {
        case ImageReader::zip: return PackedKind::zip;
        case ImageReader::seven_zip: return PackedKind::seven_zip;
        case ImageReader::gzip: return PackedKind::gzip;
        case ImageReader::ecm: return PackedKind::ecm;
        case ImageReader::rar: return PackedKind::rar;
        case ImageReader::tar: return PackedKind::tar;
        case ImageReader::xz: return PackedKind::xz;
        case ImageReader::bzip2: return PackedKind::bzip2;
        case ImageReader::zstd: return PackedKind::zstd;
        default: return std::nullopt;  // no archive
    }
}

DiscOutcome open_packed_disc(const std::string& path, PackedKind kind, std::span<const char* const> archives,
                             const OpenUnpacked& open_unpacked, const VerifyProgress& progress) {
    auto scratch = host::ScratchFolder::create();
    if (!scratch)
        return unreadable(path, host::full_path(path) + ": cannot make a folder to unpack it into in " +
                                    host::full_path(scratch.error().temporary_folder) + ": " +
                                    std::strerror(scratch.error().system.number));
    std::vector<uint8_t> buffer(UNPACK_BUFFER_BYTES);
    const Listed listed = list_archive(path, kind, buffer);
    if (!listed) return packed_failure(path, listed.error());
    const std::string shown = host::full_path(path);
    const std::vector<std::string> tried = candidates(*listed);
    const std::string no_disc = shown + " is " + packed_kind_name(kind) + " that holds no disc image among its " +
                                std::to_string(listed->size()) + (listed->size() == 1 ? " file" : " files") +
                                " (an archive inside it is not opened)";
    if (tried.empty()) return unreadable(path, no_disc);
    auto files = std::make_unique<MemberFiles>(**scratch, path);
    Unpacker unpacker(path, kind, **scratch, buffer, *listed, *files, progress);
    std::string reason;
    for (const std::string& name : tried) {
        const Prepared prepared = unpacker.prepare(name);
        if (const auto* failed = std::get_if<PackedError>(&prepared)) return packed_failure(path, *failed);
        std::optional<std::string> failed;
        if (const auto* outside = std::get_if<std::string>(&prepared)) {
            failed = *outside;
        } else {
            // A file of no known form that is an archive is not opened.
            if (rank_of(name) == Rank::unknown && is_archive_by_bytes((*scratch)->path() + "/" + name)) continue;
            DiscOutcome disc = open_unpacked((*scratch)->path() + "/" + name, *files);
            if (!disc && disc.error().fault == DiscFault::memory) return DiscError{DiscFault::memory, path};
            std::optional<std::string> lacks;
            if (disc) lacks = lacking_archive(**disc, archives, *files, progress);
            // A member that fails as its stream reads it fails the archive, as its unpacking would.
            if (const auto damaged = files->failed()) return packed_failure(path, *damaged);
            if (!disc)
                failed = disc_failure(disc.error(), archives.empty() ? "" : archives.front()).reason;
            else if (lacks)
                failed = *lacks;
            else {
                (*scratch)->release_names();
                return DiscOutcome(std::make_unique<PackedDisc>(path, kind, std::move(*scratch), std::move(*disc),
                                                                std::move(files)));
            }
        }
        if (!reason.empty()) reason += '\n';
        reason += shown + ": " + name + ": " + *failed;
    }
    return unreadable(path, reason.empty() ? no_disc : reason);
}

namespace {

// The sheet's folder, without its last '/' ("." for a sheet named alone).
std::string folder_of_sheet(const std::string& sheet) {
    std::string folder = folder_of(sheet);
    while (!folder.empty() && host::is_folder_separator(folder.back())) folder.pop_back();
    return folder.empty() ? "." : folder;
}

// A file named by the sheet, beside it: where it is, where its ECM file would
// be, and the name it takes in the scratch folder. Nothing for a name that
// leaves the sheet's folder, which the sheet's reader finds where it is.
struct NamedCopy {
    std::string original;
    std::string relative;
};

std::optional<NamedCopy> named_copy(const std::string& sheet, const NamedFile& file) {
    if (leaves_archive(file.name)) return std::nullopt;
    const std::string relative = member_beside("", file.name);
    if (relative.empty()) return std::nullopt;
    return NamedCopy{folder_of_sheet(sheet) + "/" + relative, relative};
}

bool has_ecm_beside(const NamedCopy& copy) {
    return file_kind(copy.original) == FileKind::missing && file_kind(copy.original + ".ecm") == FileKind::regular;
}

// Copies the file at `from` into the folder as `relative`, through `buffer`.
std::optional<host::ScratchError> copy_into(host::ScratchFolder& folder, const std::string& from,
                                            const std::string& relative, std::span<uint8_t> buffer) {
    host::ReadOnlyFile file;
    if (!file.open(from)) return std::nullopt;  // the sheet's reader says why it is missing
    uint64_t at = 0;
    return folder.write_file(relative, [&]() -> std::optional<std::span<const uint8_t>> {
        const auto count = static_cast<size_t>(std::min<uint64_t>(file.size() - at, buffer.size()));
        if (count > 0 && !file.read_at(at, buffer.data(), count)) return std::nullopt;
        at += count;
        return std::span<const uint8_t>(buffer.data(), count);
    });
}

}  // namespace

bool names_ecm_copy(const std::string& path, const host::FileOpener& files) {
    for (const NamedFile& file : named_files(path, files))
        if (const auto copy = named_copy(path, file); copy && has_ecm_beside(*copy)) return true;
    return false;
}

DiscOutcome open_sheet_with_ecm(const std::string& path, const host::FileOpener& files, const OpenUnpacked& open_unpacked) {
    auto scratch = host::ScratchFolder::create();
    if (!scratch)
        return unreadable(path, host::full_path(path) + ": cannot make a folder to unpack its ECM files into in " +
                                    host::full_path(scratch.error().temporary_folder) + ": " +
                                    std::strerror(scratch.error().system.number));
    host::ScratchFolder& folder = **scratch;
    std::vector<uint8_t> buffer(UNPACK_BUFFER_BYTES);
    const std::string sheet = path.substr(folder_of(path).size());
    const auto written = [&](const std::string& relative, const std::optional<host::ScratchError>& failed) {
        return unreadable(path, host::full_path(path) + ": cannot copy " + relative + " into " + folder.path() + ": " +
                                    std::strerror(failed->system.number));
    };
    if (const auto failed = copy_into(folder, path, sheet, buffer)) return written(sheet, failed);
    for (const NamedFile& file : named_files(path, files)) {
        const std::optional<NamedCopy> copy = named_copy(path, file);
        if (!copy) continue;
        if (!has_ecm_beside(*copy)) {
            if (const auto failed = copy_into(folder, copy->original, copy->relative, buffer))
                return written(copy->relative, failed);
            continue;
        }
        // The ECM file's image, under the name that the sheet gives it.
        const std::string ecm = copy->original + ".ecm";
        const auto unpacked = unpack_members(ecm, PackedKind::ecm, folder, buffer, [](const std::string&) { return true; },
                                             PACKED_MEMBER_CAP, copy->relative);
        if (unpacked && unpacked->fault == PackedFault::memory) return DiscError{DiscFault::memory, path};
        if (unpacked) return unreadable(path, packed_reason(ecm, *unpacked));
    }
    if (const auto unnamed = folder.name_files())
        return packed_failure(path, PackedError{PackedFault::write, unnamed->relative, folder.path(), unnamed->system});
    // The copies are named as the files beside the sheet.
    auto beside = std::make_unique<MemberFiles>(folder, folder_of_sheet(path));
    DiscOutcome disc = open_unpacked(folder.path() + "/" + sheet, *beside);
    if (!disc && disc.error().fault == DiscFault::memory) return DiscError{DiscFault::memory, path};
    if (!disc) {
        DiscError failed = disc.error();
        failed.file = beside->subject(failed.file);
        return failed;
    }
    folder.release_names();
    return DiscOutcome(
        std::make_unique<PackedDisc>(path, std::nullopt, std::move(*scratch), std::move(*disc), std::move(beside)));
}
