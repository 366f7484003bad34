// make_book: writes large acyclic ABK books of a given shape for the benchmark.
//
//   make_book SHAPE ENTRIES BOOK.abk [SEED]
//
// ENTRIES is the most entries the tree may have. long makes exactly that many; the others stop
// short where a share of it cannot be spent within their shape (a line at its longest with entries
// left, a rest too small for one more branch): at 1,000,000, opening and scattered make 999,679,
// deep 995,400, and bushy, whose lines end at 6 plies, 928,136. 900 empty entries come first.
// Shapes:
//   opening    wide near the root, narrowing, lines of 10-40 plies, entries in pre-order
//   scattered  the opening tree with its entries at random places in the file
//   deep       a few lines of ~850 plies whose last 40 plies each have many alternatives,
//              every one a line of its own 50 plies long
//   bushy      very many short lines: wide fans of 2-6 plies
//   long       one line of 400 plies whose last move has every other entry as an alternative,
//              each a game that repeats the line: a PGN about 90 times the book, for the page
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t ENTRY_SIZE = 28;
constexpr std::int64_t ROOT_ENTRY = 900;
constexpr std::int32_t NO_LINK = -1;

class book_writer {
public:
    explicit book_writer(std::int64_t entries) : bytes_(static_cast<std::size_t>(ROOT_ENTRY + entries) * ENTRY_SIZE) {}

    std::int32_t next_index() const { return static_cast<std::int32_t>(next_); }
    bool full() const { return static_cast<std::size_t>(next_) * ENTRY_SIZE >= bytes_.size(); }

    // Appends an entry with no links yet.
    std::int32_t add(std::mt19937& random, int ply) {
        const std::int32_t index = next_index();
        unsigned char* entry = at(index);
        const unsigned from = random() & 63, to = (from + 1 + random() % 63) & 63;
        entry[0] = static_cast<unsigned char>(from);
        entry[1] = static_cast<unsigned char>(to);
        // An occasional promotion, with Black's stored negated as books do.
        if (random() % 500 == 0)
            entry[2] = static_cast<unsigned char>(ply % 2 ? -(1 + random() % 4) : 1 + random() % 4);
        set_link(index, 20, NO_LINK);
        set_link(index, 24, NO_LINK);
        ++next_;
        return index;
    }

    void set_link(std::int32_t index, int offset, std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        for (int byte = 0; byte < 4; ++byte) at(index)[offset + byte] = static_cast<unsigned char>(bits >> (8 * byte));
    }
    std::int32_t link(std::int32_t index, int offset) {
        const unsigned char* p = at(index) + offset;
        return static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    }

    void finish() { bytes_.resize(static_cast<std::size_t>(next_) * ENTRY_SIZE); }

    // Moves every tree entry to a random place, keeping the tree: the root stays at 900.
    void scatter(std::mt19937& random) {
        const std::int64_t count = next_ - ROOT_ENTRY;
        std::vector<std::int32_t> place(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i)
            place[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(ROOT_ENTRY + i);
        std::shuffle(place.begin() + 1, place.end(), random);
        std::vector<unsigned char> moved(bytes_.size());
        std::memcpy(moved.data(), bytes_.data(), ROOT_ENTRY * ENTRY_SIZE);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int32_t from = static_cast<std::int32_t>(ROOT_ENTRY + i),
                               to = place[static_cast<std::size_t>(i)];
            std::memcpy(&moved[static_cast<std::size_t>(to) * ENTRY_SIZE], at(from), ENTRY_SIZE);
        }
        bytes_.swap(moved);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int32_t index = place[static_cast<std::size_t>(i)];
            for (int offset : {20, 24}) {
                const std::int32_t target = link(index, offset);
                if (target >= ROOT_ENTRY) set_link(index, offset, place[static_cast<std::size_t>(target - ROOT_ENTRY)]);
            }
        }
    }

    bool write(const char* path) const {
        FILE* file = std::fopen(path, "wb");
        if (!file) return false;
        const bool written = std::fwrite(bytes_.data(), 1, bytes_.size(), file) == bytes_.size();
        return std::fclose(file) == 0 && written;
    }

private:
    unsigned char* at(std::int32_t index) { return &bytes_[static_cast<std::size_t>(index) * ENTRY_SIZE]; }

    std::vector<unsigned char> bytes_;
    std::int64_t next_ = ROOT_ENTRY;
};

struct tree_shape {
    int fan_at_root;     // alternatives at the first plies
    int wide_plies;      // how many plies are that wide
    int branch_percent;  // later: chance that a move has two answers instead of one
    int max_plies;       // no line is longer
};

