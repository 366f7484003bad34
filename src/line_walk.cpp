#include "line_walk.h"

#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>

namespace varline {

namespace {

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
    VARLINE_ALWAYS_INLINE void visit(std::int32_t index, const book_entry& entry, int depth) {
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
    int turn_ = 0;                                // the chain moved next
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

// What a walk without hooks is told: nothing.
struct no_hooks {
    void game_closed(std::int32_t, std::uint64_t) {}
};

// What a walk that writes nothing and is told what to do at each entry is told.
struct visit_hooks {
    walk_visits& visits;
    entry_visit visit(std::int32_t entry, int depth) { return visits.visit(entry, depth); }
    void game_closed(std::int32_t, std::uint64_t) {}
};

// What a stretch walked apart is told: which entries below it to hand over, tested in the walk's
// loop (a call at every entry cost a scattered book's spread walk a tenth more instructions), and
// each game closed.
struct stretch_hooks {
    const entry_marks& hand_over;
    int top;  // the depth of the stretch as planned: below it an entry of hand_over is handed over
    game_log& log;
    walk_sharing& sharing;
    entry_visit visit(std::int32_t entry, int depth) const {
        return depth > top && hand_over.test(entry) ? entry_visit::hand_over : entry_visit::walk_on;
    }
    void game_closed(std::int32_t entry, std::uint64_t moves) { log.game_closed(entry, moves); }
    bool share_asked() const { return sharing.asked.load(std::memory_order_relaxed); }
};

// Where a walk starts. The whole book's walk is compiled apart: with one call of write_move in
// it, link-time optimisation inlines the writing into the loop, worth a fifth of a conversion.
// `stretch`: the lines through a run of alternatives, the first of them a position's last move,
// or the rest of the whole walk from there, for a caller that walks the book in pieces and knows
// the entries above.
enum class walk_start { whole_book, position, stretch };

// Whether a walk has hooks: the whole book's walk, the one from a position and the counting
// one have none, and so nothing of theirs to ask at each entry.
template <class Hooks>
constexpr bool HAS_HOOKS = !std::is_same_v<Hooks, no_hooks>;
// Whether a walk may give shares of itself away: a stretch walked apart.
template <class Hooks>
constexpr bool SHARES = std::is_same_v<Hooks, stretch_hooks>;

// Where a walk with hooks stops short of the entry at `depth`: the path to it.
void note_stop(walk_stop& stop, const std::array<std::int32_t, MAX_PLIES>& ply_stack, int depth) {
    std::copy(ply_stack.begin(), ply_stack.begin() + depth + 1, stop.path);
    stop.plies = static_cast<std::size_t>(depth) + 1;
}

// The walk, writing through `Text` (pgn_output, or no_text to count), telling `Tally` of every
// entry it enters and leaves, and asking `Hooks` (no_hooks: nothing) at each entry it meets
// whether to go on into its answers, past them, or stop there. From the start it is the walk of
// the whole book; from a position it is the same walk as it stands when it visits the position's
// last move, ended before it would take an alternative at that move's depth or above: so it
// writes and meets, under the position, exactly what the whole walk writes and meets there. A
// stretch goes on through `alternatives` entries at that depth, or with none to the end of the
// book, with marks of the caller's (`given`). A walk with hooks leaves in `stop` the path to an
// entry it stopped short of.
template <walk_start start, class Text, class Tally, class Hooks>
walk_result walk_lines(const book_image& book, book_position position, Text& output, Tally& tally, Hooks& hooks,
                       walk_observer* observer, walk_progress& progress_out, bool game_open = false,
                       entry_marks* given = nullptr, std::uint32_t alternatives = 1, walk_stop* stop = nullptr,
                       int shared_from = -1, std::int32_t after = 0) {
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
    entry_marks own_marks(start == walk_start::stretch ? entry_marks() : entry_marks(book.entry_count()));
    entry_marks& on_path = start == walk_start::stretch ? *given : own_marks;
    if (!on_path.held()) return {walk_status::out_of_memory, 0};
    const auto clear_from = [&](std::int32_t entry) {
        while (book.is_valid_index(entry) && on_path.test(entry)) {
            on_path.clear(entry);
            entry = book.next_sibling(entry);
        }
    };
    const auto clear_list_at = [&](int depth) {
        clear_from(depth == 0 ? ROOT_ENTRY : book.first_child(ply_stack[depth - 1]));
    };

    // Moves of all games so far, replayed ones included: bounded so that a book of shared answers
    // ends in a message instead of filling the disk.
    const std::uint64_t moves_allowed = move_limit(book);

    // Alternatives are taken at this depth and below: from the start, everywhere; from a
    // position, only under its last move.
    if (start == walk_start::whole_book) position = book_position{};
    const int lowest = static_cast<int>(position.plies);
    // A stretch's own entries are at this depth.
    const int top = lowest - 1;
    std::uint32_t left = alternatives;
    // One from a position ends under it, a stretch after its run; the others go on to the end.
    const int stop_below = start == walk_start::position ? lowest : start == walk_start::stretch && left != 0 ? top : 0;
    const walk_result not_reached{walk_status::complete, 0};
    // The lists of alternatives above the position, as the whole walk has met them by the time it
    // visits the position's last move, every entry on the way marked. Whatever would stop the
    // whole walk on the way stops it before the position too, which it then never reaches.
    // A position reached has at most MAX_PLIES entries, which fit the stack.
    if constexpr (start == walk_start::stretch) {
        if (position.plies == 0 || position.plies > std::size_t{MAX_PLIES}) return not_reached;
    } else {
        if (!reaches_position(book, position, &on_path)) return not_reached;
    }
    for (int depth = 0; depth < lowest; ++depth) ply_stack[depth] = position.entries[depth];
    // A stretch given away by a shallower one's walk: the lists between are marked up to its
    // path, and its own up to the entry it follows, as the whole walk has them there.
    const int own_lists_from = shared_from < 0 ? top : shared_from;
    const auto list_head = [&](int depth) { return depth == 0 ? ROOT_ENTRY : book.first_child(ply_stack[depth - 1]); };
    if constexpr (start == walk_start::stretch) {
        for (int depth = own_lists_from + 1; depth <= top; ++depth) {
            const std::int32_t last = depth == top ? after : ply_stack[depth];
            for (std::int32_t entry = list_head(depth); book.is_valid_index(entry); entry = book.next_sibling(entry)) {
                on_path.set(entry);
                if (entry == last) break;
            }
        }
    }
    // A stretch's end clears the marks it set: those of its run, and of the lists it marked above.
    const auto leave_stretch = [&] {
        clear_from(own_lists_from < top ? list_head(top) : position.entries[top]);
        for (int depth = own_lists_from + 1; depth < top; ++depth) clear_from(list_head(depth));
    };
    // The depth down to which the walk has given away what follows its path: it takes no
    // alternative there or above.
    int kept = -1;

    line_lookahead lookahead(book, position.plies);

    if (!game_open) output.write_tag_block();
    int depth = 0;
    std::int32_t current = ROOT_ENTRY;
    if (lowest == 0) ply_stack[0] = ROOT_ENTRY;
    if constexpr (start != walk_start::whole_book) {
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
        // Whether the walk goes on into the entry's answers and closes a game at its last.
        bool walks_in = true;
        if (!book.is_valid_index(current)) {
            if constexpr (HAS_HOOKS<Hooks>) note_stop(*stop, ply_stack, depth);
            return {walk_status::out_of_file, current};
        }
        if (on_path.test(current)) {
            if constexpr (HAS_HOOKS<Hooks>) note_stop(*stop, ply_stack, depth);
            return {walk_status::loop_in_book, current};
        }
        if constexpr (HAS_HOOKS<Hooks>) {
            const entry_visit visit = hooks.visit(current, depth);
            if (visit == entry_visit::hand_over) {
                note_stop(*stop, ply_stack, depth);
                return {walk_status::complete, 0};
            }
            walks_in = visit == entry_visit::walk_on;
        }
        on_path.set(current);
        ++progress.entries_visited;
        tally.entered(current, depth, progress.games);

        const book_entry entry = book.entry_at(current);
        lookahead.visit(current, entry, depth);
        path_marks[depth] = output.mark();
        if (!is_silent(entry)) output.write_move(depth, entry.move());

        if (entry.first_child > 0 && walks_in) {
            if (depth + 1 == MAX_PLIES) return {walk_status::line_too_long, current};
            ply_stack[++depth] = entry.first_child;
            current = entry.first_child;
            continue;
        }

        if (walks_in) {
            output.end_movetext();
            output.write_game_close();
            if (output.failed()) return {walk_status::write_failed, current};
            ++progress.games;
            progress.moves += static_cast<std::uint64_t>(depth) + 1;
            hooks.game_closed(current, progress.moves);
            if (observer) {
                progress.first_move = ply_stack[0];
                observer->game_closed(progress);
            }
            if (progress.moves > moves_allowed) return {walk_status::book_expands, current};
        }

        // Climb to the deepest depth that still has an alternative, no higher than the walk's own.
        tally.left(current, depth, progress.games);
        if constexpr (start == walk_start::position) {
            if (depth < lowest) return {walk_status::complete, 0};
        }
        std::int32_t alternative = entry.next_sibling;
        for (;;) {
            if constexpr (start == walk_start::stretch) {
                if constexpr (SHARES<Hooks>) {
                    if (depth <= kept) alternative = -1;
                }
                // A run ends after its entries, or with its list (one to the end of it, or one
                // whose rest was given away).
                if (depth == top && left != 0 && (--left == 0 || alternative < 0)) {
                    leave_stretch();
                    return {walk_status::complete, 0};
                }
            }
            if (alternative >= 0) break;
            // The marks end with the walk: its last list is left as it is, which on a first level
            // of a million moves saves as many misses again. A run's thread walks on with its marks.
            if (depth == stop_below && (start != walk_start::stretch || left == 0)) return {walk_status::complete, 0};
            clear_list_at(depth);
            if (--depth < stop_below) return {walk_status::complete, 0};
            tally.left(ply_stack[depth], depth, progress.games);
            alternative = book.next_sibling(ply_stack[depth]);
        }
        ply_stack[depth] = alternative;
        if constexpr (SHARES<Hooks>) {
            if (hooks.share_asked()) kept = hooks.sharing.share(ply_stack.data(), depth, top, left, kept);
        }

        output.write_tag_block();
        output.resume_movetext(path_marks[depth]);
        current = alternative;
    }
}

}  // namespace

std::uint64_t move_limit(const book_image& book) { return std::uint64_t{book.entry_count()} * MAX_PLIES; }

bool reaches_position(const book_image& book, book_position position, entry_marks* on_path) {
    if (position.plies > std::size_t{MAX_PLIES}) return false;
    const auto met_again = [&](std::int32_t entry) { return on_path && on_path->test(entry); };
    std::int32_t list = ROOT_ENTRY;
    for (std::size_t ply = 0; ply < position.plies; ++ply) {
        // A move whose first_child is 0 or below has no answers to go on by.
        if (list <= 0) return false;
        std::int32_t entry = list;
        while (entry != position.entries[ply]) {
            if (!book.is_valid_index(entry) || met_again(entry)) return false;
            if (on_path) on_path->set(entry);
            entry = book.next_sibling(entry);
        }
        if (!book.is_valid_index(entry) || met_again(entry)) return false;
        // The last move is marked by the walk's visit to it.
        if (on_path && ply + 1 < position.plies) on_path->set(entry);
        list = book.first_child(entry);
    }
    return true;
}

walk_result walk_book_lines(const book_image& book, pgn_output& output, walk_observer* observer) {
    if (!output.held()) return {walk_status::out_of_memory, 0};
    no_tally tally;
    no_hooks hooks;
    walk_progress unused;
    return walk_lines<walk_start::whole_book>(book, book_position{}, output, tally, hooks, observer, unused);
}

walk_result walk_book_lines(const book_image& book, book_position position, pgn_output& output,
                            walk_observer* observer) {
    if (!output.held()) return {walk_status::out_of_memory, 0};
    no_tally tally;
    no_hooks hooks;
    walk_progress progress;
    return walk_lines<walk_start::position>(book, position, output, tally, hooks, observer, progress);
}

walk_result tally_book_lines(const book_image& book, book_position position, walk_tally& tally,
                             walk_progress& progress) {
    no_text text;
    no_hooks hooks;
    return walk_lines<walk_start::position>(book, position, text, tally, hooks, nullptr, progress);
}

walk_result walk_stretch_lines(const book_image& book, const walk_stretch& stretch, pgn_output& output,
                               entry_marks& marks, walk_progress& progress) {
    no_tally tally;
    no_hooks hooks;
    return walk_lines<walk_start::stretch>(book, stretch.at, output, tally, hooks, nullptr, progress, stretch.game_open,
                                           &marks, stretch.alternatives);
}

walk_result walk_stretch_lines(const book_image& book, const walk_stretch& stretch, pgn_output& output,
                               entry_marks& marks, walk_progress& progress, const entry_marks& hand_over, game_log& log,
                               walk_stop& stop, walk_sharing& sharing) {
    no_tally tally;
    const int planned_top = stretch.shared_from < 0 ? static_cast<int>(stretch.at.plies) - 1 : stretch.shared_from;
    stretch_hooks hooks{hand_over, planned_top, log, sharing};
    stop.plies = 0;
    return walk_lines<walk_start::stretch>(book, stretch.at, output, tally, hooks, nullptr, progress, stretch.game_open,
                                           &marks, stretch.alternatives, &stop, stretch.shared_from, stretch.after);
}

walk_result visit_book_lines(const book_image& book, walk_visits& visits, walk_stop& stop) {
    no_text text;
    no_tally tally;
    visit_hooks hooks{visits};
    walk_progress unused;
    stop.plies = 0;
    return walk_lines<walk_start::whole_book>(book, book_position{}, text, tally, hooks, nullptr, unused, false,
                                              nullptr, 1, &stop);
}

}  // namespace varline
