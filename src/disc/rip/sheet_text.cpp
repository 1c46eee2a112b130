#include "disc/rip/sheet_text.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view take_word(std::string_view& rest) {
    rest = trim(rest);
    size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    const std::string_view word = rest.substr(0, end);
    rest = trim(rest.substr(end));
    return word;
}

std::string_view take_line(std::string_view& rest) {
    const size_t end = rest.find_first_of("\r\n");
    if (end == std::string_view::npos) {
        const std::string_view line = rest;
        rest = {};
        return line;
    }
    const std::string_view line = rest.substr(0, end);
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
        result = result * 10 + static_cast<uint32_t>(c - '0');
    }
    value = result;
    return true;
}

bool parse_msf(std::string_view text, size_t minute_digits, uint32_t& frames) {
    const size_t first = text.find(':');
    const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    uint32_t minutes = 0, seconds = 0, frame = 0;
    if (!parse_decimal(text.substr(0, first), minute_digits, minutes) ||
        !parse_decimal(text.substr(first + 1, second - first - 1), 2, seconds) ||
        !parse_decimal(text.substr(second + 1), 2, frame) || seconds >= 60 || frame >= 75)
        return false;
    frames = (minutes * 60 + seconds) * 75 + frame;
    return true;
}
