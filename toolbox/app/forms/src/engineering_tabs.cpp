// Every tab of the engineering window, mounted on its page; one line a tab.
#include "toolbox/engineering.h"

namespace toolbox {

void MountEngineeringTabs(AdvancedSetting& window) {
    (void)window;
}

}  // namespace toolbox
