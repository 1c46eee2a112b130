// Text conversions on Windows: through UTF-16 with MultiByteToWideChar and
// WideCharToMultiByte, Shift_JIS as code page 932.
#include "host/text_encoding.h"

#include <windows.h>

#include "host/text_encoding_win32.h"

namespace host {

namespace {

constexpr UINT SHIFT_JIS = 932;

// `text` in code page `from` as UTF-16; nothing when it is not valid there.
std::optional<std::wstring> to_utf16(std::string_view text, UINT from) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

}  // namespace

std::optional<std::wstring> utf8_to_utf16(std::string_view text) { return to_utf16(text, CP_UTF8); }

std::optional<std::string> utf16_to_utf8(std::wstring_view text) {
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

bool is_valid_utf8(std::string_view text) { return to_utf16(text, CP_UTF8).has_value(); }

std::optional<std::string> shift_jis_to_utf8(std::string_view text) {
    const std::optional<std::wstring> wide = to_utf16(text, SHIFT_JIS);
    if (!wide) return std::nullopt;
    return utf16_to_utf8(*wide);
}

std::optional<std::string> wide_to_utf8(std::wstring_view text) { return utf16_to_utf8(text); }

// Windows code asks for wide names; the locale stays as the console set it.
Utf8CharacterType::Utf8CharacterType() = default;
Utf8CharacterType::~Utf8CharacterType() = default;

}  // namespace host
