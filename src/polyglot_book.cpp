#include "polyglot_book.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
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

// The threads that walk and sort: the cores this process may use, at most 8; one in a page,
// whose WebAssembly has no threads.
unsigned machine_threads() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return 1;
#else
    return std::min(usable_processors(), 8u);
#endif
}

// Runs `work(thread)` on `threads` threads, this one among them, and waits for them all;
// without more threads to be had, those there are do the work of the others too.
template <class Work>
void on_threads(unsigned threads, const Work& work) {
    std::atomic<unsigned> next_thread{1};
    const auto helper_work = [&] {
        for (unsigned thread; (thread = next_thread++) < threads;) work(thread);
    };
    std::vector<std::thread> helpers;
    try {
        for (unsigned helper = 1; helper < threads; ++helper) helpers.emplace_back(helper_work);
    } catch (const std::system_error&) {
        // This one takes the rest.
    }
    work(0);
    helper_work();
    for (std::thread& helper : helpers) helper.join();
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

// The places go first into eighths by the key's top three bits, then into parts by its top byte.
constexpr std::size_t EIGHTHS = 8;
constexpr std::size_t PARTS = 256;
std::size_t eighth_of(const position_move& move) { return static_cast<std::size_t>(move.key >> 61); }

// The positions' moves as the walk meets them, in memory held from the start for one a book
// entry and a quarter more; when that is full, the transpositions met so far are merged to make
// room, and only a book whose places are still nearly all different gets more. The walks apart
// put each eighth of the keys in an eighth of the memory of its own, which the quarter more
// leaves room for, since keys spread evenly: memory never written is memory the system never
// has to give.
class position_moves {
public:
    explicit position_moves(std::uint32_t entry_count)
        : capacity_(std::max<std::size_t>(entry_count, 1024) / 4 * 5),
          moves_(new (std::nothrow) position_move[capacity_]) {}
    bool held() const { return moves_ != nullptr; }

    void add(const position_move& move) {
        if (!moves_) return;
        if (count_ == capacity_ && !make_room()) return;
        moves_[count_++] = move;
    }
    // Adds moves of one eighth (eighth_of) while other walks add theirs, into that eighth's own
    // stretch of the memory, without merging to make room: false, and nothing added, when the
    // stretch is full, which only shared answers, or keys that fall mostly in one eighth, bring about.
    bool add_block(std::size_t eighth, const position_move* block, std::size_t count) {
        const std::size_t at = eighth_counts_[eighth].fetch_add(count);
        if (at + count > eighth_capacity()) return false;
        std::copy(block, block + count, moves_.get() + eighth * eighth_capacity() + at);
        return true;
    }
    // Takes the moves that add_block added as this array's, once the walks that added them ended.
    void take_blocks() {
        in_eighths_ = true;
        count_ = 0;
        for (const std::atomic<std::size_t>& count : eighth_counts_)
            count_ += std::min(count.load(), eighth_capacity());
    }
    void clear() {
        count_ = 0;
        in_eighths_ = false;
        for (std::atomic<std::size_t>& count : eighth_counts_) count = 0;
    }
    // Every (position, move) once, sorted by key then move, each with its places' largest figures.
    void merge() {
        if (!moves_) return;
        std::array<std::size_t, PARTS> start;
        std::array<std::size_t, PARTS> kept;
        merge_in_parts([](position_move*, std::size_t) {}, [](std::size_t) {}, start, kept);
        count_ = 0;
        for (std::size_t part = 0; part < PARTS; ++part) {
            std::copy(moves_.get() + start[part], moves_.get() + start[part] + kept[part], moves_.get() + count_);
            count_ += kept[part];
        }
        in_eighths_ = false;
    }
    // Sorts the moves into parts by the key's top byte, then each part alone by key and move,
    // merges its places as merge does, at its start, and hands them to `finish(first, count)`;
    // on several threads where there are cores for them. Part p begins at start[p] and keeps
    // kept[p] moves. Each part once finished is handed to `in_order(part)` on this thread, in
    // order, while the others are still being merged.
    template <class Finish, class InOrder>
    void merge_in_parts(const Finish& finish, const InOrder& in_order, std::array<std::size_t, PARTS>& start,
                        std::array<std::size_t, PARTS>& kept) {
        position_move* const moves = moves_.get();
        const unsigned threads = count_ >= MANY_PLACES ? machine_threads() : 1;
        // The eighths: as the walks apart left them, each in its own stretch, else split on this
        // thread, the one pass over the places that is not shared out.
        std::array<std::size_t, EIGHTHS + 1> eighths;
        if (in_eighths_) {
            for (std::size_t eighth = 0; eighth < EIGHTHS; ++eighth) eighths[eighth] = eighth * eighth_capacity();
        } else {
            std::array<std::size_t, EIGHTHS> counts{};
            for (std::size_t at = 0; at < count_; ++at) ++counts[eighth_of(moves[at])];
            eighths[0] = 0;
            for (std::size_t eighth = 0; eighth < EIGHTHS; ++eighth)
                eighths[eighth + 1] = eighths[eighth] + counts[eighth];
            deal_by_bits(moves, eighths, 61);
        }
        const auto eighth_size = [&](std::size_t eighth) {
            return in_eighths_ ? std::min(eighth_counts_[eighth].load(), eighth_capacity())
                               : eighths[eighth + 1] - eighths[eighth];
        };
        // Each eighth into its parts on several threads.
        std::array<std::size_t, PARTS> size;
        std::atomic<std::size_t> next_eighth{0};
        on_threads(threads, [&](unsigned) {
            for (std::size_t eighth; (eighth = next_eighth++) < EIGHTHS;) {
                constexpr std::size_t IN_EIGHTH = PARTS / EIGHTHS;
                position_move* const first = moves + eighths[eighth];
                const std::size_t count = eighth_size(eighth);
                std::array<std::size_t, IN_EIGHTH + 1> parts{};
                for (std::size_t at = 0; at < count; ++at) ++parts[(first[at].key >> 56 & (IN_EIGHTH - 1)) + 1];
                for (std::size_t part = 0; part < IN_EIGHTH; ++part) {
                    parts[part + 1] += parts[part];
                    start[eighth * IN_EIGHTH + part] = eighths[eighth] + parts[part];
                    size[eighth * IN_EIGHTH + part] = parts[part + 1] - parts[part];
                }
                deal_by_bits(first, parts, 56);
            }
        });
        std::atomic<std::size_t> next_part{0};
        std::array<std::atomic<bool>, PARTS> finished{};
        const std::size_t largest = *std::max_element(size.begin(), size.end());
        const auto merge_parts = [&] {
            const auto before = [](const position_move& a, const position_move& b) {
                return a.key != b.key ? a.key < b.key : a.move < b.move;
            };
            // Room for the largest part on each thread (key_parts.h); without it, slower in place.
            const std::unique_ptr<position_move[]> scratch(new (std::nothrow) position_move[largest]);
            for (std::size_t part; (part = next_part++) < PARTS;) {
                position_move* const first = moves + start[part];
                sort_part(
                    first, size[part], scratch.get(), [](const position_move& m) { return m.key; }, before);
                kept[part] = merge_sorted(first, size[part]);
                finish(first, kept[part]);
                finished[part].store(true, std::memory_order_release);
            }
        };
        // The parts merged on other threads while this one hands each over as soon as it is done.
        std::vector<std::thread> helpers;
        try {
            for (unsigned helper = 0; helper < threads && threads > 1; ++helper) helpers.emplace_back(merge_parts);
        } catch (const std::system_error&) {
            // Those there are merge every part.
        }
        if (helpers.empty()) merge_parts();
        for (std::size_t part = 0; part < PARTS; ++part) {
            while (!finished[part].load(std::memory_order_acquire)) std::this_thread::yield();
            in_order(part);
        }
        for (std::thread& helper : helpers) helper.join();
    }
    const position_move* begin() const { return moves_.get(); }
    const position_move* end() const { return moves_.get() + count_; }

private:
    std::size_t eighth_capacity() const { return capacity_ / EIGHTHS; }

    // Moves the places of moves[0, start[N - 1]) into their parts by the key's bits from `shift`
    // up, where the parts' counts put them (key_parts.h). Keys spread evenly, so parts of the top
    // byte are alike and small enough for the cache.
    template <std::size_t N>
    static void deal_by_bits(position_move* moves, const std::array<std::size_t, N>& start, int shift) {
        constexpr std::size_t parts = N - 1;
        static_assert((parts & (parts - 1)) == 0, "a part for each value of some bits");
        const auto part_of = [shift](const position_move& move) {
            return static_cast<std::size_t>(move.key >> shift) & (parts - 1);
        };
        varline::move_into_parts(moves, start, part_of);
    }
    // The sorted moves' places merged, each (position, move) once at the start; how many.
    static std::size_t merge_sorted(position_move* moves, std::size_t count) {
        std::size_t kept = 0;
        for (std::size_t at = 0; at < count; ++at) {
            if (kept > 0 && same_place(moves[kept - 1], moves[at])) {
                position_move& merged = moves[kept - 1];
                merged.games_score = std::max(merged.games_score, moves[at].games_score);
                merged.priority = std::max(merged.priority, moves[at].priority);
                merged.adds_up = merged.adds_up & moves[at].adds_up;
            } else {
                moves[kept++] = moves[at];
            }
        }
        return kept;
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
    // The walks apart's moves: each eighth in its own stretch of the memory, so many in each.
    bool in_eighths_ = false;
    std::array<std::atomic<std::size_t>, EIGHTHS> eighth_counts_{};
};

// What the walk's visits make: the position before each entry's move, kept by depth, and the
// move played on it when the rules allow it. Below a refused move nothing is played until the
// walk is back at its depth or above.
class position_tally final : public walk_tally {
public:
    // `apart`: one of several walks that add to `moves` at once, in blocks.
    position_tally(const book_image& book, position_moves& moves, bool apart)
        : book_(book), moves_(moves), apart_(apart) {
        positions_[0] = chess_position::start();
    }
    void entered(std::int32_t entry, int depth, std::uint64_t) override { visit(entry, depth, true); }
    void left(std::int32_t, int, std::uint64_t) override {}
    // For a walk from a position below the start: a move above it played as the whole walk plays
    // it, `kept` (counted if refused, its move kept if not) by one of the walks through it only.
    void enter_above(std::int32_t entry, int depth, bool kept) { visit(entry, depth, kept); }
    // Readies the tally for the next walk apart, its moves and refused moves kept.
    void start_walk() { refused_depth_ = -1; }

    std::uint64_t refused() const { return refused_; }
    // For a walk apart: adds the moves still in its blocks; false when some found no room.
    bool finish() {
        for (std::size_t eighth = 0; eighth < EIGHTHS; ++eighth) add_block(eighth);
        return !overflowed_;
    }

private:
    void visit(std::int32_t entry, int depth, bool kept) {
        if (refused_depth_ >= 0 && depth > refused_depth_) return;
        refused_depth_ = -1;
        const book_entry stored = book_.entry_at(entry);
        const chess_move move = board_move(stored.move());
        chess_position& next = positions_[static_cast<std::size_t>(depth) + 1];
        if (next.play_from(positions_[static_cast<std::size_t>(depth)], move) != move_verdict::legal) {
            if (kept) ++refused_;
            refused_depth_ = depth;
            return;
        }
        key_known_[static_cast<std::size_t>(depth) + 1] = false;
        if (!kept) return;
        const book_figures figures = book_.figures_at(entry);
        const bool adds_up = figures.adds_up();
        // Within the games when the figures add up: 2 x won + drawn = games + won - lost <= 2 x games.
        const std::int64_t score = adds_up ? std::int64_t{figures.games} + figures.won - figures.lost : 0;
        const position_move place{key_at(depth), static_cast<std::uint32_t>(score),
                                  positions_[static_cast<std::size_t>(depth)].polyglot_move(move), figures.priority,
                                  static_cast<std::uint8_t>(adds_up ? 1 : 0)};
        if (!apart_) {
            moves_.add(place);
            return;
        }
        const std::size_t eighth = eighth_of(place);
        blocks_[eighth][in_block_[eighth]++] = place;
        if (in_block_[eighth] == BLOCK_MOVES) add_block(eighth);
    }

    // The key of the position at a depth, worked out once for all the moves played from it.
    std::uint64_t key_at(int depth) {
        const std::size_t at = static_cast<std::size_t>(depth);
        if (!key_known_[at]) {
            keys_[at] = positions_[at].polyglot_key();
            key_known_[at] = true;
        }
        return keys_[at];
    }

    void add_block(std::size_t eighth) {
        if (in_block_[eighth] > 0 && !overflowed_) {
            overflowed_ = !moves_.add_block(eighth, blocks_[eighth].data(), in_block_[eighth]);
        }
        in_block_[eighth] = 0;
    }

    const book_image& book_;
    position_moves& moves_;
    const bool apart_;
    // A walk apart hands its moves over a block of an eighth at a time, so that the walks seldom meet.
    static constexpr std::size_t BLOCK_MOVES = 512;
    std::array<std::array<position_move, BLOCK_MOVES>, EIGHTHS> blocks_;
    std::array<std::size_t, EIGHTHS> in_block_{};
    bool overflowed_ = false;
    std::array<chess_position, MAX_PLIES + 1> positions_;
    std::array<std::uint64_t, MAX_PLIES + 1> keys_{};
    std::array<bool, MAX_PLIES + 1> key_known_{};
    int refused_depth_ = -1;
    std::uint64_t refused_ = 0;
};

// The plies at most from the start to where the walks apart begin.
constexpr std::size_t PLIES_APART = 4;
// The walks apart at most: each goes along its lists from their first entries to its position,
// and has marks of its own for every entry of the book, so a book of many first moves (a list
// of a million, say) is walked whole on one thread.
constexpr std::size_t MOST_WALKS_APART = 512;

// A walk apart: the whole walk's lines through a position of a few plies.
struct walk_apart {
    std::array<std::int32_t, PLIES_APART> entries;
    std::size_t plies = 0;
    // Whether this walk counts and keeps each move above its last: the first walk through it does.
    std::array<bool, PLIES_APART> keeps{};
};

// How the lists on the way to the walks apart were found: whole; with a link that leaves the book
// or leads to an entry of a list above or of its own, which only the whole walk can tell a loop or
// not; or holding more than MOST_WALKS_APART walks.
enum class lists_found { whole, link_to_judge, too_many_walks };

// Appends the walks through each entry of the list that begins at `list`, the answers at `ply`
// of path.entries before it: from the entry itself where it has no answers or `ply` is the last
// wanted, else from its answers' walks. The lists above and this one are marked in `listed`.

lists_found add_walks_apart(const book_image& book, std::int32_t list, std::size_t ply, std::size_t plies,
                            walk_apart& path, std::array<bool, PLIES_APART>& first_through, entry_marks& listed,
                            std::vector<walk_apart>& walks) {
    if (ply >= PLIES_APART) return lists_found::too_many_walks;  // never, for plies <= PLIES_APART
    std::vector<std::int32_t> entries;
    for (std::int32_t entry = list; entry >= 0; entry = book.next_sibling(entry)) {
        if (!book.is_valid_index(entry) || listed.test(entry)) return lists_found::link_to_judge;
        if (walks.size() + entries.size() >= MOST_WALKS_APART) return lists_found::too_many_walks;
        listed.set(entry);
        entries.push_back(entry);
    }
    for (const std::int32_t entry : entries) {
        path.entries[ply] = entry;
        first_through[ply] = true;
        if (ply + 1 < plies && book.first_child(entry) > 0) {
            const lists_found below =
                add_walks_apart(book, book.first_child(entry), ply + 1, plies, path, first_through, listed, walks);
            if (below != lists_found::whole) return below;
            continue;
        }
        path.plies = ply + 1;
        for (std::size_t above = 0; above < ply; ++above) {
            path.keeps[above] = first_through[above];
            first_through[above] = false;
        }
        walks.push_back(path);
    }
    for (const std::int32_t entry : entries) listed.clear(entry);
    return lists_found::whole;
}

// The walks apart, from positions as few plies deep as give at least `wanted` of them (at most
// PLIES_APART), so that a book of few first moves still gives every thread walks of its own;
// those of a ply less where the next would make more than MOST_WALKS_APART. None when the lists
// on the way hold a link that only the whole walk may judge, or the first moves alone are too many.
std::vector<walk_apart> walks_apart(const book_image& book, std::size_t wanted) {
    entry_marks listed(book.entry_count());
    if (!listed.held()) return {};
    std::vector<walk_apart> walks, deeper;
    for (std::size_t plies = 1; plies <= PLIES_APART && walks.size() < wanted; ++plies) {
        deeper.clear();
        walk_apart path;
        std::array<bool, PLIES_APART> first_through{};
        // Lists not found whole leave marks set: no ply is tried after them.
        const lists_found found = add_walks_apart(book, ROOT_ENTRY, 0, plies, path, first_through, listed, deeper);
        if (found == lists_found::link_to_judge) return {};
        if (found == lists_found::too_many_walks) break;
        walks.swap(deeper);
    }
    return walks;
}

// The walks apart on threads of their own, into `moves`, for a book whose whole walk completes:
// the same visits, so the same moves, as that walk's. False, with `moves` to be cleared, when
// one of them did not complete, when together they wrote more moves than the whole walk may
// (each counts its own, the whole walk the sum), or when their moves found no room: then only
// the whole walk, in its order, tells what it meets first.
bool walk_lines_apart(const book_image& book, const std::vector<walk_apart>& walks, unsigned threads,
                      position_moves& moves, std::uint64_t& refused_moves) {
    struct walk_end {
        bool whole = false;
        std::uint64_t moves = 0;
        std::uint64_t refused = 0;
    };
    std::vector<walk_end> ends(walks.size());
    std::atomic<std::size_t> next_walk{0};
    std::atomic<std::uint64_t> moves_walked{0};
    std::atomic<bool> overflowed{false};
    on_threads(threads, [&](unsigned) {
        // One tally a thread, for all the walks it takes: a thousand positions, off the stack.
        std::unique_ptr<position_tally> tally(new (std::nothrow) position_tally(book, moves, true));
        for (std::size_t at; (at = next_walk++) < walks.size();) {
            if (!tally) continue;
            const walk_apart& walk = walks[at];
            tally->start_walk();
            const std::uint64_t refused_before = tally->refused();
            for (std::size_t above = 0; above + 1 < walk.plies; ++above) {
                tally->enter_above(walk.entries[above], static_cast<int>(above), walk.keeps[above]);
            }
            // Counted on from the moves of the walks ended so far: once they and this one's pass
            // the whole walk's limit, the walks apart are given up, so it may stop there.
            walk_progress progress;
            progress.moves = moves_walked.load();
            const std::uint64_t moves_before = progress.moves;
            const walk_result walked =
                tally_book_lines(book, book_position{walk.entries.data(), walk.plies}, *tally, progress);
            const std::uint64_t own_moves = progress.moves - moves_before;
            moves_walked += own_moves;
            ends[at] = {walked.status == walk_status::complete, own_moves, tally->refused() - refused_before};
        }
        if (tally && !tally->finish()) overflowed = true;
    });
    if (overflowed) return false;
    std::uint64_t all_moves = 0;
    refused_moves = 0;
    for (const walk_end& end : ends) {
        if (!end.whole) return false;
        all_moves += end.moves;
        refused_moves += end.refused;
    }
    if (all_moves > move_limit(book)) return false;
    moves.take_blocks();
    return true;
}

void put_big_endian(char* text, std::uint64_t value, int bytes) {
    for (int at = 0; at < bytes; ++at) text[at] = static_cast<char>(value >> (8 * (bytes - 1 - at)) & 0xff);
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

// Writes the entries of merged moves, sorted by key then move, over the moves themselves: for
// each position its moves by weight, highest first, moves of equal weight in the order of their
// code; 16 bytes each, big-endian: key, move, weight, and learn 0.
void write_entries_in_place(position_move* moves, std::size_t count) {
    static_assert(sizeof(position_move) == POLYGLOT_ENTRY_SIZE, "each entry is written over its move");
    std::vector<position_move> position;
    std::vector<std::uint16_t> weights;
    std::vector<std::size_t> order;
    char* text = reinterpret_cast<char*>(moves);
    for (std::size_t first = 0; first < count;) {
        std::size_t last = first;
        while (last < count && moves[last].key == moves[first].key) ++last;
        // Copied out first, since its entries take its moves' place.
        position.assign(moves + first, moves + last);
        weigh(position.data(), position.data() + position.size(), weights);
        order.resize(weights.size());
        for (std::size_t at = 0; at < order.size(); ++at) order[at] = at;
        // A position has a few moves: no stable sort, which takes memory of its own each time.
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return weights[a] != weights[b] ? weights[a] > weights[b] : a < b;
        });
        for (const std::size_t at : order) {
            char entry[POLYGLOT_ENTRY_SIZE] = {};
            put_big_endian(entry, position[at].key, 8);
            put_big_endian(entry + 8, position[at].move, 2);
            put_big_endian(entry + 10, weights[at], 2);
            std::memcpy(text, entry, sizeof entry);
            text += sizeof entry;
        }
        first = last;
    }
}

}  // namespace

