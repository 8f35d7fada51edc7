// Every tab of the engineering window, mounted on its page; one line a tab.
#include "toolbox/diagnostic_tab.h"
#include "toolbox/engineering.h"

namespace toolbox {

void MountEngineeringTabs(AdvancedSetting& window) {
    MountDiagnosticsTab(window, window.Page(EngTab::Diagnostics));
}

}  // namespace toolbox
