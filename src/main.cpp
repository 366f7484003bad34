// varline: converts an ABK opening book into out.pgn, one game for every line of the book.
//
// A complete conversion prints nothing and exits 0; the usage text is printed and exits 0 too;
// every failure prints its one line on standard output and exits 1, so that scripts can tell a
// broken book by the status alone.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "book_image.h"
#include "command_run.h"
#include "conversion.h"
#include "line_walk.h"
#include "messages.h"
#include "system.h"
#include "text_output.h"

namespace varline {
namespace {

#ifdef VARLINE_WALK_THREADS_VARIABLE
// Test and benchmark builds only: VARLINE_WALK_THREADS=N walks on N threads, cut finest, a small
// book too, so that the tests meet the split on every book; 1 is the one-thread walk.
walk_threads asked_walk_threads() {
    const char* text = std::getenv("VARLINE_WALK_THREADS");
    if (!text || !*text) return {};
    const unsigned long count = std::strtoul(text, nullptr, 10);
    if (count < 2) return {static_cast<unsigned>(count), {}};
    return {static_cast<unsigned>(count), finest_spread()};
}
#else
walk_threads asked_walk_threads() { return {}; }
#endif

// The output's name is fixed.
constexpr char OUTPUT_NAME[] = "out.pgn";

run_outcome run_conversion(const std::optional<path_argument>& argument) {
    if (!argument) {
        print_message(usage_text());
        return run_outcome::usage;
    }

    // The book is read whole and closed before out.pgn is created, so a book of that name converts.
    const load_result book = load_book_image(argument->path);
    if (book.status != load_status::loaded) {
        print_message(load_failure_message(book.status, argument->text));
        return run_outcome::failed;
    }

    // Created now, emptied by the thread that writes it, while the walk runs ahead.
    std::FILE* file = open_for_replacing(OUTPUT_NAME);
    if (!file) {
        print_message(create_failure_message(OUTPUT_NAME));
        return run_outcome::failed;
    }
    // The output keeps its own large buffer; a second one in stdio would only copy it again.
    std::setvbuf(file, nullptr, _IONBF, 0);

    // The kernel's writing of the text overlaps the walk.
    file_sink sink(file, true);
    const conversion_result conversion = write_book_lines(book.image, sink, asked_walk_threads());
    const walk_result& result = conversion.walk;
    const bool finished = conversion.stored;
    const bool closed = std::fclose(file) == 0;

    const bool written = finished && closed;
    print_message(conversion_failure_message(result, written, book.image, OUTPUT_NAME));
    return result.status == walk_status::complete && written ? run_outcome::done : run_outcome::failed;
}

}  // namespace
}  // namespace varline

// Arguments after the first are ignored.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    std::optional<varline::path_argument> book;
    if (argc >= 2) book = varline::path_argument_of(argv[1]);
    return varline::exit_status(varline::run_conversion(book));
}
