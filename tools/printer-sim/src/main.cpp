// printer-sim: a simulated card printer on TCP/UDP (network) and a Unix socket (USB).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

#include "printer_sim/devicetree.h"
#include "printer_sim/profile.h"
#include "printer_sim/simulator.h"

namespace {

// Printed verbatim by --help. The defaults it names for --output and --step-ms are set separately
// at the top of main(), so a change to either has to be made in both places.
constexpr const char* kHelp = R"(Usage: printer-sim [options]

Plays one card printer: it answers the printer command protocol on TCP and UDP (the network
path) and on a Unix socket (the USB path), stores every card it prints and takes scripted faults.

Endpoints:
  --address ADDR         IPv4 address for TCP and UDP (default 127.0.0.1; each simulated printer
                         can take its own loopback address 127.x.y.z)
  --port N               TCP port (default 9100; 0 picks a free port)
  --udp-port N           UDP port for status datagrams (default: the TCP port's number)
  --no-tcp, --no-udp     leave that endpoint out
  --snmp [PORT]          answer SNMP v1 on the address and on 224.0.0.1 (default port 161):
                         the Printer MIB and the port-monitor MIB's printers (profile settings
                         snmp_community, snmp_printers, snmp_device_id[.N]); control command
                         "snmp off|probe-only|reply-port=N|request-id=N|clear"
  --usb-socket PATH      Unix stream socket for the USB path
  --control-socket PATH  Unix socket for commands: "fault LINE", "clear_faults", "clear_error",
                         "door open", "door close", "set NAME VALUE [MS]" (a setting or
                         reply value; free_memory for MS ms), "media ribbon=N film=N
                         top=INITIAL,REMAINING bottom=INITIAL,REMAINING", "insert" (feeds a
                         card waiting to be inserted by hand), "online", "state", "log [N]"
                         (one per line)

Printer:
  --profile DIR          profile folder: printer.conf (key = value) and replies/NAME.xml; files
                         it lacks come from the built-in profile
  --write-profile DIR    write the built-in profile to DIR (to edit it) and exit
  --output DIR           folder for printed cards and printer-sim.log (default ./printer-sim-out);
                         each card lands in DIR/card-NNNN-action-ID/ as block.bin (the bytes
                         received), job.xml and panel-K.bmp with panel-K.png
  --faults FILE          fault script armed at start (see below)
  --device-tree DIR      write the printer's USB twin into the device tree DIR (a machine
                         root's "sys" folder): hub, printer, its USBPRINT device and card reader
  --usb-port-name NAME   the port the twin's USBPRINT device names (default USB001; empty: none
                         yet, the host's USB port monitor gives it one)
  --usb-ids VID:PID      the twin's USB vendor and product id in hexadecimal (default 3C5E:0A01)
  --step-ms N            time a card spends at each stage in the printer (default 250)
  --check-only           check every card's data but store no card (the log still names it)

Fault script, one fault per line ('#' starts a comment; count=0 repeats without end):
  error code=C [card=N stage=receive|feed|print|transfer|laminate|eject] [clear_after=MS]
  door [card=N stage=S] [close_after=MS]
  lam_door [card=N stage=S] [close_after=MS]             the laminator's door, no printer error
  panel_cancel card=N stage=S                            the card is cancelled at the panel
  drop [command=C] [selector=S] [skip=N] [count=N]      close the connection instead of answering
  slow delay=MS [command=C] [selector=S] [skip=N] [count=N]
  no_reply [command=C] [selector=S] [skip=N] [count=N]
  refuse error=E [command=C] [selector=S] [skip=N] [count=N]
  media_out media=cards|ribbon [after=N]                 runs out after N more cards; Clear
                                                         Error then refills it
  udp_split [parts=N] [skip=N] [count=N]                 status reply over N datagrams
  udp_other_port [skip=N] [count=N]                      status reply sent first from another port

  -h, --help             this text
)";

// The only thing the signal handler touches. A volatile sig_atomic_t can be written in a handler
// and read by the loop in main() without a torn value.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}

