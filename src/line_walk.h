// The walk of a book's move tree: one game for every line, from the root or one of its
// alternatives down to a move without an answer, in pre-order, written through a pgn_output.
// The same walk starts from a position of the book, to write only the lines through it, or, for
// a caller that counts them (line_count.h), to write nothing and tell of every entry it passes;
// and, for the walk on several threads (parallel_walk.h), at a stretch of the book's lists, or
// over the whole book writing nothing, as its plan cuts it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "book_image.h"
#include "pgn_output.h"
#include "walk_limits.h"

namespace varline {

// How a walk ended.
enum class walk_status {
    complete,
    out_of_file,    // a link names an entry outside the book
    line_too_long,  // a line goes deeper than MAX_PLIES
    loop_in_book,   // a link leads back to an entry on the way to it
    book_expands,   // shared answers multiply the lines past what any tree of this size holds
    write_failed,   // the sink refused text; the walk stops rather than convert into the void
    out_of_memory,  // its marks or its text's memory could not be had
};

struct walk_result {
    walk_status status = walk_status::complete;
    std::int32_t entry = 0;  // the index that stopped the walk: outside the book, or met again
};

// A tree of n entries has at most n lines of at most MAX_PLIES moves; only answers shared by
// several moves can make more, up to 2^60 lines from a few kilobytes.
std::uint64_t move_limit(const book_image& book);

// What the walk has written so far, as of the game that closed last.
struct walk_progress {
    std::uint64_t games = 0;
    std::uint64_t moves = 0;               // plies of all games, replayed and silent ones included
    std::uint64_t entries_visited = 0;     // each entry once per line it begins or continues
    std::int32_t first_move = ROOT_ENTRY;  // the entry of the closed game's first move
};

// Told of every game as it closes, for a caller that shows how far the walk has come.
class walk_observer {
public:
    virtual ~walk_observer() = default;
    virtual void game_closed(const walk_progress& progress) = 0;
};

// Writes every line of the book as one game. On failure the text written so far stays in the
// output, and the game under way gets no close.
walk_result walk_book_lines(const book_image& book, pgn_output& output, walk_observer* observer = nullptr);

// A position of the book: the entries of the moves that lead to it, from a first move
// (ROOT_ENTRY or one of its alternatives) down, each one of the answers of the one before. No
// entries: the start, before the first move. A plain array of the caller's, as the page passes it.
struct book_position {
    const std::int32_t* entries = nullptr;
    std::size_t plies = 0;
};

// Writes the games of the whole walk whose lines go through `position`, byte for byte as the
// whole walk writes them (each from its first move) and in its order, with the same limits and
// messages; at the start, every game. A position the walk does not reach (an entry that is not
// an answer of the one before, or lies beyond a link that stops the walk) has no games: nothing
// is written and the walk is complete, having visited no entry.
walk_result walk_book_lines(const book_image& book, book_position position, pgn_output& output,
                            walk_observer* observer = nullptr);

// One mark per entry of the book, all clear at first; `held` is false when the memory could not
// be had.
class entry_marks {
public:
    entry_marks() = default;  // none: not held
    explicit entry_marks(std::uint32_t entry_count)
        : words_(new (std::nothrow) std::uint64_t[entry_count / 64 + 1]()) {}
    bool held() const { return words_ != nullptr; }
    bool test(std::int32_t index) const { return (words_[word(index)] >> bit(index)) & 1; }
    void set(std::int32_t index) { words_[word(index)] |= std::uint64_t{1} << bit(index); }
    void clear(std::int32_t index) { words_[word(index)] &= ~(std::uint64_t{1} << bit(index)); }
    // The memory the marks of `entry_count` entries take.
    static std::size_t bytes(std::uint32_t entry_count) { return (entry_count / 64 + 1) * sizeof(std::uint64_t); }

private:
    static std::size_t word(std::int32_t index) { return static_cast<std::uint32_t>(index) / 64; }
    static unsigned bit(std::int32_t index) { return static_cast<std::uint32_t>(index) % 64; }
    std::unique_ptr<std::uint64_t[]> words_;
};

// Whether the whole walk reaches `position`: at each of its plies the list of answers (at the
// first, ROOT_ENTRY and its alternatives) walked from its first entry to the position's entry,
// as the walk meets it. Not reached: more than MAX_PLIES entries, a move before the last without
// answers, a link on the way that leaves the book or ends the list, or an entry met again on the
// way, which stops the whole walk there with a loop. Every entry passed, the position's own but
// the last, is set in `on_path`; without marks (null) no loop can be seen, so only a caller whose
// whole walk completed, and so met no loop on any list, may pass none.
bool reaches_position(const book_image& book, book_position position, entry_marks* on_path);

// A stretch of the whole book's walk: the lines through `alternatives` entries of one list, the
// first of them the last entry of `at`, whose entries above the caller has walked; with none
// (0), the rest of the whole walk from there; with TO_LIST_END, the rest of its list. `game_open`:
// the tag block of its first game is written already.
struct walk_stretch {
    book_position at;
    std::uint32_t alternatives = 1;
    bool game_open = false;
    // A stretch given away by the walk of another, shallower one, at `shared_from`: the lists below
    // that depth down to this one's are marked as the whole walk has them (this one's up to the
    // entry `after`, which its first entry follows) while it is walked. -1: none.
    int shared_from = -1;
    std::int32_t after = 0;
};
constexpr std::uint32_t TO_LIST_END = UINT32_MAX;

// What a walk told of its visits does at an entry it meets.
enum class entry_visit {
    walk_on,    // visit it and go on into its answers, as the whole walk does
    walk_past,  // visit it, its answers left to another walk: no game closes there
    hand_over,  // stop before it, complete: the rest is another walk's
};

// Says, for a walk told of its visits, what it does at each entry it meets.
class walk_visits {
public:
    virtual ~walk_visits() = default;
    // Said at every entry met, once it is known neither to leave the book nor to be met again.
    virtual entry_visit visit(std::int32_t entry, int depth) = 0;
};

// Told of every game a walk closes, for a caller that keeps where each one ends.
class game_log {
public:
    virtual ~game_log() = default;
    // A game closed at `entry`, with `moves` closed in the walk's games so far.
    virtual void game_closed(std::int32_t entry, std::uint64_t moves) = 0;
};

// A walk of a stretch that another thread may take a share of: asked at any time, it is told
// at the start of each game where the walk stands and gives away what follows, as share says.
class walk_sharing {
public:
    virtual ~walk_sharing() = default;
    // Set by the thread that wants a share; read at the start of every game.
    std::atomic<bool> asked{false};
    // At the start of the game at path[depth], the walk's stretch at `top` with `left` entries
    // from path[top] on (which it may lower to 1, keeping path[top] as the last): whatever follows
    // the entry at the depth returned, from that depth up, is another walk's; `kept` is that depth
    // as it stood (-1: all is the walk's), returned when nothing is given away.
    virtual int share(const std::int32_t* path, int depth, int top, std::uint32_t& left, int kept) = 0;
};

// Where a walk stopped short of an entry, handing it over or at a link out of the book or a
// loop: the entries down to it, in `path`, an array of MAX_PLIES of the caller's.
struct walk_stop {
    std::int32_t* path = nullptr;
    std::size_t plies = 0;  // none: it did not stop short
};

// Writes the games of a stretch as the whole book's walk writes them, each with its tag block and
// the moves above, with its limits and failures; `progress.moves` counts on from the caller's.
// `marks` are the whole walk's as it is about to visit the stretch's first entry; the walk clears
// those it sets as it leaves their lists.
walk_result walk_stretch_lines(const book_image& book, const walk_stretch& stretch, pgn_output& output,
                               entry_marks& marks, walk_progress& progress);

// The same for a stretch walked apart from the walk above it, whose marks there the caller does
// not keep (`marks` all clear): an entry of `hand_over` met below the stretch, a link across the
// book that only the whole walk can judge, stops the walk before it, complete; `stop` is the path
// to an entry it stopped short of, and `log` hears of every game closed. Entries of `hand_over`
// are handed over below the depth the stretch was shared from, if it was; `sharing` is asked for
// shares of the walk.
walk_result walk_stretch_lines(const book_image& book, const walk_stretch& stretch, pgn_output& output,
                               entry_marks& marks, walk_progress& progress, const entry_marks& hand_over, game_log& log,
                               walk_stop& stop, walk_sharing& sharing);

// The whole book's walk writing nothing, for a caller that cuts the book by what it meets: at
// every entry, once it is known neither to leave the book nor to be met again, `visits` says
// whether the walk goes on, past or stops.
walk_result visit_book_lines(const book_image& book, walk_visits& visits, walk_stop& stop);

// Told of every entry a walk enters and leaves, with the games closed so far: all that a walk
// that counts keeps of its visits.
class walk_tally {
public:
    virtual ~walk_tally() = default;
    virtual void entered(std::int32_t entry, int depth, std::uint64_t games) = 0;
    virtual void left(std::int32_t entry, int depth, std::uint64_t games) = 0;
};

// The walk of walk_book_lines(book, position, ...), entry for entry, writing nothing: `tally` is
// told of each entry and `progress` holds what the text would have held.
walk_result tally_book_lines(const book_image& book, book_position position, walk_tally& tally,
                             walk_progress& progress);

}  // namespace varline
