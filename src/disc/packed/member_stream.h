// A member of a zip or 7-Zip archive read as it decompresses, never unpacked
// to the disk: the readers of the disc inside read it by offset
// (host::ReadableFile), and reads that go forward are served by decompressing
// on; a read behind what is still held restarts the member from its start.
// What the last bytes decompressed were is held in a window, so that reads a
// little behind (the threads of --verify, a frame's neighbours) need no
// restart. Every byte read is kept from the start until retain(false): the
// sectors of the archives that the run reads, read once as the disc is
// opened, are served again from memory after the member is finished.
//
// A member's check (its CRC-32, its size) is made by libarchive at its end:
// finish decompresses what is left, so that a damaged member is refused
// before anything read from it is used.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "disc/packed/packed_archive.h"
#include "host/readable_file.h"

class MemberStream final : public host::ReadableFile {
public:
    // The member of the archive at `path` (of `kind`, a zip or a 7-Zip
    // archive) that the listing gave; nothing is read before the first read.
    MemberStream(const std::string& path, PackedKind kind, const PackedMember& member);
    ~MemberStream() override;
    MemberStream(const MemberStream&) = delete;
    MemberStream& operator=(const MemberStream&) = delete;

    // The size that the member's header gives. Safe from several threads.
    uint64_t size() const override;
    bool read_at(uint64_t offset, uint8_t* dest, size_t count) const override;
    // Why the stream failed, worded by packed_reason; empty while it has not.
    std::string failure() const override;

    // The stream's failure, when it failed; nothing otherwise.
    std::optional<PackedError> error() const;
    // Whether the bytes read from now on are kept (see above).
    void retain(bool keep);
    // How far decompression is, in bytes of the member.
    uint64_t position() const;
    // Decompresses the member to its end, its check made there: nothing when
    // it holds; else why not. `progress` is told the bytes done so far.
    std::optional<PackedError> finish(const std::function<void(uint64_t done)>& progress);
    // How often the member was begun again for a read behind its window (for tests).
    unsigned restarts() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};
