#pragma once
// The one symbol a plug-in library exports. Everything else is built hidden
// and kept local by the linker, so plug-ins never see each other's copies
// of the frame.

#define PALAVERO_SERVICE_EXPORT extern "C" __attribute__((visibility("default")))
