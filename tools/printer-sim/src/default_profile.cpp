// The built-in printer: its settings and the reply texts it sends, written as the printer
// writes them (8-bit XML, declaration first). Placeholders are filled from the live state.
#include "printer_sim/profile.h"
#include "settings_fields.h"

namespace printer_sim {

namespace {

constexpr const char* kSettings = R"(# Simulated printer of the KWX Q family.
vendor = Tarsen
model = KWX Q2
serial = 104233
laminator_serial = 0
printhead_serial = PH77120
physical_address = 00:1a:2b:3c:4d:5e
wireless_physical_address = 00:00:00:00:00:00
ip_address = 127.0.0.1
oem_country = US
firmware_version = D3.17.4-7
corvix_version = 1.4.0
# Data encryption and host authentication as the printer reports them in every reply.
encryption = 0
host_auth = 0
pass_phrase = 0
# The printer's keys (16 bytes each, 32 hexadecimal digits): data encryption, host
# authentication (the code of every print action when host_auth = 1), printer lock, and the
# pass key a host must send to be given the first two (the set-up's default pass key).
data_key = 00112233445566778899aabbccddeeff
host_auth_key = 8f1e2d3c4b5a69788796a5b4c3d2e1f0
lock_key = 3c4d5e6f708192a3b4c5d6e7f8091a2b
pass_key = 5e8c2f7a9b1d4036e7c05a2b8f913d64
# The key that signs the support desk's responses (level-1 directives of the support actions).
support_key = 6a7b8c9d0e1f2a3b4c5d6e7f8091a2b3
# default_pass_key (unset): a key changed to it is removed, a key the printer lacks is reported
# as it.
# The fixed second half of every secure exchange's session key (16 hexadecimal digits).
session_key_half = 9c4f0e37d1b85a60
# Free job memory in bytes when no card is held.
free_memory = 67108864
first_action_id = 1
# Cards in the feeder and ribbon panels left; -1 never runs out.
cards_in_feeder = -1
ribbon_panels = 250
ribbon_panels_per_card = 5
ribbon_description = ymcko
error_control = med
# "locked": the printer starts locked.
printer_lock = unlocked
laminator_state = not_used
# 1: cards for the destinations lam_top, lam_bottom, lam_both and lam_any pass the laminator.
laminator = 0
# 0: cards are checked but not stored.
store_cards = 1
param_chg_counter = 0
# Milliseconds the printer waits for the rest of a command before it answers with an error.
read_timeout_ms = 2000
# An open action without data for this long is given up at the next Start Action.
action_timeout_ms = 10000
)";

constexpr const char* kGeneralStatus = R"(<?xml version="1.0" encoding="UTF-8"?>
<get_general_status>
<printer_state>{{printer_state}}</printer_state>
<alarms>{{alarms}}</alarms>
<error>{{error}}</error>
<printer_lock>{{printer_lock}}</printer_lock>
<num_jobs_receiving_or_pending>{{num_jobs_receiving_or_pending}}</num_jobs_receiving_or_pending>
<num_jobs_inprogress>{{num_jobs_inprogress}}</num_jobs_inprogress>
<num_jobs_done_ok>{{num_jobs_done_ok}}</num_jobs_done_ok>
<num_jobs_done_error>{{num_jobs_done_error}}</num_jobs_done_error>
<num_jobs_total>{{num_jobs_total}}</num_jobs_total>
<action_id_next>{{action_id_next}}</action_id_next>
<laminator_state>{{laminator_state}}</laminator_state>
<param_chg_counter>{{param_chg_counter}}</param_chg_counter>
</get_general_status>
)";

constexpr const char* kJobStatus = R"(<?xml version="1.0" encoding="UTF-8"?>
<get_job_status>
<action_id>{{action_id}}</action_id>
<uuid>{{uuid}}</uuid>
<ready_for_next_job>{{ready_for_next_job}}</ready_for_next_job>
<status_printing>
<copies_done>{{copies_done}}</copies_done>
<copies_total_specified>{{copies_total_specified}}</copies_total_specified>
<error_code>{{error_code}}</error_code>
<print_state>{{print_state}}</print_state>
<laminator_state>{{laminator_state}}</laminator_state>
<position_in_transport>{{position_in_transport}}</position_in_transport>
</status_printing>
<status_mag>
<mag_state>{{mag_state}}</mag_state>
</status_mag>
<status_contact>
<contact_state>{{contact_state}}</contact_state>
</status_contact>
<status_contactless>
<contactless_state>{{contactless_state}}</contactless_state>
</status_contactless>
</get_job_status>
)";

