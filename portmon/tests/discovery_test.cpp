// Printer discovery against simulated printers on two test networks of a namespace of the
// test's own: rows and their fields, printers that must not be listed, forged replies, and the
// exact requests on the wire.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netns.h"
#include "portmon/discovery.h"
#include "printer_sim/simulator.h"
#include "secrets/secrets.h"

namespace {

using corvix::portmon::CPrinterDiscovery;
using corvix::portmon::DiscoveredPrinter;
using corvix::portmon::kNetworkModels;
using portmon_test::PrinterNet;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A simulated printer with its SNMP agent, started and stopped inside the printer namespace.
class Printer {
public:
    // Tests discovery from end to end, over real sockets between the test's side and a separate
    // printer namespace. The fixture gives each test its own directory and skips when the process
    // is not isolated; Printer runs a simulator in the printer namespace, and Discover returns the
    // rows that the tests compare. Other tests put net-snmp's agent or a bare UDP socket in the
    // simulator's place, or read the simulator with net-snmp's tools. main must set up the
    // namespaces before a test runs.
    Printer(const std::filesystem::path& dir, const std::string& address,
            const std::string& settings, int tcpPort = 9100) {
        std::filesystem::create_directories(dir / "profile");
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before the simulator starts.
        std::ofstream(dir / "profile" / "printer.conf") << settings;
        printer_sim::SimulatorOptions o;
        o.address = address;
        o.tcp_port = tcpPort;
        o.udp_port = -1;
        o.snmp_port = 161;
        o.profile_dir = dir / "profile";
        o.output_dir = dir / "out";
        PrinterNet::Get().Run([&] {
            sim_ = std::make_unique<printer_sim::Simulator>(o);
            started_ = sim_->start(&error_);
        });
    }
    // The simulator is reset here by hand, because the member's own destructor would run outside
    // the printer namespace.
    ~Printer() {
        PrinterNet::Get().Run([&] { sim_.reset(); });
    }
    bool started() const { return started_; }
    const std::string& error() const { return error_; }
    // Switches the agent to a named misbehaviour. The assertion returns only from this method: a
    // refused fault marks the test as failed, but the test goes on.
    void Fault(const std::string& fault) {
        PrinterNet::Get().Run([&] { reply_ = sim_->control("snmp " + fault); });
        ASSERT_EQ(reply_, "ok") << fault;
    }
    std::vector<Bytes> Received() { return sim_->snmp()->received(); }

private:
    std::unique_ptr<printer_sim::Simulator> sim_;
    bool started_ = false;
    std::string error_, reply_;
};

class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no packet is sent outside the
        // namespaces. TearDown still runs.
        if (!portmon_test::Isolated())
            GTEST_SKIP() << portmon_test::WhyNotIsolated();
        std::string found;
        // Nothing is sent while an address outside the test networks exists.
        ASSERT_TRUE(portmon_test::OnlyTestAddresses(&found)) << "address " << found;
        char tmpl[] = "/tmp/corvix-discovery-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::chmod(tmpl, 0755);
        // Set before the test body, so that what the code under test looks up through this
        // variable comes from the fresh directory and not from the machine.
        setenv("CORVIX_ROOT", tmpl, 1);
    }
    void TearDown() override {
        unsetenv("CORVIX_ROOT");
        std::error_code ec;
        // dir_ is empty when SetUp stopped early. Printers are locals of the test body and are
        // gone by now, so nothing still writes to the directory; the error code keeps a failed
        // removal from throwing.
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    std::unique_ptr<Printer> Start(const std::string& name, const std::string& address,
                                   const std::string& settings, int tcpPort = 9100) {
        auto p = std::make_unique<Printer>(dir_ / name, address, settings, tcpPort);
        // A printer that did not start is still returned, so the caller never gets null; the
        // failure is recorded with the simulator's own message.
        EXPECT_TRUE(p->started()) << p->error();
        return p;
    }
    std::vector<DiscoveredPrinter> Discover() {
        CPrinterDiscovery discovery;
        // Both host addresses must be seen, in this order; otherwise a missing row could be the
        // fault of the network setup and not of discovery.
        EXPECT_EQ(discovery.LocalAddresses(),
                  (std::vector<std::string>{portmon_test::kHostA, portmon_test::kHostB}));
        std::vector<DiscoveredPrinter> rows;
        const int count = discovery.Discover(kNetworkModels, &rows);
        // The returned count must agree with the rows, so the tests need to look only at the rows.
        EXPECT_EQ(count, static_cast<int>(rows.size()));
        return rows;
    }
    std::filesystem::path dir_;
};

