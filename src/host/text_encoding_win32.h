// The conversions that only Windows code needs: UTF-16 for the wide API and
// the console. Included by the _win32 files of the host layer only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// UTF-8 to UTF-16; nothing when `text` is not valid UTF-8.
std::optional<std::wstring> utf8_to_utf16(std::string_view text);
// UTF-16 to UTF-8; nothing when `text` holds a lone surrogate.
std::optional<std::string> utf16_to_utf8(std::wstring_view text);

}  // namespace host
