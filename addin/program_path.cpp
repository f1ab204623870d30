/*
 * Resolves the program's path from the environment, from the folder of the binary holding this
 * code (found through dladdr), or from the build-time folders PALAVERO_BUILD_TREE and
 * PALAVERO_INSTALL_BINDIR.
 */
#include "addin/program_path.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The folder of the library or program this code was linked into.
fs::path own_folder() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&PalaveroProgramPath), &info) || !info.dli_fname)
        return {};
    std::error_code ec;
    // canonical follows links, so a linked command is judged by the folder of the real file.
    fs::path file = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path{} : file.parent_path();
}

bool is_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    // Compares whole components as a prefix: folder /b/tree holds /b/tree/addin but not /b/treex.
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f)
            return false;
    return true;
}

} // namespace

std::string PalaveroProgramPath() {
    // An empty variable counts as unset.
    if (const char* chosen = std::getenv("PALAVERO_PROGRAM"); chosen && *chosen)
        return chosen;
    fs::path here = own_folder();
    if (!here.empty() && is_executable_file(here / "palavero"))
        return (here / "palavero").string();
    std::error_code ec;
    fs::path buildTree = fs::weakly_canonical(PALAVERO_BUILD_TREE, ec);
    if (!here.empty() && !ec && is_inside(here, buildTree))
        return (fs::path(PALAVERO_BUILD_TREE) / "app" / "palavero").string();
    return (fs::path(PALAVERO_INSTALL_BINDIR) / "palavero").string();
}
