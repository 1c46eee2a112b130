// Text in the encodings that names and consoles use: UTF-8 inside the program,
// Shift_JIS (Windows code page 932) in sheets written on a Japanese Windows,
// and on Windows UTF-16 for the wide API and the console's code page for what
// it shows. Conversions through the system's own converters: iconv on Linux,
// MultiByteToWideChar and WideCharToMultiByte on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// Whether `text` is well-formed UTF-8 (plain ASCII is).
bool is_valid_utf8(std::string_view text);

// `text` read as Shift_JIS (code page 932), in UTF-8; nothing when it is not
// valid Shift_JIS.
std::optional<std::string> shift_jis_to_utf8(std::string_view text);

#ifdef _WIN32
// UTF-8 to UTF-16; nothing when `text` is not valid UTF-8.
std::optional<std::wstring> utf8_to_utf16(std::string_view text);
// UTF-16 to UTF-8; nothing when `text` holds a lone surrogate.
std::optional<std::string> utf16_to_utf8(std::wstring_view text);
// UTF-8 text in `code_page`, each character that it cannot show as '?';
// `text` unchanged when it is not valid UTF-8.
std::string utf8_to_code_page(std::string_view text, unsigned code_page);
#endif

}  // namespace host
