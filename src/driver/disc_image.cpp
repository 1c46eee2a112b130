#include "disc_image.h"

#include <cdio/cdio.h>
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {

bool has_extension(const std::string& path, const char* extension) {
    const size_t length = std::strlen(extension);
    return path.size() > length && strcasecmp(path.c_str() + path.size() - length, extension) == 0;
}

bool is_regular_file(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "EVEGRAPH.BIN;1", "evegraph.bin" and "EVEGRAPH.BIN." all name EVEGRAPH.BIN.
bool same_name(const char* entry, const char* name) {
    std::string plain = entry;
    const size_t version = plain.find(';');
    if (version != std::string::npos) plain.erase(version);
    if (!plain.empty() && plain.back() == '.') plain.pop_back();
    return strcasecmp(plain.c_str(), name) == 0;
}

driver_id_t driver_for(const std::string& source) {
    if (has_extension(source, ".cue")) return DRIVER_BINCUE;
    if (has_extension(source, ".nrg")) return DRIVER_NRG;
    return DRIVER_DEVICE;
}

// A disc image or drive read through libcdio. A plain .iso is read as a file of
// 2048-byte sectors, everything else through a libcdio driver.
class CdioDisc final : public Disc {
public:
    // `source` is the image to open; "" for a .bin without its cue sheet.
    CdioDisc(std::string argument, std::string source) : argument_(std::move(argument)), source_(std::move(source)) {}
    ~CdioDisc() override { close(); }

    std::string path_of(const char* name) const override { return argument_ + "/" + name; }
    Result open(const char* name) override;
    int32_t read(uint8_t* dest, int32_t size) override;
    void close() override;

private:
    bool find_in_listing(CdioList_t* listing, const char* name);
    uint32_t read_sectors(uint8_t* dest, lsn_t first, uint32_t sectors);

    std::string argument_;
    std::string source_;
    iso9660_t* iso_image_ = nullptr;
    CdIo_t* cd_image_ = nullptr;
    lsn_t disc_end_ = 0;          // first sector past the image (libcdio images)
    lsn_t file_start_ = 0;        // first sector of the open archive
    uint32_t file_size_ = 0;      // in bytes
    uint32_t file_position_ = 0;  // bytes asked for so far, always whole sectors
};

// Finds `name` among the entries of a root directory listing and frees the listing.
bool CdioDisc::find_in_listing(CdioList_t* listing, const char* name) {
    if (listing == nullptr) return false;
    bool found = false;
    for (CdioListNode_t* node = _cdio_list_begin(listing); node != nullptr; node = _cdio_list_node_next(node)) {
        const auto* entry = static_cast<const iso9660_stat_t*>(_cdio_list_node_data(node));
        if (entry->type == iso9660_stat_s::_STAT_FILE && same_name(entry->filename, name)) {
            file_start_ = entry->lsn;
            file_size_ = entry->size;
            found = true;
            break;
        }
    }
    iso9660_filelist_free(listing);
    return found;
}

Result CdioDisc::open(const char* name) {
    close();
    // A .bin without its cue sheet: the message names the missing sheet.
    if (source_.empty()) return Failure{Message::open, cue_sheet_for(argument_)};
    cdio_loglevel_default = CDIO_LOG_ASSERT;  // the one-line message is the program's own
    file_position_ = 0;
    if (has_extension(source_, ".iso")) {
        iso_image_ = iso9660_open_ext(source_.c_str(), ISO_EXTENSION_ALL);
        if (iso_image_ != nullptr && find_in_listing(iso9660_ifs_readdir(iso_image_, "/"), name)) return {};
    } else {
        cd_image_ = cdio_open(source_.c_str(), driver_for(source_));
        if (cd_image_ != nullptr) disc_end_ = cdio_get_disc_last_lsn(cd_image_);
        if (cd_image_ != nullptr && disc_end_ != CDIO_INVALID_LSN &&
            find_in_listing(iso9660_fs_readdir(cd_image_, "/"), name))
            return {};
    }
    close();
    return Failure{Message::open, path_of(name)};
}

// Reads `sectors` sectors from `first` on; returns how many were read.
uint32_t CdioDisc::read_sectors(uint8_t* dest, lsn_t first, uint32_t sectors) {
    if (iso_image_ != nullptr) {
        const long bytes = iso9660_iso_seek_read(iso_image_, dest, first, sectors);
        return bytes > 0 ? static_cast<uint32_t>(bytes) / ISO_BLOCKSIZE : 0;
    }
    // A read that runs past the end of a short image is not reported as failed:
    // only the sectors before the image's end are asked for.
    sectors = std::min<uint32_t>(sectors, first < disc_end_ ? static_cast<uint32_t>(disc_end_ - first) : 0);
    if (sectors == 0) return 0;
    if (cdio_read_data_sectors(cd_image_, dest, first, ISO_BLOCKSIZE, sectors) == DRIVER_OP_SUCCESS) return sectors;
    // Something failed: deliver the sectors before the first that cannot be read.
    uint32_t read = 0;
    while (read < sectors && cdio_read_data_sectors(cd_image_, dest + read * ISO_BLOCKSIZE, first + static_cast<lsn_t>(read),
                                                    ISO_BLOCKSIZE, 1) == DRIVER_OP_SUCCESS)
        ++read;
    return read;
}

int32_t CdioDisc::read(uint8_t* dest, int32_t size) {
    if (iso_image_ == nullptr && cd_image_ == nullptr) return 0;
    const uint32_t left = file_position_ < file_size_ ? file_size_ - file_position_ : 0;
    const uint32_t wanted = std::min<uint32_t>(static_cast<uint32_t>(std::max(size, 0)), left);
    const uint32_t sectors = (wanted + ISO_BLOCKSIZE - 1) / ISO_BLOCKSIZE;
    if (sectors == 0) return 0;
    const uint32_t read = read_sectors(dest, file_start_ + static_cast<lsn_t>(file_position_ / ISO_BLOCKSIZE), sectors);
    // The next read starts after all the sectors asked for, readable or not, so
    // that a bad sector cannot shift the members that follow it.
    file_position_ += sectors * ISO_BLOCKSIZE;
    return static_cast<int32_t>(std::min(wanted, read * ISO_BLOCKSIZE));
}

void CdioDisc::close() {
    if (iso_image_ != nullptr) iso9660_close(iso_image_);
    if (cd_image_ != nullptr) cdio_destroy(cd_image_);
    iso_image_ = nullptr;
    cd_image_ = nullptr;
}

}  // namespace

std::string cue_sheet_for(const std::string& bin) { return bin.substr(0, bin.size() - 4) + ".cue"; }

std::unique_ptr<Disc> select_image_disc(const char* argument) {
    const std::string path = argument;
    struct stat info;
    if (stat(argument, &info) != 0) return nullptr;
    if (S_ISBLK(info.st_mode)) return std::make_unique<CdioDisc>(path, path);
    if (!S_ISREG(info.st_mode)) return nullptr;
    if (has_extension(path, ".iso") || has_extension(path, ".cue") || has_extension(path, ".nrg"))
        return std::make_unique<CdioDisc>(path, path);
    if (!has_extension(path, ".bin")) return nullptr;
    const std::string stem = path.substr(0, path.size() - 4);
    for (const char* extension : {".cue", ".CUE", ".Cue"})
        if (is_regular_file(stem + extension)) return std::make_unique<CdioDisc>(path, stem + extension);
    return std::make_unique<CdioDisc>(path, "");
}
