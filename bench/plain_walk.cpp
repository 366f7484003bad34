// plain_walk: the yardstick for varline's speed. The same walk and the same text, written the
// plain way: one formatted write for every tag line, move number, move and line end, and the
// moves of a later game formatted again from the path. Meant for well-formed benchmark books only:
// it trusts the links and has no guard against loops.
//
//   plain_walk BOOK.abk     writes out.pgn in the current directory
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr long ENTRY_SIZE = 28;
constexpr int ROOT_ENTRY = 900;
constexpr int MAX_PLIES = 1000;

struct move {
    unsigned char from, to, promotion;
};

std::vector<unsigned char> book;
std::uint32_t entry_count = 0;
// Nominal width since the last line break: a move number counts 3 and a move 5, whatever was
// printed, so "10." or a promotion letter adds nothing extra.
int column_count = 0;

std::int32_t link(std::int32_t index, int offset) {
    const unsigned char* p = &book[static_cast<std::size_t>(index) * ENTRY_SIZE + offset];
    // Little-endian and signed: FF FF FF FF reads as -1. The top byte is cast so that its shift
    // into the sign bit happens in unsigned arithmetic.
    return static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

move move_at(std::int32_t index) {
    const unsigned char* p = &book[static_cast<std::size_t>(index) * ENTRY_SIZE];
    return {p[0], p[1], p[2]};
}

void write_tag_block(FILE* out) {
    std::fprintf(out, "[Event \"?\"]\n");
    std::fprintf(out, "[Site \"?\"]\n");
    std::fprintf(out, "[Date \"????.??.??\"]\n");
    std::fprintf(out, "[Round \"?\"]\n");
    std::fprintf(out, "[Result \"*\"]\n");
    std::fprintf(out, "[White \"?\"]\n");
    std::fprintf(out, "[Black \"?\"]\n");
    std::fprintf(out, "\n");
    column_count = 0;
}

void write_move(FILE* out, int ply, move m) {
    // Such an entry prints nothing, not even its move number, yet still takes up its ply, so the
    // numbering after it is unaffected.
    if (m.from >= 248 && m.to >= 248) return;
    // Tested before a move, so a line may run past 80: twelve moves count 78, the thirteenth makes
    // 86, and the fourteenth starts a new line.
    if (column_count > 80) {
        std::fprintf(out, "\n");
        column_count = 0;
    }
    if (ply % 2 == 0) {
        std::fprintf(out, "%d.", ply / 2 + 1);
        column_count += 3;
    }
    // The low three bits are the file and the rest the rank: 12 gives e2.
    std::fprintf(out, "%c%d%c%d", 'a' + (m.from & 7), (m.from >> 3) + 1, 'a' + (m.to & 7), (m.to >> 3) + 1);
    const int piece = static_cast<signed char>(m.promotion);
    const int magnitude = piece < 0 ? -piece : piece;
    if (magnitude >= 1 && magnitude <= 4) std::fprintf(out, "%c", "RNBQ"[magnitude - 1]);
    std::fprintf(out, " ");
    column_count += 5;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* in = std::fopen(argv[1], "rb");
    if (!in) return 1;
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    entry_count = static_cast<std::uint32_t>(size / ENTRY_SIZE);
    book.resize(static_cast<std::size_t>(entry_count) * ENTRY_SIZE);
    if (std::fread(book.data(), 1, book.size(), in) != book.size()) return 1;
    std::fclose(in);

    FILE* out = std::fopen("out.pgn", "w");
    if (!out) return 1;
    static std::int32_t ply_stack[MAX_PLIES];
    static move path_moves[MAX_PLIES];
    write_tag_block(out);
    int depth = 0;
    std::int32_t current = ROOT_ENTRY;
    ply_stack[0] = current;
    for (;;) {
        // The cast turns a negative index into a huge one, so one comparison covers both ends.
        if (static_cast<std::uint32_t>(current) >= entry_count || depth >= MAX_PLIES) return 1;
        write_move(out, depth, move_at(current));
        const std::int32_t child = link(current, 20);
        // A child link of 0 means no answer, whereas a sibling link ends its list only when
        // negative.
        if (child > 0) {
            path_moves[depth] = move_at(current);
            ply_stack[++depth] = child;
            current = child;
            continue;
        }
        std::fprintf(out, "\n");
        std::fprintf(out, "*\n\n");
        std::int32_t sibling = link(current, 24);
        ply_stack[depth] = sibling;
        // Climbs to the nearest ply with an untried alternative; running out at ply 0 ends the
        // walk, and closing the file reports a failed last flush.
        while (sibling < 0) {
            if (--depth < 0) return std::fclose(out) == 0 ? 0 : 1;
            sibling = link(ply_stack[depth], 24);
            ply_stack[depth] = sibling;
        }
        write_tag_block(out);
        // Replays only the plies above the sibling, which the next pass writes itself.
        for (int ply = 0; ply < depth; ++ply) write_move(out, ply, path_moves[ply]);
        current = sibling;
    }
}
