// make_transposed_book: writes an ABK book of one position reached by many move orders, for the
// explorer's benchmark (bench/page_explorer --book transposed:0): the other roads to a position
// and its moves from every place, where a position stands in thousands of places.
//
//   make_transposed_book BOOK.abk [PUSHES]
//
// White pushes PUSHES pawns of a2..e2 one square (default 5) and Black the same of its a- to
// e-pawns, each side in every order, the moves taking turns: (PUSHES!)^2 lines, 14,400 by
// default, all into one position, which then stands in 14,400 places, and positions on the way
// in hundreds or thousands each. Every last place has two answers of White's, drawn in turn from
// eight moves that no pawn pushed blocks, with figures that differ from place to place: so the
// moves everywhere gather eight moves of 3,600 places each. Entries are laid out from 900 in
// pre-order, answers before alternatives: 85,430 of them by default.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t ENTRY_SIZE = 28;
constexpr std::int32_t ROOT_ENTRY = 900;

// The last places' answers: the king's side's pawns and knight, which the pushes leave free.
const char* const ANSWERS[] = {"f2f3", "f2f4", "g2g3", "g2g4", "h2h3", "h2h4", "g1f3", "g1h3"};

int square(const std::string& name) { return (name[1] - '1') * 8 + (name[0] - 'a'); }

struct generator {
    int pushes;
    std::vector<std::uint8_t> book = std::vector<std::uint8_t>(ROOT_ENTRY * ENTRY_SIZE, 0);
    std::uint32_t last_places = 0;

    void put_int32(std::size_t offset, std::int32_t value) {
        for (int byte = 0; byte < 4; ++byte)
            book[offset + static_cast<std::size_t>(byte)] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * byte));
    }

    // A new entry at the book's end for `move`, linked after `previous` (0: the first of its list).
    std::size_t add(const std::string& move, std::size_t previous) {
        const std::size_t index = book.size() / ENTRY_SIZE;
        if (previous) put_int32(previous * ENTRY_SIZE + 24, static_cast<std::int32_t>(index));
        book.resize(book.size() + ENTRY_SIZE, 0);
        const std::size_t at = index * ENTRY_SIZE;
        book[at] = static_cast<std::uint8_t>(square(move.substr(0, 2)));
        book[at + 1] = static_cast<std::uint8_t>(square(move.substr(2, 2)));
        put_int32(at + 20, -1);
        put_int32(at + 24, -1);
        return index;
    }

    // The moves after those played, `white` and `black` the pawns (bits of a..e) pushed so far,
    // written pre-order at the book's end.
    void grow(unsigned white, unsigned black, bool white_to_move) {
        const unsigned all = (1u << pushes) - 1;
        if (white == all && black == all) {
            // Two answers, drawn in turn, with figures of this place's own.
            const std::uint32_t place = last_places++;
            std::size_t previous = 0;
            for (const std::uint32_t pick : {place % 8, (place * 3 + 1) % 8}) {
                const std::size_t index = add(ANSWERS[pick], previous);
                book[index * ENTRY_SIZE + 3] = static_cast<std::uint8_t>(1 + place % 200);
                put_int32(index * ENTRY_SIZE + 4, static_cast<std::int32_t>(place % 1000));
                previous = index;
            }
            return;
        }
        const unsigned pushed = white_to_move ? white : black;
        std::size_t previous = 0;
        for (int file = 0; file < pushes; ++file) {
            if (pushed & (1u << file)) continue;
            const char letter = static_cast<char>('a' + file);
            const std::string move =
                white_to_move ? std::string{letter, '2', letter, '3'} : std::string{letter, '7', letter, '6'};
            const std::size_t index = add(move, previous);
            previous = index;
            const std::size_t before_answers = book.size();
            if (white_to_move)
                grow(white | 1u << file, black, false);
            else
                grow(white, black | 1u << file, true);
            if (book.size() > before_answers) put_int32(index * ENTRY_SIZE + 20, static_cast<std::int32_t>(index + 1));
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_transposed_book BOOK.abk [PUSHES]\n");
        return 2;
    }
    const int pushes = argc > 2 ? std::atoi(argv[2]) : 5;
    if (pushes < 1 || pushes > 5) {
        std::fprintf(stderr, "make_transposed_book: PUSHES is 1 to 5\n");
        return 2;
    }
    generator book{pushes};
    book.grow(0, 0, true);
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file || std::fwrite(book.book.data(), 1, book.book.size(), file) != book.book.size() || std::fclose(file)) {
        std::fprintf(stderr, "make_transposed_book: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%zu entries, the last position in %u places\n", book.book.size() / ENTRY_SIZE, book.last_places);
    return 0;
}
