// The wording of every line the tool prints (messages.h lists them), formatted here once for
// the command line and the browser page alike.
#include "messages.h"

#include <cstdarg>
#include <cstdio>

namespace varline {

namespace {

// One line; the book's path and the output's name go in as data, never as part of the format.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
message(const char* format, ...) {
    // Formats in two passes: the first only measures, the second writes into a string of the
    // measured size, so a path of any length fits. A zero or negative length, the latter an
    // encoding error, gives "".
    std::va_list arguments;
    va_start(arguments, format);
    // vsnprintf leaves the list it reads unusable, so the measuring pass takes a copy and
    // `arguments` stays fresh for the writing pass.
    std::va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text;
    if (length > 0) {
        // The measured length leaves out the terminating null that vsnprintf also writes: "Can't
        // open file %s\n" with a.abk measures 22, so 23 bytes are held and the last is cut off
        // again below.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(arguments);
    return text;
}

// walk_failure_message spells the limit out as 1000; changing MAX_PLIES stops the build here until
// that text is changed too.
static_assert(MAX_PLIES == 1000, "the line-length message names the limit");

}  // namespace

std::string usage_text() {
    return message("Simple command-line converter from ABK to PGN\n") + message("Usage: varline.exe <abk_file>\n") +
           message("Result PGN-file: out.pgn\n");
}

std::string load_failure_message(load_status status, const std::string& book_text) {
    const char* book_path = book_text.c_str();
    switch (status) {
        case load_status::cannot_open:
            return message("Can't open file %s\n", book_path);
        case load_status::cannot_read:
            return message("Can't read file %s\n", book_path);
        case load_status::out_of_memory:
            return message("Not enough memory to load %s\n", book_path);
        case load_status::loaded:
            break;
    }
    return "";
}

std::string create_failure_message(const std::string& output_name) {
    return message("Can't create file %s\n", output_name.c_str());
}

std::string walk_failure_message(const walk_result& result, const book_image& book) {
    switch (result.status) {
        case walk_status::out_of_file:
            return message("Error: out of file\n");
        case walk_status::line_too_long:
            return message("Error: line longer than 1000 plies\n");
        case walk_status::loop_in_book:
            return message("Error: loop in book at entry %d\n", result.entry);
        case walk_status::book_expands:
            // The limit is worked out again from the book, since the result carries only an entry.
            // The cast matches %llu on platforms where std::uint64_t is another type.
            return message("Error: book lines exceed %llu moves\n", static_cast<unsigned long long>(move_limit(book)));
        case walk_status::out_of_memory:
            return message("Not enough memory to walk the book\n");
        // Gives "" although it is a failure: conversion_failure_message reports it through
        // `written`, so a caller must pass false there or nothing is printed.
        case walk_status::write_failed:
        case walk_status::complete:
            break;
    }
    return "";
}

std::string write_failure_message(const std::string& output_name) {
    return message("Error: can't write %s\n", output_name.c_str());
}

std::string conversion_failure_message(const walk_result& walk, bool written, const book_image& book,
                                       const std::string& output_name) {
    // `written` is tested first: a loop in a book whose text was stored gives the loop's line, the
    // same loop with a failed close gives the write failure's.
    return written ? walk_failure_message(walk, book) : write_failure_message(output_name);
}

// varline-polyglot's own lines (tests/check_messages.py holds those below against its manual page).

std::string polyglot_usage_text() {
    return message("Writes an ABK opening book as a Polyglot opening book\n") +
           message("Usage: varline-polyglot <abk_file> <bin_file>\n");
}

std::string refused_moves_message(std::uint64_t refused_moves) {
    if (refused_moves == 0) return "";
    return message("Left out with the lines below them, moves the rules refuse: %llu\n",
                   static_cast<unsigned long long>(refused_moves));
}

std::string no_legal_move_message(const std::string& output_name) {
    return message("Error: no legal move in the book, %s not written\n", output_name.c_str());
}

std::string polyglot_message(const polyglot_result& result, bool written, const book_image& book,
                             const std::string& output_name) {
    const bool walked = result.walk.status == walk_status::complete;
    // Tested before `written`, so a completed walk without entries gets this line even when
    // `written` is false. A walk that stopped early falls through to its own failure, whatever its
    // entry count.
    if (walked && result.entries == 0) return no_legal_move_message(output_name);
    if (!walked || !written) return conversion_failure_message(result.walk, written, book, output_name);
    // Reached only with the walk complete and the entries written, so a count of refused moves
    // never hides a failure.
    return refused_moves_message(result.refused_moves);
}

}  // namespace varline
