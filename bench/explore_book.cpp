// explore_book: the explorer's times on a book, against the conversion's own walk.
//
//   explore_book BOOK.abk [POSITIONS] [SEED]
//
// Times, in one process: the conversion's walk (walk_book_lines, its text handed to a sink that
// keeps nothing, so that no disk is timed); the first position (the explorer's walk of the whole
// book and the moves at the start); then POSITIONS later positions (default 100000), each reached
// from the start by moves picked at random, down to a random depth (up to the ply limit), each
// asked for the 64 most played moves, as a page lists them, then again for those of every place
// of its chess position (move_scope::everywhere) and for its first 20 other roads, as the page
// asks. Prints the first position against the conversion's walk, the median and the slowest
// later position, the most moves one of them had, the same for the moves everywhere and the
// roads with the most places a position stood in, and the process's peak memory against the
// book + 24 bytes an entry + 64 MiB.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "book_explorer.h"
#include "book_image.h"
#include "line_walk.h"
#include "pgn_output.h"
#include "text_output.h"

namespace {

using namespace varline;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Takes the text and keeps nothing.
class discarding_sink final : public text_sink {
public:
    bool write(const char*, std::size_t length) override {
        bytes += length;
        return true;
    }
    std::uint64_t bytes = 0;
};

// As many moves as a page lists at a position.
constexpr std::size_t MOVES_SHOWN = 64;
// The roads a page lists at once (the page's MOST_ROADS).
constexpr std::size_t ROADS_SHOWN = 20;

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux gives KiB
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: explore_book BOOK.abk [POSITIONS] [SEED]\n");
        return 2;
    }
    const std::size_t positions = argc > 2 ? std::stoul(argv[2]) : 100000;
    std::mt19937 random(argc > 3 ? static_cast<unsigned>(std::stoul(argv[3])) : 2026u);
    const load_result loaded = load_book_image(argv[1]);
    if (loaded.status != load_status::loaded) {
        std::fprintf(stderr, "explore_book: cannot load %s\n", argv[1]);
        return 1;
    }
    const book_image& book = loaded.image;

    discarding_sink sink;
    auto start = clock_type::now();
    walk_result converted;
    {
        pgn_output output(sink);
        converted = walk_book_lines(book, output);
        output.finish();
    }
    const double conversion_walk = seconds_since(start);

    start = clock_type::now();
    const book_explorer explorer(book);
    const explored_position first = explorer.explore(book_position{}, MOVES_SHOWN);
    const double first_position = seconds_since(start);

    std::vector<double> later;
    std::vector<double> everywhere;
    std::vector<double> roads;
    std::uint64_t most_places = 0;
    std::uint64_t most_moves = first.moves.size() + first.other_moves;
    std::size_t deepest = 0;
    std::vector<std::int32_t> line;
    while (later.size() < positions) {
        line.clear();
        const std::size_t depth = 1 + random() % MAX_PLIES;
        const explored_position* here = &first;
        explored_position shown;
        while (line.size() < depth && !here->moves.empty() && later.size() < positions) {
            line.push_back(here->moves[random() % here->moves.size()].entry);
            start = clock_type::now();
            shown = explorer.explore(book_position{line.data(), line.size()}, MOVES_SHOWN);
            later.push_back(seconds_since(start));
            const book_position at{line.data(), line.size()};
            start = clock_type::now();
            const explored_position gathered =
                explorer.explore(at, MOVES_SHOWN, move_order::lines, nullptr, move_scope::everywhere);
            everywhere.push_back(seconds_since(start));
            start = clock_type::now();
            const position_roads other = explorer.other_roads(at, 0, ROADS_SHOWN);
            roads.push_back(seconds_since(start));
            most_places = std::max<std::uint64_t>(most_places, other.others + (gathered.everywhere ? 1 : 0));
            most_moves = std::max<std::uint64_t>(most_moves, shown.moves.size() + shown.other_moves);
            deepest = std::max(deepest, line.size());
            here = &shown;
        }
    }
    std::sort(later.begin(), later.end());
    std::sort(everywhere.begin(), everywhere.end());
    std::sort(roads.begin(), roads.end());
    const auto median_of = [](const std::vector<double>& times) { return times.empty() ? 0 : times[times.size() / 2]; };
    const auto slowest_of = [](const std::vector<double>& times) { return times.empty() ? 0 : times.back(); };
    const double median = median_of(later);
    const double slowest = slowest_of(later);

    const double book_mib = static_cast<double>(book.entry_count()) * ENTRY_SIZE / (1 << 20);
    const double limit_mib = book_mib + static_cast<double>(book.entry_count()) * 24 / (1 << 20) + 64;
    std::printf("entries %u, %llu games (%s), %.1f MB of PGN\n", book.entry_count(),
                static_cast<unsigned long long>(first.lines),
                converted.status == walk_status::complete ? "complete" : "stopped",
                static_cast<double>(sink.bytes) / 1e6);
    std::printf("conversion's walk %.1f ms; first position %.1f ms (%.2f of it), %zu moves\n", conversion_walk * 1e3,
                first_position * 1e3, first_position / conversion_walk, first.moves.size());
    std::printf(
        "later positions: %zu, down to ply %zu, up to %llu moves (%zu shown); median %.3f ms, slowest %.3f ms\n",
        later.size(), deepest, static_cast<unsigned long long>(most_moves), MOVES_SHOWN, median * 1e3, slowest * 1e3);
    std::printf(
        "moves everywhere: median %.3f ms, slowest %.3f ms; first %zu roads: median %.3f ms, slowest %.3f ms; "
        "up to %llu places a position\n",
        median_of(everywhere) * 1e3, slowest_of(everywhere) * 1e3, ROADS_SHOWN, median_of(roads) * 1e3,
        slowest_of(roads) * 1e3, static_cast<unsigned long long>(most_places));
    std::printf("peak memory %.1f MiB; limit (book %.1f + 24 B an entry + 64) %.1f MiB\n", peak_mib(), book_mib,
                limit_mib);
    return 0;
}