constexpr const char* kJobList = R"(<?xml version="1.0" encoding="UTF-8"?>
<get_job_list>
{{jobs}}</get_job_list>
)";

constexpr const char* kJobListEntry = R"(<job>
<action_id>{{action_id}}</action_id>
<uuid>{{uuid}}</uuid>
<print_state>{{print_state}}</print_state>
</job>
)";

constexpr const char* kMediaStatus = R"(<?xml version="1.0" encoding="UTF-8"?>
<get_media_status>
<ribbon>
<type>{{ribbon_type}}</type>
<description>{{ribbon_description}}</description>
<oem_country>{{oem_country}}</oem_country>
<tarsen_part_number>535700-006</tarsen_part_number>
<initial_size>{{ribbon_initial}}</initial_size>
<panels_remaining>{{ribbon_panels_remaining}}</panels_remaining>
<diam_ribbon_payout>41.5</diam_ribbon_payout>
<diam_ribbon_takeup>22.25</diam_ribbon_takeup>
<panel_current>yellow_panel</panel_current>
</ribbon>
<film>
<type>1</type>
<description>retransfer film</description>
<oem_country>{{oem_country}}</oem_country>
<tarsen_part_number>535000-003</tarsen_part_number>
<initial_size>1000</initial_size>
<panels_remaining>{{film_panels_remaining}}</panels_remaining>
<diam_ribbon_payout>40.0</diam_ribbon_payout>
<diam_ribbon_takeup>21.0</diam_ribbon_takeup>
</film>
<top_laminate>
<type>0</type>
<description></description>
<oem_country>{{oem_country}}</oem_country>
<tarsen_part_number></tarsen_part_number>
<initial_size>{{top_laminate_initial}}</initial_size>
<panels_remaining>{{top_laminate_remaining}}</panels_remaining>
</top_laminate>
<bottom_laminate>
<type>0</type>
<description></description>
<oem_country>{{oem_country}}</oem_country>
<tarsen_part_number></tarsen_part_number>
<initial_size>{{bottom_laminate_initial}}</initial_size>
<panels_remaining>{{bottom_laminate_remaining}}</panels_remaining>
</bottom_laminate>
</get_media_status>
)";

constexpr const char* kCounts = R"(<?xml version="1.0" encoding="UTF-8"?>
<get_count>
<total_cards_done>{{total_cards_done}}</total_cards_done>
<laminator_cards_laminated>{{laminator_cards_laminated}}</laminator_cards_laminated>
<laminator_cards_processed>{{laminator_cards_processed}}</laminator_cards_processed>
<total_cards_done_ypath>{{total_cards_done}}</total_cards_done_ypath>
</get_count>
)";

constexpr const char* kUpTimes = R"(<?xml version="1.0" encoding="UTF-8"?>
<get_laminator_up_times>
<laminator_total_up_time>0</laminator_total_up_time>
<laminator_top_bulb_on_time>0</laminator_top_bulb_on_time>
<laminator_bottom_bulb_on_time>0</laminator_bottom_bulb_on_time>
</get_laminator_up_times>
)";

