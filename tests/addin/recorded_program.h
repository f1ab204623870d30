#pragma once
// The recording stand-in for the program (record_argv), set up as the
// program the add-in starts, and what it received.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class RecordedProgram {
  public:
    explicit RecordedProgram(const std::string& folder) : file_(folder + "/argv") {
        setenv("PALAVERO_PROGRAM", RECORD_ARGV_PROGRAM, 1);
        setenv("RECORD_ARGV_FILE", file_.c_str(), 1);
    }
    ~RecordedProgram() {
        unsetenv("PALAVERO_PROGRAM");
        unsetenv("RECORD_ARGV_FILE");
    }

    // The arguments of the one start, waiting up to 10 s for it.
    std::optional<std::vector<std::string>> arguments() const {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(file_)) {
            if (std::chrono::steady_clock::now() > until)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return read();
    }
    // Whether the stand-in was started at all, after giving a start that was
    // wrongly made time to show.
    bool started() const {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::filesystem::exists(file_);
    }
    void forget() const { std::filesystem::remove(file_); }

  private:
    std::vector<std::string> read() const {
        std::ifstream in(file_, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::string> args;
        std::size_t start = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\0') {
                args.push_back(bytes.substr(start, i - start));
                start = i + 1;
            }
        }
        return args;
    }
    std::string file_;
};