// Accepts a whole decimal number from 0 to 65535 and leaves *out alone on failure. "80x", "65536"
// and an empty string are refused, and a number too large for long is caught by the upper bound
// because strtol then returns its maximum. Negative input is refused too, so a user cannot type
// the -1 that --no-tcp and --no-udp store.
bool to_port(const char* s, int* out) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (*s == '\0' || *end != '\0' || v < 0 || v > 65535)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// The USB twin's options; true when `a` was one of them.
template <class Value>
bool twin_option(const std::string& a, Value value, std::filesystem::path* dir,
                 printer_sim::UsbTwin* twin) {
    // value is called only inside a matching branch, because calling it consumes the next
    // argument. An option that is not one of these leaves the argument position as it was.
    if (a == "--device-tree") {
        *dir = value();
    } else if (a == "--usb-port-name") {
        twin->port_name = value();
    } else if (a == "--usb-ids") {
        unsigned vid = 0, pid = 0;
        char extra = 0;
        // The trailing %c detects extra text: "3C5E:0A01" converts two items, "3C5E:0A01x"
        // converts three and is refused. The range checks come before the narrowing to 16 bits
        // below, which would otherwise drop high digits silently.
        if (std::sscanf(value(), "%x:%x%c", &vid, &pid, &extra) != 2 || vid > 0xFFFF ||
            pid > 0xFFFF) {
            std::cerr << "printer-sim: --usb-ids takes VID:PID in hexadecimal\n";
            // Exits here because returning false would make main() report an unknown option
            // instead of a bad value.
            std::exit(2);
        }
        twin->vendor_id = static_cast<std::uint16_t>(vid);
        twin->product_id = static_cast<std::uint16_t>(pid);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Exit status 2 means a bad command line, 1 a failure while loading, writing or starting, and 0
// help, a written profile or a normal stop. Options are handled left to right, so --help and
// --write-profile end the program without looking at what follows them.
int main(int argc, char** argv) {
    printer_sim::SimulatorOptions opt;
    std::filesystem::path twin_dir;
    printer_sim::UsbTwin twin;
    // Set before the loop so that the options can replace them.
    opt.output_dir = "printer-sim-out";
    opt.step_ms = 250;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument by advancing the loop's own i, and ends the program if there
        // is none. It takes whatever follows, even another option: "--port --no-udp" tries
        // "--no-udp" as the port.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "printer-sim: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::cout << kHelp;
            return 0;
        } else if (a == "--address") {
            opt.address = value();
        } else if (a == "--port") {
            if (!to_port(value(), &opt.tcp_port)) {
                std::cerr << "printer-sim: bad port\n";
                return 2;
            }
        } else if (a == "--udp-port") {
            if (!to_port(value(), &opt.udp_port)) {
                std::cerr << "printer-sim: bad UDP port\n";
                return 2;
            }
        } else if (a == "--snmp") {
            opt.snmp_port = 161;
            // The port is optional, so the next argument is consumed only if it does not begin
            // with '-'. In "--snmp --no-udp" the port stays 161; in "--snmp 1161" the ++i runs and
            // 1161 replaces it.
            if (i + 1 < argc && argv[i + 1][0] != '-' && !to_port(argv[++i], &opt.snmp_port)) {
                std::cerr << "printer-sim: bad SNMP port\n";
                return 2;
            }
        } else if (a == "--no-tcp") {
            // Shares its field with --port, so the later of the two options on the command line
            // wins.
            opt.tcp_port = -1;
        } else if (a == "--no-udp") {
            opt.udp_port = -1;
        } else if (a == "--usb-socket") {
            opt.usb_socket = value();
        } else if (a == "--control-socket") {
            opt.control_socket = value();
        } else if (a == "--profile") {
            opt.profile_dir = value();
        } else if (a == "--write-profile") {
            std::string error;
            if (!printer_sim::Profile::builtin().write_dir(value(), &error)) {
                std::cerr << "printer-sim: " << error << "\n";
                return 1;
            }
            return 0;
        } else if (a == "--output") {
            opt.output_dir = value();
        } else if (a == "--faults") {
            opt.fault_file = value();
        } else if (a == "--check-only") {
            opt.check_only = true;
        } else if (a == "--step-ms") {
            // atoi gives 0 for text that is not a number, so such a value means no delay rather
            // than an error; negatives are raised to 0 as well.
            opt.step_ms = std::atoi(value());
            if (opt.step_ms < 0)
                opt.step_ms = 0;
        } else if (twin_option(a, value, &twin_dir, &twin)) {
        } else {
            std::cerr << "printer-sim: unknown option " << a << " (see --help)\n";
            return 2;
        }
    }
    // Zeroed flags leave out SA_RESTART, so a signal that interrupts the sleep below makes it
    // return early and the flag is seen at once.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Without this, writing to a connection the peer has closed would kill the process; now the
    // write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    // The twin is in the tree before the printer answers, so a host never meets one without it.
    if (!twin_dir.empty()) {
        // This copy of the profile is read only for the twin's serial number, which is 0 if the
        // profile names none.
        printer_sim::Profile profile = printer_sim::Profile::builtin();
        if (!opt.profile_dir.empty() && !profile.load_dir(opt.profile_dir, &error)) {
            std::cerr << "printer-sim: " << error << "\n";
            return 1;
        }
        twin.serial = static_cast<std::uint32_t>(profile.setting_int("serial", 0));
        // Made absolute because a relative path would mean something only from this process's
        // working directory.
        if (!opt.usb_socket.empty())
            twin.socket_path = std::filesystem::absolute(opt.usb_socket).string();
        if (!printer_sim::write_usb_twin(twin_dir, twin, &error)) {
            std::cerr << "printer-sim: " << error << "\n";
            return 1;
        }
    }
    printer_sim::Simulator sim(opt);
    if (!sim.start(&error)) {
        std::cerr << "printer-sim: " << error << "\n";
        return 1;
    }
    // The newest log line goes to standard output once start() has succeeded; std::endl flushes
    // it, so a script reading through a pipe gets it right away.
    auto lines = sim.log();
    if (!lines.empty())
        std::cout << lines.back() << std::endl;
    // Polls the flag about ten times a second. The stop runs here and not in the handler, where
    // little more than setting a flag is allowed.
    while (!g_stop)
        ::usleep(100000);
    sim.stop();
    return 0;
}
