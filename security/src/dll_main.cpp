// The security library does no work when it is loaded; every export stands alone.
#include "base/wintypes.h"

extern "C" BOOL DllMain(HINSTANCE, DWORD, void*) {
    return TRUE;
}
