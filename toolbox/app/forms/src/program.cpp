/*
 * Starts the toolbox: binds the bridge functions, makes sure no other instance is running, and
 * runs the main window until it is closed. A named event marks the running instance, so it is held
 * for as long as the window exists.
 */
#include "toolbox/program.h"

#include <QEventLoop>

#include "base/handle.h"
#include "base/paths.h"
#include "base/sync.h"
#include "toolbox/bridgeapi.h"
#include "toolbox/files.h"
#include "toolbox/form1.h"
#include "toolbox/messages.h"
#include "toolbox/trace.h"
#include "ui/forms.h"
#include "ui/winuser.h"

namespace toolbox {

int RunToolbox(const std::u16string& argument) {
    // A table that is already set is kept; a new one is installed only when no function is
    // missing.
    if (!Bridge().QVWGetPrinterStatus) {
        BridgeApi api;
        const std::string missing = BindBridgeApi(corvix::ToolboxFolder(), &api);
        if (!missing.empty()) {
            const std::u16string text = u"The toolbox cannot start: " +
                                        std::u16string(missing.begin(), missing.end()) +
                                        u" is missing.";
            MessageBoxW(nullptr, text.c_str(), LoadText(133, 25).c_str(), MB_ICONERROR);
            return 0;
        }
        SetBridge(api);
    }
    SecurityDescriptor& sd = ToolboxDescriptor();
    // Creating decides: of two starts at once exactly one creates the event.
    HANDLE event = CreateEventW(sd.attributes(), TRUE, TRUE, kInstanceEvent);
    // Creating an existing event still returns a handle, so GetLastError must be read before
    // another call can change it.
    if (!event || GetLastError() == ERROR_ALREADY_EXISTS) {
        MessageBoxW(nullptr, LoadText(573).c_str(), LoadText(133, 25).c_str(), MB_ICONERROR);
        TraceEvent("main::Another instance is already running");
        if (event)
            CloseHandle(event);
        return 0;
    }
    {
        // The block destroys the form before the event is released.
        Form1 form(argument);
        // If loading fails, no window is shown and the function goes on to clean up.
        if (form.Form1_Load()) {
            QEventLoop loop;
            QObject::connect(&form, &Form1::closed, &loop, &QEventLoop::quit);
            corvix::ui::ScriptFormShown(&form);  // tests answer the main window too
            form.show();
            loop.exec();
        }
    }
    TraceEvent(argument.empty() ? "main::Application laucned without printername"
                                : "main::Application laucned with printername");
    CloseHandle(event);
    return 0;
}

}  // namespace toolbox
