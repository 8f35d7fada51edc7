// The "Laminator" panel: state, temperatures, sensors, firmware, up times and card counts.
#include <cstring>

#include "base/codepage.h"
#include "toolbox/form1.h"
#include "toolbox/infopanels.h"
#include "toolbox/infotexts.h"
#include "toolbox/messages.h"
#include "toolbox/widgets.h"

namespace toolbox {

// The names given to Row are the keys that fill_Laminator later passes to Set, so a row renamed
// here has to be renamed there too.
LaminatorPanel::LaminatorPanel(Form1* form) : InfoPanel(form, u"Laminator") {
    InfoGroup status(panel_, "grpLamStatus", "Status", {8, 24, 250, 110}, 120);
    status.Row(&labels_, "lblLamStatus", u"Status");
    status.Row(&labels_, "lblLamTopSurface", u"Top surface");
    status.Row(&labels_, "lblLamBottomSurface", u"Bottom surface");
    status.Row(&labels_, "lblLamLineVoltage", u"Line Voltage");
    InfoGroup sensors(panel_, "grpLamSensors", "Sensors", {264, 24, 250, 150}, 140);
    sensors.Row(&labels_, "lblLamEntryBlocked", u"Entry blocked");
    sensors.Row(&labels_, "lblLamStagingBlocked", u"Staging blocked");
    sensors.Row(&labels_, "lblLamExitBlocked", u"Exit blocked");
    sensors.Row(&labels_, "lblLamDoorOpen", u"Door open");
    sensors.Row(&labels_, "lblLamTopAD", u"Top Laminate A/D");
    sensors.Row(&labels_, "lblLamBottomAD", u"Bottom Laminate A/D");
    InfoGroup firmware(panel_, "grpLamFirmware", "Firmware", {8, 140, 250, 70}, 120);
    firmware.Row(&labels_, "lblLCBVersion", u"LCB Version");
    firmware.Row(&labels_, "lblLamMABVersion", u"MAB Version");
    InfoGroup odometer(panel_, "grpLamOdometer", "Odometer", {8, 216, 250, 130}, 140);
    odometer.Row(&labels_, "lblTotalUpTime", u"Total up time");
    odometer.Row(&labels_, "lblTopBulbOnTime", u"Top bulb on time");
    odometer.Row(&labels_, "lblBottomBulbOnTime", u"Bottom bulb on time");
    odometer.Row(&labels_, "lblCardsProcessed", u"Cards processed");
    odometer.Row(&labels_, "lblCardsLaminated", u"Cards laminated");
}

// Filling once before the tick is attached shows current values at once instead of after the first
// interval.
void LaminatorPanel::Fill_Laminator() {
    fill_Laminator();
    RestartTimer();
}

// The tick holds a plain pointer to this panel, so the panel must outlive the tick attached to the
// form.
void LaminatorPanel::RestartTimer() {
    form_->AttachTick([this] { tmrLaminatorSensor_Tick(); });
}

void LaminatorPanel::fill_Laminator() {
    Form1& f = *form_;
    const BridgeApi& api = Bridge();
    const WCHAR* queue = f.printerName.c_str();
    std::uint32_t state = 0;
    QVGeneralStatus status{};
    bool valid = false;
    // The reachability check comes first, so an unreachable printer is never asked for its status.
    // Only the success of the status call counts here: state, status and valid are not read again.
    if (!PrinterReachable(f, ReachRow::Laminator) ||
        !api.QVWGetPrinterStatus(queue, &state, &status, &valid)) {
        SetAllUnknown();
        return;
    }
    // Both versions come from the identity cached in the form; no call is made for them here.
    Set("lblLCBVersion", FieldText(f.identity.laminator_fw_version));
    Set("lblLamMABVersion", FieldText(f.identity.lam_mab_fw_version));

    _SENSOR s{};
    const bool sensorsRead = api.QVWGetSensorStatus(queue, &s);
    // When the sensor read fails, the sensor, temperature and A/D rows keep their former text.
    // Only the status and the up times are reset further down.
    if (sensorsRead) {
        Set("lblLamEntryBlocked", YesNo(s.laminator_entry_blocked));
        Set("lblLamStagingBlocked", YesNo(s.laminator_staging_blocked));
        Set("lblLamExitBlocked", YesNo(s.laminator_exit_blocked));
        Set("lblLamDoorOpen", YesNo(s.laminator_door_open));
        Set("lblLamTopSurface", IntText(s.laminator_top_temp) + LoadText(516));
        Set("lblLamBottomSurface", IntText(s.laminator_bottom_temp) + LoadText(516));
        Set("lblLamLineVoltage", IntText(s.laminator_voltage_ac) + LoadText(529));
        Set("lblLamTopAD", IntText(s.laminator_top_media_raw));
        Set("lblLamBottomAD", IntText(s.laminator_bottom_media_raw));
    }
    bool timesRead = false;
    // Up times are asked for only after a good sensor read, so one failure spares the printer the
    // remaining calls for times and counts.
    if (sensorsRead) {
        QVUpTimes times{};
        // Only a result of exactly 1 is success; another nonzero value counts as a failed read.
        timesRead = api.QVWGetUpTimes(queue, &times) == 1;
        if (timesRead) {
            Set("lblTotalUpTime", UpTimeText(times.laminator_total_up_time));
            Set("lblTopBulbOnTime", UpTimeText(times.laminator_top_bulb_on_time));
            Set("lblBottomBulbOnTime", UpTimeText(times.laminator_bottom_bulb_on_time));
            std::int32_t total = 0, laminated = 0, processed = 0;
            // A failed card count leaves the two card rows unchanged and does not clear timesRead,
            // so the state is still read below. The total is fetched with the others but not
            // shown.
            if (api.QVWGetCardCount(queue, &total, &laminated, &processed) == 1) {
                Set("lblCardsProcessed", IntText(processed));
                Set("lblCardsLaminated", IntText(laminated));
            }
        }
    }
    // One failed read of the two is enough to end here. If only the times failed, the sensor rows
    // already hold fresh values while the status says unknown.
    if (!sensorsRead || !timesRead) {
        for (const char* name : {"lblTotalUpTime", "lblTopBulbOnTime", "lblBottomBulbOnTime"})
            Set(name, u"0 days");
        Set("lblLamStatus", u"unknown");
        return;
    }
    // The laminator state is taken from this separate call, not from the status record filled at
    // the top.
    QVGeneralStatus general{};
    if (api.QVWGetPrinterStatusG(queue, &general))
        Set("lblLamStatus", LamStateToString(general.laminator_state));
    else
        Set("lblLamStatus", u"unknown");
}

}  // namespace toolbox
