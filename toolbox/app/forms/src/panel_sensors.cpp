// The "Printer Sensors" panel: sensor states and values and the ribbon take-up motor.
#include <cstring>

#include "base/codepage.h"
#include "toolbox/form1.h"
#include "toolbox/infopanels.h"
#include "toolbox/infotexts.h"
#include "toolbox/messages.h"
#include "toolbox/widgets.h"

namespace toolbox {

// Builds the three groups and records their value labels in labels_ under the names given here.
// fill_Sensors looks the labels up by the same strings, so a row renamed here has to be renamed
// there too.
SensorsPanel::SensorsPanel(Form1* form) : InfoPanel(form, u"Printer Sensors") {
    InfoGroup states(panel_, "grpSensorStates", "Sensor States", {8, 24, 250, 250}, 140);
    states.Row(&labels_, "lblFilmTakeupEncoder", u"Film takeup encoder");
    states.Row(&labels_, "lblRibbonPayoutEncoder", u"Ribbon payout encoder");
    states.Row(&labels_, "lblDoorOpen", u"Door open");
    states.Row(&labels_, "lblCardEdgeBlocked", u"Card edge blocked");
    states.Row(&labels_, "lblTriColorState", u"Tri color state");
    states.Row(&labels_, "lblHeadCamBlocked", u"Head cam blocked");
    states.Row(&labels_, "lblFilmStrip1Blocked", u"Film strip1 blocked");
    states.Row(&labels_, "lblFilmStrip2Blocked", u"Film strip2 blocked");
    states.Row(&labels_, "lblCardFeederBlocked", u"Card feeder blocked");
    states.Row(&labels_, "lblTriColorError", u"Tri color error");
    states.Row(&labels_, "lblPrinterLockSensor", u"Printer lock sensor");
    InfoGroup values(panel_, "grpSensorValues", "Sensor Values", {264, 24, 250, 350}, 130);
    values.Row(&labels_, "lblVoltage24", u"Voltage 24");
    values.Row(&labels_, "lblVoltageAC", u"Voltage AC");
    values.Row(&labels_, "lblVoltageRAW", u"Voltage RAW");
    values.Row(&labels_, "lblRibbonBEMF", u"Ribbon BEMF");
    values.Row(&labels_, "lblMagTrack1", u"Mag Track1");
    values.Row(&labels_, "lblMagTrack2", u"Mag Track2");
    values.Row(&labels_, "lblMagTrack3", u"Mag Track3");
    values.Row(&labels_, "lblPrintHeadTemp", u"Print head temp");
    values.Row(&labels_, "lblMagHeadType", u"Mag head type");
    values.Row(&labels_, "lblTriColorAny", u"Tri-color any");
    values.Row(&labels_, "lblTriColorRed", u"Tri-color red");
    values.Row(&labels_, "lblTriColorGreen", u"Tri-color green");
    values.Row(&labels_, "lblTriColorBlue", u"Tri-color blue");
    values.Row(&labels_, "lblTopTransferTemp", u"Top transfer temp");
    values.Row(&labels_, "lblBottomTransferTemp", u"Bottom transfer temp");
    InfoGroup motor(panel_, "grpTakeupMotor", "Ribbon  Take-up Motor", {8, 280, 250, 190}, 60);
    motor.Row(&labels_, "lblS0", u"S0");
    motor.Row(&labels_, "lblK0", u"K0");
    motor.Row(&labels_, "lblKb", u"Kb");
    motor.Row(&labels_, "lblKa", u"Ka");
    motor.Row(&labels_, "lblM0", u"M0");
    motor.Row(&labels_, "lblMb", u"Mb");
    motor.Row(&labels_, "lblMa", u"Ma");
    motor.Row(&labels_, "lblVtoI", u"VtoI");
}

// Fills the panel at once, so values show before the first tick, then hands the form a callback
// for the repeats. The callback captures this, so the panel must live as long as the form may
// tick.
void SensorsPanel::Fill_Sensors() {
    fill_Sensors();
    form_->AttachTick([this] { tmrSensor_Tick(); });
}

// Takes one reading and writes it to the labels. Measured values come from the bridge, while the
// motor rows come from the form's configuration.
void SensorsPanel::fill_Sensors() {
    Form1& f = *form_;
    // The lock row is enabled or greyed before the printer is asked, so its look is right even
    // when the reading fails and the method returns early.
    const bool lockVariant = IsOemLockVariant(f.identity.oem_country);
    Label("lblPrinterLockSensor")->setEnabled(lockVariant);
    // The caption is found by its object name, the row's label name with "cap" in front. findChild
    // returns null for an unknown name, so this string must follow the row's name in the
    // constructor.
    panel_->findChild<QLabel*>("caplblPrinterLockSensor")->setEnabled(lockVariant);

    _SENSOR s{};
    // The || skips the bridge call when the printer can't be reached. Either failure marks the
    // whole panel unknown, including the motor rows, although their values need no reading.
    if (!PrinterReachable(f, ReachRow::Sensors) ||
        !Bridge().QVWGetSensorStatus(f.printerName.c_str(), &s)) {
        SetAllUnknown();
        return;
    }
    Set("lblFilmTakeupEncoder", FieldText(s.film_takeup_encoder));
    Set("lblRibbonPayoutEncoder", FieldText(s.ribbon_payout_encoder));
    Set("lblDoorOpen", YesNo(s.door_open));
    Set("lblCardEdgeBlocked", YesNo(s.card_edge_blocked));
    Set("lblTriColorState", FieldText(s.tricolor_state));
    Set("lblHeadCamBlocked", YesNo(s.head_cam_blocked));
    Set("lblFilmStrip1Blocked", YesNo(s.film_stripe_1_blocked));
    Set("lblFilmStrip2Blocked", YesNo(s.film_stripe_2_blocked));
    Set("lblCardFeederBlocked", YesNo(s.card_feeder_blocked));
    Set("lblTriColorError", IntText(s.tricolor_error));
    // This text is set for every variant; where the lock doesn't apply, the row is merely greyed.
    Set("lblPrinterLockSensor", s.printer_lock_sensor_open ? u"open" : u"closed");

    // Both unit texts are loaded once per fill because several rows share them. They are joined
    // straight onto the number, so a space between the two has to come from the text itself.
    const std::u16string volt = LoadText(529), celsius = LoadText(516);
    Set("lblVoltage24", SingleText(s.voltage_24) + volt);
    Set("lblVoltageAC", IntText(s.voltage_ac) + volt);
    Set("lblVoltageRAW", IntText(s.voltage_raw));
    Set("lblRibbonBEMF", IntText(s.ribbon_bemf));
    Set("lblMagTrack1", IntText(s.mag_track_1));
    Set("lblMagTrack2", IntText(s.mag_track_2));
    Set("lblMagTrack3", IntText(s.mag_track_3));
    Set("lblPrintHeadTemp", IntText(s.print_head_temp) + celsius);
    Set("lblMagHeadType", IntText(s.mag_head_type));
    Set("lblTriColorAny", IntText(s.tricolor_any));
    Set("lblTriColorRed", IntText(s.tricolor_red));
    Set("lblTriColorGreen", IntText(s.tricolor_green));
    Set("lblTriColorBlue", IntText(s.tricolor_blue));
    Set("lblTopTransferTemp", IntText(s.top_transfer_temp) + celsius);
    Set("lblBottomTransferTemp", IntText(s.bot_transfer_temp) + celsius);

    // These are configuration values, not part of the reading in s, so they change when the form's
    // configuration does.
    const auto& m = f.config.takeup_motor;
    // The unit texts follow the order of the rows: 518 for S0, 519 for K0 and so on up to 525 for
    // VtoI. A row added in between needs its own text number.
    Set("lblS0", SingleText(m.S0.value) + LoadText(518));
    Set("lblK0", SingleText(m.K0.value) + LoadText(519));
    Set("lblKb", SingleText(m.Kb.value) + LoadText(520));
    Set("lblKa", SingleText(m.Ka.value) + LoadText(521));
    Set("lblM0", SingleText(m.M0.value) + LoadText(522));
    Set("lblMb", SingleText(m.Mb.value) + LoadText(523));
    Set("lblMa", SingleText(m.Ma.value) + LoadText(524));
    Set("lblVtoI", SingleText(m.VtoI.value) + LoadText(525));
}

}  // namespace toolbox
