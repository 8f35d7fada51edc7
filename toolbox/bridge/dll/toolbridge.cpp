// ToolBridge.dll's entry: nothing to do at any notification.
#include "bridge/toolbridge.h"

extern "C" BOOL DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
