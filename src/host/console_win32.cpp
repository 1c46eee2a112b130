// The process on a Windows console: wide arguments, whole-line output, its
// message lines and standard error as characters on a console and as UTF-8
// elsewhere, no "no disk" dialog, and a window that waits for a
// key when Explorer made it.
#include "host/console.h"

#include <conio.h>
#include <windows.h>

#include <clocale>
#include <cstdio>
#include <vector>

#include "host/text_encoding_win32.h"

// The C runtime's own parser of the command line (msvcrt), the one that made
// argv: the wide arguments split by the same rules.
struct _startupinfo {
    int newmode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expand_wildcards,
                              _startupinfo* startup);

namespace {

// Large enough for the longest line, so that each flush is one write.
constexpr size_t OUTPUT_BUFFER = 64 * 1024;

bool is_console(DWORD standard_handle) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(standard_handle), &mode) != 0;
}

// The arguments in UTF-8, or nothing when the wide ones cannot be had.
std::vector<std::string> utf8_arguments() {
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    _startupinfo startup = {0};
    std::vector<std::string> arguments;
    if (__wgetmainargs(&count, &wide, &environment, 0, &startup) != 0 || wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i) {
        std::optional<std::string> argument = host::utf16_to_utf8(wide[i]);
        if (!argument) return {};
        arguments.push_back(std::move(*argument));
    }
    return arguments;
}

// A C runtime that decodes what it writes to a console by its locale's code
// page (Wine's msvcrt does; Windows' writes the bytes as they are) must use the
// console's own, so that the bytes show as the console shows any others.
void decode_console_output_as_console() {
    if (!is_console(STD_OUTPUT_HANDLE)) return;
    char locale[16];
    std::snprintf(locale, sizeof locale, ".%u", GetConsoleOutputCP());
    std::setlocale(LC_CTYPE, locale);
}

// The text with each line feed as CR LF, as the C runtime writes a line into a file.
std::wstring with_crlf(const std::wstring& text) {
    std::wstring lines;
    lines.reserve(text.size() + 8);
    for (const wchar_t c : text) {
        if (c == L'\n') lines += L'\r';
        lines += c;
    }
    return lines;
}

void wait_for_key() {
    write_to_standard_error("Press any key to close this window.");
    std::fflush(stderr);
    _getch();
    write_to_standard_error("\n");
    std::fflush(stderr);
}

}  // namespace

int run_in_console(int argc, char** argv, ProgramRun run) {
    SetErrorMode(SEM_FAILCRITICALERRORS);  // an empty drive gives the open error, not a dialog
    std::setvbuf(stdout, nullptr, _IOFBF, OUTPUT_BUFFER);
    std::setvbuf(stderr, nullptr, _IOFBF, OUTPUT_BUFFER);
    decode_console_output_as_console();

    std::vector<std::string> arguments = utf8_arguments();
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const int status = arguments.empty() ? run(argc, argv) : run(static_cast<int>(arguments.size()), pointers.data());

    std::fflush(stdout);
    std::fflush(stderr);
    if (console_of_its_own()) wait_for_key();
    return status;
}

bool console_of_its_own() {
    DWORD process = 0;
    return keeps_window_open(GetConsoleProcessList(&process, 1), is_console(STD_OUTPUT_HANDLE));
}

bool standard_error_is_terminal() { return is_console(STD_ERROR_HANDLE); }

namespace {

bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// On a console, the characters of UTF-8 text through WriteConsoleW, after
// what the C runtime holds for `stream`: the C runtime would write the bytes
// (or decode them by its locale), which the console reads in its own code
// page. False when `standard_handle` is no console or the text no UTF-8.
bool write_characters_to_console(DWORD standard_handle, std::FILE* stream, std::string_view utf8) {
    const HANDLE handle = GetStdHandle(standard_handle);
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode)) return false;
    const std::optional<std::wstring> wide = host::utf8_to_utf16(utf8);
    if (!wide) return false;
    std::fflush(stream);
    const std::wstring lines = with_crlf(*wide);
    DWORD written = 0;
    WriteConsoleW(handle, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
    return true;
}

}  // namespace

// On a console as its characters; elsewhere the bytes through the C runtime,
// which writes each line feed as CR LF. Text that is not UTF-8 goes as bytes
// either way.
void write_to_standard_error(const std::string& utf8) {
    if (!write_characters_to_console(STD_ERROR_HANDLE, stderr, utf8)) std::fputs(utf8.c_str(), stderr);
}

// ASCII lines (and the memory failure's, which is no UTF-8 and must need no
// memory) go as bytes: the console shows them alike in every code page.
void write_line_to_standard_output(std::string_view text) {
    if (is_ascii(text) || !write_characters_to_console(STD_OUTPUT_HANDLE, stdout, text))
        std::printf("%.*s", static_cast<int>(text.size()), text.data());
}
