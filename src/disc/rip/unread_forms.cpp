/*
 * Turns what is known of a file's form and first bytes into the sentence a user reads. Two callers
 * share worded_text: unknown_layout_text for a file that fits no frame layout, and
 * packed_copy_beside for a missing file with a packed copy next to it. Where no form has words of
 * its own, first_bytes_text tells the file by its bytes, going from the form table to OTHER_FORMS
 * to a hex dump.
 */
#include "disc/rip/unread_forms.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "disc/rip/rip_tracks.h"
#include "host/host_files.h"
#include "host/host_path.h"

namespace {

// "game.zip is a ZIP archive, which ...": a refused form with what to do
// instead, an archive with where it is read (or that this build reads none).
std::string worded_text(const std::string& shown, const ImageForm& form, const char* where_read) {
    const std::string is = shown + " is " + form.described + ", which ";
    // Tested before built_in, so a refused form gets its advice whatever the build; where_read is
    // used only for a form that is neither refused nor left out of the build.
    if (form.role == FormRole::refused) return is + "is not read; " + form.advice;
    if (!form.built_in) return is + "this build does not read; " + form.advice;
    return is + where_read;
}

// Files that are no disc image of any form, known by their first bytes, for
// what a file that fits no frame layout is instead.
struct OtherForm {
    std::string_view magic;
    const char* name;  // to follow "its first bytes are those of "
};

// Searched in order, first match wins. The ELF literal is split because E is a hex digit and would
// otherwise join the \x7F escape.
constexpr OtherForm OTHER_FORMS[] = {
    {"\x04\x22\x4D\x18", "an LZ4 frame"},
    {"MSCF", "a Cabinet archive"},
    {"%PDF", "a PDF document"},
    {"\x89PNG", "a PNG picture"},
    {"\xFF\xD8\xFF", "a JPEG picture"},
    {"MZ", "a Windows program"},
    {"\x7F" "ELF", "an ELF program"},
};

}  // namespace

std::string unknown_layout_text(const std::string& path, const FirstBytes& bytes, const host::FileOpener& files) {
    const std::string shown = files.shown(path);
    if (const ImageForm* form = worded_form(path, bytes))
        return worded_text(shown, *form, "is read only when given as the disc");
    return shown + ": " + rip_failure_text(RipFailure::unknown_layout) + "; " + first_bytes_text(bytes);
}

std::string first_bytes_text(const FirstBytes& bytes) {
    if (bytes.head.empty()) return "it is empty";
    if (const ImageForm* form = form_by_bytes_alone(bytes))
        return std::string("its first bytes are those of ") + form->described;
    for (const OtherForm& form : OTHER_FORMS)
        if (bytes.head.compare(0, form.magic.size(), form.magic) == 0)
            return std::string("its first bytes are those of ") + form.name;
    static constexpr char DIGITS[] = "0123456789abcdef";
    constexpr size_t SHOWN = 8;
    std::string shown;
    for (size_t i = 0; i < std::min(SHOWN, bytes.head.size()); ++i) {
        // Unsigned first, since a negative char would index outside DIGITS: 0x9F gives 9, then f.
        const auto byte = static_cast<uint8_t>(bytes.head[i]);
        if (i != 0) shown += ' ';
        shown += DIGITS[byte >> 4];
        shown += DIGITS[byte & 0xF];
    }
    return "its first bytes are " + shown + (bytes.head.size() > SHOWN ? " ..." : "") + ", of no form known here";
}

std::optional<std::string> packed_copy_beside(const std::string& missing, const host::FileOpener& files) {
    for (const ImageForm& form : image_forms()) {
        if (!form.packs_one_file) continue;
        for (const char* extension : form.extensions) {
            const std::string packed = missing + extension;
            const std::unique_ptr<host::ReadableFile> file = files.open(packed);
            const std::optional<FirstBytes> bytes = file != nullptr ? first_bytes(*file) : std::nullopt;
            // The name alone is not enough: a copy that does not open, or whose bytes fail the
            // form's probe, is passed over and the search goes on.
            if (!bytes || form.probe == nullptr || !form.probe(*bytes)) continue;
            const std::string where_read = "is read when given as the disc: give " + files.shown(packed) + " instead";
            return worded_text(packed.substr(folder_of(packed).size()) + " beside it", form, where_read.c_str());
        }
    }
    return std::nullopt;
}
