// How the conversion's walk is cut for threads: the top of the book's tree walked as the one walk
// walks it, cut into stretches of lists, whose lines threads walk apart, and the stretches into
// tasks in the book's order. What the plan meets that only the one walk can judge ends it there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "book_image.h"
#include "line_walk.h"
#include "text_output.h"

namespace varline {

// The sizes the walk is cut by: the tool's, or a finer cut of the same walk (finest_spread).
struct spread_sizes {
    // Below this a book converts in a few milliseconds: starting threads would cost more than it saves.
    std::uint32_t least_entries = 100000;
    // The plan opens the book level by level until a level holds this many entries, this many
    // per thread, and one for every `entries_per_width` of the book.
    std::size_t least_width = 0;
    std::size_t width_per_thread = 16;
    std::size_t entries_per_width = 4096;
    // Tasks of at most this many entries: their text, some 50 to 100 bytes an entry, then fits
    // the buffers of a thread, which can so walk a whole task ahead of the writer.
    std::size_t task_entries = 4096;
    // Each thread writes into buffers of this size.
    std::size_t buffer_size = OUTPUT_BUFFER_SIZE;
    // A book with more than this share of its answers right after their move is streamed by the
    // processor: the one walk outruns the writer.
    double walking_order_share = 0.5;
};

// The finest cut, for tests: any book of two entries or more, in walking order too, split at its
// first level of two entries, every stretch a task, its text handed over in buffers as small as
// a game, so that a book of a few entries meets every hand-over.
inline spread_sizes finest_spread() { return {0, 2, 0, SIZE_MAX, 1, 256, 1.0}; }

// One entry on the way to stretches, and the step before it on the way.
struct path_step {
    std::int32_t entry;
    std::uint32_t parent;  // NO_STEP for a first move
};
constexpr std::uint32_t NO_STEP = UINT32_MAX;

// A stretch of the plan: entries that follow each other in one list of alternatives, whose lines a thread
// walks as the one walk does there. The entries above it are its path.
struct planned_stretch {
    std::uint32_t path;   // the path's last step in walk_plan::steps; NO_STEP at depth 0
    int depth;            // the depth of its entries
    std::int32_t first;   // its first entry; the others follow by next_sibling
    std::uint32_t count;  // how many it has
};

// A task: stretches one after the other in the book's order, walked by one thread.
struct walk_task {
    std::size_t first_stretch;
    std::size_t end_stretch;
};

// How the walk is cut. The plan walks the top of the tree as the one walk does, marks and all, and
// cuts it into stretches; what it meets that only the one walk can judge (a link out of the book,
// a loop, a walk too large to plan) ends the plan there, and the one walk takes over from it.
struct walk_plan {
    explicit walk_plan(std::uint32_t entry_count) : visited(entry_count) {}
    std::vector<planned_stretch> stretches;
    // The entries the plan opened, each with the step before it: the paths of all the stretches,
    // which share most of their length, in one place.
    std::vector<path_step> steps;
    std::vector<walk_task> tasks;
    // Every entry the plan visited. A thread that meets one of them below its stretch has met a
    // link across the tree, where only the one walk knows whether it is a loop.
    entry_marks visited;
    // Where the one walk takes over once the tasks are written: the entries down to the one it
    // visits next. Empty when the tasks hold the whole book.
    std::vector<std::int32_t> rest;
    // How the plan's walk ended there: complete, or at a link out of the book or a loop at that
    // entry, which the one walk then meets at once.
    walk_result fault;
};

// How a plan came out.
enum class plan_outcome {
    planned,
    in_walking_order,  // the book is laid out as it is walked: the one walk outruns the writer
    no_memory,
};

// Plans the walk for `threads`, cut by `sizes`.
plan_outcome plan_walk(const book_image& book, unsigned threads, const spread_sizes& sizes, walk_plan& plan);

}  // namespace varline
