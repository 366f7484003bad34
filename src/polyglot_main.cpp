// varline-polyglot: writes an ABK opening book as a Polyglot book, every position of every line
// of the book with the move the book plays there.
//
// The book is walked as varline walks it, with its limits and its messages. The Polyglot book is
// written to a temporary file beside BOOK.bin and renamed to BOOK.bin once it is whole: a run that
// fails leaves no half-written book, and an old BOOK.bin as it was. Exit status as varline's: 0
// for a book written (moves the rules refuse left out, and counted) and for the usage text, 1 for
// every failure, with its one line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "book_image.h"
#include "command_run.h"
#include "messages.h"
#include "polyglot_book.h"
#include "system.h"
#include "text_output.h"

namespace varline {
namespace {

struct polyglot_arguments {
    path_argument book;
    path_argument output;
};

// The temporary file, removed unless it has become BOOK.bin.
struct temporary_file {
    std::filesystem::path path;
    std::FILE* file = nullptr;
    ~temporary_file() {
        if (file) std::fclose(file);
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove(path, ignored);
    }
};

run_outcome run_polyglot(const std::optional<polyglot_arguments>& arguments) {
    if (!arguments) {
        print_message(polyglot_usage_text());
        return run_outcome::usage;
    }
    const load_result book = load_book_image(arguments->book.path);
    if (book.status != load_status::loaded) {
        print_message(load_failure_message(book.status, arguments->book.text));
        return run_outcome::failed;
    }

    const std::string& output_name = arguments->output.text;
    temporary_file temporary;
    temporary.file = create_beside(arguments->output.path, temporary.path);
    if (!temporary.file) {
        print_message(create_failure_message(output_name));
        return run_outcome::failed;
    }

    file_sink sink(temporary.file);
    const polyglot_result result = write_polyglot_book(book.image, sink);
    const bool closed = std::fclose(temporary.file) == 0;
    temporary.file = nullptr;

    const bool written = result.walk.status != walk_status::write_failed && closed;
    const bool whole = result.walk.status == walk_status::complete && result.entries > 0 && written;
    if (whole && !replace_file(temporary.path, arguments->output.path)) {
        print_message(write_failure_message(output_name));
        return run_outcome::failed;
    }
    if (whole) temporary.path.clear();
    print_message(polyglot_message(result, written, book.image, output_name));
    return whole ? run_outcome::done : run_outcome::failed;
}

}  // namespace
}  // namespace varline

// Arguments after the second are ignored.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    std::optional<varline::polyglot_arguments> arguments;
    if (argc >= 3)
        arguments = varline::polyglot_arguments{varline::path_argument_of(argv[1]), varline::path_argument_of(argv[2])};
    return varline::exit_status(varline::run_polyglot(arguments));
}
