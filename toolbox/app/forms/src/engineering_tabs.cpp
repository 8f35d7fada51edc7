// Every tab of the engineering window, mounted on its page; one line a tab.
#include "toolbox/engineering.h"
#include "toolbox/engtabs.h"

namespace toolbox {

void MountEngineeringTabs(AdvancedSetting& window) {
    MountMechAndPowerTab(window);
    MountLaminatorSettingTab(window);
    MountNativeDebugTab(window);
    MountAdvancedConfigurationRequestTab(window);
}

}  // namespace toolbox
