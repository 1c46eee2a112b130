/* A helper of scripts/windows, built with MinGW and run under Wine: another
 * program that holds a file open while kadrix.exe runs.
 *
 *   hold_file read PATH    opens the file PATH for reading, sharing it only for
 *                          reading, as a picture viewer does
 *   hold_file write PATH   opens (or makes) PATH for writing, sharing it for
 *                          reading and removal, as a run writes a temporary name
 *
 * Once the file is open it prints this process's id on standard output and
 * holds the file until its standard input ends: the test says when. */
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || (wcscmp(argv[1], L"read") != 0 && wcscmp(argv[1], L"write") != 0)) {
        fprintf(stderr, "usage: hold_file read|write PATH\n");
        return 2;
    }
    const int writing = wcscmp(argv[1], L"write") == 0;
    const HANDLE file = writing ? CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL,
                                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL)
                                : CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "hold_file: cannot open the file: error %lu\n", GetLastError());
        return 1;
    }
    printf("%lu\n", (unsigned long)GetCurrentProcessId());
    fflush(stdout);
    while (getchar() != EOF) {
    }
    CloseHandle(file);
    return 0;
}
