/*
 * Handles a command's path, messages and exit status; exit_status belongs after the last print,
 * since it judges only the output written before it.
 */
#include "command_run.h"

#include <cstdio>
#include <cstdlib>

#include "system.h"

namespace varline {

#ifdef _WIN32
path_argument path_argument_of(const wchar_t* typed) { return {std::filesystem::path(typed), utf8_text(typed)}; }
#else
path_argument path_argument_of(const char* typed) { return {typed, typed}; }
#endif

void print_message(const std::string& text) {
    if (!text.empty()) print_text(text);
}

// The flush makes buffered text meet its write error now; ferror also catches an earlier failed
// write, which a later successful flush would not report.
int exit_status(run_outcome outcome) {
    const bool messages_delivered = std::fflush(stdout) == 0 && !std::ferror(stdout);
    return outcome != run_outcome::failed && messages_delivered ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace varline
