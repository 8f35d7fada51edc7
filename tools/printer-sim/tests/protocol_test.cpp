// The command table, the UDP status path and bad requests, spoken directly to the simulator.
#include "sim_fixture.h"

namespace sim_test {
namespace {

struct CommandCase {
    const char* name;
    std::uint8_t command;
    std::uint8_t selector;
    std::uint8_t argument;
    std::uint32_t value;  // the reply capacity of the reading forms
    std::string payload;
    std::uint16_t error;
    const char* root;  // expected in the reply text; empty: no reply payload
};

const CommandCase kCommands[] = {
    {"device_control", 164, 0, 0, 0,
     "<?xml version=\"1.0\"?>\r\n<device_control><fan state=\"on\">printhead</fan>"
     "</device_control>",
     0, ""},
    // Not a device_control document: a command error.
    {"device_control_bad", 164, 0, 0, 0, "lamp on", 3005, ""},
    {"device_control_debug", 164, 0, 0, 244, "lam debug", 0, "<lam_debug>"},
    {"get_caps", 165, 0, 0, 65536, "", 0, "<capabilities>"},
    {"get_media", 165, 1, 0, 65536, "", 0, "<media>"},
    {"set_media", 165, 1, 0, 0, "<media></media>", 0, ""},
    {"caps_bad_selector", 165, 7, 0, 65536, "", 3004, ""},
    {"get_config", 166, 0, 0, 65536, "", 0, "<configuration>"},
    {"set_config", 167, 0, 0, 0, "<configuration></configuration>", 0, ""},
    {"set_config_empty", 167, 0, 0, 0, "", 3005, ""},
    {"status_header_only", 168, 0, 0, 32, "", 0, ""},
    {"status_job_unknown", 168, 2, 0, 4064, u32le(999), 13003, "<action_id>999</action_id>"},
    {"status_job_bad_payload", 168, 2, 0, 4064, "ab", 3005, ""},
    {"status_job_list", 168, 3, 0, 8192, "", 0, "<get_job_list>"},
    {"status_memory_4", 168, 4, 0, 2048, "", 0, "<bytes_free>"},
    {"status_memory_5", 168, 5, 0, 2048, "", 0, "<bytes_free>"},
    {"status_media", 168, 6, 0, 8160, "", 0, "<get_media_status>"},
    {"status_sensors", 168, 7, 0, 10240, "", 0, "<get_sensor_status>"},
    {"status_counts", 168, 8, 0, 65536, "", 0, "<get_count>"},
    {"status_general", 168, 10, 0, 8192, "", 0, "<get_general_status>"},
    {"status_up_times", 168, 11, 0, 65536, "", 0, "<get_laminator_up_times>"},
    {"status_wireless", 168, 12, 0, 2048, "", 0, "<get_wireless_status>"},
    {"status_radio", 168, 13, 0, 2048, "", 0, "<get_wireless_radio_status>"},
    {"status_access_points", 168, 14, 0, 20480, "", 0, "<AccessPoints>"},
    {"status_selector_1", 168, 1, 0, 8192, "", 3004, ""},
    {"status_selector_9", 168, 9, 0, 8192, "", 3004, ""},
    {"status_selector_15", 168, 15, 0, 8192, "", 3004, ""},
    {"service_code", 169, 0, 0, 0, u32le(7), 0, ""},
    {"service_code_short", 169, 0, 0, 0, "ab", 3005, ""},
    {"get_log", 170, 2, 0, 66560, "", 0, "<printer_log>"},
    {"get_log_errors", 170, 1, 0, 66560, "", 0, "<get_log_errors><error>"},
    {"get_log_events", 170, 6, 0, 66560, "", 0, "<get_log_event_history><event>"},
    {"get_log_cleaning", 170, 4, 0, 256, "", 0, "<get_log_cleaning_history><cleaning>"},
    {"get_log_service", 170, 5, 0, 256, "", 0, "<get_log_service_history><service>"},
    {"get_log_beyond_capacity", 170, 4, 0, 100, "", 3009, ""},
    {"printer_id", 171, 0, 0, 4096, "", 0, "<printer_id>"},
    {"reset", 172, 1, 0, 0, "", 0, ""},
    {"backup_before_upgrade", 174, 1, 0, 0, "", 0, ""},
    {"backup_text", 174, 3, 0, 20480, "", 0, "<backup>"},
    {"secure_action_no_session", 176, 1, 0, 0, "<secure_action/>", 16003, ""},
    {"get_secure_action_no_session", 177, 0, 0, 4096, "<request/>", 16003, ""},
    {"secure_action_level_2", 176, 2, 0, 0, "<secure_action/>", 3005, ""},
    {"job_control", 178, 2, 0, 0, "", 0, ""},
    {"get_ein", 179, 0, 2, 4096, "", 0, "<ein>"},
    {"set_printer_id", 183, 0, 0, 0, "<printer_id></printer_id>", 0, ""},
    {"set_caps", 184, 0, 0, 0, "<capabilities></capabilities>", 0, ""},
    {"clear_error", 185, 0, 0, 0, "", 0, ""},
    {"reprint_last", 186, 0, 1, 0, "", 0, ""},
    {"display_message", 187, 0, 0, 0, "<message>hello</message>", 0, ""},
    {"key_exchange_unreadable", 188, 0, 0, 4096, "<key_exchange/>", 3005, ""},
    {"key_exchange", 188, 0, 0, 1024,
     "<diffie_hellman><modulus>0x7fffffff</modulus><base>2</base><host_interim_key>12345</"
     "host_interim_key></diffie_hellman>",
     0, "<printer_interim_key>0x"},
    {"get_nonce", 189, 0, 0, 260, "", 0, "<nonce>"},
    {"laminator_response", 191, 0, 0, 244, "", 0, "<laminator_response>"},
    {"get_luts", 192, 1, 0, 65000, "", 0, "<luts>"},
    {"get_luts_installed", 192, 3, 0, 65000, "", 0, "<cal_luts>\n<cal_lut type="},
    {"end_without_action", 162, 0, 0, 0, "", 3017, ""},
    {"cancel_unknown", 163, 1, 0, 4242, "", 13003, ""},
    {"start_short_payload", 160, 0, 0, 0, "ab", 3005, ""},
    {"start_tiny_length", 160, 0, 0, 0, u32le(3), 3005, ""},
    {"start_beyond_memory", 160, 0, 0, 0, u32le(0xfffffff0u), 13004, ""},
    {"code_173", 173, 0, 0, 0, "", 3003, ""},
    {"code_175", 175, 0, 0, 0, "", 3003, ""},
    {"code_180", 180, 0, 0, 0, "", 3003, ""},
    {"code_181", 181, 0, 0, 0, "", 3003, ""},
    {"code_182", 182, 0, 0, 0, "", 3003, ""},
    {"code_190", 190, 0, 0, 0, "", 3003, ""},
    {"code_0", 0, 0, 0, 0, "", 3003, ""},
    {"code_255", 255, 0, 0, 0, "", 3003, ""},
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class SimCommandTable : public SimFixture, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SimCommandTable, ReplyForm) {
    start();
    const auto& c = GetParam();
    auto r = transact(port(), c.command, c.selector, c.argument, c.value, c.payload);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->hdr.reply_type, c.command);
    EXPECT_EQ(r->command_error(), c.error);
    EXPECT_EQ(r->hdr.printer_error, 0);
    // Every reply but Start Action's carries the free memory.
    EXPECT_EQ(r->hdr.value, c.command == 160 ? 0u : sim_->state().free_memory);
    if (*c.root == '\0') {
        EXPECT_TRUE(r->payload.empty()) << r->payload;
    } else {
        EXPECT_EQ(r->payload.rfind("<?xml", 0), 0u) << r->payload;
        EXPECT_NE(r->payload.find(c.root), std::string::npos) << r->payload;
        EXPECT_EQ(r->payload.find("{{"), std::string::npos) << r->payload;
        EXPECT_LE(r->payload.size(), c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(SimCommands, SimCommandTable, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// The reply texts carry the elements the host's readers look for, under the parents they
// look in.
struct ElementsCase {
    const char* name;
    std::uint8_t command;
    std::uint8_t selector;
    std::vector<const char*> elements;
};

const ElementsCase kElementCases[] = {
    {"general_status",
     168,
     10,
     {"<get_general_status>", "<printer_state>", "<alarms>0x", "<error>", "<printer_lock>",
      "<num_jobs_receiving_or_pending>", "<num_jobs_inprogress>", "<num_jobs_done_ok>",
      "<num_jobs_done_error>", "<num_jobs_total>", "<action_id_next>", "<laminator_state>",
      "<param_chg_counter>"}},
    {"counts",
     168,
     8,
     {"<total_cards_done>", "<laminator_cards_laminated>", "<laminator_cards_processed>",
      "<total_cards_done_ypath>"}},
    {"up_times",
     168,
     11,
     {"<laminator_total_up_time>", "<laminator_top_bulb_on_time>",
      "<laminator_bottom_bulb_on_time>"}},
    {"memory", 168, 4, {"<get_memory_status><bytes_free>"}},
    {"ein", 179, 0, {"<mag><track1>", "<track2>", "<track3>"}},
    {"wireless",
     168,
     12,
     {"<in><octets>", "<upkts>", "<nupkts>", "<discards>", "<errors>", "<out><octets>",
      "<link_lost>"}},
    {"wireless_radio",
     168,
     13,
     {"<mcasttxframe>", "<failed>", "<retry>", "<multiretry>", "<framedup>", "<rtssuccess>",
      "<rtsfailure>", "<ackfailure>", "<rxfrag>", "<mcastrxframe>", "<fcserror>", "<txframe>",
      "<tx_success>", "<tx_retry>", "<rx_success>", "<rx_duplicate>", "<rts_success>"}},
    {"media_status",
     168,
     6,
     {"<get_media_status>\n<ribbon>", "<film>", "<top_laminate>", "<bottom_laminate>",
      "<panel_current>yellow_panel<"}},
    {"printer_id",
     171,
     0,
     {"<vendor>", "<printer_model>", "<printer_serial>", "<laminator_serial>", "<physical_address>",
      "<printhead_serial>", "<oem_country>", "<media_auth_cfg>0x", "<firmware_version>",
      "<laminator_fw_version>", "<lam_mab_fw_version>", "<hcb_fw_version>", "<mab_fw_version>",
      "<corvix_version>", "<ethernet_deviceid>", "<wireless_physical_address>"}},
};

class SimReplyElements : public SimFixture, public ::testing::WithParamInterface<ElementsCase> {};

TEST_P(SimReplyElements, ReaderElementsPresent) {
    start();
    const auto& c = GetParam();
    auto r = transact(port(), c.command, c.selector, 0, 65536);
    ASSERT_TRUE(r && r->command_error() == 0);
    for (const char* e : c.elements)
        EXPECT_NE(r->payload.find(e), std::string::npos) << e << " in " << r->payload;
}

INSTANTIATE_TEST_SUITE_P(SimReplies, SimReplyElements, ::testing::ValuesIn(kElementCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimFixture, ReplyLargerThanCapacityIsRefusedWithoutPayload) {
    start();
    auto full = transact(port(), 166, 0, 0, 65536);
    ASSERT_TRUE(full && full->command_error() == 0);
    const auto size = static_cast<std::uint32_t>(full->payload.size());
    auto exact = transact(port(), 166, 0, 0, size);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->command_error(), 0);
    EXPECT_EQ(exact->payload.size(), size);
    auto one_short = transact(port(), 166, 0, 0, size - 1);
    ASSERT_TRUE(one_short);
    EXPECT_EQ(one_short->command_error(), 3009);
    EXPECT_TRUE(one_short->payload.empty());
}

TEST_F(SimFixture, SetCommandsAreReadBack) {
    start();
    // A set message carries only the sections it changes; the others keep their values.
    const std::string config =
        "<?xml version=\"1.0\"?><configuration><error_control>high"
        "</error_control></configuration>";
    ASSERT_EQ(transact(port(), 167, 0, 0, 0, config)->command_error(), 0);
    std::string got = transact(port(), 166, 0, 0, 65536)->payload;
    EXPECT_EQ(element(got, "error_control"), "high");
    EXPECT_EQ(element(got, "ip_address"), "127.0.0.1");
    EXPECT_EQ(got.find("<error_control>med"), std::string::npos) << got;
    // One card slot, as the driver sends it: only the custom card of its type is replaced, in
    // the configuration and in the media catalogue, and the change counter moves.
    const auto counter = [&] {
        return element(transact(port(), 168, 10, 0, 8192)->payload, "param_chg_counter");
    };
    const std::string before = counter();
    const std::string cards =
        "<configuration><cards><card><information><type>1</type><description>Mine</description>"
        "</information></card></cards></configuration>";
    ASSERT_EQ(transact(port(), 167, 0, 0, 0, cards)->command_error(), 0);
    got = transact(port(), 166, 0, 0, 65536)->payload;
    EXPECT_EQ(element(got, "error_control"), "high");
    EXPECT_NE(got.find("<card><information><type>1</type><description>Mine</description>"),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("<description>Custom 1</description>"), std::string::npos);
    EXPECT_EQ(got.find("<description>Custom 2</description>"), std::string::npos);
    EXPECT_NE(got.find("<transfer_settings>"), std::string::npos);
    EXPECT_EQ(got.rfind("</configuration>"), got.size() - std::string("</configuration>\n").size());
    EXPECT_NE(counter(), before);
    const std::string media = transact(port(), 165, 1, 0, 65536)->payload;
    const std::size_t custom1 = media.find("<description>Custom 1</description>");
    const std::size_t mine = media.find("<description>Mine</description>");
    const std::size_t pvc = media.find("<description>PVC 30 mil</description>");
    ASSERT_NE(custom1, std::string::npos) << media;
    ASSERT_NE(mine, std::string::npos) << media;
    EXPECT_LT(custom1, mine);
    EXPECT_LT(mine, pvc);
    EXPECT_EQ(media.find("<description>Custom 2</description>"), std::string::npos);

    const std::string id = "<printer_id><printhead_serial>X9</printhead_serial></printer_id>";
    ASSERT_EQ(transact(port(), 183, 0, 0, 0, id)->command_error(), 0);
    got = transact(port(), 171, 0, 0, 4096)->payload;
    EXPECT_EQ(element(got, "printhead_serial"), "X9");
    EXPECT_EQ(element(got, "printer_serial"), "104233");  // the host's authentication code needs it
    EXPECT_EQ(element(got, "printer_model"), "KWX Q2");
    // The smart-card form of the capabilities changes only the encoder.
    const std::string caps =
        "<capabilities><internal_encoder><comms_channel>usb_2_0</comms_channel>"
        "</internal_encoder></capabilities>";
    ASSERT_EQ(transact(port(), 184, 0, 0, 0, caps)->command_error(), 0);
    got = transact(port(), 165, 0, 0, 65536)->payload;
    EXPECT_EQ(element(got, "comms_channel"), "usb_2_0");
    EXPECT_EQ(element(got, "print_resolution"), "300");
    // Each change moves the parameter change counter of the general status.
    auto general = transact(port(), 168, 10, 0, 8192);
    EXPECT_EQ(element(general->payload, "param_chg_counter"), "4");
    // Text that is not one element is refused and changes nothing.
    EXPECT_EQ(transact(port(), 167, 0, 0, 0, "<configuration><ethernet>")->command_error(), 3005);
    EXPECT_EQ(element(transact(port(), 166, 0, 0, 65536)->payload, "error_control"), "high");
    // The printer's store for set sections is bounded; a set that overflows it changes nothing.
    const std::string big(700000, 'x');
    EXPECT_EQ(transact(port(), 183, 0, 0, 0, "<printer_id><a>" + big + "</a></printer_id>")
                  ->command_error(),
              0);
    EXPECT_EQ(transact(port(), 183, 0, 0, 0, "<printer_id><b>" + big + "</b></printer_id>")
                  ->command_error(),
              13004);
    EXPECT_EQ(transact(port(), 183, 0, 0, 0, "<printer_id><a>1</a></printer_id>")->command_error(),
              0);
    EXPECT_EQ(element(transact(port(), 171, 0, 0, 4096)->payload, "a"), "1");
}

TEST_F(SimFixture, ReplyFlagsFollowTheProfile) {
    start("encryption = 1\nhost_auth = 1\npass_phrase = 1\n");
    auto r = transact(port(), 168, 0, 0, 32);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hdr.flags & 0xf0, 0x10 | 0x40 | 0x80);
    EXPECT_EQ(r->hdr.flags & 0x08, 0);  // never the fault bit
}

TEST_F(SimFixture, UdpStatusIsOneDatagram) {
    start();
    ASSERT_EQ(sim_->udp_port(), sim_->tcp_port());
    auto r = udp_status(sim_->udp_port(), 32);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->sequences, std::vector<int>{1});
    EXPECT_EQ(r->reply.hdr.reply_type, 168);
    EXPECT_EQ(r->reply.hdr.payload_length, 0u);
    EXPECT_EQ(r->reply.hdr.value, sim_->state().free_memory);
    EXPECT_TRUE(r->reply.payload.empty());
}

TEST_F(SimFixture, UdpSplitReplyJoinsFromThreeDatagrams) {
    start();
    arm("udp_split parts=3");
    auto r = udp_status(sim_->udp_port(), 65536);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->sequences, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(r->reply.payload.size(), r->reply.hdr.payload_length);
    EXPECT_NE(r->reply.payload.find("<get_general_status>"), std::string::npos);
    EXPECT_NE(r->reply.payload.find("</get_general_status>"), std::string::npos);
    EXPECT_TRUE(log_has("fault fired: udp_split parts=3"));
    // The fault was for one reply: the next is a single datagram again, and a reader whose
    // capacity is the bare header refuses a split one.
    EXPECT_EQ(udp_status(sim_->udp_port(), 32)->sequences, std::vector<int>{1});
    arm("udp_split parts=3");
    EXPECT_FALSE(udp_status(sim_->udp_port(), 32, 500).has_value());
}

TEST_F(SimFixture, UdpBadRequestsGetErrorReplies) {
    start();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> request;
        std::uint16_t error;
    };
    auto with_payload = header_bytes(168, 0, 0, 32, 4);  // claims 4 bytes, sends none
    const Case cases[] = {
        {"bad_magic", header_bytes(168, 0, 0, 32, 0, "QVC2"), 3014},
        {"short", {'Q', 'V', 'C', '1', 168}, 3012},
        {"length_mismatch", with_payload, 3012},
        {"not_status", header_bytes(166, 0, 0, 65536, 0), 3003},
    };
    for (const auto& c : cases) {
        auto r = udp_status(sim_->udp_port(), 32, 3000, &c.request);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(r->reply.command_error(), c.error) << c.name;
    }
    EXPECT_TRUE(udp_status(sim_->udp_port(), 32).has_value());
}

struct BadStream {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool half_close;
    std::uint16_t error;
};

TEST_F(SimFixture, MalformedStreamRequestsAreAnsweredAndTheSimulatorGoesOn) {
    start();
    auto announced = header_bytes(167, 0, 0, 0, 100);
    announced.insert(announced.end(), 10, 'x');  // 10 of 100 bytes, then the sender stops
    const BadStream cases[] = {
        {"bad_magic", header_bytes(168, 10, 0, 8192, 0, "XVC1"), false, 3014},
        {"length_beyond_sent", announced, true, 3012},
        {"piece_too_large", header_bytes(161, 0, 1, 0, 0x80001), false, 3013},
        {"payload_too_large", header_bytes(167, 0, 0, 0, 0x7fffffff), false, 3013},
    };
    for (const auto& c : cases) {
        Connection conn = Connection::tcp("127.0.0.1", port());
        ASSERT_TRUE(conn.connected());
        ASSERT_TRUE(conn.send(c.bytes));
        if (c.half_close)
            conn.half_close();
        auto r = conn.read_reply();
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(r->command_error(), c.error) << c.name;
        EXPECT_TRUE(conn.closed_by_peer()) << c.name;
        auto next = transact(port(), 168, 10, 0, 8192);
        ASSERT_TRUE(next.has_value()) << c.name;
        EXPECT_EQ(next->command_error(), 0) << c.name;
    }
}

TEST_F(SimFixture, HeaderCutShortEndsOnlyThatConnection) {
    start("read_timeout_ms = 100\n");
    for (bool half_close : {true, false}) {
        Connection conn = Connection::tcp("127.0.0.1", port());
        auto h = header_bytes(168, 10, 0, 8192, 0);
        h.resize(8);
        ASSERT_TRUE(conn.send(h));
        if (half_close)
            conn.half_close();
        // No reply to half a header; the printer hangs up (at once, or after its time-out).
        EXPECT_TRUE(conn.closed_by_peer()) << half_close;
    }
    EXPECT_TRUE(log_has("connection ended inside a command header (8 bytes)"));
    EXPECT_TRUE(transact(port(), 168, 10, 0, 8192).has_value());
}

TEST_F(SimFixture, UnknownCommandKeepsTheConnection) {
    start();
    Connection conn = Connection::tcp("127.0.0.1", port());
    auto bad = conn.command(175);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->command_error(), 3003);
    auto good = conn.command(168, 10, 0, 8192);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->command_error(), 0);
    EXPECT_TRUE(log_has("unknown command 175"));
}

