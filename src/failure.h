// What can stop a run, as a value: every layer hands its failure back up to the
// run, which prints its one line (and the reason on standard error) and ends
// with status 1. This is the program's one vocabulary of failures; a layer with
// finer reasons of its own (a rip parser, the CHD reader) keeps them in a small
// typed error and converts it to a Failure in one place. Ground floor: it
// includes nothing of the program's own.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

enum class Message {
    usage,   // no argument
    memory,  // a buffer cannot be allocated
    open,    // an archive cannot be opened; subject: the path as messages quote it
    read,    // an archive ends before a block that it needs; subject: its path
    data,    // a block would expand past the image buffer; subject: its path
    create,  // an output file cannot be created; subject: its name
    write,   // an output file cannot be written completely; subject: its name
    jobs,    // the job count of -j is no number from 1 to 64; subject: as given
};

struct Failure {
    Message message;
    std::string subject;  // what the one line quotes
    std::string reason{};  // why, for standard error ("No such file or directory"); may be empty, or
                           // several lines ('\n' between), each printed as a line of its own
};

// Empty when the step succeeded.
using Result = std::optional<Failure>;

// A value, or the error that kept it from being made. E is Failure unless a
// layer keeps a typed error of its own.
template <typename T, typename E = Failure>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Outcome(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& error() const { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};
