// A module with the host dialog of the editor's tests.
extern "C" int ZonesTestModuleMarker() {
    return 1;
}