TEST_F(SimFixture, PayloadArrivingInDribsIsStillOneCommand) {
    start();
    const std::string text = "<configuration><x>1</x></configuration>";
    auto bytes = header_bytes(167, 0, 0, 0, static_cast<std::uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    Connection conn = Connection::tcp("127.0.0.1", port());
    for (std::uint8_t b : bytes)
        ASSERT_TRUE(conn.send(std::vector<std::uint8_t>{b}));
    auto r = conn.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command_error(), 0);
    EXPECT_NE(transact(port(), 166, 0, 0, 65536)->payload.find("<x>1</x>"), std::string::npos);
}

TEST_F(SimFixture, PrintersOnTheirOwnLoopbackAddressesShareOnePort) {
    start("serial = 1001\n", [](printer_sim::SimulatorOptions& o) { o.address = "127.0.0.2"; });
    printer_sim::SimulatorOptions o;
    o.address = "127.0.0.3";
    o.tcp_port = port();
    o.output_dir = root_ / "second";
    printer_sim::Simulator second(o);
    std::string err;
    ASSERT_TRUE(second.start(&err)) << err;
    EXPECT_EQ(second.tcp_port(), port());
    auto a = Connection::tcp("127.0.0.2", port()).command(171, 0, 0, 4096);
    auto b = Connection::tcp("127.0.0.3", port()).command(171, 0, 0, 4096);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(element(a->payload, "printer_serial"), "1001");
    EXPECT_EQ(element(b->payload, "printer_serial"), "104233");
    EXPECT_FALSE(Connection::tcp("127.0.0.1", port()).connected());
    // The same address and port twice is refused with a reason.
    printer_sim::Simulator clash(o);
    EXPECT_FALSE(clash.start(&err));
    EXPECT_NE(err.find("127.0.0.3"), std::string::npos) << err;
}

