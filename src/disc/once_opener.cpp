/*
 * Keeps one shared file per path in a mutex-guarded map and hands out thin handles that forward to
 * it.
 */
#include "disc/once_opener.h"

namespace {

// A handle that reads through the file that every handle of its path shares.
class SharedFile final : public host::ReadableFile {
public:
    explicit SharedFile(std::shared_ptr<host::ReadableFile> file) : file_(std::move(file)) {}
    uint64_t size() const override { return file_->size(); }
    bool read_at(uint64_t offset, uint8_t* dest, size_t count) const override {
        return file_->read_at(offset, dest, count);
    }
    std::string failure() const override { return file_->failure(); }

private:
    std::shared_ptr<host::ReadableFile> file_;
};

}  // namespace

std::unique_ptr<host::ReadableFile> OnceOpener::open(const std::string& path) const {
    // Held through the open itself, so two threads asking for one path cannot both open it.
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto [known, added] = opened_.try_emplace(path);
    // A failed open leaves its null entry in the map, which later calls find.
    if (added) known->second = files_.open(path);
    if (!known->second) return nullptr;
    return std::make_unique<SharedFile>(known->second);
}
