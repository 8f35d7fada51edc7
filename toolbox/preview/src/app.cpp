/*
 * Start-up succeeds at once, and the message map holds only its end marker.
 */
#include "preview/app.h"

BOOL CQVPrintViewApp::InitInstance() {
    return TRUE;
}

const CQVPrintViewApp::MessageEntry* CQVPrintViewApp::GetMessageMap() {
    static constexpr MessageEntry kMessages[] = {{0, nullptr}};
    return kMessages;
}