constexpr const char* kSensors = R"(<?xml version="1.0" encoding="UTF-8"?>
<get_sensor_status>
<sensor_states>
<film_takeup_encoder>ok</film_takeup_encoder>
<ribbon_takeup_encoder>ok</ribbon_takeup_encoder>
<ribbon_payout_encoder>ok</ribbon_payout_encoder>
<door_open>{{door_open}}</door_open>
<printer_lock_sensor_open>no</printer_lock_sensor_open>
<flipoptions_door_open>no</flipoptions_door_open>
<ribbon_drawer_open>no</ribbon_drawer_open>
<card_edge_blocked>no</card_edge_blocked>
<card_exit_blocked>no</card_exit_blocked>
<tricolor_state>ok</tricolor_state>
<head_cam_blocked>no</head_cam_blocked>
<flipper_card_blocked>no</flipper_card_blocked>
<flipper_rotation_blocked>no</flipper_rotation_blocked>
<option_card_blocked>no</option_card_blocked>
<option_mag_blocked>no</option_mag_blocked>
<option_cam_blocked>no</option_cam_blocked>
<film_stripe_1_blocked>no</film_stripe_1_blocked>
<film_stripe_2_blocked>no</film_stripe_2_blocked>
<card_feeder_blocked>{{card_feeder_blocked}}</card_feeder_blocked>
<tricolor_error>0</tricolor_error>
</sensor_states>
<sensor_values>
<voltage_24>24.1</voltage_24>
<voltage_ac>118</voltage_ac>
<voltage_raw>812</voltage_raw>
<mag_track_1>0</mag_track_1>
<mag_track_2>0</mag_track_2>
<mag_track_3>0</mag_track_3>
<print_head_temp>38</print_head_temp>
<mag_head_type>1</mag_head_type>
<ribbon_bemf>120</ribbon_bemf>
<tricolor_any>0</tricolor_any>
<tricolor_red>{{tricolor_red}}</tricolor_red>
<tricolor_green>{{tricolor_green}}</tricolor_green>
<tricolor_blue>{{tricolor_blue}}</tricolor_blue>
<top_transfer_temp>{{top_transfer_temp}}</top_transfer_temp>
<bot_transfer_temp>{{bot_transfer_temp}}</bot_transfer_temp>
</sensor_values>
<laminator_sensor_states>
<laminator_entry_blocked>no</laminator_entry_blocked>
<laminator_staging_blocked>no</laminator_staging_blocked>
<laminator_exit_blocked>no</laminator_exit_blocked>
<laminator_door_open>no</laminator_door_open>
</laminator_sensor_states>
<laminator_sensor_values>
<laminator_voltage_ac>0</laminator_voltage_ac>
<laminator_top_media_raw>0</laminator_top_media_raw>
<laminator_bottom_media_raw>0</laminator_bottom_media_raw>
<laminator_top_temp>{{laminator_top_temp}}</laminator_top_temp>
<laminator_bottom_temp>{{laminator_bottom_temp}}</laminator_bottom_temp>
</laminator_sensor_values>
</get_sensor_status>
)";

constexpr const char* kMemory = R"(<?xml version="1.0" encoding="UTF-8"?>
<get_memory_status><bytes_free>{{free_memory_now}}</bytes_free></get_memory_status>
)";

constexpr const char* kWirelessStatus = R"(<?xml version="1.0" encoding="UTF-8"?>
<get_wireless_status>
<state>disabled</state>
<ssid></ssid>
<channel>0</channel>
<rssi>0</rssi>
<snr>0</snr>
<nf>0</nf>
<security>none</security>
<crypto>none</crypto>
<rate>0</rate>
<in><octets>0</octets><upkts>0</upkts><nupkts>0</nupkts><discards>0</discards><errors>0</errors></in>
<out><octets>0</octets><upkts>0</upkts><nupkts>0</nupkts><discards>0</discards><errors>0</errors></out>
<link_lost>0</link_lost>
</get_wireless_status>
)";

constexpr const char* kWirelessRadio = R"(<?xml version="1.0" encoding="UTF-8"?>
<get_wireless_radio_status>
<mcasttxframe>0</mcasttxframe>
<failed>0</failed>
<retry>0</retry>
<multiretry>0</multiretry>
<framedup>0</framedup>
<rtssuccess>0</rtssuccess>
<rtsfailure>0</rtsfailure>
<ackfailure>0</ackfailure>
<rxfrag>0</rxfrag>
<mcastrxframe>0</mcastrxframe>
<fcserror>0</fcserror>
<txframe>0</txframe>
<tx_success>0</tx_success>
<tx_retry>0</tx_retry>
<rx_success>0</rx_success>
<rx_duplicate>0</rx_duplicate>
<rts_success>0</rts_success>
</get_wireless_radio_status>
)";

constexpr const char* kAccessPoints = R"(<?xml version="1.0" encoding="UTF-8"?>
<AccessPoints></AccessPoints>
)";

