#include "disc_image.h"

#include <cdio/cdio.h>
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

// The open archive: its image (a plain .iso is read as a file of 2048-byte
// sectors, everything else through a libcdio driver) and where in it the file is.
static iso9660_t* iso_image = nullptr;
static CdIo_t* cd_image = nullptr;
static lsn_t disc_end = 0;         // first sector past the image (libcdio images)
static lsn_t file_start = 0;       // first sector of the file
static uint32_t file_size = 0;     // in bytes
static uint32_t file_position = 0; // bytes asked for so far, always whole sectors

static bool has_extension(const std::string& path, const char* extension) {
    const size_t length = std::strlen(extension);
    return path.size() > length && strcasecmp(path.c_str() + path.size() - length, extension) == 0;
}

static bool is_regular_file(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string cue_sheet_for(const std::string& bin) { return bin.substr(0, bin.size() - 4) + ".cue"; }

bool find_disc_source(const char* argument, std::string& source) {
    const std::string path = argument;
    struct stat info;
    if (stat(argument, &info) != 0) return false;
    if (S_ISBLK(info.st_mode)) {
        source = path;
        return true;
    }
    if (!S_ISREG(info.st_mode)) return false;
    if (has_extension(path, ".iso") || has_extension(path, ".cue") || has_extension(path, ".nrg")) {
        source = path;
        return true;
    }
    if (!has_extension(path, ".bin")) return false;
    const std::string stem = path.substr(0, path.size() - 4);
    source.clear();
    for (const char* extension : {".cue", ".CUE", ".Cue"})
        if (is_regular_file(stem + extension)) {
            source = stem + extension;
            break;
        }
    return true;
}

// "EVEGRAPH.BIN;1", "evegraph.bin" and "EVEGRAPH.BIN." all name EVEGRAPH.BIN.
static bool same_name(const char* entry, const char* name) {
    std::string plain = entry;
    const size_t version = plain.find(';');
    if (version != std::string::npos) plain.erase(version);
    if (!plain.empty() && plain.back() == '.') plain.pop_back();
    return strcasecmp(plain.c_str(), name) == 0;
}

// Finds `name` among the entries of a root directory listing and frees the listing.
static bool find_in_listing(CdioList_t* listing, const char* name) {
    if (listing == nullptr) return false;
    bool found = false;
    for (CdioListNode_t* node = _cdio_list_begin(listing); node != nullptr; node = _cdio_list_node_next(node)) {
        const auto* entry = static_cast<const iso9660_stat_t*>(_cdio_list_node_data(node));
        if (entry->type == iso9660_stat_s::_STAT_FILE && same_name(entry->filename, name)) {
            file_start = entry->lsn;
            file_size = entry->size;
            found = true;
            break;
        }
    }
    iso9660_filelist_free(listing);
    return found;
}

static driver_id_t driver_for(const std::string& source) {
    if (has_extension(source, ".cue")) return DRIVER_BINCUE;
    if (has_extension(source, ".nrg")) return DRIVER_NRG;
    return DRIVER_DEVICE;
}

bool image_open_archive(const std::string& source, const char* name) {
    if (source.empty()) return false;
    cdio_loglevel_default = CDIO_LOG_ASSERT;  // the one-line message is the program's own
    file_position = 0;
    if (has_extension(source, ".iso")) {
        iso_image = iso9660_open_ext(source.c_str(), ISO_EXTENSION_ALL);
        if (iso_image != nullptr && find_in_listing(iso9660_ifs_readdir(iso_image, "/"), name)) return true;
    } else {
        cd_image = cdio_open(source.c_str(), driver_for(source));
        if (cd_image != nullptr) disc_end = cdio_get_disc_last_lsn(cd_image);
        if (cd_image != nullptr && disc_end != CDIO_INVALID_LSN &&
            find_in_listing(iso9660_fs_readdir(cd_image, "/"), name))
            return true;
    }
    image_close_archive();
    return false;
}

// Reads `sectors` sectors from `first` on; returns how many were read.
static uint32_t read_sectors(uint8_t* dest, lsn_t first, uint32_t sectors) {
    if (iso_image != nullptr) {
        const long bytes = iso9660_iso_seek_read(iso_image, dest, first, sectors);
        return bytes > 0 ? static_cast<uint32_t>(bytes) / ISO_BLOCKSIZE : 0;
    }
    // A read that runs past the end of a short image is not reported as failed:
    // only the sectors before the image's end are asked for.
    sectors = std::min<uint32_t>(sectors, first < disc_end ? static_cast<uint32_t>(disc_end - first) : 0);
    if (sectors == 0) return 0;
    if (cdio_read_data_sectors(cd_image, dest, first, ISO_BLOCKSIZE, sectors) == DRIVER_OP_SUCCESS) return sectors;
    // Something failed: deliver the sectors before the first that cannot be read.
    uint32_t read = 0;
    while (read < sectors && cdio_read_data_sectors(cd_image, dest + read * ISO_BLOCKSIZE, first + static_cast<lsn_t>(read),
                                                    ISO_BLOCKSIZE, 1) == DRIVER_OP_SUCCESS)
        ++read;
    return read;
}

int32_t image_read_archive(uint8_t* dest, int32_t size) {
    const uint32_t left = file_position < file_size ? file_size - file_position : 0;
    const uint32_t wanted = std::min<uint32_t>(static_cast<uint32_t>(size), left);
    const uint32_t sectors = (wanted + ISO_BLOCKSIZE - 1) / ISO_BLOCKSIZE;
    if (sectors == 0) return 0;
    const uint32_t read = read_sectors(dest, file_start + static_cast<lsn_t>(file_position / ISO_BLOCKSIZE), sectors);
    // The next read starts after all the sectors asked for, readable or not, so
    // that a bad sector cannot shift the members that follow it.
    file_position += sectors * ISO_BLOCKSIZE;
    return static_cast<int32_t>(std::min(wanted, read * ISO_BLOCKSIZE));
}

void image_close_archive() {
    if (iso_image != nullptr) iso9660_close(iso_image);
    if (cd_image != nullptr) cdio_destroy(cd_image);
    iso_image = nullptr;
    cd_image = nullptr;
}
