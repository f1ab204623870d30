// A library that the host must pass over.
#ifdef WITH_NULL_FACTORY
extern "C" __attribute__((visibility("default"))) void* CreateJabberService() {
    return nullptr;
}
#else
extern "C" __attribute__((visibility("default"))) int SomethingElse() {
    return 1;
}
#endif
