#include "polyglot_book.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "chess_position.h"
#include "key_parts.h"
#include "system.h"

namespace varline {

namespace {

// Below this many places one thread sorts them sooner than others could start.
constexpr std::size_t MANY_PLACES = std::size_t{1} << 16;

// The threads that sort the places: the cores this process may use, at most 8; one in a page,
// whose WebAssembly has no threads.
unsigned sorting_threads() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return 1;
#else
    return std::min(usable_processors(), 8u);
#endif
}

// One move of one position as the walk met it, with the figures its weight is decided from.
// 16 bytes, so that a book's positions take less than its own 28 bytes an entry.
struct position_move {
    std::uint64_t key;
    std::uint32_t games_score;  // 2 x won + drawn, where the figures add up
    std::uint16_t move;         // as Polyglot encodes it
    std::uint8_t priority;
    std::uint8_t adds_up;  // 1 when the figures can be counts (book_figures::adds_up)
};
static_assert(sizeof(position_move) == 16, "a position's move is meant to fit in 16 bytes");

bool same_place(const position_move& a, const position_move& b) { return a.key == b.key && a.move == b.move; }

// The positions' moves as the walk meets them, in memory held from the start for one a book
// entry; when that is full, the transpositions met so far are merged to make room, and only a
// book whose places are still nearly all different gets more.
class position_moves {
public:
    explicit position_moves(std::uint32_t entry_count)
        : capacity_(std::max<std::size_t>(entry_count, 1024)), moves_(new (std::nothrow) position_move[capacity_]) {}
    bool held() const { return moves_ != nullptr; }

    void add(const position_move& move) {
        if (!moves_) return;
        if (count_ == capacity_ && !make_room()) return;
        moves_[count_++] = move;
    }
    // Every (position, move) once, sorted by key then move, each with its places' largest figures.
    void merge() {
        if (!moves_) return;
        sort_by_place();
        std::size_t kept = 0;
        for (std::size_t at = 0; at < count_; ++at) {
            if (kept > 0 && same_place(moves_[kept - 1], moves_[at])) {
                position_move& merged = moves_[kept - 1];
                merged.games_score = std::max(merged.games_score, moves_[at].games_score);
                merged.priority = std::max(merged.priority, moves_[at].priority);
                merged.adds_up = merged.adds_up & moves_[at].adds_up;
            } else {
                moves_[kept++] = moves_[at];
            }
        }
        count_ = kept;
    }
    const position_move* begin() const { return moves_.get(); }
    const position_move* end() const { return moves_.get() + count_; }
    std::size_t size() const { return count_; }

private:
    // By key, then move: dealt by the key's top byte (key_parts.h), then each part alone.
    void sort_by_place() {
        position_move* const moves = moves_.get();
        const key_parts start = deal_by_top_byte(moves, count_, [](const position_move& move) { return move.key; });
        // The parts are sorted each alone, on several threads where there are cores for them.
        std::atomic<std::size_t> next_part{0};
        const auto sort_parts = [&] {
            for (std::size_t part; (part = next_part++) < 256;) {
                std::sort(moves + start[part], moves + start[part + 1],
                          [](const position_move& a, const position_move& b) {
                              return a.key != b.key ? a.key < b.key : a.move < b.move;
                          });
            }
        };
        std::vector<std::thread> helpers;
        if (count_ >= MANY_PLACES) {
            try {
                for (unsigned helper = 1; helper < sorting_threads(); ++helper) helpers.emplace_back(sort_parts);
            } catch (const std::system_error&) {
                // No more threads to be had: those there are, and this one, sort the rest.
            }
        }
        sort_parts();
        for (std::thread& helper : helpers) helper.join();
    }

    bool make_room() {
        merge();
        if (count_ <= capacity_ / 4 * 3) return true;
        const std::size_t larger = capacity_ / 2 * 3;
        std::unique_ptr<position_move[]> more(new (std::nothrow) position_move[larger]);
        if (!more) {
            moves_.reset();
            return false;
        }
        std::copy(begin(), end(), more.get());
        moves_ = std::move(more);
        capacity_ = larger;
        return true;
    }

