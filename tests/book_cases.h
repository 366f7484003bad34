// Books whose whole story is in their bytes: the text each converts to and how the conversion
// ends. One table for both levels that convert a book: the walk over its image
// (line_walk_test.cpp) and the built tool over its file (end_to_end_test.cpp), so that a case is
// written once and a change to it reaches both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "book_builder.h"
#include "expected_text.h"
#include "line_walk.h"

namespace varline::testing {

// One book with all that a run over it must give. Entries of the table are filled by position, so
// the order of the fields matters, and the defaults describe a walk that completes: a case for
// such a book stops after `text`. The book is a function rather than a builder, so its bytes are
// made when a test calls it and not while the table is initialised.
struct book_case {
    const char* name;
    std::function<book_builder()> book;
    out_pgn_check text;  // what the walk writes, and so out.pgn
    walk_status status = walk_status::complete;
    std::int32_t entry = 0;    // the entry a loop or a link out of the book is reported at
    std::string message = "";  // the tool's one line on standard output; none when complete
};

// Names the case in test listings instead of dumping its bytes.
inline void PrintTo(const book_case& c, std::ostream* os) { *os << c.name; }

// Names no entry, so cases that share it are told apart by their `entry` field alone, such as 902
// against 1,000,000. It has to stand above BOOK_CASES, whose initialisers copy it.
inline const std::string OUT_OF_FILE = "Error: out of file\n";
// Takes the same number as the case's `entry` field, and the two must agree: it is the entry met
// again, not the one holding the link back. Where 901 answers with 900, the line ends in "entry
// 900".
inline std::string loop_at(std::int32_t entry) {
    return "Error: loop in book at entry " + std::to_string(entry) + "\n";
}

// In the expected texts game() stands for a finished game, while a bare TAGS followed by moves is
// a game the failure cut short. What was written before a failure therefore stays part of the
// expectation. The rows run from books that complete, through the limits on plies and moves, to
// links out of the file and loops.
inline const book_case BOOK_CASES[] = {
    {"worked example: answers before alternatives, replayed prefixes",
     [] {
         // The two numbers after a move are its first answer and its next alternative. The walk
         // goes 900, 901, 902 and ends a game there. Alternative 903 of 902 then starts a new game
         // that repeats e2e4 e7e5, and 904, an alternative of the root itself, has nothing to
         // repeat.
         return book_builder()
             .move(900, "e2e4", 901, 904)
             .move(901, "e7e5", 902)
             .move(902, "g1f3", NONE, 903)
             .move(903, "f1c4")
             .move(904, "d2d4");
     },
     exactly(game("1.e2e4 e7e5 2.g1f3 ") + game("1.e2e4 e7e5 2.f1c4 ") + game("1.d2d4 "))},
    {"root alone", [] { return book_builder().move(900, "e2e4"); }, exactly(game("1.e2e4 "))},
    {"silent root alone leaves an empty movetext line", [] { return book_builder().entry(900, 248, 250); },
     exactly(game(""))},
    {"silent root still takes ply 0", [] { return book_builder().entry(900, 255, 255, 901).line(901, "e2e4 e7e5"); },
     exactly(game("e2e4 2.e7e5 "))},
    {"silent entry mid-line keeps the numbering",
     [] { return book_builder().move(900, "e2e4", 901).entry(901, 250, 249, 902).move(902, "g1f3"); },
     exactly(game("1.e2e4 2.g1f3 "))},
    {"silent entry is skipped in replayed prefixes too",
     [] {
         // Entry 900 writes nothing but uses up ply 0, so e2e4 falls on Black's ply and gets no
         // number, and e7e5 opens move 2. The second game, for alternative 903, repeats 900 and
         // 901 and must count the silent ply again, or c7c5 would lose its "2.".
         return book_builder()
             .entry(900, 250, 249, 901)
             .move(901, "e2e4", 902)
             .move(902, "e7e5", NONE, 903)
             .move(903, "c7c5");
     },
     exactly(game("e2e4 2.e7e5 ") + game("e2e4 2.c7c5 "))},
    {"one rank-32 square is not silent", [] { return book_builder().entry(900, 255, square("e2")); },
     exactly(game("1.h32e2 "))},
    {"square codes above 63 decode to ranks 9..32",
     [] { return book_builder().entry(900, 100, 64, 901).entry(901, 7, 255); }, exactly(game("1.e13a9 h1h32 "))},
    {"promotion letters, Black's negated codes, unknown codes",
     [] {
         // The last argument is the promotion byte. 4 gives Q and 1 gives R; 252 is 256 - 4, the
         // byte for -4, and gives Q again, as 254 for -2 gives N. Code 7 has no letter, so the
         // move ends after its squares. Square 4 is e1.
         return book_builder()
             .entry(900, square("e7"), square("e8"), 901, NONE, 4)
             .entry(901, square("e2"), 4, 902, NONE, 252)
             .entry(902, square("e7"), square("e8"), 903, NONE, 1)
             .entry(903, square("e2"), 4, 904, NONE, 254)
             .entry(904, square("e7"), square("e8"), NONE, NONE, 7);
     },
     exactly(game("1.e7e8Q e2e1Q 2.e7e8R e2e1N 3.e7e8 "))},
    {"promotion codes 5..255 write nothing unprintable",
     [] {
         // A single line of 252 plies: the root, then one entry for each code, 905 for code 5 up
         // to 1155 for code 255. Only the opening is spelled out in the expected text, because the
         // range also takes in negated codes such as 252, which do write a letter.
         book_builder built;
         // The counter is an int and is narrowed only when passed on: a std::uint8_t would wrap
         // from 255 to 0 and the loop would never end.
         for (int code = 5; code <= 255; ++code)
             built.move(900 + code, "e7e8", code < 255 ? 901 + code : NONE, NONE, static_cast<std::uint8_t>(code));
         // The root leads straight to 905, which puts code 5 on Black's first ply and code 6 on
         // White's second move.
         return built.move(900, "e2e4", 905);
     },
     printable_from(TAGS + "1.e2e4 e7e8 2.e7e8 ")},
    {"14 plies: break before Black's seventh move, which carries no number",
     [] { return book_builder().line(900, "g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6"); },
     exactly(game("1.g1f3 g8f6 2.g1f3 g8f6 3.g1f3 g8f6 4.g1f3 g8f6 5.g1f3 g8f6 6.g1f3 g8f6 7.g1f3 \ng8f6 "))},
    {"move numbers of two digits are written in full and counted as 3",
     [] {
         // 21 plies, so that the numbers reach 10 and 11. The first text line holds 79 characters,
         // six full moves of 12 and "7.g1f3 " of 7, and another "g8f6 " would bring it to 84. The
         // second comes to 50 with the longer numbers and needs no break.
         return book_builder().line(900,
                                    "g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 "
                                    "g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3");
     },
     exactly(game("1.g1f3 g8f6 2.g1f3 g8f6 3.g1f3 g8f6 4.g1f3 g8f6 5.g1f3 g8f6 6.g1f3 g8f6 7.g1f3 \n"
                  "g8f6 8.g1f3 g8f6 9.g1f3 g8f6 10.g1f3 g8f6 11.g1f3 "))},
    {"climbing past depths without alternatives; the alternative at ply 2 is numbered",
     [] {
         // line() fills entries 900 to 905, one a ply. Entry 902 is then written again to add
         // alternative 906, with its answer 903 repeated so that the long line stays joined. From
         // 905 the walk has to go back past 904 and 903, which offer nothing, before it finds 906
         // at ply 2.
         return book_builder().line(900, "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6").move(902, "g1f3", 903, 906).move(906, "f1c4");
     },
     exactly(game("1.e2e4 e7e5 2.g1f3 b8c6 3.f1b5 a7a6 ") + game("1.e2e4 e7e5 2.f1c4 "))},
    {"next_sibling 0 leads to entry 0", [] { return book_builder().move(0, "d2d4").move(900, "e2e4", NONE, 0); },
     exactly(game("1.e2e4 ") + game("1.d2d4 "))},
    {"first_child 0 ends the line", [] { return book_builder().move(0, "d2d4").move(900, "e2e4", 0); },
     exactly(game("1.e2e4 "))},
    {"shared answers that do not loop are walked under each parent",
     [] {
         // Both 901 and 902 answer with 903. It is reached twice, but once on each path (900, 901,
         // 903 and 900, 902, 903), so a loop check that remembered entries across games instead of
         // along the current path would wrongly stop here.
         return book_builder()
             .move(900, "e2e4", 901)
             .move(901, "e7e5", 903, 902)
             .move(902, "c7c5", 903)
             .move(903, "g1f3");
     },
     exactly(game("1.e2e4 e7e5 2.g1f3 ") + game("1.e2e4 c7c5 2.g1f3 "))},
    {"all-0xFF book: silent root without answers", [] { return book_builder().fill(25'228, '\xFF'); },
     exactly(game(""))},
    {"all-0xFF book with trailing bytes", [] { return book_builder().fill(28 * 5000 + 27, '\xFF'); },
     exactly(game(""))},

    {"line of exactly 1000 plies", [] { return chain(1000); }, ending_with("500.g1f3 g8f6 \n*\n\n")},
    {"line longer than 1000 plies stops after its last writable move", [] { return chain(1500); },
     ending_with("500.g1f3 g8f6 "), walk_status::line_too_long, 0, "Error: line longer than 1000 plies\n"},
    {"shared answers within the limit are all written: 256 lines of 8 moves, well within 916,000",
     [] { return exploding_book(8); }, ending_with(game("1.b1c3 b8c6 2.b1c3 b8c6 3.b1c3 b8c6 4.b1c3 b8c6 "), 256)},
    {"shared answers that would make 2^60 lines stop once they pass 1000 moves an entry",
     // Every game has 60 moves: the game that passes 1,020,000 moves is the last.
     [] { return exploding_book(60); }, ending_with("\n*\n\n", 1'020'000 / 60 + 1), walk_status::book_expands, 0,
     "Error: book lines exceed 1020000 moves\n"},

    {"root outside a book of 900 entries: the tag block only",
     [] { return book_builder().resize(900 * abk::ENTRY_BYTES); }, exactly(TAGS), walk_status::out_of_file, 900,
     OUT_OF_FILE},
    {"root outside a book of 900 entries and 27 bytes more",
     [] { return book_builder().resize(900 * abk::ENTRY_BYTES + 27); }, exactly(TAGS), walk_status::out_of_file, 900,
     OUT_OF_FILE},
    {"root outside an empty book", [] { return book_builder(); }, exactly(TAGS), walk_status::out_of_file, 900,
     OUT_OF_FILE},
    {"answer outside the book: the file ends after the move that leads there",
     [] { return book_builder().move(900, "e2e4", 901).move(901, "e7e5", 902); }, exactly(TAGS + "1.e2e4 e7e5 "),
     walk_status::out_of_file, 902, OUT_OF_FILE},
    {"answer far outside the book", [] { return book_builder().move(900, "e2e4", 1'000'000); },
     exactly(TAGS + "1.e2e4 "), walk_status::out_of_file, 1'000'000, OUT_OF_FILE},
    {"alternative outside the book: the new tag block and replayed moves stay",
     [] { return book_builder().move(900, "e2e4", 901).move(901, "e7e5", NONE, 5000); },
     exactly(game("1.e2e4 e7e5 ") + TAGS + "1.e2e4 "), walk_status::out_of_file, 5000, OUT_OF_FILE},
    {"negative answer is no answer, not an index failure", [] { return book_builder().move(900, "e2e4", -7); },
     exactly(game("1.e2e4 "))},

    {"root that is its own alternative", [] { return book_builder().move(900, "e2e4", NONE, 900); },
     exactly(game("1.e2e4 ") + TAGS), walk_status::loop_in_book, 900, loop_at(900)},
    {"answer that leads back to the root", [] { return book_builder().move(900, "e2e4", 901).move(901, "e7e5", 900); },
     exactly(TAGS + "1.e2e4 e7e5 "), walk_status::loop_in_book, 900, loop_at(900)},
    {"White's answer that loops back to the root",
     [] { return book_builder().move(900, "e2e4", 901).move(901, "e7e5", 902).move(902, "g1f3", 900); },
     exactly(TAGS + "1.e2e4 e7e5 2.g1f3 "), walk_status::loop_in_book, 900, loop_at(900)},
    {"alternatives that cycle", [] { return book_builder().move(900, "e2e4", NONE, 901).move(901, "d2d4", NONE, 900); },
     exactly(game("1.e2e4 ") + game("1.d2d4 ") + TAGS), walk_status::loop_in_book, 900, loop_at(900)},
    {"alternatives of an answer that cycle",
     [] { return book_builder().move(900, "e2e4", 901).move(901, "e7e5", NONE, 902).move(902, "c7c5", NONE, 901); },
     exactly(game("1.e2e4 e7e5 ") + game("1.e2e4 c7c5 ") + TAGS + "1.e2e4 "), walk_status::loop_in_book, 901,
     loop_at(901)},
    // Spread, the walk over the top of the book meets this loop, and the one walk takes over at the
    // entry met again, which the way to it passes only once.
    {"alternatives of the second first move's answer that cycle, after the first move's lines",
     [] {
         // The first move 900 is followed by its alternative 901, whose answers 904 and 905 name
         // each other as alternatives. Four games finish; the link from 905 then starts a fifth,
         // which gets its tag block and the repeated 1.d2d4 before 904 is recognised. Hence the
         // unfinished game at the end of the text, and 904 rather than 905 as the entry reported.
         return book_builder()
             .move(900, "e2e4", 902, 901)
             .move(901, "d2d4", 904)
             .move(902, "e7e5", NONE, 903)
             .move(903, "c7c5")
             .move(904, "d7d5", NONE, 905)
             .move(905, "g8f6", NONE, 904);
     },
     exactly(game("1.e2e4 e7e5 ") + game("1.e2e4 c7c5 ") + game("1.d2d4 d7d5 ") + game("1.d2d4 g8f6 ") + TAGS +
             "1.d2d4 "),
     walk_status::loop_in_book, 904, loop_at(904)},
    {"answer that is an earlier alternative of its own parent",
     [] { return book_builder().move(900, "e2e4", NONE, 901).move(901, "d2d4", 900); },
     exactly(game("1.e2e4 ") + TAGS + "1.d2d4 "), walk_status::loop_in_book, 900, loop_at(900)},
    {"zero-filled book of 901 entries: entry 0 is its own alternative",
     [] { return book_builder().resize(901 * abk::ENTRY_BYTES); }, exactly(game("1.a1a1 ") + game("1.a1a1 ") + TAGS),
     walk_status::loop_in_book, 0, loop_at(0)},
};

}  // namespace varline::testing
