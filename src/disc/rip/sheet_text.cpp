/*
 * Cuts sheet text into lines and words, reads its numbers and times, and turns UTF-16 into UTF-8
 * before any of that happens. The take_ functions work on a view that they shorten in place, so a
 * caller walks a text by calling them again on what is left, and the text behind the view must
 * stay alive. The parse_ functions write their result only on success. sheet_text_as_utf8() picks
 * the byte order and leaves the conversion to append_utf16_as_utf8(), which also works on text
 * without a byte order mark.
 */
#include "disc/rip/sheet_text.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

RipError malformed_line(uint32_t line, std::string reason) {
    return RipError{RipFailure::malformed, "", std::move(reason), line};
}

RipError nul_byte_line(uint32_t line) {
    return malformed_line(line, "a NUL byte, which no text sheet holds (UTF-16 is read with its byte order mark only)");
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view take_word(std::string_view& rest) {
    rest = trim(rest);
    size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    // Empty when nothing but blanks was left, which is how a caller sees that the words have run
    // out.
    const std::string_view word = rest.substr(0, end);
    rest = trim(rest.substr(end));
    return word;
}

std::string_view take_line(std::string_view& rest) {
    // A last line without a line end is returned whole and leaves `rest` empty.
    const size_t end = rest.find_first_of("\r\n");
    if (end == std::string_view::npos) {
        const std::string_view line = rest;
        rest = {};
        return line;
    }
    const std::string_view line = rest.substr(0, end);
    // CR LF is passed as one line end: "a\r\nb" leaves "b", while "a\n\nb" leaves "\nb", whose
    // first line is empty.
    const size_t next = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n' ? end + 2 : end + 1;
    rest.remove_prefix(next);
    return line;
}

std::string_view skip_byte_order_mark(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

bool same_word(std::string_view word, std::string_view keyword) {
    if (word.size() != keyword.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (lower_ascii(word[i]) != lower_ascii(keyword[i])) return false;
    return true;
}

bool parse_decimal(std::string_view digits, size_t max_digits, uint32_t& value) {
    if (digits.empty() || digits.size() > max_digits) return false;
    uint32_t result = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        // Nine digits give at most 999999999, which fits 32 bits; a larger `max_digits` could
        // wrap.
        result = result * 10 + static_cast<uint32_t>(c - '0');
    }
    value = result;
    return true;
}

bool parse_msf(std::string_view text, size_t minute_digits, uint32_t& frames) {
    const size_t first = text.find(':');
    // Without a first colon `second` is npos too, so the one check below covers both. A third
    // colon ends up in the frame digits, where parse_decimal() refuses it.
    const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    uint32_t minutes = 0, seconds = 0, frame = 0;
    if (!parse_decimal(text.substr(0, first), minute_digits, minutes) ||
        !parse_decimal(text.substr(first + 1, second - first - 1), 2, seconds) ||
        !parse_decimal(text.substr(second + 1), 2, frame) || seconds >= 60 || frame >= 75)
        return false;
    // 01:02:03 gives (1 * 60 + 2) * 75 + 3 = 4653 frames.
    frames = (minutes * 60 + seconds) * 75 + frame;
    return true;
}

namespace {

// One UTF-16 code unit at `at`, in the order that the byte order mark gave.
uint32_t code_unit(std::string_view bytes, size_t at, bool little_endian) {
    // The casts keep a byte of 0x80 or more from being sign-extended into the upper bits.
    const auto first = static_cast<uint8_t>(bytes[at]), second = static_cast<uint8_t>(bytes[at + 1]);
    return little_endian ? first | uint32_t{second} << 8 : uint32_t{first} << 8 | second;
}

void append_utf8(std::string& text, uint32_t code_point) {
    const auto byte = [&text](uint32_t value) { text.push_back(static_cast<char>(value)); };
    if (code_point < 0x80) {
        byte(code_point);
    } else if (code_point < 0x800) {
        // The lead byte holds the top bits and each further byte six more: U+00E9 becomes C3 A9.
        byte(0xC0 | code_point >> 6);
        byte(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        byte(0xE0 | code_point >> 12);
        byte(0x80 | (code_point >> 6 & 0x3F));
        byte(0x80 | (code_point & 0x3F));
    } else {
        byte(0xF0 | code_point >> 18);
        byte(0x80 | (code_point >> 12 & 0x3F));
        byte(0x80 | (code_point >> 6 & 0x3F));
        byte(0x80 | (code_point & 0x3F));
    }
}

bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// The UTF-16 text after its byte order mark (from byte 2) as UTF-8.
Outcome<std::string, SheetTextError> utf16_to_utf8(std::string_view bytes, bool little_endian) {
    const char* order = little_endian ? "UTF-16 LE" : "UTF-16 BE";
    // The conversion loop stops before a lone last byte without reporting it, so an odd length has
    // to be refused here.
    if (bytes.size() % 2 != 0)
        return SheetTextError{std::string("is ") + order + " by its byte order mark but has an odd number of bytes"};
    std::string text;
    text.reserve(bytes.size() / 2);
    // The conversion counts from after the mark, so 2 is added to give the position in the file.
    if (const std::optional<size_t> unpaired = append_utf16_as_utf8(bytes.substr(2), little_endian, text))
        return SheetTextError{std::string("is ") + order + " by its byte order mark but byte " +
                              std::to_string(*unpaired + 2) + " begins a surrogate without its pair"};
    return text;
}

}  // namespace

std::optional<size_t> append_utf16_as_utf8(std::string_view bytes, bool little_endian, std::string& text) {
    for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
        uint32_t unit = code_unit(bytes, at, little_endian);
        if (is_high_surrogate(unit) && at + 3 < bytes.size() && is_low_surrogate(code_unit(bytes, at + 2, little_endian))) {
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // U+1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (code_unit(bytes, at + 2, little_endian) - 0xDC00);
            at += 2;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            // What came before the unpaired surrogate has already been appended to `text`.
            return at;
        }
        append_utf8(text, unit);
    }
    return std::nullopt;
}

Outcome<std::string, SheetTextError> sheet_text_as_utf8(std::string bytes) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return utf16_to_utf8(bytes, true);
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return utf16_to_utf8(bytes, false);
    // For a text shorter than three bytes compare() sees a shorter string and reports a
    // difference, so nothing is erased.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    return bytes;
}
