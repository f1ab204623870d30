#pragma once
// The program's side of the service plug-ins: which libraries make up this
// installation (the registry's "NumberServices" and "Service%d"), loading
// them, and finding a service by id or display name. The services live in
// MSettings' list, in registry order; neither the objects nor the libraries
// are ever released.

#include <string>
#include <string_view>
#include <vector>

class MJabberService;
class MSettings;

// Loads every listed plug-in (RTLD_NOW | RTLD_LOCAL) and appends its
// service to settings.services. At most 1024 entries are looked at, so a
// damaged count cannot stall start-up. Missing entries, libraries that do
// not load, that lack the factory or whose factory gives nothing are
// skipped, and a library that gave no service is closed again. Returns how
// many were added.
int LoadServices(MSettings& settings);

// The first service whose id (display name) equals the argument, compared
// case-insensitively; null when none does.
MJabberService* FindServiceById(const MSettings& settings, const char16_t* id);
MJabberService* FindServiceByName(const MSettings& settings, const char16_t* name);

// A copy of the list, in load order.
std::vector<MJabberService*> Services(const MSettings& settings);

// The folder that bare library names are looked up in: $PALAVERO_PLUGIN_DIR
// when set, else the build tree's plug-in folder when this is a build, else
// the installed one.
std::string ServicePluginFolder();

// The file to load for a "Service%d" text. A bare name ("ombrel") becomes
// <folder>/libombrel.so, a file name ("libombrel.so") <folder>/libombrel.so;
// a text with a "/" is a path and is taken as it is. A bare name may hold
// only letters, digits, "_", "." and "-", and must not be all dots, so a
// registry value cannot reach outside the folder. "" when rejected.
std::string ServiceLibraryPath(std::u16string_view registryName);
