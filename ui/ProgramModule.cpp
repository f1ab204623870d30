/*
 * Registers the module on the first call and returns that same handle afterwards.
 */
#include "ui/ProgramModule.h"

ModuleHandle ProgramModule() {
    static ModuleHandle m = module_register("palavero");
    return m;
}
