// A stand-in for the program: writes the arguments it was started with,
// each followed by a NUL byte, to the file named by $RECORD_ARGV_FILE. The
// file appears whole (written beside it, then renamed), so a test that sees
// it can read it at once.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* target = std::getenv("RECORD_ARGV_FILE");
    if (!target || !*target)
        return 2;
    std::string scratch = std::string(target) + ".part";
    std::FILE* out = std::fopen(scratch.c_str(), "wb");
    if (!out)
        return 3;
    for (int i = 1; i < argc; ++i)
        std::fwrite(argv[i], 1, std::string(argv[i]).size() + 1, out);
    if (std::fclose(out) != 0 || std::rename(scratch.c_str(), target) != 0)
        return 4;
    return 0;
}
