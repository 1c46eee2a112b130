#include "disc/packed_disc.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "disc/packed/packed_archive.h"
#include "disc/rip/image_forms.h"
#include "host/host_files.h"
#include "host/host_path.h"
#include "host/scratch_folder.h"

namespace {

// The bytes that unpacking reads and writes through, half each.
constexpr size_t UNPACK_BUFFER_BYTES = 256 * 1024;

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The scratch folder's paths in a text, shown as the archive's: a reason names
// "…/Game.zip/Game.bin", never the temporary folder.
class ArchiveNames {
public:
    ArchiveNames(const std::string& archive, const std::string& scratch)
        : archive_(archive), full_archive_(host::full_path(archive)), scratch_(scratch),
          full_scratch_(host::full_path(scratch)) {}
    std::string shown(std::string text) const {
        text = replaced(std::move(text), full_scratch_, full_archive_);
        return replaced(std::move(text), scratch_, archive_);
    }

private:
    std::string archive_, full_archive_, scratch_, full_scratch_;
};

// The disc read from the scratch folder, quoted by the archive's name; the
// folder goes after the disc, whose readers hold its files.
class PackedDisc final : public Disc {
public:
    PackedDisc(std::string archive, std::unique_ptr<host::ScratchFolder> scratch, std::unique_ptr<Disc> inner)
        : names_(archive, scratch->path()), archive_(std::move(archive)), scratch_(std::move(scratch)),
          inner_(std::move(inner)) {}
    ~PackedDisc() override { inner_.reset(); }

    std::string path_of(const char* name) const override { return archive_ + "/" + name; }
    std::string full_path_of(const char* name) const override { return host::full_path(archive_) + "/" + name; }
    std::string notice() const override { return names_.shown(inner_->notice()); }
    Result open(const char* name) override { return shown(inner_->open(name), name); }
    int32_t read(uint8_t* dest, int32_t size) override { return inner_->read(dest, size); }
    void close() override { inner_->close(); }
    std::string read_failure() const override { return names_.shown(inner_->read_failure()); }
    std::string read_notice() const override { return names_.shown(inner_->read_notice()); }
    Result check_whole_data(const char* name) override { return shown(inner_->check_whole_data(name), name); }

private:
    Result shown(Result failed, const char* name) const {
        if (failed) {
            failed->subject = path_of(name);
            failed->reason = names_.shown(failed->reason);
        }
        return failed;
    }

    ArchiveNames names_;
    std::string archive_;
    std::unique_ptr<host::ScratchFolder> scratch_;
    std::unique_ptr<Disc> inner_;
};

// Which files are tried first: those given as a disc alone, then data tracks
// by their extension, then files of no known form (a raw track told by its
// content). Archives inside the archive are never opened.
enum class Rank { alone, track, unknown, never };

Rank rank_of(const std::string& folder, const std::string& name) {
    const ImageForm* form = image_form(name);
    if (form == nullptr) return packed_kind(folder + "/" + name) ? Rank::never : Rank::unknown;
    if (form->reader == ImageReader::packed) return Rank::never;
    if (form->reader == ImageReader::raw_track && std::string(form->extension) != ".iso") return Rank::track;
    return Rank::alone;
}

// The files to try, in order: the first rank that has any, by byte order.
std::vector<std::string> candidates(const std::string& folder, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::vector<Rank> ranks;
    for (const std::string& name : names) ranks.push_back(rank_of(folder, name));
    for (Rank wanted : {Rank::alone, Rank::track, Rank::unknown}) {
        std::vector<std::string> ranked;
        for (size_t i = 0; i < names.size(); ++i)
            if (ranks[i] == wanted) ranked.push_back(names[i]);
        if (!ranked.empty()) return ranked;
    }
    return {};
}

DiscError unreadable(const std::string& path, std::string reason) {
    return DiscError{DiscFault::unreadable, path, std::move(reason)};
}

}  // namespace

DiscOutcome open_packed_disc(const std::string& path, std::span<const char* const> archives,
                             const OpenUnpacked& open_unpacked) {
    const std::optional<PackedKind> kind = packed_kind(path);
    if (!kind) return unreadable(path, host::full_path(path) + " is no archive");
    auto scratch = host::ScratchFolder::create();
    if (!scratch)
        return unreadable(path, host::full_path(path) + ": cannot make a folder to unpack it into in " +
                                    host::full_path(scratch.error().temporary_folder) + ": " +
                                    std::strerror(scratch.error().system.number));
    std::vector<uint8_t> buffer(UNPACK_BUFFER_BYTES);
    const Unpacked unpacked = unpack_archive(path, *kind, **scratch, buffer);
    if (!unpacked) return unreadable(path, packed_reason(path, unpacked.error()));
    if (const auto unnamed = (*scratch)->name_files())
        return unreadable(path, packed_reason(path, PackedError{PackedFault::write, unnamed->relative,
                                                                (*scratch)->path(), unnamed->system}));
    const ArchiveNames names(path, (*scratch)->path());
    const std::string shown = host::full_path(path);
    const std::vector<std::string> tried = candidates((*scratch)->path(), *unpacked);
    if (tried.empty())
        return unreadable(path, shown + " is " + packed_kind_name(*kind) + " that holds no disc image among its " +
                                    std::to_string(unpacked->size()) + (unpacked->size() == 1 ? " file" : " files") +
                                    " (an archive inside it is not opened)");
    std::string reason;
    for (const std::string& name : tried) {
        DiscOutcome disc = open_unpacked((*scratch)->path() + "/" + name);
        if (!disc && disc.error().fault == DiscFault::memory) return DiscError{DiscFault::memory, path};
        std::optional<std::string> failed;
        if (!disc)
            failed = disc_failure(disc.error(), archives.empty() ? "" : archives.front()).reason;
        else
            failed = missing_archive(**disc, archives);
        if (!failed) {
            (*scratch)->release_names();
            return DiscOutcome(std::make_unique<PackedDisc>(path, std::move(*scratch), std::move(*disc)));
        }
        if (!reason.empty()) reason += '\n';
        reason += shown + ": " + name + ": " + names.shown(*failed);
    }
    return unreadable(path, reason);
}
