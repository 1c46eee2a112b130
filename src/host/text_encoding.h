// Text in the encodings that names and consoles use: UTF-8 inside the program,
// Shift_JIS (Windows code page 932) in sheets written on a Japanese Windows,
// and on Windows UTF-16 for the wide API and the console's code page for what
// it shows (text_encoding_win32.h). Conversions through the system's own
// converters: iconv on Linux (text_encoding_posix.cpp), MultiByteToWideChar and
// WideCharToMultiByte on Windows (text_encoding_win32.cpp). The Unicode
// normal forms of names through utf8proc on both (unicode_forms.cpp), in a
// build that has it (KADRIX_HAVE_UNICODE_FORMS). Each conversion throws
// std::bad_alloc when memory runs out, its converter's (iconv's, utf8proc's)
// too.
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

// `text` (UTF-8) in Shift_JIS (code page 932); nothing when it is not valid
// UTF-8 or holds a character that code page lacks.
std::optional<std::string> utf8_to_shift_jis(std::string_view text);

// A wide string of the C library (UTF-16 on Windows, UTF-32 elsewhere) in
// UTF-8; nothing when it holds no valid character sequence.
std::optional<std::string> wide_to_utf8(std::wstring_view text);

// While one lives, the C library's character type (LC_CTYPE) is UTF-8 on POSIX
// systems, for a library that converts names through the locale (libarchive,
// whose multibyte names then come as stored, or in UTF-8 where the archive
// says they are UTF-8); Windows keeps its own, its wide names are asked for
// there. Only while no other thread runs.
class Utf8CharacterType {
public:
    Utf8CharacterType();
    ~Utf8CharacterType();
    Utf8CharacterType(const Utf8CharacterType&) = delete;
    Utf8CharacterType& operator=(const Utf8CharacterType&) = delete;

private:
    std::string before_;
};

#ifdef KADRIX_HAVE_UNICODE_FORMS
// `text` (UTF-8) in Unicode normalization form C, every character composed
// where Unicode composes it (what Linux and Windows tools write) whatever its
// form before (macOS names are in form D, decomposed: "\u30B1\u3099" for
// "\u30B2"); nothing when it is not valid UTF-8. Two names that differ only in
// their normal form give the same text.
std::optional<std::string> composed_form(std::string_view text);
#endif

}  // namespace host
