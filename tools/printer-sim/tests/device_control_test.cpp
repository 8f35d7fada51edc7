// The "Device Control" element parser and the states its commands leave, on a printer driven
// without a transport (its clock stepped by hand).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "device_control.h"
#include "printer_sim/printer.h"

namespace printer_sim {
namespace {

TEST(DeviceControlParser, TheOneCommandOfADocument) {
    struct Good {
        std::string xml, name, text;
        std::map<std::string, std::string> attributes;
    };
    const Good good[] = {
        {"<?xml version=\"1.0\"?>\r\n<device_control><motor state=\"warm_up\" rpm=\"33.3\" "
         "period=\"3\">ribbon_takeup</motor></device_control>\r\n",
         "motor",
         "ribbon_takeup",
         {{"state", "warm_up"}, {"rpm", "33.3"}, {"period", "3"}}},
        {"<device_control><rfid antenna='1'>modulate</rfid></device_control>",
         "rfid",
         "modulate",
         {{"antenna", "1"}}},
        {"<device_control><advance panel=\"K &amp; O\">ribbon</advance></device_control>",
         "advance",
         "ribbon",
         {{"panel", "K & O"}}},
        {"<device_control> <sensor state=\"on\"/> </device_control>",
         "sensor",
         "",
         {{"state", "on"}}},
        {"<device_control><radio>off</radio ></device_control>", "radio", "off", {}},
        {"<device_control><a>&#65;&lt;</a></device_control>", "a", "A<", {}},
    };
    for (const Good& g : good) {
        DcElement e;
        std::string error;
        ASSERT_TRUE(parse_device_control(g.xml, &e, &error)) << g.xml << ": " << error;
        EXPECT_EQ(e.name, g.name);
        EXPECT_EQ(e.text, g.text);
        EXPECT_EQ(e.attributes, g.attributes);
    }
    const char* bad[] = {
        "",
        "lamp on",
        "<device_control></device_control>",
        "<device_control><fan>a</fan><fan>b</fan></device_control>",
        "<device_control><fan>a</fun></device_control>",
        "<device_control><fan>a</fan>",
        "<device_control><fan state=\"on>a</fan></device_control>",
        "<device_control><fan state=on>a</fan></device_control>",
        "<device_control><fan state=\"a\" state=\"b\">a</fan></device_control>",
        "<device_control><fan>&bogus;</fan></device_control>",
        "<device_control><fan>&#0;</fan></device_control>",
        "<device_control><fan><b/></fan></device_control>",
        "<device_control><fan>a</fan></device_control>tail",
        "<?xml version=\"1.0\"<device_control><fan>a</fan></device_control>",
        "<device_control><",
        "<device_control><fan/",
    };
    for (const char* x : bad) {
        DcElement e;
        std::string error;
        EXPECT_FALSE(parse_device_control(x, &e, &error)) << x;
        EXPECT_FALSE(error.empty()) << x;
    }
}

class DeviceControlPrinter : public ::testing::Test {
protected:
    DeviceControlPrinter() : printer_(Profile::builtin(), std::filesystem::path(), 0) {}

