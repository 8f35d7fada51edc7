/*
 * Shows which features each user's role record allows and lets an administrator change them. The
 * form runs the fill routine, which loads the user names and then splits the chosen record's
 * features between an available and a restricted list. The arrow buttons only shift rows between
 * the lists; nothing reaches the record until Save. Save reads the available list back into the
 * form's in-memory records and then writes the role file from them.
 */
#include "toolbox/securityroles.h"

#include <QLabel>

#include "toolbox/files.h"
#include "toolbox/form1.h"
#include "toolbox/trace.h"
#include "toolbox/widgets.h"
#include "ui/winuser.h"

namespace toolbox {

namespace {

// The index advances only past rows that stay, because taking a row pulls the next one into its
// place. With rows A, B, C and A and B selected, i stays 0 while both leave, then C moves it to 1
// and the loop ends.
void Move(QTreeWidget* from, QTreeWidget* to, bool all) {
    for (int i = 0; i < from->topLevelItemCount();) {
        QTreeWidgetItem* item = from->topLevelItem(i);
        if (all || item->isSelected()) {
            from->takeTopLevelItem(i);
            item->setSelected(false);
            // takeTopLevelItem hands ownership to the caller, and adding the item here gives it to
            // the target list, so no row is leaked or copied.
            to->addTopLevelItem(item);
        } else {
            ++i;
        }
    }
}

// The feature number travels with the row as user data, so SaveSecurity can read it back whatever
// the row's text or position.
void AddFeature(QTreeWidget* list, int feature) {
    auto* item = new QTreeWidgetItem(list, QStringList{Q(kFeatureNames[feature])});
    item->setData(0, Qt::UserRole, feature);
}

}  // namespace

SecurityRolesPanel::SecurityRolesPanel(Form1* form) : QObject(form), form_(form) {
    QGroupBox* panel = form->Panel(MenuIndex(u"Security Roles"));
    auto* label = new QLabel("Select user", panel);
    label->setObjectName("lblSelectUser");
    label->setGeometry(16, 32, 100, 20);
    cmbSystemUser = new QComboBox(panel);
    cmbSystemUser->setObjectName("cmbSystemUser");
    cmbSystemUser->setEditable(true);
    cmbSystemUser->setGeometry(120, 30, 240, 24);
    lvKWXFeaturesAvail =
        MakeListView(panel, "lvKWXFeaturesAvail", {"Available KWX Toolbox Features "});
    // Extended selection lets one click of a single arrow move several rows.
    lvKWXFeaturesAvail->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvKWXFeaturesAvail->setGeometry(16, 72, 210, 260);
    lvKWXRestricted = MakeListView(panel, "lvKWXRestricted", {"Restricted Features"});
    lvKWXRestricted->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvKWXRestricted->setGeometry(290, 72, 210, 260);
    // Each entry points at a member pointer, so the loop fills the fields that Fill_SecurityRole
    // later enables or disables.
    struct B {
        QPushButton** slot;
        const char* name;
        const char* text;
        int y;
    };
    const B buttons[] = {{&btnKWXRight, "btnKWXRight", ">", 120},
                         {&btnKWXRightAll, "btnKWXRightAll", ">>", 152},
                         {&btnKWXLeft, "btnKWXLeft", "<", 184},
                         {&btnKWXLeftAll, "btnKWXLeftAll", "<<", 216}};
    for (const B& b : buttons) {
        *b.slot = new QPushButton(b.text, panel);
        (*b.slot)->setObjectName(b.name);
        (*b.slot)->setGeometry(234, b.y, 48, 26);
    }
    btnSaveSecurityRole = new QPushButton("Save", panel);
    btnSaveSecurityRole->setObjectName("btnSaveSecurityRole");
    btnSaveSecurityRole->setGeometry(420, 344, 80, 26);
    connect(cmbSystemUser, &QComboBox::currentIndexChanged, this,
            &SecurityRolesPanel::cmbSystemUser_SelectionChanged);
    connect(btnKWXRight, &QPushButton::clicked, this, &SecurityRolesPanel::btnKWXRight_Click);
    connect(btnKWXRightAll, &QPushButton::clicked, this, &SecurityRolesPanel::btnKWXRightAll_Click);
    connect(btnKWXLeft, &QPushButton::clicked, this, &SecurityRolesPanel::btnKWXLeft_Click);
    connect(btnKWXLeftAll, &QPushButton::clicked, this, &SecurityRolesPanel::btnKWXLeftAll_Click);
    connect(btnSaveSecurityRole, &QPushButton::clicked, this,
            &SecurityRolesPanel::btnSaveSecurityRole_Click);
    form->SetFill(MenuIndex(u"Security Roles"), [this] { Fill_SecurityRole(); });
}

void SecurityRolesPanel::Fill_SecurityRole() {
    {
        // Clearing and adding items changes the current index, which would run ShowSecurity on a
        // half-filled box. The inner scope lifts the block before the explicit call below.
        const QSignalBlocker block(cmbSystemUser);
        cmbSystemUser->clear();
        for (const std::u16string& name : form_->userList)
            cmbSystemUser->addItem(Q(name));
        cmbSystemUser->setEditText(Q(form_->who.user));
    }
    // Either kind of administrator may edit. Others still see the lists, but with the arrows and
    // Save disabled.
    const bool admin = form_->roles.administrator || form_->who.isAdmin;
    for (QPushButton* b :
         {btnSaveSecurityRole, btnKWXRight, btnKWXRightAll, btnKWXLeft, btnKWXLeftAll})
        b->setEnabled(admin);
    ShowSecurity();
}

bool SecurityRolesPanel::WirelessListed() {
    // The identity is consulted only once it is known, and one nonzero element among the first two
    // counts as an address.
    const bool address = form_->identityKnown && (form_->identity.wireless_physical_address[0] ||
                                                  form_->identity.wireless_physical_address[1]);
    return address && !(form_->bEtherNet && form_->IsWirelessPrinter());
}

void SecurityRolesPanel::ShowSecurity() {
    lvKWXFeaturesAvail->clear();
    lvKWXRestricted->clear();
    const std::vector<_Security>& held = form_->roles.records;
    const _Security* shown = nullptr;
    // A lone record is shown whatever the box says. With several, the first matching name wins,
    // and no match leaves both lists empty.
    if (held.size() == 1) {
        shown = &held[0];
    } else {
        const std::u16string name = U(cmbSystemUser->currentText());
        for (const _Security& r : held) {
            if (RecordName(r) == name) {
                shown = &r;
                break;
            }
        }
    }
    if (!shown)
        return;
    const bool wireless = WirelessListed();
    for (int f = 0; f < kFeatureCount; ++f) {
        if (f == kFeatureWirelessSettings && !wireless)
            continue;
        // A set flag means the feature is available, not restricted.
        AddFeature(shown->flags[f] ? lvKWXFeaturesAvail : lvKWXRestricted, f);
    }
}

// Changes only the record in memory, and returns false without touching anything if no record
// bears the name in the box.
bool SecurityRolesPanel::SaveSecurity() {
    const std::u16string name = U(cmbSystemUser->currentText());
    _Security* record = nullptr;
    for (_Security& r : form_->roles.records) {
        if (RecordName(r) == name) {
            record = &r;
            break;
        }
    }
    if (!record)
        return false;
    std::vector<int> available;
    for (int i = 0; i < lvKWXFeaturesAvail->topLevelItemCount(); ++i)
        available.push_back(lvKWXFeaturesAvail->topLevelItem(i)->data(0, Qt::UserRole).toInt());
    // This is the condition under which WirelessListed withholds the wireless row, so that row can
    // be absent from both lists without the user having moved it.
    const bool reached = form_->bEtherNet && form_->IsWirelessPrinter();
    SetAvailableFeatures(record, available, reached);
    form_->ShowExplorerMenu();
    return true;
}

void SecurityRolesPanel::cmbSystemUser_SelectionChanged() {
    ShowSecurity();
}

// Moving right restricts a feature and moving left makes it available again.
void SecurityRolesPanel::btnKWXRight_Click() {
    Move(lvKWXFeaturesAvail, lvKWXRestricted, false);
}

void SecurityRolesPanel::btnKWXRightAll_Click() {
    Move(lvKWXFeaturesAvail, lvKWXRestricted, true);
}

void SecurityRolesPanel::btnKWXLeft_Click() {
    Move(lvKWXRestricted, lvKWXFeaturesAvail, false);
}

void SecurityRolesPanel::btnKWXLeftAll_Click() {
    Move(lvKWXRestricted, lvKWXFeaturesAvail, true);
}

void SecurityRolesPanel::btnSaveSecurityRole_Click() {
    SaveSecurity();
    const std::filesystem::path path = RoleFilePath(NativePath(form_->libraryFolder));
    // The existing file is read before it is written, because RecordsToWrite takes its contents
    // along with the records in memory.
    const auto file = ReadRoleFile(path);
    TraceEvent(file ? "btnSaveSecurityRole_Click::File already Exist"
                    : "btnSaveSecurityRole_Click::Create new file");
    if (WriteRoleFile(path, RecordsToWrite(form_->roles.records, file))) {
        // Set only after a successful write; a failed write leaves the edited records in memory.
        form_->roles.security = true;
        form_->KWXMessageBox(225, MB_ICONINFORMATION);
    } else {
        form_->KWXMessageBox(226, MB_ICONERROR);
    }
}

}  // namespace toolbox
