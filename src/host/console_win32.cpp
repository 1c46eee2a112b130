// The process on a Windows console: wide arguments, whole-line output with
// paths in the console's code page, standard error as characters on a console
// and as UTF-8 elsewhere, no "no disk" dialog, and a window that waits for a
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

// On a console, the characters through WriteConsoleW: the C runtime would write
// the bytes (or decode them by its locale), which the console reads in its own
// code page. Elsewhere the bytes through the C runtime, which writes each line
// feed as CR LF. Text that is not UTF-8 goes as bytes either way.
void write_to_standard_error(const std::string& utf8) {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    const std::optional<std::wstring> wide =
        GetConsoleMode(handle, &mode) ? host::utf8_to_utf16(utf8) : std::optional<std::wstring>();
    if (!wide) {
        std::fputs(utf8.c_str(), stderr);
        return;
    }
    std::fflush(stderr);  // whatever the C runtime holds for standard error goes first
    const std::wstring lines = with_crlf(*wide);
    DWORD written = 0;
    WriteConsoleW(handle, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
}

std::string console_text(const std::string& utf8) {
    UINT code_page = GetConsoleOutputCP();
    if (code_page == 0) code_page = GetACP();  // no console: what a file gets
    return host::utf8_to_code_page(utf8, code_page);
}