constexpr const char* kPrinterId = R"(<?xml version="1.0" encoding="UTF-8"?>
<printer_id>
<vendor>{{vendor}}</vendor>
<printer_model>{{model}}</printer_model>
<printer_serial>{{serial}}</printer_serial>
<laminator_serial>{{laminator_serial}}</laminator_serial>
<physical_address>{{physical_address}}</physical_address>
<printhead_serial>{{printhead_serial}}</printhead_serial>
<oem_country>{{oem_country}}</oem_country>
<media_auth_cfg>0x00</media_auth_cfg>
<firmware_version>{{firmware_version}}</firmware_version>
<laminator_fw_version></laminator_fw_version>
<lam_mab_fw_version></lam_mab_fw_version>
<hcb_fw_version>H1.02</hcb_fw_version>
<mab_fw_version>M2.11</mab_fw_version>
<corvix_version>{{corvix_version}}</corvix_version>
<ethernet_deviceid>MFG:{{vendor}};MDL:{{model}};CMD:QVC;CLS:PRINTER;</ethernet_deviceid>
<wireless_physical_address>{{wireless_physical_address}}</wireless_physical_address>
</printer_id>
)";

constexpr const char* kCapabilities = R"(<?xml version="1.0" encoding="UTF-8"?>
<capabilities>
<host_ports>
<host_port><port_id>0</port_id><type>usb_2_0</type></host_port>
<host_port><port_id>1</port_id><type>ethernet_10_100</type></host_port>
</host_ports>
<device_ports>
<device_port><port_id>0</port_id><type>serial</type></device_port>
</device_ports>
<software_interfaces>
<software_interface><protocol>corvix</protocol><transport>tcp</transport><port>9100</port></software_interface>
<software_interface><protocol>corvix</protocol><transport>udp</transport><port>9100</port></software_interface>
<software_interface><protocol>snmp</protocol><transport>udp</transport><port>161</port></software_interface>
</software_interfaces>
<ocp_languages>
<ocp_language><type>0</type><name>English</name></ocp_language>
</ocp_languages>
<image_sharpening_levels>
<image_sharpening_level>off</image_sharpening_level>
<image_sharpening_level>normal</image_sharpening_level>
<image_sharpening_level>high</image_sharpening_level>
</image_sharpening_levels>
<security>
<passkey_protection>enabled</passkey_protection>
<encryption_algorithm>aes</encryption_algorithm>
</security>
<memory><ram>134217728</ram><flash>268435456</flash></memory>
<graphic_formats><graphic_format>bmp</graphic_format></graphic_formats>
<fonts></fonts>
<templates></templates>
<graphics></graphics>
<print_system>retransfer</print_system>
<print_type>2_side</print_type>
<laminator>none</laminator>
<laminator_type>none</laminator_type>
<media_path><atm>no</atm><magazine_capacity>100</magazine_capacity></media_path>
<image>
<logical_page><length>1036</length><width>664</width></logical_page>
<physical_page><length>1036</length><width>664</width></physical_page>
<print_resolution>300</print_resolution>
</image>
<mag_encoder>iso</mag_encoder>
<mag_stripe>back</mag_stripe>
<internal_encoder>
<comms_channel>usb</comms_channel>
<contact_encoding>no</contact_encoding>
<contactless_encoder>none</contactless_encoder>
</internal_encoder>
<barcodes></barcodes>
</capabilities>
)";

