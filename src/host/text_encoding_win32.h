// The conversions that only Windows code needs: UTF-16 for the wide API and
// the console's code page for what it shows. Included by the _win32 files of
// the host layer only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// UTF-8 to UTF-16; nothing when `text` is not valid UTF-8.
std::optional<std::wstring> utf8_to_utf16(std::string_view text);
// UTF-16 to UTF-8; nothing when `text` holds a lone surrogate.
std::optional<std::string> utf16_to_utf8(std::wstring_view text);
// UTF-8 text in `code_page`, each character that it cannot show as '?';
// `text` unchanged when it is not valid UTF-8.
std::string utf8_to_code_page(std::string_view text, unsigned code_page);

}  // namespace host
