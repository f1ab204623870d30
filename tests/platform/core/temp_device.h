#pragma once
// A device folder of the test's own: a fresh temporary folder named by
// PALAVERO_DEVICE_DIR for the life of the object, removed afterwards.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class TempDevice {
  public:
    TempDevice() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "palavero-dev-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        base_ = made ? made : "";
        dir_ = base_ + "/device";
        setenv("PALAVERO_DEVICE_DIR", dir_.c_str(), 1);
    }
    ~TempDevice() {
        unsetenv("PALAVERO_DEVICE_DIR");
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    TempDevice(const TempDevice&) = delete;
    TempDevice& operator=(const TempDevice&) = delete;

    const std::string& dir() const { return dir_; }
    // A scratch folder beside the device folder, outside it.
    const std::string& base() const { return base_; }

    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string base_;
    std::string dir_;
};