    // The command error of the reply.
    int Send(const std::string& element) {
        const std::string payload =
            "<?xml version=\"1.0\"?>\r\n<device_control>" + element + "</device_control>";
        Outcome o = printer_.handle(Header(kDeviceControl, 0, 0, payload), payload, Link::kUsb);
        if (o.bytes.size() < kReplyHeaderSize)
            return -1;
        return o.bytes[13] | (o.bytes[14] << 8);
    }
    std::string Read(std::uint8_t command, std::uint8_t selector) {
        Outcome o = printer_.handle(Header(command, selector, 65536, ""), "", Link::kUsb);
        if (o.bytes.size() < kReplyHeaderSize)
            return {};
        return std::string(o.bytes.begin() + kReplyHeaderSize, o.bytes.end());
    }
    std::string Status() { return Read(kGetStatus, 10); }
    static QVCHdr Header(std::uint8_t command, std::uint8_t selector, std::uint32_t value,
                         const std::string& payload) {
        QVCHdr h{};
        std::memcpy(h.magic, kCommandMagic, 4);
        h.command = command;
        h.selector = selector;
        h.value = value;
        h.payload_length = static_cast<std::uint32_t>(payload.size());
        return h;
    }
    bool Set(const std::string& name, const std::string& value) {
        std::string error;
        return printer_.set_value(name, value, -1, &error);
    }
    Printer printer_;
};

TEST_F(DeviceControlPrinter, WorkHoldsDiagnosticModeThenIdle) {
    ASSERT_TRUE(Set("diag_ticks", "2"));
    for (const char* c :
         {"<calibrate>ribbon_damping</calibrate>", "<clean>x_path</clean>",
          "<transport>hopper_to_center</transport>", "<advance panel=\"yellow\">ribbon</advance>",
          "<initialize>mechanism</initialize>", "<engage>contact</engage>",
          "<motor state=\"warm_up\" rpm=\"33.3\" period=\"3\">ribbon_takeup</motor>",
          "<laminator spool=\"both\">scal</laminator>"}) {
        SCOPED_TRACE(c);
        ASSERT_EQ(Send(c), 0);
        EXPECT_NE(Status().find("<printer_state>diagnostic_mode<"), std::string::npos);
        printer_.tick();
        EXPECT_NE(Status().find("<printer_state>diagnostic_mode<"), std::string::npos);
        printer_.tick();
        EXPECT_NE(Status().find("<printer_state>idle<"), std::string::npos);
    }
    // Switching needs no time.
    ASSERT_EQ(Send("<sensor state=\"off\">door</sensor>"), 0);
    EXPECT_NE(Status().find("<printer_state>idle<"), std::string::npos);
}

TEST_F(DeviceControlPrinter, UnknownElementsAndWordsAreCommandErrors) {
    EXPECT_EQ(Send("<lamp>on</lamp>"), 3004);
    EXPECT_EQ(Send("<clean>z_path</clean>"), 3004);
    EXPECT_EQ(Send("<fan state=\"maybe\">printhead</fan>"), 3004);
    EXPECT_EQ(Send("<fan>printhead</fan><fan>printhead</fan>"), 3005);
    bool logged = false;
    for (const std::string& l : printer_.log_lines())
        logged |= l.find("unknown device control element \"lamp\"") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(printer_.state().device_control.empty() ||
                printer_.state().device_control.front().rfind("device_control", 0) != 0);
}

TEST_F(DeviceControlPrinter, CleaningsAreLogged) {
    ASSERT_TRUE(Set("laminator_cards_processed", "300"));
    ASSERT_TRUE(Set("laminator_cards_laminated", "200"));
    for (const char* c :
         {"<clean>x_path</clean>", "<clean>y_path</clean>", "<clean>transfer_roller</clean>",
          "<clean>laminator</clean>", "<clean>laminator_prep</clean>",
          "<clean>lam_top_feed</clean>", "<clean>laminator_end</clean>",
          "<clean>laminator_prep</clean>", "<clean>laminator_end</clean>"})
        ASSERT_EQ(Send(c), 0) << c;
    const std::string log = Read(kGetLog, 4);
    for (const char* entry : {"<number>3</number><cards>0</cards><type>1</type>",
                              "<number>4</number><cards>0</cards><type>2</type>",
                              "<number>5</number><cards>0</cards><type>3</type>",
                              "<number>6</number><cards>300</cards><type>4</type>",
                              "<number>7</number><cards>300</cards><type>6</type>",
                              "<number>8</number><cards>200</cards><type>5</type>"})
        EXPECT_NE(log.find(entry), std::string::npos) << entry << " in " << log;
    EXPECT_NE(Read(kGetStatus, 8).find("<laminator_cards_processed>300<"), std::string::npos);
}

TEST_F(DeviceControlPrinter, TheRollerFanCoolsTheTransferRollers) {
    ASSERT_TRUE(Set("top_transfer_temp", "100"));
    ASSERT_TRUE(Set("bot_transfer_temp", "80"));
    ASSERT_TRUE(Set("cool_step", "10"));
    EXPECT_FALSE(Set("cool_step", "x"));
    ASSERT_EQ(Send("<fan state=\"on\">transfer_roller</fan>"), 0);
    EXPECT_NE(Status().find("<printer_state>xfer_rollers_cooling<"), std::string::npos);
    printer_.tick();
    printer_.tick();
    EXPECT_NE(Read(kGetStatus, 7).find("<top_transfer_temp>80<"), std::string::npos);
    EXPECT_NE(Status().find("<printer_state>xfer_rollers_cooling<"), std::string::npos);
    printer_.tick();
    EXPECT_NE(Read(kGetStatus, 7).find("<top_transfer_temp>70<"), std::string::npos);
    EXPECT_NE(Status().find("<printer_state>idle<"), std::string::npos);
    ASSERT_EQ(Send("<fan state=\"off\">transfer_roller</fan>"), 0);
    printer_.tick();
    EXPECT_NE(Read(kGetStatus, 7).find("<top_transfer_temp>70<"), std::string::npos);
}

TEST_F(DeviceControlPrinter, TheLaminatorCoolsAfterItsPreparation) {
    ASSERT_TRUE(Set("laminator_top_temp", "150"));
    ASSERT_TRUE(Set("laminator_bottom_temp", "140"));
    printer_.tick();
    EXPECT_NE(Read(kGetStatus, 7).find("<laminator_top_temp>150<"), std::string::npos);
    ASSERT_EQ(Send("<clean>laminator_prep</clean>"), 0);
    printer_.tick();
    EXPECT_NE(Read(kGetStatus, 7).find("<laminator_top_temp>145<"), std::string::npos);
}

TEST_F(DeviceControlPrinter, CalibrationsShowInLaterReplies) {
    ASSERT_EQ(Send("<calibrate>ribbon_damping</calibrate>"), 0);
    ASSERT_EQ(Send("<calibrate>tricolor</calibrate>"), 0);
    ASSERT_EQ(Send("<calibrate type=\"calc\">ribbon_torque</calibrate>"), 0);
    ASSERT_EQ(Send("<calibrate>mag_position</calibrate>"), 0);
    const std::string config = Read(kGetConfig, 0);
    EXPECT_NE(config.find("<bemf_potentiometer>117</bemf_potentiometer>"), std::string::npos);
    EXPECT_NE(config.find(">1.5</M0>"), std::string::npos);
    EXPECT_NE(config.find(">2.25</K0>"), std::string::npos);
    EXPECT_NE(config.find(">12</card_mag_x_offset>"), std::string::npos);
    const std::string sensors = Read(kGetStatus, 7);
    EXPECT_NE(sensors.find("<tricolor_red>101<"), std::string::npos);
}

TEST_F(DeviceControlPrinter, StateListsCommandsAndStates) {
    ASSERT_EQ(Send("<rfid antenna=\"1\">modulate</rfid>"), 0);
    ASSERT_EQ(Send("<radio>off</radio>"), 0);
    ASSERT_EQ(Send("<clutch state=\"on\">film_takeup</clutch>"), 0);
    ASSERT_EQ(Send("<motor state=\"on\" direction=\"forward\" speed=\"7\">card_y</motor>"), 0);
    ASSERT_EQ(Send("<sensor state=\"off\">card_feed</sensor>"), 0);
    const auto lines = printer_.state().device_control;
    auto has = [&](const std::string& l) {
        return std::find(lines.begin(), lines.end(), l) != lines.end();
    };
    EXPECT_EQ(lines.at(0), "device_control <rfid antenna=\"1\">modulate");
    EXPECT_EQ(lines.at(1), "device_control <radio>off");
    EXPECT_TRUE(has("rfid 1 modulate"));
    EXPECT_TRUE(has("radio off"));
    EXPECT_TRUE(has("clutch on"));
    EXPECT_TRUE(has("motor card_y on direction=forward speed=7"));
    EXPECT_TRUE(has("sensor card_feed off"));
}

}  // namespace
}  // namespace printer_sim