constexpr const char* kConfiguration = R"(<?xml version="1.0" encoding="UTF-8"?>
<configuration>
<physical_address>{{physical_address}}</physical_address>
<ethernet>
<ip_address>{{ip_address}}</ip_address>
<subnet_mask>255.0.0.0</subnet_mask>
<gateway>0.0.0.0</gateway>
<dhcp>no</dhcp>
<snmp>yes</snmp>
</ethernet>
<wireless>
<snmp>no</snmp>
<dhcp>no</dhcp>
<ip_address>0.0.0.0</ip_address>
<subnet_mask>0.0.0.0</subnet_mask>
<gateway>0.0.0.0</gateway>
<radio>no</radio>
<security>none</security>
<crypto>none</crypto>
<ssid></ssid>
<bssid>00:00:00:00:00:00</bssid>
<key></key>
<channel>0</channel>
<country>US</country>
</wireless>
<usb_timeout>
<read min="0" max="60000">5000</read>
<write min="0" max="60000">5000</write>
</usb_timeout>
<ocp_language><type>0</type><name>English</name></ocp_language>
<usb_speed>high</usb_speed>
<error_control>{{error_control}}</error_control>
<usage_counters>
<num_cards_printed>{{total_cards_done}}</num_cards_printed>
<num_lines_printed>{{lines_printed}}</num_lines_printed>
</usage_counters>
<standby_timeout>600</standby_timeout>
<tricolor_settings><red>0</red><green>0</green><blue>0</blue></tricolor_settings>
<cards>
<card>
<information>
<type>0</type>
<tarsen_part_number>CUSTOM-1</tarsen_part_number>
<description>Custom 1</description>
<thickness>30</thickness>
<coercivity>high</coercivity>
<mag_stripe>yes</mag_stripe>
<contact_encode>no</contact_encode>
<non_contact_encode>no</non_contact_encode>
</information>
<transfer_temps>
<top_single min="100" max="200">175</top_single><bot_single min="100" max="200">170</bot_single><top_double min="100" max="200">175</top_double><bot_double min="100" max="200">170</bot_double>
</transfer_temps>
<transfer_speeds>
<input_single min="0.5" max="2.0">1.0</input_single><output_single min="0.5" max="2.0">1.0</output_single><input_double min="0.5" max="2.0">1.0</input_double><output_double min="0.5" max="2.0">1.0</output_double>
</transfer_speeds>
<cal_table>1</cal_table>
<laminator_adjustments>
<top_temp_adjust min="-20" max="20">0</top_temp_adjust><bot_temp_adjust min="-20" max="20">0</bot_temp_adjust><speed_adjust min="-1.0" max="1.0">0.0</speed_adjust>
</laminator_adjustments>
</card>
<card>
<information>
<type>1</type>
<tarsen_part_number>CUSTOM-2</tarsen_part_number>
<description>Custom 2</description>
<thickness>30</thickness>
<coercivity>low</coercivity>
<mag_stripe>yes</mag_stripe>
<contact_encode>no</contact_encode>
<non_contact_encode>no</non_contact_encode>
</information>
<transfer_temps>
<top_single min="100" max="200">175</top_single><bot_single min="100" max="200">170</bot_single><top_double min="100" max="200">175</top_double><bot_double min="100" max="200">170</bot_double>
</transfer_temps>
<transfer_speeds>
<input_single min="0.5" max="2.0">1.0</input_single><output_single min="0.5" max="2.0">1.0</output_single><input_double min="0.5" max="2.0">1.0</input_double><output_double min="0.5" max="2.0">1.0</output_double>
</transfer_speeds>
<cal_table>1</cal_table>
<laminator_adjustments>
<top_temp_adjust min="-20" max="20">0</top_temp_adjust><bot_temp_adjust min="-20" max="20">0</bot_temp_adjust><speed_adjust min="-1.0" max="1.0">0.0</speed_adjust>
</laminator_adjustments>
</card>
</cards>
<transfer_settings>
<transfer_type>dual</transfer_type>
<transfer_temps>
<top_single min="100" max="200">175</top_single><bot_single min="100" max="200">170</bot_single><top_double min="100" max="200">175</top_double><bot_double min="100" max="200">170</bot_double>
<top_single_offset min="-20" max="20">0</top_single_offset><bot_single_offset min="-20" max="20">0</bot_single_offset><top_double_offset min="-20" max="20">0</top_double_offset><bot_double_offset min="-20" max="20">0</bot_double_offset>
<top_temp_cal min="-20" max="20">0</top_temp_cal><bot_temp_cal min="-20" max="20">0</bot_temp_cal><top_temp_tilt min="-20" max="20">0</top_temp_tilt><bot_temp_tilt min="-20" max="20">0</bot_temp_tilt>
</transfer_temps>
<transfer_speeds>
<input_single min="0.5" max="2.0">1.0</input_single><output_single min="0.5" max="2.0">1.0</output_single><input_double min="0.5" max="2.0">1.0</input_double><output_double min="0.5" max="2.0">1.0</output_double>
</transfer_speeds>
</transfer_settings>
<bemf_potentiometer>0</bemf_potentiometer>
<media_info>
<ribbon>
<type>{{ribbon_type}}</type>
<description>{{ribbon_description}}</description>
<oem_country>{{oem_country}}</oem_country>
<initial_size>{{ribbon_initial}}</initial_size>
<panels_remaining>{{ribbon_panels_remaining}}</panels_remaining>
</ribbon>
<film>
<type>1</type>
<description>retransfer film</description>
<oem_country>{{oem_country}}</oem_country>
<initial_size>1000</initial_size>
<panels_remaining>{{film_panels_remaining}}</panels_remaining>
</film>
</media_info>
<internal_encoder>
<comms_channel>usb</comms_channel>
<contact_encoding>no</contact_encoding>
<contactless_encoder>none</contactless_encoder>
</internal_encoder>
</configuration>
)";

