// A module with the templates of the window layer's tests.
extern "C" int UiTestModuleMarker() {
    return 1;
}
