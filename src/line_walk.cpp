#include "line_walk.h"

#include <array>
#include <memory>

namespace varline {

namespace {

// One bit per entry of the book.
class entry_marks {
public:
    explicit entry_marks(std::uint32_t entry_count) : words_(new std::uint64_t[entry_count / 64 + 1]()) {}
    bool test(std::int32_t index) const { return (words_[word(index)] >> bit(index)) & 1; }
    void set(std::int32_t index) { words_[word(index)] |= std::uint64_t{1} << bit(index); }
    void clear(std::int32_t index) { words_[word(index)] &= ~(std::uint64_t{1} << bit(index)); }

private:
    static std::size_t word(std::int32_t index) { return static_cast<std::uint32_t>(index) / 64; }
    static unsigned bit(std::int32_t index) { return static_cast<std::uint32_t>(index) % 64; }
    std::unique_ptr<std::uint64_t[]> words_;
};

// Chains moved one answer further at each visit of a scattered book: four keep enough misses in
// flight to take a sixth off a scattered walk; more cost more than they save.
constexpr int LOOKAHEAD_STEPS = 4;

// The look-ahead of a walk: for every depth, a point on the first line of the alternative the
// walk takes there next. A few of them, in turn, move one answer further at each visit, so that
// the misses of lines still to come are in flight while the walk waits for its own.
class line_lookahead {
public:
    explicit line_lookahead(const book_image& book) : book_(book) {}

    // Told of each entry the walk visits, at `depth`, before the walk goes on from it.
    void visit(std::int32_t index, const book_entry& entry, int depth) {
        book_.prefetch(entry.next_sibling);
        chains_[depth] = entry.next_sibling;
        // A book laid out in walking order (each answer right after its move) is streamed by the
        // hardware alone; only a scattered one needs the look-ahead, and then several chains at once.
        const bool in_walking_order =
            static_cast<std::uint32_t>(entry.first_child) == static_cast<std::uint32_t>(index) + 1;
        // At the root no alternative is pending below: nothing to look ahead to.
        const int steps = in_walking_order || depth == 0 ? 0 : LOOKAHEAD_STEPS;
        // The turn in a local through the steps, stored back once: a scattered walk runs 3% fewer
        // instructions than with the member updated at every step.
        int turn = turn_;
        for (int step = 0; step < steps; ++step) {
            if (turn >= depth) turn = 0;
            // Without a branch: whether a chain has ended is as good as random. The root is a
            // valid stand-in, since the walk got past it to reach this depth.
            const std::int32_t ahead = chains_[turn];
            const bool goes_on = book_.is_valid_index(ahead);
            const std::int32_t answer = book_.first_child(goes_on ? ahead : ROOT_ENTRY);
            chains_[turn] = goes_on ? answer : -1;
            book_.prefetch(answer);
            ++turn;
        }
        turn_ = turn;
    }

private:
    const book_image& book_;
    std::array<std::int32_t, MAX_PLIES> chains_;  // set at each depth before it is read
    int turn_ = 0;                                 // the chain moved next
};

}  // namespace

std::uint64_t move_limit(const book_image& book) {
    return std::uint64_t{book.entry_count()} * MAX_PLIES;
}

walk_result walk_book_lines(const book_image& book, pgn_output& output, walk_observer* observer) {
    std::array<std::int32_t, MAX_PLIES> ply_stack;
    // Where the move of each depth begins in the movetext: a later game takes the text before
    // it over instead of writing those moves again.
    std::array<pgn_output::movetext_mark, MAX_PLIES> path_marks;

    // One mark per entry: set while the entry is in the list of alternatives being walked at its
    // depth or above, so that a link back to it is a loop and not an endless walk.
    entry_marks on_path(book.entry_count());
    const auto clear_list_at = [&](int depth) {
        std::int32_t entry = depth == 0 ? ROOT_ENTRY : book.first_child(ply_stack[depth - 1]);
        while (book.is_valid_index(entry) && on_path.test(entry)) {
            on_path.clear(entry);
            entry = book.next_sibling(entry);
        }
    };

    // Moves of all games so far, replayed ones included: bounded so that a book of shared answers
    // ends in a message instead of filling the disk.
    const std::uint64_t moves_allowed = move_limit(book);
    walk_progress progress;

    line_lookahead lookahead(book);

    output.write_tag_block();
    int depth = 0;
    ply_stack[0] = ROOT_ENTRY;
    std::int32_t current = ROOT_ENTRY;
    for (;;) {
        if (!book.is_valid_index(current)) return {walk_status::out_of_file, current};
        if (on_path.test(current)) return {walk_status::loop_in_book, current};
        on_path.set(current);
        ++progress.entries_visited;

        const book_entry entry = book.entry_at(current);
        lookahead.visit(current, entry, depth);
        path_marks[depth] = output.mark();
        if (!is_silent(entry)) output.write_move(depth, entry.move());

        if (entry.first_child > 0) {
            if (depth + 1 == MAX_PLIES) return {walk_status::line_too_long, current};
            ply_stack[++depth] = entry.first_child;
            current = entry.first_child;
            continue;
        }

        output.end_movetext();
        output.write_game_close();
        if (output.failed()) return {walk_status::write_failed, current};
        ++progress.games;
        progress.moves += static_cast<std::uint64_t>(depth) + 1;
        if (observer) {
            progress.first_move = ply_stack[0];
            observer->game_closed(progress);
        }
        if (progress.moves > moves_allowed) return {walk_status::book_expands, current};

        // Climb to the deepest depth that still has an alternative.
        std::int32_t alternative = entry.next_sibling;
        ply_stack[depth] = alternative;
        while (alternative < 0) {
            clear_list_at(depth);
            if (--depth < 0) return {walk_status::complete, 0};
            alternative = book.next_sibling(ply_stack[depth]);
            ply_stack[depth] = alternative;
        }

        output.write_tag_block();
        output.resume_movetext(path_marks[depth]);
        current = alternative;
    }
}

}  // namespace varline
