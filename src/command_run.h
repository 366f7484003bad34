// What both commands, varline and varline-polyglot, do around their work: take a path from the
// command line, print their one line, and end with the status that tells scripts a failure.
#pragma once

#include <filesystem>
#include <string>

namespace varline {

// A path from the command line as the system opens it, and as the user typed it, for messages
// (on Windows that text is UTF-8, taken from the wide command line).
struct path_argument {
    std::filesystem::path path;
    std::string text;
};

#ifdef _WIN32
path_argument path_argument_of(const wchar_t* typed);
#else
path_argument path_argument_of(const char* typed);
#endif

// How a run ended.
enum class run_outcome {
    done,    // the command's work is whole: every line in out.pgn, or the Polyglot book in place
    usage,   // too few arguments: the command's help, not a failure
    failed,  // a message says what went wrong
};

// Prints a message, if there is one; whether it reached standard output is settled at the end,
// by the exit status.
void print_message(const std::string& text);

// 0 for a run done and for the usage text; 1 for a failure, and also when standard output did
// not take the run's messages, so that a script never reads a lost message as success.
int exit_status(run_outcome outcome);

}  // namespace varline