TEST_F(SimFixture, UsbSocketSpeaksTheSameProtocol) {
    start("", [&](printer_sim::SimulatorOptions& o) {
        o.tcp_port = -1;
        o.udp_port = -1;
        o.usb_socket = root_ / "usb.sock";
    });
    Connection usb = Connection::unix_socket(root_ / "usb.sock");
    ASSERT_TRUE(usb.connected());
    auto id = usb.command(171, 0, 0, 4096);
    ASSERT_TRUE(id);
    EXPECT_EQ(element(id->payload, "printer_serial"), "104233");
    // The USB path keeps one connection for a whole action.
    const std::string block = card_block("<?xml version=\"1.0\"?><job/>", {});
    auto s = usb.command(160, 0, 0, 0, u32le(static_cast<std::uint32_t>(block.size())));
    ASSERT_TRUE(s && s->command_error() == 0);
    auto w = usb.command(161, 0, 1, 0, block);
    ASSERT_TRUE(w && w->command_error() == 0);
    auto e = usb.command(162);
    ASSERT_TRUE(e && e->command_error() == 0);
    EXPECT_EQ(sim_->state().cards.size(), 1u);
    EXPECT_FALSE(Connection::unix_socket(root_ / "missing.sock").connected());
}

TEST_F(SimFixture, ControlCommands) {
    start();
    EXPECT_EQ(sim_->control("fault error code=4003"), "ok");
    EXPECT_NE(sim_->control("state").find("printer_error 4003"), std::string::npos);
    EXPECT_EQ(transact(port(), 168, 0, 0, 32)->hdr.printer_error, 4003);
    EXPECT_EQ(sim_->control("clear_error"), "ok");
    EXPECT_EQ(sim_->control("door open"), "ok");
    EXPECT_EQ(transact(port(), 168, 0, 0, 32)->hdr.printer_error, 7008);
    EXPECT_EQ(sim_->control("door close"), "ok");
    EXPECT_EQ(sim_->control("fault error code=99999").rfind("error:", 0), 0u);
    EXPECT_EQ(sim_->control("launch").rfind("error:", 0), 0u);
    EXPECT_NE(sim_->control("log 5").find("door closed"), std::string::npos);
}

