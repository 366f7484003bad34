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
// Books in no walking order, every entry at a random place in the file as in scattered:
//   lopsided   at each of the first 6 plies one move holds 99 % of the lines below, its few
//              alternatives the rest; below that the opening tree
//   wide       a first level of a third of the entries, each first move a short line or a
//              small fan: far more first moves than the plan of the threads visits
//   late       the deep tree: long lines whose alternatives all come late
//   mixed      five first moves, each a tree of its own: opening, lopsided, bushy, deep, wide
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
    // Before the wide plies: plies where the first of a few moves holds 99 % of the lines below.
    int lopsided_plies = 0;
    int exact_fan = 0;  // when set, the wide plies have exactly this many alternatives
};

constexpr int LOPSIDED_FAN = 8;

// A list of alternatives at `ply`, each followed by a subtree; `budget` entries in all are
// shared out among them at random. Returns the first entry of the list.
std::int32_t grow(book_writer& book, std::mt19937& random, const tree_shape& shape, std::int64_t budget, int ply) {
    // A share larger than one line can use up branches more, so that no line passes max_plies
    // with entries left over and the book has the size asked for.
    const std::int64_t one_line = 4 * static_cast<std::int64_t>(shape.max_plies - ply);
    const bool lopsided = ply < shape.lopsided_plies;
    const int count = lopsided ? 2 + static_cast<int>(random() % LOPSIDED_FAN)
                      : ply < shape.lopsided_plies + shape.wide_plies
                          ? (shape.exact_fan ? shape.exact_fan : 1 + static_cast<int>(random() % shape.fan_at_root))
                      : budget > one_line ? 2 + static_cast<int>(random() % 2)
                                          : (static_cast<int>(random() % 100) < shape.branch_percent ? 2 : 1);
    const int alternatives = static_cast<int>(std::min<std::int64_t>(count, budget));
    // Random shares, each at least one entry; on a lopsided ply the first takes 99 % before the
    // rest is shared out.
    std::vector<std::int64_t> shares(static_cast<std::size_t>(alternatives), 1);
    if (alternatives == 1) shares[0] = budget;
    if (lopsided && alternatives > 1) shares[0] += (budget - alternatives) * 99 / 100;
    for (std::int64_t left = alternatives == 1 ? 0 : budget - alternatives - (shares[0] - 1); left > 0;) {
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

// Long lines from `ply` on whose last 40 plies each have many alternatives, every one a line of
// its own 50 plies long. Returns the first entry of the list at `ply`.
std::int32_t late_lines(book_writer& book, std::mt19937& random, std::int64_t entries, int ply) {
    constexpr int TRUNKS = 4, TRUNK_PLIES = 850, BRANCH_PLIES = 40, BRANCH_LENGTH = 50;
    const std::int64_t per_trunk = entries / TRUNKS;
    const std::int64_t alternatives =
        std::max<std::int64_t>(1, (per_trunk - TRUNK_PLIES) / (BRANCH_PLIES * BRANCH_LENGTH));
    std::int32_t first = NO_LINK, previous_trunk = NO_LINK;
    for (int trunk = 0; trunk < TRUNKS && !book.full(); ++trunk) {
        std::vector<std::int32_t> path;
        path.push_back(book.add(random, ply));
        if (previous_trunk != NO_LINK) book.set_link(previous_trunk, 24, path[0]);
        if (first == NO_LINK) first = path[0];
        previous_trunk = path[0];
        for (int step = 1; step < TRUNK_PLIES && !book.full(); ++step) {
            path.push_back(book.add(random, ply + step));
            book.set_link(path[path.size() - 2], 20, path.back());
        }
        // Alternatives to each of the last plies: a line of their own below each.
        for (int step = TRUNK_PLIES - BRANCH_PLIES; step < TRUNK_PLIES && !book.full(); ++step) {
            std::int32_t previous = path[static_cast<std::size_t>(step)];
            // The trunk's own move keeps its answer; alternatives go after it.
            for (std::int64_t a = 0; a < alternatives && !book.full(); ++a) {
                const std::int32_t index = book.add(random, ply + step);
                book.set_link(index, 24, book.link(previous, 24));
                book.set_link(previous, 24, index);
                previous = index;
                chain(book, random, index, BRANCH_LENGTH - 1, ply + step + 1);
            }
        }
    }
    return first;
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

// The shapes that are trees of one kind, at ply 0 or below a first move (`below`).
const tree_shape OPENING{20, 3, 30, 40};
const tree_shape BUSHY{40, 6, 0, 6};
tree_shape lopsided(bool below) { return {20, 3, 30, 48, below ? 7 : 6}; }
tree_shape wide(std::int64_t entries, bool below) {
    return {0, below ? 2 : 1, 30, 8, 0, static_cast<int>(entries / 3)};
}

// Five first moves, each a tree of another shape, with a share of the entries each.
void mixed(book_writer& book, std::mt19937& random, std::int64_t entries) {
    const std::int64_t opening = entries * 3 / 10, lopsided_share = entries * 3 / 10, bushy = entries / 5,
                       deep = entries / 10;
    const std::int64_t shares[] = {opening, lopsided_share, bushy, deep,
                                   entries - opening - lopsided_share - bushy - deep};
    std::int32_t previous = NO_LINK;
    for (int part = 0; part < 5 && !book.full(); ++part) {
        const std::int32_t first = book.add(random, 0);
        if (previous != NO_LINK) book.set_link(previous, 24, first);
        previous = first;
        const std::int64_t below = shares[part] - 1;
        std::int32_t answer = NO_LINK;
        switch (part) {
            case 0:
                answer = grow(book, random, {20, 4, 30, 40}, below, 1);
                break;
            case 1:
                answer = grow(book, random, lopsided(true), below, 1);
                break;
            case 2:
                answer = grow(book, random, {40, 7, 0, 7}, below, 1);
                break;
            case 3:
                answer = late_lines(book, random, below, 1);
                break;
            default:
                answer = grow(book, random, wide(below, true), below, 1);
                break;
        }
        book.set_link(first, 20, answer);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(
            stderr,
            "usage: make_book opening|scattered|deep|bushy|long|lopsided|wide|late|mixed ENTRIES BOOK.abk [SEED]\n");
        return 2;
    }
    const std::string shape = argv[1];
    const std::int64_t entries = std::stoll(argv[2]);
    std::mt19937 random(argc > 4 ? static_cast<unsigned>(std::stoul(argv[4])) : 2026u);
    book_writer book(entries);
    if (shape == "opening" || shape == "scattered") {
        grow(book, random, OPENING, entries, 0);
        book.finish();
        if (shape == "scattered") book.scatter(random);
    } else if (shape == "bushy") {
        grow(book, random, BUSHY, entries, 0);
        book.finish();
    } else if (shape == "deep" || shape == "late") {
        late_lines(book, random, entries, 0);
        book.finish();
        if (shape == "late") book.scatter(random);
    } else if (shape == "lopsided" || shape == "wide" || shape == "mixed") {
        if (shape == "lopsided") grow(book, random, lopsided(false), entries, 0);
        if (shape == "wide") grow(book, random, wide(entries, false), entries, 0);
        if (shape == "mixed") mixed(book, random, entries);
        book.finish();
        book.scatter(random);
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
