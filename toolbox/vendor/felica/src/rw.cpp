// The reader library that the FeliCa stand-in needs beside it; it carries nothing of its own.
extern "C" int rw_library_version() {
    return 1;
}
