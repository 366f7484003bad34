// build_book: turns lines of coordinate moves into an ABK book.
//
//   build_book LINES.txt BOOK.abk
//
// Each non-empty line of LINES.txt is one line of play in coordinate form ("e2e4 e7e5 g1f3",
// promotions as "e7e8q"); lines that share moves share entries. The book gets the usual 900
// leading entries (left zero), then the move tree in pre-order from entry 900, answers before
// alternatives, in the order the moves first appear.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t ENTRY_SIZE = 28;
constexpr std::size_t FIRST_CHILD_OFFSET = 20;
constexpr std::size_t NEXT_SIBLING_OFFSET = 24;
constexpr std::int32_t ROOT_ENTRY = 900;
// Ends a sibling list or marks a move without answers; stored as four 0xFF bytes.
constexpr std::int32_t NO_LINK = -1;

// One move and the replies to it, in order of first appearance. The root is only a holder for the
// first moves; its own squares are never written.
struct move_node {
    std::uint8_t from_square = 0, to_square = 0, promotion = 0;
    std::vector<std::unique_ptr<move_node>> answers;
};

// Numbers squares from a1 = 0 along the ranks, so "e4" gives 3 * 8 + 4 = 28. On failure `code`
// keeps its value.
bool parse_square(const std::string& text, std::size_t at, std::uint8_t& code) {
    if (at + 2 > text.size()) return false;
    const char file = text[at], rank = text[at + 1];
    if (file < 'a' || file > 'h' || rank < '1' || rank > '8') return false;
    code = static_cast<std::uint8_t>((rank - '1') * 8 + (file - 'a'));
    return true;
}

// Promotion pieces in the book's order; Black's are stored negated.
std::uint8_t promotion_code(char piece, bool black) {
    // 'q' is at index 3, so White's queen is 4 and Black's is -4, stored as 252. 0 means the
    // letter is no promotion piece.
    const std::string order = "rnbq";
    const std::size_t found = order.find(piece);
    if (found == std::string::npos) return 0;
    const int code = static_cast<int>(found) + 1;
    return static_cast<std::uint8_t>(black ? -code : code);
}

// Walks down from the root, following moves already there and adding the rest. An empty line adds
// nothing and succeeds; a bad word returns false but leaves the earlier moves of its line in the
// tree.
bool add_line(move_node& root, const std::string& line) {
    std::istringstream words(line);
    move_node* node = &root;
    bool black = false;
    for (std::string word; words >> word; black = !black) {
        move_node move;
        if (!parse_square(word, 0, move.from_square) || !parse_square(word, 2, move.to_square) || word.size() > 5)
            return false;
        if (word.size() == 5 && (move.promotion = promotion_code(word[4], black)) == 0) return false;
        move_node* next = nullptr;
        // The promotion is compared too, so "e7e8q" and "e7e8n" become separate alternatives.
        for (auto& answer : node->answers)
            if (answer->from_square == move.from_square && answer->to_square == move.to_square &&
                answer->promotion == move.promotion)
                next = answer.get();
        if (!next) {
            node->answers.push_back(std::make_unique<move_node>(std::move(move)));
            // The node lives on the heap, so this pointer stays valid when the vector of answers
            // grows.
            next = node->answers.back().get();
        }
        node = next;
    }
    return true;
}

// Writes the low byte first whatever the host's byte order. The book must already reach offset +
// 4.
void put_int32(std::vector<std::uint8_t>& book, std::size_t offset, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t byte = 0; byte < 4; ++byte) book[offset + byte] = static_cast<std::uint8_t>(bits >> (8 * byte));
}

// Lays out one list of alternatives and everything below it, pre-order, starting at `next_free`.
void lay_out(const std::vector<std::unique_ptr<move_node>>& list, std::vector<std::uint8_t>& book,
             std::int32_t& next_free) {
    // For e2e4 answered by e7e5, with d2d4 as alternative, the entries are 900, 901 and 902: entry
    // 900 gets first child 901 and next sibling 902.
    std::int32_t previous = NO_LINK;
    for (const auto& node : list) {
        const std::int32_t index = next_free++;
        // Growing may move the bytes, also during the recursion below, so entries are addressed by
        // offset and never by a kept pointer.
        book.resize(static_cast<std::size_t>(next_free) * ENTRY_SIZE, 0);
        const std::size_t offset = static_cast<std::size_t>(index) * ENTRY_SIZE;
        book[offset] = node->from_square;
        book[offset + 1] = node->to_square;
        book[offset + 2] = node->promotion;
        // The next sibling's index is unknown until this move's whole subtree is laid out, so the
        // link starts as NO_LINK and is patched when that sibling comes.
        put_int32(book, offset + NEXT_SIBLING_OFFSET, NO_LINK);
        if (previous != NO_LINK)
            put_int32(book, static_cast<std::size_t>(previous) * ENTRY_SIZE + NEXT_SIBLING_OFFSET, index);
        if (node->answers.empty()) {
            put_int32(book, offset + FIRST_CHILD_OFFSET, NO_LINK);
        } else {
            // The recursion gives its first entry exactly this index, so the link can be written
            // beforehand.
            put_int32(book, offset + FIRST_CHILD_OFFSET, next_free);
            lay_out(node->answers, book, next_free);
        }
        previous = index;
    }
}

}  // namespace

// Returns 2 for wrong usage and 1 for input or output failures. The book is complete in memory
// before BOOK.abk is opened, so a bad line leaves an existing book as it was.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: build_book LINES.txt BOOK.abk\n";
        return 2;
    }
    std::ifstream input(argv[1]);
    if (!input) {
        std::cerr << "build_book: cannot read " << argv[1] << "\n";
        return 1;
    }
    move_node root;
    int line_number = 0;
    for (std::string line; std::getline(input, line);) {
        ++line_number;
        if (!add_line(root, line)) {
            std::cerr << "build_book: " << argv[1] << ":" << line_number << ": not a line of coordinate moves\n";
            return 1;
        }
    }
    if (root.answers.empty()) {
        std::cerr << "build_book: no moves in " << argv[1] << "\n";
        return 1;
    }
    std::vector<std::uint8_t> book(static_cast<std::size_t>(ROOT_ENTRY) * ENTRY_SIZE, 0);
    std::int32_t next_free = ROOT_ENTRY;
    lay_out(root.answers, book, next_free);

    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(book.data()), static_cast<std::streamsize>(book.size()));
    // Flushing first brings out write errors still hidden by buffering, such as a full disk.
    if (!output.flush()) {
        std::cerr << "build_book: cannot write " << argv[2] << "\n";
        return 1;
    }
    std::printf("%d entries\n", next_free - ROOT_ENTRY);
    return 0;
}
