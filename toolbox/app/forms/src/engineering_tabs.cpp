// Every tab of the engineering window, mounted on its page; one line a tab.
#include "toolbox/diagnostic_tab.h"
#include "toolbox/engineering.h"
#include "toolbox/engtabs.h"
#include "toolbox/sccalibration.h"

namespace toolbox {

void MountEngineeringTabs(AdvancedSetting& window) {
    MountMechAndPowerTab(window);
    MountLaminatorSettingTab(window);
    MountNativeDebugTab(window);
    MountAdvancedConfigurationRequestTab(window);
    MountDiagnosticsTab(window, window.Page(EngTab::Diagnostics));
    MountSmartCardTab(window);
}

}  // namespace toolbox
