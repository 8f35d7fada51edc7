// Role files as any bytes: parsed, applied to an administrator and a user, and checked.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "toolbox/menu.h"
#include "toolbox/roles.h"

// Results are thrown away, so what a run can reveal is a crash, a hang or a sanitizer report. The
// file is parsed once and serves both passes, administrator first, then user.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::vector<toolbox::_Security> file = toolbox::ParseRoleImage(bytes);
    const std::vector<toolbox::Account> accounts = {{u"root", 2}, {u"alice", 1}};
    for (bool admin : {true, false}) {
        toolbox::Who who{admin ? u"root" : u"alice", u"HOST", u"HOST", admin};
        // Made anew in each pass, so the administrator's records cannot reach the user's checks.
        toolbox::RoleState state;
        toolbox::BuildUserRecords(accounts, who, &state, nullptr);
        toolbox::LoadRoles(who, file, &state);
        for (int f = 0; f < toolbox::kFeatureCount; ++f)
            toolbox::CheckSecurity(state, who, f);
        toolbox::ComputeMenu({}, state, who, u"Job Log", u"Printer", toolbox::InitialMenu());
        toolbox::RoleImage(toolbox::RecordsToWrite(state.records, file));
    }
    return 0;
}
