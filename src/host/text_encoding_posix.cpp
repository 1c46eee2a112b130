// Text conversions on Linux and other POSIX systems: through iconv, Shift_JIS
// as CP932 (the Windows variant, which Japanese Windows sheets use).
#include "host/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <clocale>
#include <new>

namespace host {

namespace {

// `text` converted by iconv from `from` to `to`; nothing when a byte sequence
// is invalid or cut short, or the conversion is not available. A converter
// that cannot be had for want of memory says nothing of the text: that is
// std::bad_alloc, the run's memory failure.
std::optional<std::string> convert(std::string_view text, const char* from, const char* to) {
    const iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1) && errno == ENOMEM) throw std::bad_alloc();
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in(text);
    std::string out(text.size() * 4 + 16, '\0');  // each Shift_JIS byte gives at most 3 UTF-8 bytes
    char* in_at = in.data();
    size_t in_left = in.size();
    char* out_at = out.data();
    size_t out_left = out.size();
    const size_t done = iconv(converter, &in_at, &in_left, &out_at, &out_left);
    iconv_close(converter);
    if (done == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return convert(text, "UTF-8", "UTF-32LE").has_value(); }

std::optional<std::string> shift_jis_to_utf8(std::string_view text) { return convert(text, "CP932", "UTF-8"); }

std::optional<std::string> utf8_to_shift_jis(std::string_view text) { return convert(text, "UTF-8", "CP932"); }

std::optional<std::string> wide_to_utf8(std::wstring_view text) {
    return convert(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)),
                   "WCHAR_T", "UTF-8");
}

Utf8CharacterType::Utf8CharacterType() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    before_ = current != nullptr ? current : "C";
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

Utf8CharacterType::~Utf8CharacterType() { std::setlocale(LC_CTYPE, before_.c_str()); }

}  // namespace host
