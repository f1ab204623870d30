// The platform library's own identity, for diagnostics.
extern "C" const char* palavero_platform_version() {
    return "0.1";
}
