// varline: converts an ABK opening book into out.pgn, one game for every line of the book.
//
// A complete conversion prints nothing and exits 0, as does the usage text; every failure prints
// its one line on standard output and exits 1, so that scripts can tell a broken book by the
// status alone.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "book_image.h"
#include "line_walk.h"
#include "pgn_output.h"
#include "system.h"

namespace varline {
namespace {

// The book's path as the system opens it, and as the user typed it, for messages (on Windows
// that text is UTF-8, taken from the wide command line).
struct book_argument {
    std::filesystem::path path;
    std::string text;
};

// One line of output; the book's path goes in as data, never as part of the format.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((format(printf, 1, 2)))
#endif
void print_message(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length > 0) {
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(static_cast<std::size_t>(length));
        print_text(text);
    }
    va_end(arguments);
}

// The output's name is fixed, and spelled out in the messages so that they read as documented.
constexpr char OUTPUT_NAME[] = "out.pgn";
static_assert(MAX_PLIES == 1000, "the line-length message names the limit");

void print_load_failure(load_status status, const std::string& book_text) {
    const char* book_path = book_text.c_str();
    switch (status) {
        case load_status::cannot_open: print_message("Can't open file %s\n", book_path); break;
        case load_status::cannot_read: print_message("Can't read file %s\n", book_path); break;
        case load_status::out_of_memory: print_message("Not enough memory to load %s\n", book_path); break;
        case load_status::loaded: break;
    }
}

void print_walk_failure(const walk_result& result, const book_image& book) {
    switch (result.status) {
        case walk_status::out_of_file: print_message("Error: out of file\n"); break;
        case walk_status::line_too_long: print_message("Error: line longer than 1000 plies\n"); break;
        case walk_status::loop_in_book: print_message("Error: loop in book at entry %d\n", result.entry); break;
        case walk_status::book_expands:
            print_message("Error: book lines exceed %llu moves\n", static_cast<unsigned long long>(move_limit(book)));
            break;
        case walk_status::write_failed:  // reported with the closing of the file
        case walk_status::complete: break;
    }
}

// How a run ended.
enum class run_outcome {
    converted,  // every line of the book is in out.pgn
    usage,      // no book was named: the tool's help, not a failed conversion
    failed,     // a message says what went wrong
};

run_outcome run_conversion(const std::optional<book_argument>& argument) {
    if (!argument) {
        print_message("Simple command-line converter from ABK to PGN\n");
        print_message("Usage: varline.exe <abk_file>\n");
        print_message("Result PGN-file: out.pgn\n");
        return run_outcome::usage;
    }

    // The book is read whole and closed before out.pgn is created, so a book of that name converts.
    const load_result book = load_book_image(argument->path);
    if (book.status != load_status::loaded) {
        print_load_failure(book.status, argument->text);
        return run_outcome::failed;
    }

    std::FILE* file = std::fopen(OUTPUT_NAME, "w");
    if (!file) {
        print_message("Can't create file out.pgn\n");
        return run_outcome::failed;
    }
    // The output keeps its own large buffer; a second one in stdio would only copy it again.
    std::setvbuf(file, nullptr, _IONBF, 0);

    // The kernel's writing of one buffer overlaps the walk's filling of the next.
    file_sink sink(file);
    pgn_output output(sink, write_mode::overlapped);
    const walk_result result = walk_book_lines(book.image, output);
    const bool finished = output.finish();
    const bool closed = std::fclose(file) == 0;

    print_walk_failure(result, book.image);
    if (!finished || !closed) print_message("Error: can't write out.pgn\n");
    return result.status == walk_status::complete && finished && closed ? run_outcome::converted
                                                                         : run_outcome::failed;
}

// The one place where a run's outcome becomes its status. Messages that could not reach standard
// output (closed, or on a full disk) still leave a failure: the status is then all that tells.
int exit_status(run_outcome outcome) {
    const bool messages_delivered = std::fflush(stdout) == 0 && !std::ferror(stdout);
    return outcome != run_outcome::failed && messages_delivered ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace
}  // namespace varline

// Arguments after the first are ignored.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::optional<varline::book_argument> book;
    if (argc >= 2) {
        book = varline::book_argument{std::filesystem::path(argv[1]), varline::utf8_text(argv[1])};
    }
    return varline::exit_status(varline::run_conversion(book));
}
#else
int main(int argc, char** argv) {
    std::optional<varline::book_argument> book;
    if (argc >= 2) book = varline::book_argument{argv[1], argv[1]};
    return varline::exit_status(varline::run_conversion(book));
}
#endif