polyglot_result write_polyglot_book(const book_image& book, text_sink& sink, unsigned threads) {
    polyglot_result result;
    position_moves moves(book.entry_count());
    if (!moves.held()) {
        result.walk = {walk_status::out_of_memory, 0};
        return result;
    }
    if (threads == 0) threads = machine_threads();
    const std::vector<walk_apart> walks =
        threads > 1 ? walks_apart(book, 4 * std::size_t{threads}) : std::vector<walk_apart>{};
    const bool walked_apart =
        walks.size() > 1 &&
        walk_lines_apart(book, walks, static_cast<unsigned>(std::min<std::size_t>(threads, walks.size())), moves,
                         result.refused_moves);
    if (!walked_apart) {
        moves.clear();
        // The tally keeps a thousand positions; off the stack, which a browser's worker keeps small.
        auto tally = std::make_unique<position_tally>(book, moves, false);
        walk_progress progress;
        result.walk = tally_book_lines(book, book_position{}, *tally, progress);
        result.refused_moves = tally->refused();
        if (result.walk.status != walk_status::complete) return result;
    }
    if (!moves.held()) {
        result.walk = {walk_status::out_of_memory, 0};
        return result;
    }
    // Each part of the places becomes its entries, 16 bytes in place of each merged move's 16,
    // on the threads that merge it, and is written while the parts after it are merged: the
    // whole book is written from the memory of its places.
    std::array<std::size_t, PARTS> start;
    std::array<std::size_t, PARTS> kept;
    text_output output(sink);
    moves.merge_in_parts(
        write_entries_in_place,
        [&](std::size_t part) {
            output.append(reinterpret_cast<const char*>(moves.begin() + start[part]), kept[part] * POLYGLOT_ENTRY_SIZE);
            result.entries += kept[part];
        },
        start, kept);
    // A book of no entries is no book: the output, with nothing in it, writes nothing.
    if (result.entries == 0) return result;
    if (!output.finish()) result.walk = {walk_status::write_failed, 0};
    return result;
}

}  // namespace varline
