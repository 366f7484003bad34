// varline: converts an ABK opening book into out.pgn, one game for every line of the book.
//
// Every run ends with status 0; a complete conversion prints nothing, so any line on standard
// output means that something went wrong.
#include <cstdio>

#include "book_image.h"
#include "line_walk.h"

namespace varline {
namespace {

// The output's name is fixed, and spelled out in the messages so that they read as documented.
constexpr char OUTPUT_NAME[] = "out.pgn";
static_assert(MAX_PLIES == 1000, "the line-length message names the limit");

void print_load_failure(load_status status, const char* book_path) {
    switch (status) {
        case load_status::cannot_open: std::printf("Can't open file %s\n", book_path); break;
        case load_status::cannot_read: std::printf("Can't read file %s\n", book_path); break;
        case load_status::out_of_memory: std::printf("Not enough memory to load %s\n", book_path); break;
        case load_status::loaded: break;
    }
}

void print_walk_failure(const walk_result& result, const book_image& book) {
    switch (result.status) {
        case walk_status::out_of_file: std::printf("Error: out of file\n"); break;
        case walk_status::line_too_long: std::printf("Error: line longer than 1000 plies\n"); break;
        case walk_status::loop_in_book: std::printf("Error: loop in book at entry %d\n", result.entry); break;
        case walk_status::book_expands:
            std::printf("Error: book lines exceed %llu moves\n", static_cast<unsigned long long>(move_limit(book)));
            break;
        case walk_status::write_failed:  // reported with the closing of the file
        case walk_status::complete: break;
    }
}

int run_conversion(int argc, char** argv) {
    if (argc < 2) {
        std::printf("Simple command-line converter from ABK to PGN\n");
        std::printf("Usage: varline.exe <abk_file>\n");
        std::printf("Result PGN-file: out.pgn\n");
        return 0;
    }
    const char* book_path = argv[1];

    // The book is read whole and closed before out.pgn is created, so a book of that name converts.
    const load_result book = load_book_image(book_path);
    if (book.status != load_status::loaded) {
        print_load_failure(book.status, book_path);
        return 0;
    }

    std::FILE* file = std::fopen(OUTPUT_NAME, "w");
    if (!file) {
        std::printf("Can't create file out.pgn\n");
        return 0;
    }
    // The output keeps its own large buffer; a second one in stdio would only copy it again.
    std::setvbuf(file, nullptr, _IONBF, 0);

    file_sink sink(file);
    pgn_output output(sink);
    const walk_result result = walk_book_lines(book.image, output);
    const bool finished = output.finish();
    const bool closed = std::fclose(file) == 0;

    print_walk_failure(result, book.image);
    if (!finished || !closed) std::printf("Error: can't write out.pgn\n");
    return 0;
}

}  // namespace
}  // namespace varline

int main(int argc, char** argv) { return varline::run_conversion(argc, argv); }
