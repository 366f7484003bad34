// Runs the built varline in a directory, as a user would, and collects what it did.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varline::testing {

// What one run of the tool left behind: its status and its two outputs.
struct run_record {
    int exit_status = -1;  // -1 when the process did not exit normally
    bool timed_out = false;
    std::string standard_output;
    std::string error_output;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The command that runs the tool: VARLINE_COMMAND when set (an emulator and a binary, separated
// by spaces), else the binary this test was built with.
inline std::vector<std::string> tool_command() {
    std::vector<std::string> words;
    if (const char* command = std::getenv("VARLINE_COMMAND")) {
        std::istringstream split(command);
        for (std::string word; split >> word;) words.push_back(word);
    }
    if (words.empty()) words.push_back(VARLINE_BINARY);
    return words;
}

// How a run is limited beyond its time: the largest file it may write, as a disk that fills up
// at that size (writes past it fail; the signal that would end the process is ignored), and the
// most address space it may take, as a machine short of memory.
struct run_limits {
    std::chrono::seconds time = std::chrono::seconds(60);
    rlim_t file_size = RLIM_INFINITY;
    rlim_t address_space = RLIM_INFINITY;
};

// Runs `command` with `arguments` in `directory`, with no standard input, killing it after the
// limit's time. Standard output goes to a file that is read back, or to `output_device` when one
// is named.
inline run_record run_command(std::vector<std::string> words, const std::filesystem::path& directory,
                              const std::vector<std::string>& arguments, run_limits limits,
                              const char* output_device = nullptr) {
    const std::filesystem::path err_path = directory / ".stderr";
    const std::filesystem::path out_path = output_device ? std::filesystem::path(output_device) : directory / ".stdout";
    words.insert(words.end(), arguments.begin(), arguments.end());
    const std::chrono::seconds limit = limits.time;

    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) _exit(127);
        if (limits.file_size != RLIM_INFINITY) {
            const rlimit file_size{limits.file_size, limits.file_size};
            if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &file_size) != 0) _exit(127);
        }
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (limits.address_space != RLIM_INFINITY) {
            const rlimit lowered{limits.address_space, limits.address_space};
            if (setrlimit(RLIMIT_AS, &lowered) != 0) _exit(127);
        }
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }

    run_record record;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            record.timed_out = true;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!record.timed_out && WIFEXITED(status)) record.exit_status = WEXITSTATUS(status);
    if (!output_device) {
        record.standard_output = read_file(out_path);
        std::filesystem::remove(out_path);
    }
    record.error_output = read_file(err_path);
    std::filesystem::remove(err_path);
    return record;
}

// Runs the tool (tool_command) so, limited in time and, when `address_space` is not 0, to that
// many bytes of address space.
inline run_record run_varline(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                              std::chrono::seconds limit = std::chrono::seconds(60),
                              const char* output_device = nullptr, std::size_t address_space = 0) {
    const rlim_t most = address_space != 0 ? static_cast<rlim_t>(address_space) : RLIM_INFINITY;
    return run_command(tool_command(), directory, arguments, {limit, RLIM_INFINITY, most}, output_device);
}

}  // namespace varline::testing