// Catalogue entries 0 and 1 are the configuration's custom cards, filled in when the reply is made.
constexpr const char* kMedia = R"(<?xml version="1.0" encoding="UTF-8"?>
<media>
<cards>
<card><information><type>0</type></information></card>
<card><information><type>1</type></information></card>
<card>
<information>
<type>2</type>
<tarsen_part_number>CR80-30</tarsen_part_number>
<description>PVC 30 mil</description>
<thickness>0.76</thickness>
<coercivity>high</coercivity>
<mag_stripe>yes</mag_stripe>
<contact_encode>no</contact_encode>
<non_contact_encode>no</non_contact_encode>
</information>
<transfer_temps>
<top_single>175</top_single><bot_single>170</bot_single><top_double>175</top_double><bot_double>170</bot_double>
</transfer_temps>
<transfer_speeds>
<input_single>1.0</input_single><output_single>1.0</output_single><input_double>1.0</input_double><output_double>1.0</output_double>
</transfer_speeds>
<laminator_adjustments>
<top_temp_adjust>0</top_temp_adjust><bot_temp_adjust>0</bot_temp_adjust><speed_adjust>0.0</speed_adjust>
</laminator_adjustments>
<cal_table>1</cal_table>
</card>
</cards>
<films><film><tarsen_part_number>535000-003</tarsen_part_number><description>retransfer film</description></film></films>
<ribbons><ribbon><tarsen_part_number>535700-006</tarsen_part_number><description>{{ribbon_description}}</description></ribbon></ribbons>
<laminates></laminates>
</media>
)";

constexpr const char* kNonce = R"(<?xml version="1.0" encoding="UTF-8"?>
<nonce>{{nonce}}</nonce>
)";

constexpr const char* kLog = R"(<?xml version="1.0" encoding="UTF-8"?>
<printer_log><kind>{{selector}}</kind></printer_log>
)";

constexpr const char* kEin = R"(<?xml version="1.0" encoding="UTF-8"?>
<ein><selector>{{argument}}</selector><mag><track1>{{track1}}</track1><track2>{{track2}}</track2><track3>{{track3}}</track3></mag></ein>
)";

constexpr const char* kLaminator = R"(<?xml version="1.0" encoding="UTF-8"?>
<laminator_response><lam_ndc_rsp>OK</lam_ndc_rsp></laminator_response>
)";

constexpr const char* kLuts = R"(<?xml version="1.0" encoding="UTF-8"?>
<luts><selector>{{selector}}</selector></luts>
)";

constexpr const char* kBackup = R"(<?xml version="1.0" encoding="UTF-8"?>
<backup><state>none</state></backup>
)";

constexpr const char* kLaminatorDebug = R"(<?xml version="1.0" encoding="UTF-8"?>
<lam_debug>OK</lam_debug>
)";

struct Builtin {
    const char* name;
    const char* text;
};

constexpr Builtin kTemplates[] = {
    {"general_status", kGeneralStatus},
    {"job_status", kJobStatus},
    {"job_list", kJobList},
    {"job_list_entry", kJobListEntry},
    {"media_status", kMediaStatus},
    {"counts", kCounts},
    {"up_times", kUpTimes},
    {"sensors", kSensors},
    {"memory", kMemory},
    {"wireless_status", kWirelessStatus},
    {"wireless_radio", kWirelessRadio},
    {"access_points", kAccessPoints},
    {"printer_id", kPrinterId},
    {"capabilities", kCapabilities},
    {"configuration", kConfiguration},
    {"media", kMedia},
    {"nonce", kNonce},
    {"log", kLog},
    {"ein", kEin},
    {"laminator", kLaminator},
    {"luts", kLuts},
    {"backup", kBackup},
    {"laminator_debug", kLaminatorDebug},
};

}  // namespace

Profile Profile::builtin() {
    Profile p;
    std::string ignored;
    p.parse_settings(kSettings, &ignored);
    p.parse_settings(settings_fields_defaults(), &ignored);
    for (const auto& t : kTemplates)
        p.templates_[t.name] = t.text;
    p.templates_["configuration"] = with_settings_fields(kConfiguration);
    return p;
}

}  // namespace printer_sim
