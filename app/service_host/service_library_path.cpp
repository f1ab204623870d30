/*
 * Turns a registry "Service%d" text into the path of a plug-in library. The file sits in the
 * plug-in folder unless the text holds a "/". The folder comes from the environment, then the
 * build tree, then the installation.
 */
#include <cstdlib>
#include <filesystem>

#include "app/service_host/service_host.h"
#include "platform/core/wide_text.h"

std::string ServicePluginFolder() {
    if (const char* env = std::getenv("PALAVERO_PLUGIN_DIR"); env && *env)
        return env;
    std::error_code ec;
    if (std::filesystem::is_directory(PALAVERO_BUILD_PLUGIN_DIR, ec))
        return PALAVERO_BUILD_PLUGIN_DIR;
    return PALAVERO_INSTALL_PLUGIN_DIR;
}

namespace {

bool is_bare_name_char(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'.' || c == u'-';
}

} // namespace

std::string ServiceLibraryPath(std::u16string_view registryName) {
    if (registryName.empty() || registryName.find(u'\0') != std::u16string_view::npos)
        return {};
    if (registryName.find(u'/') != std::u16string_view::npos)
        return utf8_from_wide(registryName, 4096);

    for (char16_t c : registryName)
        if (!is_bare_name_char(c))
            return {};
    // A name of dots only, such as "." or "..", would name the folder itself or its parent.
    if (registryName.find_first_not_of(u'.') == std::u16string_view::npos)
        return {};

    std::string name = utf8_from_wide(registryName, 4096);
    // The length check keeps "lib.so" (six bytes) a bare name, so it becomes "liblib.so.so".
    bool isFileName = name.size() > 6 && name.starts_with("lib") && name.ends_with(".so");
    std::string file = isFileName ? name : "lib" + name + ".so";
    return (std::filesystem::path(ServicePluginFolder()) / file).string();
}
