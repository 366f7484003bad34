#include "conversion.h"

#include <algorithm>

#include "parallel_walk.h"
#include "pgn_output.h"
#include "system.h"

namespace varline {

namespace {

// Beyond this many walking threads the writer, which hands the text to the kernel, is what the
// conversion waits for.
constexpr unsigned MOST_WALK_THREADS = 8;

conversion_result write_in_one_walk(const book_image& book, text_sink& sink) {
    pgn_output output(sink, write_mode::overlapped);
    conversion_result outcome;
    outcome.walk = walk_book_lines(book, output);
    outcome.stored = output.finish();
    return outcome;
}

}  // namespace

unsigned walk_thread_count(const book_image& book, walk_threads asked) {
    if (asked.count == 1) return 1;
    unsigned count = asked.count;
    if (count == 0) {
        // The writer takes a core of its own.
        const unsigned processors = usable_processors();
        count = std::min(processors > 1 ? processors - 1 : 1, MOST_WALK_THREADS);
    }
    if (count < 2 || book.entry_count() < asked.sizes.least_entries) return 1;
    return spread_threads_that_fit(book, count, asked.sizes);
}

conversion_result write_book_lines(const book_image& book, text_sink& sink, walk_threads threads) {
    // A share above every book's: the plan never takes the book for one in walking order.
    const std::uint64_t book_bytes = std::uint64_t{book.entry_count()} * ENTRY_SIZE;
    if (book.entry_count() >= threads.least_entries_in_order &&
        sink.old_text() <= threads.most_old_text_per_book_byte * book_bytes)
        threads.sizes.walking_order_share = 1.0;
    const unsigned count = walk_thread_count(book, threads);
    if (count < 2) return write_in_one_walk(book, sink);
    // Whatever the spread walk held is freed by the time it returns, before the one walk needs its own.
    const spread_result spread = spread_book_lines(book, sink, count, threads.sizes);
    if (spread.threads == 0) return write_in_one_walk(book, sink);
    conversion_result outcome{spread.walk, spread.stored, spread.threads, spread.tasks};
    outcome.taken_over = spread.taken_over;
    outcome.shares = spread.shares;
    return outcome;
}

}  // namespace varline
