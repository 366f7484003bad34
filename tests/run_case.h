// One run of the built tool as a table row: how the directory is prepared, the arguments, and
// what the run must print and leave in out.pgn.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "expected_text.h"
#include "run_binary.h"
#include "temp_dir.h"

namespace varline::testing {

namespace fs = std::filesystem;

inline const std::string PREVIOUS = "a file the run must leave alone\n";
inline const out_pgn_check UNTOUCHED{out_pgn_check::exact, PREVIOUS, false};

// For books whose failure is not known in advance: nothing, or one line of the walk's errors.
inline const std::string ANY_WALK_ERROR = "<at most one walk error>";
// The exit status for such a book: 0 when the run printed nothing, 1 when it printed its error.
constexpr int STATUS_BY_OUTPUT = -1;

struct run_case {
    const char* name;
    std::function<void(const fs::path& dir)> setup;
    std::vector<std::string> arguments;
    std::string standard_output;
    int exit_status;
    out_pgn_check out_pgn;
    std::chrono::seconds time_limit = std::chrono::seconds(60);
    bool posix_only = false;  // pipes and devices that Windows does not have
    // Where standard output goes instead of a file the test reads (a device that refuses it);
    // standard_output is then not checked.
    const char* standard_output_device = nullptr;
};

// Names the case in test listings instead of dumping its bytes.
inline void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

inline void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
inline void previous_output(const fs::path& dir) { write_text(dir / "out.pgn", PREVIOUS); }
inline void nothing(const fs::path&) {}

// A Windows build writes CR LF line ends, to out.pgn and to standard output alike.
inline bool crlf_line_ends() {
    const std::string tool = tool_command().back();
    return tool.size() > 4 && tool.compare(tool.size() - 4, 4, ".exe") == 0;
}

// The text as the tool writes it on this platform.
inline std::string platform_text(const std::string& text) {
    if (!crlf_line_ends()) return text;
    std::string converted;
    for (const char c : text) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
}

inline void check_run(const run_case& c) {
    SCOPED_TRACE(c.name);
    if (c.posix_only && crlf_line_ends()) GTEST_SKIP() << "no such file on Windows";
    temp_dir dir;
    c.setup(dir.path());
    const run_record run = run_varline(dir.path(), c.arguments, c.time_limit, c.standard_output_device);
    EXPECT_FALSE(run.timed_out) << "still running after " << c.time_limit.count() << " s";
    if (c.exit_status == STATUS_BY_OUTPUT) {
        EXPECT_EQ(run.exit_status, run.standard_output.empty() ? 0 : 1) << run.standard_output;
    } else {
        EXPECT_EQ(run.exit_status, c.exit_status);
    }
    if (c.standard_output_device) {
        // Nothing to read back: the device took or refused the messages.
    } else if (c.standard_output == ANY_WALK_ERROR) {
        EXPECT_TRUE(std::regex_match(run.standard_output, std::regex("(Error: [^\r\n]+\r?\n)?")))
            << run.standard_output;
    } else {
        EXPECT_EQ(run.standard_output, platform_text(c.standard_output));
    }
    EXPECT_EQ(run.error_output, "");

    const fs::path out = dir.path() / "out.pgn";
    switch (c.out_pgn.kind) {
        case out_pgn_check::absent:
            EXPECT_FALSE(fs::exists(out));
            break;
        case out_pgn_check::unchecked:
            break;
        default: {
            out_pgn_check expected = c.out_pgn;
            if (expected.written_by_tool) expected.text = platform_text(expected.text);
            expect_text(expected, read_file(out));
        }
    }
}

}  // namespace varline::testing