TEST_F(Discovery, NoPrinterLeavesTheListEmptyAfterTheQuietSecond) {
    // The steady clock is used because a change of the system time must not alter the measured
    // span.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Discover().empty());
    // Collecting ends at the first quiet second, well before its overall limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(corvix::portmon::kCollectLimitMs));
}

// The printer answers through both networks (and to both probe sockets of each) under one
// address: one row, with the hardware address of its link and the device id's fields.
TEST_F(Discovery, ThePrinterIsListedOnceWithItsFields) {
    auto printer = Start("p", portmon_test::kPrinterA, "serial = 104233\n");
    std::vector<DiscoveredPrinter> rows = Discover();
    ASSERT_EQ(rows.size(), 1u);
    const DiscoveredPrinter& r = rows[0];
    EXPECT_STREQ(r.address, portmon_test::kPrinterA);
    EXPECT_EQ(r.macAddress, PrinterNet::Get().MacOfLinkA());
    // Six two-digit groups and five separators make 17 characters. This also rules out that the
    // comparison above passed on two empty strings.
    EXPECT_EQ(std::string(r.macAddress).size(), 17u);
    EXPECT_STREQ(r.deviceId, "MFG:Tarsen;CMD:QVC;MDL:KWX Series QN;CLS:PRINTER;SN:104233;");
    EXPECT_STREQ(r.serialNumber, "104233");
    EXPECT_STREQ(r.manufacturer, "Tarsen");
    EXPECT_STREQ(r.commandSet, "QVC");
    EXPECT_STREQ(r.model, "KWX Series QN");
    EXPECT_EQ(r.port, 9100);
}

// Each case starts a printer with its own settings on the same address and compares the single
// row, or its absence. The model must match in case but may have blanks around it, and a host with
// several printers gives one row, taken from a printer whose model matches.
TEST_F(Discovery, DeviceIdsModelsAndPortsDecideTheRow) {
    struct Case {
        const char* what;
        std::string settings;
        // The port is both the simulator's TCP port and the number its agent reports. BER integers
        // are signed, so 226, which is E2 in hex, needs a leading 00 and takes two bytes; 40000 is
        // 9C40 and takes three for the same reason.
        int tcpPort;
        int rows;
        // Compared only when a row is expected; cases with no rows leave it empty and the port 0.
        const char* serial;
        int port;
    } cases[] = {
        {"blanks around the model", "snmp_device_id = MFG:x;MDL: KWX Series QN ;SN:123\n", 9100, 1,
         "123", 9100},
        {"the model's case differs", "snmp_device_id = MFG:x;MDL:kwx series qn;SN:1;\n", 9100, 0,
         "", 0},
        {"no final semicolon", "snmp_device_id = MFG:Tarsen;MDL:KWX Series QN;SN:ABC\n", 9100, 1,
         "ABC", 9100},
        {"another model first, then ours",
         "snmp_printers = 2\nsnmp_device_id.1 = MDL:Other;SN:1;\n"
         "snmp_device_id.2 = MDL:KWX Series QN;SN:2;\n",
         9100, 1, "2", 9100},
        {"two matching printers", "snmp_printers = 2\n", 9100, 1, "104233", 9100},
        {"no printer behind the host", "snmp_printers = 0\n", 9100, 0, "", 0},
        {"a two-byte port number (00 E2)", "", 226, 1, "104233", 226},
        {"a three-byte port number", "", 40000, 1, "104233", 40000},
        {"another community", "snmp_community = public\n", 9100, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one pass of the loop: its destructor frees the address and ports before the
        // next case binds them again.
        auto printer =
            Start(c.what, portmon_test::kPrinterB, "serial = 104233\n" + c.settings, c.tcpPort);
        std::vector<DiscoveredPrinter> rows = Discover();
        // An assertion that returns is needed here, since rows[0] below would be out of range on
        // an empty list.
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.rows));
        if (c.rows == 1) {
            EXPECT_STREQ(rows[0].address, portmon_test::kPrinterB);
            EXPECT_STREQ(rows[0].serialNumber, c.serial);
            EXPECT_STREQ(rows[0].model, "KWX Series QN");
            EXPECT_EQ(rows[0].port, c.port);
        }
    }
}

