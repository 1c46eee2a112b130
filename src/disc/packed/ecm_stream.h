// ECM files (".bin.ecm", as ECM tools write them, common in older
// collections): a disc image with the sync, EDC and P/Q parity of its data
// frames left out, since they follow from the frames' other bytes. The file
// is "ECM\0", then records of a type and a count: raw bytes as they are, or
// frames of three kinds rebuilt here (MODE1 from the address and 2048 user
// bytes; MODE2 form 1 and form 2, from the subheader and user bytes, of which
// the 2336 bytes after the header are given back, as the file had them), and
// last a count of all ones and the EDC of every byte unpacked, checked here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Fills up to `size` bytes of the ECM file, in order: how many (0 at its
// end), nothing when it cannot be read (the caller keeps why).
using EcmInput = std::function<std::optional<size_t>(uint8_t* dest, size_t size)>;

enum class EcmFault {
    none,
    not_ecm,      // no "ECM\0" at its start
    ends_early,   // the file ends inside a record, or before its end mark and EDC
    bad_record,   // a record's count field is longer than 32 bits or gives a count too large
    bad_edc,      // what it unpacks to fails the EDC at its end
    trailing,     // bytes follow the EDC
    unreadable,   // the input could not be read
};

// "ECM\0"
inline constexpr char ECM_MAGIC[] = {'E', 'C', 'M', '\0'};

// Unpacks an ECM file piece by piece from its input.
class EcmDecoder {
public:
    explicit EcmDecoder(EcmInput input);

    // The next bytes unpacked (a run of raw bytes or one frame's), valid until
    // the next call; empty once the file has ended and its EDC matched;
    // nothing on a failure (fault, detail).
    std::optional<std::span<const uint8_t>> next();

    EcmFault fault() const { return fault_; }
    // More of the failure, in words: "the EDC of what it unpacks to is 0x…
    // where the file says 0x…"; empty when there is nothing more to say.
    const std::string& detail() const { return detail_; }

private:
    bool fill(uint8_t* dest, size_t size);
    std::optional<uint8_t> byte();
    bool start_record();
    std::optional<std::span<const uint8_t>> fail(EcmFault fault, std::string detail = {});
    std::optional<std::span<const uint8_t>> finish();
    std::span<const uint8_t> frame();

    EcmInput input_;
    std::vector<uint8_t> in_;  // bytes read ahead from the input
    size_t in_at_ = 0, in_end_ = 0;
    bool input_ended_ = false;
    std::vector<uint8_t> out_;
    bool started_ = false, ended_ = false;
    unsigned type_ = 0;
    uint64_t left_ = 0;  // of the record: bytes for raw bytes, else frames
    uint32_t edc_ = 0;
    EcmFault fault_ = EcmFault::none;
    std::string detail_;
};

// Why an ECM file cannot be unpacked, in words: "it ends before its end mark
// and EDC (cut short: copy it again)", the detail for a failing EDC.
std::string ecm_fault_text(EcmFault fault, const std::string& detail);
