// A module with resources of every kind, for the resource tests.
extern "C" int ResTestModuleMarker() {
    return 1;
}
