#include "plugins/frame/service_module.h"

#include "platform/window/window.h"
#include "plugins/frame/service_description.h"

namespace {

ModuleHandle g_module = nullptr;

// Runs when the library is loaded, before the program can ask for the
// service object; every later dialog is loaded through this handle.
__attribute__((constructor)) void record_module() {
    g_module = module_register(kThisService.moduleName);
}

} // namespace

ModuleHandle ServiceModule() {
    return g_module;
}
