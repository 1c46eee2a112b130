#include "disc/cdio_disc.h"

#include <cdio/cdio.h>
#include <cdio/iso9660.h>
#include <cdio/logging.h>

#include <algorithm>

#include "disc/iso9660/iso9660.h"
#include <cstring>

namespace {

// A CD drive read through libcdio.
class CdioDisc final : public Disc {
public:
    CdioDisc(std::string source, driver_id_t driver) : source_(std::move(source)), driver_(driver) {}
    ~CdioDisc() override { close(); }

    std::string path_of(const char* name) const override { return source_ + "/" + name; }
    Result open(const char* name) override;
    int32_t read(uint8_t* dest, int32_t size) override;
    void close() override;

private:
    bool find_in_listing(CdioList_t* listing, const char* name);
    uint32_t read_sectors(uint8_t* dest, lsn_t first, uint32_t sectors);

    std::string source_;
    driver_id_t driver_;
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
        if (entry->type == iso9660_stat_s::_STAT_FILE && same_iso_name(entry->filename, name)) {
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
    cdio_loglevel_default = CDIO_LOG_ASSERT;  // the one-line message is the program's own
    file_position_ = 0;
    cd_image_ = cdio_open(source_.c_str(), driver_);
    if (cd_image_ != nullptr) disc_end_ = cdio_get_disc_last_lsn(cd_image_);
    if (cd_image_ != nullptr && disc_end_ != CDIO_INVALID_LSN && find_in_listing(iso9660_fs_readdir(cd_image_, "/"), name))
        return {};
    close();
    return Failure{Message::open, path_of(name)};
}

// Reads `sectors` sectors from `first` on; returns how many were read.
uint32_t CdioDisc::read_sectors(uint8_t* dest, lsn_t first, uint32_t sectors) {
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
    if (cd_image_ == nullptr) return 0;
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
    if (cd_image_ != nullptr) cdio_destroy(cd_image_);
    cd_image_ = nullptr;
}

}  // namespace

DiscOutcome open_cd_drive_disc(const std::string& device, const char*) {
    return DiscOutcome(std::make_unique<CdioDisc>(device, DRIVER_DEVICE));
}
