// The Security Roles panel: which features each user may use, edited by administrators.
#pragma once

#include <QComboBox>
#include <QObject>
#include <QPushButton>
#include <QTreeWidget>

namespace toolbox {

class Form1;

class SecurityRolesPanel : public QObject {
    Q_OBJECT
public:
    explicit SecurityRolesPanel(Form1* form);

    void Fill_SecurityRole();
    void ShowSecurity();
    // Updates the shown user's record from the lists; false when no record has the name.
    bool SaveSecurity();

    QComboBox* cmbSystemUser = nullptr;
    QTreeWidget* lvKWXFeaturesAvail = nullptr;
    QTreeWidget* lvKWXRestricted = nullptr;
    QPushButton* btnKWXRight = nullptr;
    QPushButton* btnKWXRightAll = nullptr;
    QPushButton* btnKWXLeft = nullptr;
    QPushButton* btnKWXLeftAll = nullptr;
    QPushButton* btnSaveSecurityRole = nullptr;

public slots:
    void cmbSystemUser_SelectionChanged();
    void btnKWXRight_Click();
    void btnKWXRightAll_Click();
    void btnKWXLeft_Click();
    void btnKWXLeftAll_Click();
    void btnSaveSecurityRole_Click();

private:
    bool WirelessListed();
    Form1* form_;
};

}  // namespace toolbox