// A list of alternatives at `ply`, each followed by a subtree; `budget` entries in all are
// shared out among them at random. Returns the first entry of the list.
std::int32_t grow(book_writer& book, std::mt19937& random, const tree_shape& shape, std::int64_t budget, int ply) {
    // A share larger than one line can use up branches more, so that no line passes max_plies
    // with entries left over and the book has the size asked for.
    const std::int64_t one_line = 4 * static_cast<std::int64_t>(shape.max_plies - ply);
    const int count = ply < shape.wide_plies ? 1 + static_cast<int>(random() % shape.fan_at_root)
                      : budget > one_line    ? 2 + static_cast<int>(random() % 2)
                                             : (static_cast<int>(random() % 100) < shape.branch_percent ? 2 : 1);
    const int alternatives = static_cast<int>(std::min<std::int64_t>(count, budget));
    // Random shares, each at least one entry.
    std::vector<std::int64_t> shares(static_cast<std::size_t>(alternatives), 1);
    if (alternatives == 1) shares[0] = budget;
    for (std::int64_t left = alternatives == 1 ? 0 : budget - alternatives; left > 0;) {
        const std::int64_t piece = std::max<std::int64_t>(1, left / (2 * alternatives));
        shares[random() % shares.size()] += std::min(piece, left);
        left -= std::min(piece, left);
    }
    std::int32_t first = NO_LINK, previous = NO_LINK;
    for (const std::int64_t share : shares) {
        const std::int32_t index = book.add(random, ply);
        if (previous == NO_LINK)
            first = index;
        else
            book.set_link(previous, 24, index);
        previous = index;
        if (share > 1 && ply + 1 < shape.max_plies)
            book.set_link(index, 20, grow(book, random, shape, share - 1, ply + 1));
    }
    return first;
}

void chain(book_writer& book, std::mt19937& random, std::int32_t from, int plies, int ply) {
    std::int32_t previous = from;
    for (int i = 0; i < plies && !book.full(); ++i) {
        const std::int32_t index = book.add(random, ply + i);
        book.set_link(previous, 20, index);
        previous = index;
    }
}

void deep(book_writer& book, std::mt19937& random, std::int64_t entries) {
    constexpr int TRUNKS = 4, TRUNK_PLIES = 850, BRANCH_PLIES = 40, BRANCH_LENGTH = 50;
    const std::int64_t per_trunk = entries / TRUNKS;
    const std::int64_t alternatives =
        std::max<std::int64_t>(1, (per_trunk - TRUNK_PLIES) / (BRANCH_PLIES * BRANCH_LENGTH));
    std::int32_t previous_trunk = NO_LINK;
    for (int trunk = 0; trunk < TRUNKS && !book.full(); ++trunk) {
        std::vector<std::int32_t> path;
        path.push_back(book.add(random, 0));
        if (previous_trunk != NO_LINK) book.set_link(previous_trunk, 24, path[0]);
        previous_trunk = path[0];
        for (int ply = 1; ply < TRUNK_PLIES && !book.full(); ++ply) {
            path.push_back(book.add(random, ply));
            book.set_link(path[path.size() - 2], 20, path.back());
        }
        // Alternatives to each of the last plies: a line of their own below each.
        for (int ply = TRUNK_PLIES - BRANCH_PLIES; ply < TRUNK_PLIES && !book.full(); ++ply) {
            std::int32_t previous = path[static_cast<std::size_t>(ply)];
            // The trunk's own move keeps its answer; alternatives go after it.
            for (std::int64_t a = 0; a < alternatives && !book.full(); ++a) {
                const std::int32_t index = book.add(random, ply);
                book.set_link(index, 24, book.link(previous, 24));
                book.set_link(previous, 24, index);
                previous = index;
                chain(book, random, index, BRANCH_LENGTH - 1, ply + 1);
            }
        }
    }
}

void long_line(book_writer& book, std::mt19937& random) {
    constexpr int LINE_PLIES = 400;
    std::int32_t previous = book.add(random, 0);
    for (int ply = 1; ply < LINE_PLIES && !book.full(); ++ply) {
        const std::int32_t next = book.add(random, ply);
        book.set_link(previous, 20, next);
        previous = next;
    }
    while (!book.full()) {
        const std::int32_t alternative = book.add(random, LINE_PLIES - 1);
        book.set_link(previous, 24, alternative);
        previous = alternative;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_book opening|scattered|deep|bushy|long ENTRIES BOOK.abk [SEED]\n");
        return 2;
    }
    const std::string shape = argv[1];
    const std::int64_t entries = std::stoll(argv[2]);
    std::mt19937 random(argc > 4 ? static_cast<unsigned>(std::stoul(argv[4])) : 2026u);
    book_writer book(entries);
    if (shape == "opening" || shape == "scattered") {
        grow(book, random, {20, 3, 30, 40}, entries, 0);
        book.finish();
        if (shape == "scattered") book.scatter(random);
    } else if (shape == "bushy") {
        grow(book, random, {40, 6, 0, 6}, entries, 0);
        book.finish();
    } else if (shape == "deep") {
        deep(book, random, entries);
        book.finish();
    } else if (shape == "long") {
        long_line(book, random);
        book.finish();
    } else {
        std::fprintf(stderr, "make_book: unknown shape %s\n", shape.c_str());
        return 2;
    }
    if (!book.write(argv[3])) {
        std::fprintf(stderr, "make_book: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
