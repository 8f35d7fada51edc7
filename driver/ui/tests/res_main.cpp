// Texts under the driver's string ids, for the capability tests.
extern "C" int DriverUiTestResMarker() {
    return 1;
}
