// The process on its console. On Windows: the arguments read as UTF-16 and
// handed on in UTF-8, standard output written a whole line at a time, its
// message lines and standard error written as characters on a console and as
// UTF-8 into a file or pipe, no "no disk" dialog for an empty
// drive, and a window that stays open until a key when the program has it
// alone (started from Explorer). Elsewhere the run is called as it is.
#pragma once

#include <string>
#include <string_view>

// The program's run, as main would be.
using ProgramRun = int (*)(int argc, const char* const* argv);

// Prepares the console, calls `run` with the arguments in UTF-8 and returns
// its exit status once its output is out (and the key pressed, if waited for).
// On POSIX the signals that interrupt a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT)
// are blocked in every thread and taken by a thread of their own, which calls
// the interruption cleanup and then lets the signal end the process as it
// would have.
int run_in_console(int argc, char** argv, ProgramRun run);

// What an interruption does before the process ends (POSIX; on Windows the
// output layer takes console control events itself): one function of the
// run's, nullptr for none. It runs on its own thread while the others go on.
using InterruptionCleanup = void (*)();
void set_interruption_cleanup(InterruptionCleanup cleanup);

// Writes a line of standard output (a message line, which may quote a path
// in UTF-8) as standard error's reasons are written: on a Windows console as
// its characters (UTF-16), so that a name shows whole whatever the console's
// code page; into a file or pipe, and on POSIX, as its bytes. Text that is
// ASCII or not UTF-8 goes as its bytes everywhere.
void write_line_to_standard_output(std::string_view text);

// Writes UTF-8 text to standard error, the one way every reason, notice and
// hint goes there. On a Windows console as its characters (UTF-16, so any
// name reads right whatever the console's code page); into a file or pipe,
// and on POSIX, as its bytes.
void write_to_standard_error(const std::string& utf8);

// Whether standard error is a terminal (a console on Windows), where a line
// rewritten in place can show how far a long piece of work is.
bool standard_error_is_terminal();

// Whether this process has a console of its own, which Explorer made for it
// (kadrix.exe started by a double click or by files dropped on it), so that
// the window stays open after the last line; never on POSIX.
bool console_of_its_own();

// Whether the window stays open after the last line: only when this process
// is the one process on its console (Explorer made the console for it) and
// standard output goes to that console, not to a file or pipe.
bool keeps_window_open(unsigned long console_processes, bool output_is_console);
