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
// flight to take about a quarter off a scattered walk; more cost more than they save.
constexpr int LOOKAHEAD_STEPS = 4;

// The look-ahead of a walk: for every depth, a point on the first line of the alternative the
// walk takes there next. A few of them, in turn, move one answer further at each visit, so that
// the misses of lines still to come are in flight while the walk waits for its own.
class line_lookahead {
public:
    // `lowest`: the walk takes no alternative above this depth (a walk from a position), so no
    // chain is pending there.
    line_lookahead(const book_image& book, std::size_t lowest) : book_(book) {
        for (std::size_t depth = 0; depth < lowest; ++depth) chains_[depth] = -1;
    }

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

// The text of a walk that only counts: every piece is left unwritten.
struct no_text {
    void write_tag_block() {}
    void write_move(int, const book_move&) {}
    void end_movetext() {}
    void write_game_close() {}
    bool failed() const { return false; }
    pgn_output::movetext_mark mark() const { return {0, 0}; }
    void resume_movetext(pgn_output::movetext_mark) {}
};

// What a walk keeps of its visits: nothing, for a walk that writes.
struct no_tally {
    void entered(std::int32_t, int, std::uint64_t) {}
    void left(std::int32_t, int, std::uint64_t) {}
};

// What a counting walk keeps of its visits: the lines under every entry, when asked, and the
// lines through each answer of the position it starts from. The games closed before each entry
// of the path are kept here, by depth, so that the counts are only written, once a visit: a
// scattered book then costs no second cache miss a visit.
class answer_tally {
public:
    answer_tally(line_counts* counts, int answer_depth, std::vector<answer_lines>& answers)
        : counts_(counts), answer_depth_(answer_depth), answers_(answers) {}

    void entered(std::int32_t entry, int depth, std::uint64_t games) {
        games_before_[depth] = games;
        if (depth == answer_depth_) answers_.push_back({entry, 0, false});
    }
    void left(std::int32_t entry, int depth, std::uint64_t games) {
        const std::uint64_t lines = games - games_before_[depth];
        if (counts_) counts_->set(entry, lines);
        if (depth == answer_depth_) answers_.back() = {entry, lines, true};
    }
    // The answer the walk stopped in has the games closed so far.
    void walk_ended(std::uint64_t games) {
        if (!answers_.empty() && !answers_.back().left) answers_.back().lines = games - games_before_[answer_depth_];
    }

private:
    line_counts* counts_;
    const int answer_depth_;
    std::vector<answer_lines>& answers_;
    std::array<std::uint64_t, MAX_PLIES> games_before_;  // set at each depth as it is entered
};

// Where a walk starts. The whole book's walk is compiled apart: with one call of write_move in
// it, link-time optimisation inlines the writing into the loop, worth a fifth of a conversion.
enum class walk_start { whole_book, position };

// The walk, writing through `Text` (pgn_output, or no_text to count) and telling `Tally` of
// every entry it enters and leaves. From the start it is the walk of the whole book; from a
// position it is the same walk as it stands when it visits the position's last move, ended
// before it would take an alternative at that move's depth or above: so it writes and meets,
// under the position, exactly what the whole walk writes and meets there.
template <walk_start start, class Text, class Tally>
walk_result walk_lines(const book_image& book, book_position position, Text& output, Tally& tally,
                       walk_observer* observer, walk_progress& progress_out) {
    // The whole book's walk counts in a local of its own, which the compiler keeps closer than
    // the caller's: 1% of a conversion's instructions.
    walk_progress own_progress;
    walk_progress& progress = start == walk_start::whole_book ? own_progress : progress_out;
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

    // Alternatives are taken at this depth and below: from the start, everywhere; from a
    // position, only under its last move.
    if (start == walk_start::whole_book) position = book_position{};
    const int lowest = static_cast<int>(position.plies);
    const walk_result not_reached{walk_status::complete, 0};
    if (position.plies > std::size_t{MAX_PLIES}) return not_reached;
    // The lists of alternatives above the position, as the whole walk has met them by the time it
    // visits the position's last move: each walked from its first entry to the position's, every
    // entry on the way marked. Whatever would stop the whole walk on the way stops it before the
    // position too, which it then never reaches.
    for (int depth = 0; depth < lowest; ++depth) {
        const std::int32_t wanted = position.entries[depth];
        std::int32_t entry = depth == 0 ? ROOT_ENTRY : book.first_child(ply_stack[depth - 1]);
        if (entry <= 0 && depth > 0) return not_reached;
        while (entry != wanted) {
            if (!book.is_valid_index(entry) || on_path.test(entry)) return not_reached;
            on_path.set(entry);
            entry = book.next_sibling(entry);
            if (entry < 0) return not_reached;
        }
        if (!book.is_valid_index(entry) || on_path.test(entry)) return not_reached;
        ply_stack[depth] = entry;
        // The last move is marked by its visit, below.
        if (depth + 1 < lowest) on_path.set(entry);
    }

    line_lookahead lookahead(book, position.plies);

    output.write_tag_block();
    int depth = 0;
    std::int32_t current = ROOT_ENTRY;
    if (lowest == 0) ply_stack[0] = ROOT_ENTRY;
    if constexpr (start == walk_start::position) {
        if (lowest > 0) {
            depth = lowest - 1;
            current = ply_stack[depth];
            for (int above = 0; above < depth; ++above) {
                const book_entry entry = book.entry_at(ply_stack[above]);
                path_marks[above] = output.mark();
                if (!is_silent(entry)) output.write_move(above, entry.move());
            }
        }
    }
    for (;;) {
        if (!book.is_valid_index(current)) return {walk_status::out_of_file, current};
        if (on_path.test(current)) return {walk_status::loop_in_book, current};
        on_path.set(current);
        ++progress.entries_visited;
        tally.entered(current, depth, progress.games);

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

        // Climb to the deepest depth that still has an alternative, no higher than the walk's own.
        tally.left(current, depth, progress.games);
        if constexpr (start == walk_start::position) {
            if (depth < lowest) return {walk_status::complete, 0};
        }
        std::int32_t alternative = entry.next_sibling;
        while (alternative < 0) {
            clear_list_at(depth);
            if (--depth < lowest) return {walk_status::complete, 0};
            tally.left(ply_stack[depth], depth, progress.games);
            alternative = book.next_sibling(ply_stack[depth]);
        }
        ply_stack[depth] = alternative;

        output.write_tag_block();
        output.resume_movetext(path_marks[depth]);
        current = alternative;
    }
}

}  // namespace

std::uint64_t move_limit(const book_image& book) {
    return std::uint64_t{book.entry_count()} * MAX_PLIES;
}

walk_result walk_book_lines(const book_image& book, pgn_output& output, walk_observer* observer) {
    no_tally tally;
    walk_progress unused;
    return walk_lines<walk_start::whole_book>(book, book_position{}, output, tally, observer, unused);
}

walk_result walk_book_lines(const book_image& book, book_position position, pgn_output& output,
                            walk_observer* observer) {
    no_tally tally;
    walk_progress progress;
    return walk_lines<walk_start::position>(book, position, output, tally, observer, progress);
}

line_count count_book_lines(const book_image& book, book_position position, line_counts* counts) {
    line_count count;
    no_text text;
    answer_tally tally(counts, static_cast<int>(position.plies), count.answers);
    count.walk = walk_lines<walk_start::position>(book, position, text, tally, nullptr, count.progress);
    tally.walk_ended(count.progress.games);
    return count;
}

}  // namespace varline
