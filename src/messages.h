// The lines the tool prints, one per failure, worded the same on the command line and in the
// browser page. Each ends with a newline; an outcome that is no failure gives "".
#pragma once

#include <cstdint>
#include <string>

#include "book_image.h"
#include "line_walk.h"
#include "polyglot_book.h"

namespace varline {

// The three lines printed when no book is named.
std::string usage_text();

// Why a book did not load, naming it as the user gave it.
std::string load_failure_message(load_status status, const std::string& book_text);

// Why the output could not be created, naming it as the user knows it (the command line's
// out.pgn, the page's file of the user's choice).
std::string create_failure_message(const std::string& output_name);

// Why the walk stopped; a failed write is told by write_failure_message instead.
std::string walk_failure_message(const walk_result& result, const book_image& book);

// Why the output, named as above, is incomplete after a write failed.
std::string write_failure_message(const std::string& output_name);

// The one line for a conversion that walked `walk` and whose output was `written` whole or not:
// a failed write wins over the walk's failure, since only its line is true of what the output
// holds; "" for a conversion that completed.
std::string conversion_failure_message(const walk_result& walk, bool written, const book_image& book,
                                       const std::string& output_name);

// varline-polyglot's own lines; its book, walk and output failures are the ones above.

// The two lines printed when the book and the Polyglot book are not both named.
std::string polyglot_usage_text();

// The moves the rules refuse, left out of the Polyglot book with the lines below them; "" for none.
std::string refused_moves_message(std::uint64_t refused_moves);

// A book without one legal move, for which no Polyglot book, named as above, is written.
std::string no_legal_move_message(const std::string& output_name);

// The one line for a Polyglot book whose entries were `written` whole or not, as the command line
// and the page print it: the failure (a failed write first, as for out.pgn), else the moves left
// out; "" for a book written whole with none left out.
std::string polyglot_message(const polyglot_result& result, bool written, const book_image& book,
                             const std::string& output_name);

}  // namespace varline