// Replies that do not come from the printer's SNMP port, or carry another request's id, are
// not taken; a host that answers only the probe gives no row.
TEST_F(Discovery, ForgedAndMissingRepliesGiveNoRow) {
    for (const char* fault : {"probe-only", "reply-port=1161", "request-id=77"}) {
        SCOPED_TRACE(fault);
        auto printer = Start(fault, portmon_test::kPrinterA, "");
        // The fault must be set before Discover sends its first probe, or an honest reply could
        // give a row.
        printer->Fault(fault);
        EXPECT_TRUE(Discover().empty());
    }
    // Two printers, one of them silent: the other is still found.
    auto quiet = Start("quiet", portmon_test::kPrinterA, "");
    quiet->Fault("off");
    auto other = Start("other", portmon_test::kPrinterB, "");
    std::vector<DiscoveredPrinter> rows = Discover();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_STREQ(rows[0].address, portmon_test::kPrinterB);
}

// The requests as the printer receives them, for the default community and for a four-
// character one, whose lengths are two bytes shorter.
TEST_F(Discovery, RequestsOnTheWire) {
    const Bytes cc6 = {'r', 'o', 'z', 'i', 'z', 'o'};
    const Bytes cc4 = {'a', 'b', 'c', 'd'};
    // Joins the three parts of a request: the head with the outer length and the community's
    // length, the community, and the tail, which is the same for every community.
    auto message = [](const Bytes& head, const Bytes& cc, const Bytes& tail) {
        Bytes m = head;
        m.insert(m.end(), cc.begin(), cc.end());
        m.insert(m.end(), tail.begin(), tail.end());
        return m;
    };
    const Bytes probeTail = {0xA1, 0x17, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02,
                             0x01, 0x00, 0x30, 0x0C, 0x30, 0x0A, 0x06, 0x06, 0x2B,
                             0x06, 0x01, 0x02, 0x01, 0x2B, 0x05, 0x00};
    const Bytes countTail = {0xA0, 0x1E, 0x02, 0x01, 0x03, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
                             0x30, 0x13, 0x30, 0x11, 0x06, 0x0D, 0x2B, 0x06, 0x01, 0x04, 0x01,
                             0x95, 0x0B, 0x01, 0x02, 0x01, 0x01, 0x02, 0x00, 0x05, 0x00};
    // The argument is the printer's index on the host; each printer gets this query and the port
    // query with its own index.
    auto deviceTail = [](std::uint8_t i) {
        return Bytes{0xA0, 0x20, 0x02, 0x01, 0x02, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30,
                     0x15, 0x30, 0x13, 0x06, 0x0F, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x95, 0x0B,
                     0x01, 0x02, 0x01, 0x02, 0x01, 0x01, 0x03, i,    0x05, 0x00};
    };
    // The request id is two bytes long here, 00 E2, where the other tails have a single byte. That
    // is one of the reasons why this message is the longest.
    auto portTail = [](std::uint8_t i) {
        return Bytes{0xA0, 0x22, 0x02, 0x02, 0x00, 0xE2, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
                     0x30, 0x16, 0x30, 0x14, 0x06, 0x10, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x95,
                     0x0B, 0x01, 0x02, 0x01, 0x03, 0x01, 0x01, 0x06, i,    0x01, 0x05, 0x00};
    };
    struct Case {
        const Bytes& cc;
        std::uint8_t total;  // the SEQUENCE length of the probe; the others follow
    };
    // The default community has to come first: the second case writes a community that nothing in
    // this test takes back, so a later default case would send the wrong one.
    for (const Case& c : {Case{cc6, 0x24}, Case{cc4, 0x22}}) {
        const std::string community(c.cc.begin(), c.cc.end());
        SCOPED_TRACE(community);
        if (community != "rozizo") {
            std::string error;
            // Stored before Discover creates its CPrinterDiscovery, which is expected to send this
            // community in place of the default.
            ASSERT_TRUE(corvix::secrets::Write(corvix::secrets::kSnmpCommunity, community, &error))
                << error;
        }
        auto printer = Start(community, portmon_test::kPrinterA,
                             "snmp_printers = 2\nsnmp_community = " + community + "\n");
        // Two printers behind one address still give one row, although both are queried below.
        ASSERT_EQ(Discover().size(), 1u);
        const std::vector<Bytes> got = printer->Received();
        const std::uint8_t n = static_cast<std::uint8_t>(c.cc.size());
        // For the four-character community this is 0x22 - 0x24, which wraps to 0xFE in a byte.
        // Adding it and cutting back to a byte subtracts 2: 0x2B + 0xFE = 0x129, which becomes
        // 0x29.
        const std::uint8_t shift = c.total - 0x24;
        // The expected messages in order: the probe once, then the count query, then device id and
        // port for printer 1 and for printer 2. Both printers are asked even though the first
        // already matches.
        const std::vector<Bytes> want = {
            message({0x30, static_cast<std::uint8_t>(0x24 + shift), 0x02, 0x01, 0x00, 0x04, n},
                    c.cc, probeTail),
            message({0x30, static_cast<std::uint8_t>(0x2B + shift), 0x02, 0x01, 0x00, 0x04, n},
                    c.cc, countTail),
            message({0x30, static_cast<std::uint8_t>(0x2D + shift), 0x02, 0x01, 0x00, 0x04, n},
                    c.cc, deviceTail(1)),
            message({0x30, static_cast<std::uint8_t>(0x2F + shift), 0x02, 0x01, 0x00, 0x04, n},
                    c.cc, portTail(1)),
            message({0x30, static_cast<std::uint8_t>(0x2D + shift), 0x02, 0x01, 0x00, 0x04, n},
                    c.cc, deviceTail(2)),
            message({0x30, static_cast<std::uint8_t>(0x2F + shift), 0x02, 0x01, 0x00, 0x04, n},
                    c.cc, portTail(2)),
        };
        // Four probes (two sockets on each network), then the queries in order.
        ASSERT_EQ(got.size(), 4u + 5u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(got[i], want[0]) << "probe " << i;
        // want[0] stands for four received probes, so query i is found at 3 + i: want[1] is
        // compared with got[4] and want[5] with got[8], the last of nine.
        for (std::size_t i = 1; i < want.size(); ++i)
            EXPECT_EQ(got[3 + i], want[i]) << "query " << i;
    }
}

// net-snmp's tools read the simulator's agent: an independent reader of its BER.
TEST_F(Discovery, NetSnmpReadsTheSimulatorsAgent) {
    if (std::system("command -v snmpget >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "net-snmp's tools (package snmp) are not installed";
    auto printer = Start("p", portmon_test::kPrinterA,
                         "serial = 555\nsnmp_printers = 2\nsnmp_config_changes = 7\n");
    // Runs one tool through the shell and returns its output. Empty MIB settings and -On keep the
    // object names numeric, so the expected texts do not depend on what is installed; -t 1 -r 0
    // limits an unanswered request to one try of a second. Error output is merged because the last
    // checks look for an error message.
    auto run = [&](const std::string& tool, const std::string& args) {
        const std::string cmd =
            "MIBS= MIBDIRS=/nonexistent SNMPCONFPATH=/nonexistent "
            "SNMP_PERSISTENT_DIR=" +
            dir_.string() + " " + tool + " -v1 -c rozizo -On -t 1 -r 0 " + portmon_test::kPrinterA +
            " " + args + " 2>&1";
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p))
                out += buf;
            ::pclose(p);
        }
        return out;
    };
    const std::string ppm = ".1.3.6.1.4.1.2699.1.2.1";
    // One request for three objects: the number of printers, the device id of printer 2 and the
    // port of printer 1.
    std::string out = run("snmpget", ppm + ".1.2.0 " + ppm + ".2.1.1.3.2 " + ppm + ".3.1.1.6.1.1");
    EXPECT_NE(out.find(ppm + ".1.2.0 = INTEGER: 2"), std::string::npos) << out;
    EXPECT_NE(out.find(ppm + ".2.1.1.3.2 = STRING: \"MFG:Tarsen;CMD:QVC;MDL:KWX Series QN;"
                             "CLS:PRINTER;SN:555;\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(ppm + ".3.1.1.6.1.1 = INTEGER: 9100"), std::string::npos) << out;
    // The start is the root of a subtree and has no value itself, so the agent must find the first
    // object after it in order.
    out = run("snmpgetnext", ".1.3.6.1.2.1.43");
    EXPECT_NE(out.find(".1.3.6.1.2.1.43.5.1.1.1.1 = Counter32: 7"), std::string::npos) << out;
    // Printer 3 does not exist on a host with two. SNMP version 1 has no error for a single value:
    // the whole request fails with noSuchName and an index, from which the tool prints the failed
    // object.
    out = run("snmpget", ppm + ".1.2.0 " + ppm + ".2.1.1.3.3");
    EXPECT_NE(out.find("noSuchName"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed object: " + ppm + ".2.1.1.3.3"), std::string::npos) << out;
}

// net-snmp's agent as the printer, its three port-monitor objects set by "override": the
// discovery finds it as it finds the simulator.
TEST_F(Discovery, NetSnmpsAgentAsThePrinterGivesItsRow) {
    const char* env = std::getenv("CORVIX_SNMPD");
    const fs::path snmpd = env ? fs::path(env) : fs::path("/opt/corvix-deps/snmpd/usr/sbin/snmpd");
    if (!fs::exists(snmpd))
        GTEST_SKIP() << "net-snmp's agent is not unpacked at " << snmpd
                     << " (scripts/install-deps.sh does it)";
    const fs::path conf = dir_ / "snmpd.conf", state = dir_ / "snmpd-state";
    fs::create_directories(state);
    // Written and closed within this statement, before the agent is started on it.
    std::ofstream(conf) << "agentaddress udp:161\n"
                           "rocommunity rozizo\n"
                           "override .1.3.6.1.4.1.2699.1.2.1.1.2.0 integer 1\n"
                           "override .1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 octet_str "
                           "\"MFG:Tarsen;CMD:QVC;MDL:KWX Series QN;CLS:PRINTER;SN:777;\"\n"
                           "override .1.3.6.1.4.1.2699.1.2.1.3.1.1.6.1.1 integer 9100\n";
    pid_t pid = -1;
    // The child inherits the network namespace of the thread that spawns it, so the spawn itself
    // has to happen inside Run for the agent to bind its port there.
    PrinterNet::Get().Run([&] {
        const std::string s = snmpd.string(), c = conf.string(),
                          log = (dir_ / "snmpd.log").string();
        // -f keeps the agent in the foreground, so that pid is the agent itself and not a parent
        // that has already exited; -C keeps it from reading the machine's own configuration.
        std::vector<std::string> args = {s, "-f", "-C", "-c", c, "-Lf", log};
        // The pointers go into the strings of args, so args must be complete before they are taken
        // and must live until the spawn returns. envp below depends on envs in the same way.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string persistent = "SNMP_PERSISTENT_DIR=" + state.string();
        std::vector<std::string> envs = {persistent, "MIBS=", "MIBDIRS=/nonexistent"};
        std::vector<char*> envp;
        for (auto& e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // posix_spawn returns its error instead of setting errno, and pid is not defined after a
        // failure; -1 makes the assertion after Run catch it.
        if (posix_spawn(&pid, s.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
    });
    ASSERT_GT(pid, 0);
    // Stops the agent on every way out of the test, including a failed assertion. Waiting for its
    // end frees port 161 for the next test and leaves no zombie.
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{pid};
    // Ready when its log says it is connected.
    for (int i = 0; i < 100; ++i) {
        // The log is opened and read anew on each pass, at most 100 times with 50 ms between,
        // about 5 seconds. If the line never appears, the test goes on and the row count below
        // fails.
        std::ifstream in(dir_ / "snmpd.log");
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("NET-SNMP version") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // It answers each network from that network's address: a row for each.
    std::vector<DiscoveredPrinter> rows = Discover();
    ASSERT_EQ(rows.size(), 2u);
    std::vector<std::string> addresses;
    for (const DiscoveredPrinter& r : rows) {
        addresses.emplace_back(r.address);
        EXPECT_STREQ(r.serialNumber, "777");
        EXPECT_STREQ(r.model, "KWX Series QN");
        EXPECT_EQ(r.port, 9100);
        // Only link A has a known hardware address to compare with; the row for the other address
        // is checked by its fields alone.
        if (addresses.back() == portmon_test::kPrinterA) {
            EXPECT_EQ(r.macAddress, PrinterNet::Get().MacOfLinkA());
        }
    }
    // The order in which rows arrive is not part of the test, so the addresses are sorted before
    // the comparison.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses,
              (std::vector<std::string>{portmon_test::kPrinterA, portmon_test::kPrinterB}));
}

// A host that never stops answering the probe: collecting still ends at its overall limit.
TEST_F(Discovery, CollectingEndsAtItsLimitWhateverKeepsComing) {
    int fd = -1;
    PrinterNet::Get().Run([&] {
        // A socket stays in the namespace it was created in, so it is opened inside Run and can
        // then be used by the thread below, which runs outside.
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(161);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            ::close(fd);
            // The failure is carried out as -1 and asserted after Run, because an assertion inside
            // the lambda would leave only the lambda.
            fd = -1;
        }
    });
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        std::vector<sockaddr_in> probers;
        // A limit of its own, so the thread ends even if stop is never set.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            // The wait is at most 200 ms, so the probers hear something about five times a second
            // or more, and the quiet second that normally ends the collecting never comes.
            if (::poll(&p, 1, 200) > 0) {
                char buf[1500];
                sockaddr_in from{};
                socklen_t n = sizeof from;
                // 0x30 is the SEQUENCE tag with which an SNMP message begins, so other datagrams
                // add no receiver. The limit of 8 keeps the list short, as a sender is added again
                // with each message.
                if (::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n) >
                        0 &&
                    buf[0] == 0x30 && probers.size() < 8)
                    probers.push_back(from);
            }
            for (const sockaddr_in& to : probers)
                ::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::vector<DiscoveredPrinter> rows = Discover();
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    // Joined before the socket is closed, since the thread uses it until its loop ends. Discover
    // above makes no assertion that would leave the test early; destroying a thread that is still
    // joinable would end the process.
    chatter.join();
    ::close(fd);
    // The single byte "x" is no SNMP message, so the host counts as a responder but never yields a
    // row.
    EXPECT_TRUE(rows.empty());
    // The limit, then one unanswered count request per responder it heard (two networks).
    EXPECT_GE(took, std::chrono::milliseconds(corvix::portmon::kCollectLimitMs));
    // Two responders at 1000 ms each come on top of the limit; the other 5000 ms are slack for a
    // slow machine.
    EXPECT_LT(took, std::chrono::milliseconds(corvix::portmon::kCollectLimitMs + 2 * 1000 + 5000));
}

}  // namespace

// InitGoogleTest must come first because it parses the flag tested below: listing the tests works
// without any namespace. A failed Isolate does not end the program; the fixture asks Isolated()
// for each test and skips with the reason.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string why;
    // The namespaces are made while the process has its only thread.
    if (!::testing::GTEST_FLAG(list_tests))
        portmon_test::Isolate(&why);
    return RUN_ALL_TESTS();
}