    std::size_t capacity_;
    std::unique_ptr<position_move[]> moves_;
    std::size_t count_ = 0;
};

// The book's moves as the walk's visits play them along its lines (line_positions), each with
// the key of the position it is played from; a move the rules refuse, and what lies below it, has none.
class position_tally final : public walk_tally {
public:
    position_tally(const book_image& book, position_moves& moves) : book_(book), moves_(moves) {}
    void entered(std::int32_t entry, int depth, std::uint64_t) override {
        const chess_move move = board_move(book_.entry_at(entry).move());
        const line_positions::outcome played = positions_.play(depth, move);
        if (played == line_positions::outcome::refused) ++refused_;
        if (played != line_positions::outcome::played) return;
        const book_figures figures = book_.figures_at(entry);
        const bool adds_up = figures.adds_up();
        // Within the games when the figures add up: 2 x won + drawn = games + won - lost <= 2 x games.
        const std::int64_t score = adds_up ? std::int64_t{figures.games} + figures.won - figures.lost : 0;
        moves_.add({positions_.key_at(depth), static_cast<std::uint32_t>(score),
                    positions_.at(depth).polyglot_move(move), figures.priority,
                    static_cast<std::uint8_t>(adds_up ? 1 : 0)});
    }
    void left(std::int32_t, int, std::uint64_t) override {}

    std::uint64_t refused() const { return refused_; }

private:
    const book_image& book_;
    position_moves& moves_;
    line_positions positions_;
    std::uint64_t refused_ = 0;
};

void append_big_endian(text_output& output, std::uint64_t value, int bytes) {
    char text[8];
    for (int at = 0; at < bytes; ++at) text[at] = static_cast<char>(value >> (8 * (bytes - 1 - at)) & 0xff);
    output.append(text, static_cast<std::size_t>(bytes));
}

// The weights of one position's moves, by the rule in the header, into `weights`.
void weigh(const position_move* first, const position_move* last, std::vector<std::uint16_t>& weights) {
    const bool by_priority = std::any_of(first, last, [](const position_move& m) { return m.priority > 0; });
    const bool by_games = std::all_of(first, last, [](const position_move& m) { return m.adds_up != 0; }) &&
                          std::any_of(first, last, [](const position_move& m) { return m.games_score > 0; });
    const auto figure = [&](const position_move& m) -> std::uint64_t {
        return by_priority ? m.priority : by_games ? m.games_score : 1;
    };
    std::uint64_t largest = 1;
    for (const position_move* m = first; m != last; ++m) largest = std::max(largest, figure(*m));
    weights.clear();
    for (const position_move* m = first; m != last; ++m) {
        std::uint64_t weight = figure(*m);
        if (largest > POLYGLOT_WEIGHT_MAX) weight = weight * POLYGLOT_WEIGHT_MAX / largest;
        weights.push_back(static_cast<std::uint16_t>(std::max<std::uint64_t>(weight, 1)));
    }
}

}  // namespace

polyglot_result write_polyglot_book(const book_image& book, text_sink& sink) {
    polyglot_result result;
    position_moves moves(book.entry_count());
    if (!moves.held()) {
        result.walk = {walk_status::out_of_memory, 0};
        return result;
    }
    // The tally keeps a thousand positions; off the stack, which a browser's worker keeps small.
    auto tally = std::make_unique<position_tally>(book, moves);
    walk_progress progress;
    result.walk = tally_book_lines(book, book_position{}, *tally, progress);
    result.refused_moves = tally->refused();
    if (result.walk.status != walk_status::complete) return result;
    if (!moves.held()) {
        result.walk = {walk_status::out_of_memory, 0};
        return result;
    }
    moves.merge();
    result.entries = moves.size();
    if (result.entries == 0) return result;

    text_output output(sink);
    std::vector<std::uint16_t> weights;
    std::vector<std::size_t> order;
    for (const position_move* first = moves.begin(); first != moves.end();) {
        const position_move* last = first;
        while (last != moves.end() && last->key == first->key) ++last;
        weigh(first, last, weights);
        order.resize(weights.size());
        for (std::size_t at = 0; at < order.size(); ++at) order[at] = at;
        // Merged moves come in the order of their code, which breaks ties of weight. A position
        // has a few moves: no stable sort, which takes memory of its own each time.
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return weights[a] != weights[b] ? weights[a] > weights[b] : a < b;
        });
        for (const std::size_t at : order) {
            append_big_endian(output, first->key, 8);
            append_big_endian(output, first[at].move, 2);
            append_big_endian(output, weights[at], 2);
            append_big_endian(output, 0, 4);  // learn
        }
        first = last;
    }
    if (!output.finish()) result.walk = {walk_status::write_failed, 0};
    return result;
}

}  // namespace varline
