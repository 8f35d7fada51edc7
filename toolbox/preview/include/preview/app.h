// The library's application object: it handles no messages and needs no start-up work.
#pragma once

#include "base/wintypes.h"

class CQVPrintViewApp {
public:
    struct MessageEntry {
        UINT message;
        void (CQVPrintViewApp::*handler)();
    };

    CQVPrintViewApp() = default;
    virtual ~CQVPrintViewApp() = default;
    virtual BOOL InitInstance();

    // The message map: one end marker and no handlers.
    static const MessageEntry* GetMessageMap();
};
