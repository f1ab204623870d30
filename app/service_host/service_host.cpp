#include "app/service_host/service_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>

#include "app/settings.h"
#include "platform/core/registry.h"
#include "platform/core/wide_text.h"
#include "plugins/jabber_service.h"

namespace {

// Texts are read with a 255-byte buffer, as every settings text is.
constexpr std::uint32_t kValueBytes = 255;
// The count comes from the registry; a damaged one must not keep start-up
// busy for hours. No installation lists this many plug-ins.
constexpr std::uint32_t kMaxServiceEntries = 1024;

std::uint32_t read_count() {
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
    if (!key)
        return 0;
    unsigned char b[4] = {};
    std::uint32_t size = sizeof b;
    std::uint32_t type = 0;
    bool ok = reg_query_value(key, u"NumberServices", &type, b, &size) == REG_OK &&
              type == REG_DWORD && size == 4;
    reg_close_key(key);
    if (!ok)
        return 0;
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// "" when the value is missing or no text.
std::u16string read_entry(std::uint32_t index) {
    reg_key* key = reg_open_key(HKEY_LOCAL_MACHINE, kSettingsRegistryKey);
    if (!key)
        return {};
    std::string name = "Service" + std::to_string(index);
    std::u16string wideName(name.begin(), name.end());
    char16_t buffer[kValueBytes / 2 + 1] = {};
    std::uint32_t size = kValueBytes;
    std::uint32_t type = 0;
    bool ok =
        reg_query_value(key, wideName.c_str(), &type, buffer, &size) == REG_OK && type == REG_SZ;
    reg_close_key(key);
    return ok ? std::u16string(wide_until_nul(buffer, size / 2)) : std::u16string();
}

MJabberService* create_service(const std::string& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    auto create =
        reinterpret_cast<CreateJabberServiceFn>(dlsym(library, kCreateJabberServiceSymbol));
    MJabberService* service = create ? create() : nullptr;
    // A library that gives no service is of no use; one that does stays
    // loaded for the life of the process, with its object.
    if (!service)
        dlclose(library);
    return service;
}

bool same_text(const char16_t* a, const char16_t* b) {
    if (!a || !b)
        return false;
    return wide_fold(wide_until_nul(a, 65535)) == wide_fold(wide_until_nul(b, 65535));
}

template <typename Field>
MJabberService* find_by(const MSettings& settings, const char16_t* wanted, Field field) {
    if (!wanted)
        return nullptr;
    for (MJabberService* service : Services(settings))
        if (service && same_text((service->*field)(), wanted))
            return service;
    return nullptr;
}

} // namespace

int LoadServices(MSettings& settings) {
    std::uint32_t count = std::min(read_count(), kMaxServiceEntries);
    int added = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string entry = read_entry(i);
        if (entry.empty())
            continue;
        std::string path = ServiceLibraryPath(entry);
        if (path.empty())
            continue;
        if (MJabberService* service = create_service(path)) {
            settings.services.push_back(service);
            ++added;
        }
    }
    return added;
}

MJabberService* FindServiceById(const MSettings& settings, const char16_t* id) {
    return find_by(settings, id, &MJabberService::GetServiceId);
}

MJabberService* FindServiceByName(const MSettings& settings, const char16_t* name) {
    return find_by(settings, name, &MJabberService::GetDisplayName);
}

std::vector<MJabberService*> Services(const MSettings& settings) {
    return settings.services;
}
