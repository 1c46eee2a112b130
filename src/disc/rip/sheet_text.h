// Small pieces of reading the text of cue sheets, cdrdao .toc and CloneCD
// files (and UTF-16, which an Alcohol descriptor's names come in too), and
// the refusals that every text sheet words alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "disc/rip/rip_tracks.h"
#include "failure.h"

// The refusal of a sheet's line `line` (malformed), for `reason`, in words
// that follow "game.cue line 2: ".
RipError malformed_line(uint32_t line, std::string reason);
// The refusal of line `line` for a NUL byte, which no text sheet holds.
RipError nul_byte_line(uint32_t line);

// Without the spaces and tabs around it.
std::string_view trim(std::string_view text);
// The first word of `rest` (up to a space or tab); `rest` becomes what follows, trimmed.
std::string_view take_word(std::string_view& rest);
// The first line of `rest`, up to LF, CR LF or CR; `rest` becomes what follows.
std::string_view take_line(std::string_view& rest);
// The text without a leading UTF-8 byte order mark.
std::string_view skip_byte_order_mark(std::string_view text);
// Why the bytes of a sheet are no text: what breaks, in words that follow the
// sheet's name ("game.cue is UTF-16 LE by its byte order mark but ...").
struct SheetTextError {
    std::string reason;
};

// The bytes of a text sheet (cue, .toc, .ccd) as UTF-8, the form its parser
// reads: UTF-16 LE or BE, known by its byte order mark (as Windows Notepad
// saves "Unicode" text), converted, characters beyond the BMP from their
// surrogate pairs; a UTF-8 byte order mark dropped; anything else as it is.
// Fails for UTF-16 of an odd number of bytes or with a surrogate unpaired.
Outcome<std::string, SheetTextError> sheet_text_as_utf8(std::string bytes);
// Appends the UTF-8 form of the UTF-16 code units `bytes` (little or big
// endian, an even number of bytes) to `text`, characters beyond the BMP from
// their surrogate pairs. Nothing when all of it converted; else the byte of
// `bytes` where a surrogate without its pair begins.
std::optional<size_t> append_utf16_as_utf8(std::string_view bytes, bool little_endian, std::string& text);
// ASCII letters compared without case.
bool same_word(std::string_view word, std::string_view keyword);
// One to `max_digits` (at most 9) decimal digits and nothing else.
bool parse_decimal(std::string_view digits, size_t max_digits, uint32_t& value);
// mm:ss:ff as frames (75 a second): minutes of up to `minute_digits` digits,
// seconds below 60, frames below 75, one or two digits each.
bool parse_msf(std::string_view text, size_t minute_digits, uint32_t& frames);
