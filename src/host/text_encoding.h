// Text in the encodings that names and consoles use: UTF-8 inside the program,
// Shift_JIS (Windows code page 932) in sheets written on a Japanese Windows,
// and on Windows UTF-16 for the wide API and the console's code page for what
// it shows (text_encoding_win32.h). Conversions through the system's own
// converters: iconv on Linux (text_encoding_posix.cpp), MultiByteToWideChar and
// WideCharToMultiByte on Windows (text_encoding_win32.cpp). The Unicode
// normal forms of names through utf8proc on both (unicode_forms.cpp), in a
// build that has it (KADRIX_HAVE_UNICODE_FORMS).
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

#ifdef KADRIX_HAVE_UNICODE_FORMS
// `text` (UTF-8) in Unicode normalization form C, every character composed
// where Unicode composes it (what Linux and Windows tools write) whatever its
// form before (macOS names are in form D, decomposed: "\u30B1\u3099" for
// "\u30B2"); nothing when it is not valid UTF-8. Two names that differ only in
// their normal form give the same text.
std::optional<std::string> composed_form(std::string_view text);
#endif

}  // namespace host
