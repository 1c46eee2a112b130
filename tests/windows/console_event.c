/* A helper of scripts/windows, built with MinGW and run under Wine on a console.
 *
 *   console_event --pid            prints the id that this process was given
 *   console_event PROGRAM ARG...   starts PROGRAM ARG... on this console, waits
 *                                  until its first picture (EVEGR_*.BMP) is in
 *                                  the current folder, sends Ctrl+C to the
 *                                  console and prints the program's exit status
 *                                  on standard error (standard output is the
 *                                  program's)
 *
 * The picture, not a time, says when: the run is stopped where the test chooses.
 * This process keeps going on the event; the program gets it as a user's Ctrl+C. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static BOOL WINAPI keep_going(DWORD event) {
    (void)event;
    return TRUE;
}

/* The command line after this program's own name. */
static wchar_t* rest_of_command_line(void) {
    wchar_t* line = GetCommandLineW();
    int quoted = 0;
    while (*line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'))) {
        if (*line == L'"') quoted = !quoted;
        ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

static int first_picture_is_there(void) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(L"EVEGR_*.BMP", &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    FindClose(search);
    return 1;
}

int main(void) {
    wchar_t* command = rest_of_command_line();
    if (wcscmp(command, L"--pid") == 0) {
        printf("%lu\n", (unsigned long)GetCurrentProcessId());
        return 0;
    }
    SetConsoleCtrlHandler(keep_going, TRUE); /* a handler of its own: the program does not inherit it */
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "console_event: cannot start the program: error %lu\n", GetLastError());
        return 2;
    }
    while (!first_picture_is_there()) {
        if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) {
            fprintf(stderr, "console_event: the program ended before its first picture\n");
            return 3;
        }
    }
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        fprintf(stderr, "console_event: no console control event: error %lu\n", GetLastError());
        return 4;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    fprintf(stderr, "console_event: the program ended with status %lx\n", (unsigned long)status);
    return 0;
}