TEST_F(SimFixture, ControlSocketTakesLines) {
    start("", [&](printer_sim::SimulatorOptions& o) { o.control_socket = root_ / "ctl.sock"; });
    Connection ctl = Connection::unix_socket(root_ / "ctl.sock");
    ASSERT_TRUE(ctl.connected());
    ASSERT_TRUE(ctl.send(std::string("door open\nstate\nbogus\n")));
    EXPECT_EQ(ctl.read_until("\n"), "ok\n");
    std::string state = ctl.read_until("\nok\n");
    EXPECT_NE(state.find("printer_error 7008"), std::string::npos) << state;
    EXPECT_NE(state.find("door open"), std::string::npos) << state;
    EXPECT_EQ(ctl.read_until("\n").rfind("error:", 0), 0u);
    EXPECT_TRUE(sim_->state().door_open);
}

}  // namespace
}  // namespace sim_test

namespace sim_test {
namespace {

TEST(SimLifecycle, UnstartedAndRestartedSimulator) {
    printer_sim::SimulatorOptions o;
    o.tcp_port = 0;
    printer_sim::Simulator idle(o);
    std::string err;
    EXPECT_FALSE(idle.add_faults("door", &err));
    EXPECT_TRUE(idle.log().empty());
    EXPECT_EQ(idle.control("state").rfind("error:", 0), 0u);
    EXPECT_FALSE(idle.start(&err));  // no output folder
    EXPECT_NE(err.find("output folder"), std::string::npos) << err;
    idle.stop();

    std::string t = (std::filesystem::temp_directory_path() / "printer-sim-life-XXXXXX").string();
    const std::filesystem::path root = mkdtemp(t.data());
    o.output_dir = root / "out";
    o.usb_socket = root / "usb.sock";
    printer_sim::Simulator sim(o);
    ASSERT_TRUE(sim.start(&err)) << err;
    const auto port = sim.tcp_port();
    sim.stop();
    EXPECT_FALSE(std::filesystem::exists(root / "usb.sock"));
    EXPECT_FALSE(Connection::tcp("127.0.0.1", port).connected());
    // A regular file where the socket should go is not removed.
    std::ofstream(root / "usb.sock") << "keep";
    printer_sim::Simulator blocked(o);
    EXPECT_FALSE(blocked.start(&err));
    EXPECT_NE(err.find("not a socket"), std::string::npos) << err;
    EXPECT_EQ(read_file(root / "usb.sock"), "keep");
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace sim_test
