// splctl: the spooler from the command line, for scripts, tests and the demo.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/paths.h"
#include "registry/winreg.h"
#include "spooler/service_path.h"
#include "spooler/winspool.h"

namespace {

// Goes to stderr with exit status 2 when the command line itself is wrong: no command, an unknown
// one, missing options or a wrong number of names. A call that fails gives status 1 instead, so a
// script can tell the two apart.
const char* kUsage =
    "usage: splctl [--root DIR] COMMAND ...\n"
    "  queues                              list the queues\n"
    "  ports                               list the ports\n"
    "  monitors                            list the monitors\n"
    "  drivers                             list the drivers\n"
    "  jobs QUEUE                          list a queue's jobs\n"
    "  add-driver NAME [--driver FILE] [--config FILE] [--data FILE] [--dependent FILE]...\n"
    "             [--monitor LM]         files are copied into the driver folder\n"
    "  add-monitor NAME DLL\n"
    "  add-usb-port PORT (--socket PATH | --device PATH)\n"
    "  add-net-port ADDRESS --monitor NAME a port of a network port monitor\n"
    "  add-queue NAME --port PORT --driver DRIVER\n"
    "  delete-queue NAME\n"
    "  print QUEUE FILE [--doc NAME]       print a file RAW, prints the job id\n"
    "  get-data QUEUE [--key KEY] VALUE    show a printer-data value\n"
    "  set-data QUEUE [--key KEY] VALUE (--dword N | --string TEXT | --hex HEX)\n"
    "  cancel QUEUE JOBID\n"
    "  add-port MONITOR                    add a port through the monitor's user interface\n"
    "  configure-port PORT\n"
    "  delete-port PORT\n"
    "  xcv (--monitor NAME | --port NAME) COMMAND [--input TEXT] [--output-size N]\n"
    "                                      one Xcv exchange; prints status, size and output\n"
    "  offline QUEUE on|off                use the queue offline (its jobs wait) or not\n"
    "  connect \\\\SERVER\\QUEUE               keep a connection to another server's queue\n"
    "  disconnect \\\\SERVER\\QUEUE\n";

std::u16string W(const std::string& s) {
    return corvix::Utf8ToUtf16(s);
}
// A null string becomes an empty one, so optional fields of the returned records can go straight
// to printf. The result is a temporary: its c_str() lasts only to the end of the printf statement.
std::string N(const WCHAR* s) {
    return s ? corvix::Utf16ToUtf8(s) : std::string();
}

// A driver file as the spooler takes it: a file of this machine by its Windows path (the
// service copies it into the driver folder); a bare name stays a name in that folder.
std::u16string FileArg(const std::string& s) {
    // An option that was not given arrives here as an empty string and stays empty instead of
    // turning into the current directory.
    if (s.empty() || s.find('\\') != std::string::npos || s.find('/') == std::string::npos) {
        return W(s);
    }
    // A relative path is resolved here, against the directory splctl was started in. "./drv/a.dll"
    // typed in /tmp is first made absolute under /tmp, then put in Windows form.
    return corvix::ToWindowsPath(std::filesystem::absolute(s));
}

// Reads the thread's last error, so it has to run before another call replaces that value. It
// returns 1 so that callers can report and leave in one statement.
int Fail(const char* what) {
    std::fprintf(stderr, "splctl: %s failed: error %u\n", what, GetLastError());
    return 1;
}

// Splits the arguments into a map of options and the positional ones, which replace the caller's
// list. {"q", "f", "--doc", "T"} leaves args as {"q", "f"} and returns doc=T.
std::map<std::string, std::string> Options(std::vector<std::string>& args) {
    std::map<std::string, std::string> out;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An option takes the next argument whatever it looks like. A "--name" at the very end has
        // no value and stays positional, so the count checks in main usually turn it into the
        // usage text.
        if (args[i].rfind("--", 0) == 0 && i + 1 < args.size()) {
            out[args[i].substr(2)] = args[i + 1];
            ++i;
        } else {
            rest.push_back(args[i]);
        }
    }
    args = rest;
    return out;
}

// Returns null on failure and leaves the last error for the caller's Fail. A handle that is
// returned belongs to the caller, who must give it to ClosePrinter.
HANDLE Open(const std::string& queue, ACCESS_MASK access) {
    std::u16string name = W(queue);
    PRINTER_DEFAULTSW d{nullptr, nullptr, access};
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, &d))
        return nullptr;
    return h;
}

// Lists one kind of object in two passes, size first and then data, and prints a tab-separated
// line for each record. The value of what picks both the call and the record type the buffer is
// read as, so the two chains of tests must agree.
int Enum(const std::string& what) {
    DWORD need = 0, count = 0;
    // Both passes go through this one lambda so that they ask for the same level. Any name other
    // than the first three means drivers, in the printing below as well.
    auto call = [&](LPBYTE buf, DWORD cb) -> BOOL {
        if (what == "queues")
            return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buf, cb, &need, &count);
        if (what == "ports")
            return EnumPortsW(nullptr, 2, buf, cb, &need, &count);
        if (what == "monitors")
            return EnumMonitorsW(nullptr, 2, buf, cb, &need, &count);
        return EnumPrinterDriversW(nullptr, nullptr, 3, buf, cb, &need, &count);
    };
    // With no buffer this call is expected to fail; only the size it leaves in need matters, so
    // its result is ignored.
    call(nullptr, 0);
    // The extra byte keeps the vector from being empty when need is 0, so the second call still
    // gets a real buffer. If the list grows between the calls, the second one fails and the
    // command reports it.
    std::vector<BYTE> buf(need + 1);
    if (!call(buf.data(), static_cast<DWORD>(buf.size())))
        return Fail(what.c_str());
    for (DWORD i = 0; i < count; ++i) {
        if (what == "queues") {
            // The records lie at the start of the buffer and their string pointers lead into the
            // same block, so buf must stay alive and unresized while they are printed.
            auto& p = reinterpret_cast<PRINTER_INFO_2W*>(buf.data())[i];
            std::printf("%s\tport=%s\tdriver=%s\tjobs=%u\tstatus=0x%x\n", N(p.pPrinterName).c_str(),
                        N(p.pPortName).c_str(), N(p.pDriverName).c_str(), p.cJobs, p.Status);
        } else if (what == "ports") {
            auto& p = reinterpret_cast<PORT_INFO_2W*>(buf.data())[i];
            // The result of QueryPortStatus is not looked at; these starting values are what gets
            // printed if it fills in nothing.
            unsigned status = 0, severity = 0;
            std::u16string text;
            std::u16string port = p.pPortName ? p.pPortName : u"";
            corvix::spooler::QueryPortStatus(port, &status, &text, &severity);
            // The installed monitor (the name delete-monitor takes), then the monitor's own name.
            std::u16string installed = corvix::spooler::InstalledMonitorOfPort(port);
            // The second column falls back to the monitor's own name when no installed name is
            // found, while "reported" shows the monitor's own name in either case.
            std::printf("%s\t%s\tstatus=0x%x\tseverity=%u\ttext=%s\treported=%s\n",
                        N(p.pPortName).c_str(),
                        N(installed.empty() ? p.pMonitorName : installed.c_str()).c_str(), status,
                        severity, N(text.c_str()).c_str(), N(p.pMonitorName).c_str());
        } else if (what == "monitors") {
            auto& m = reinterpret_cast<MONITOR_INFO_2W*>(buf.data())[i];
            std::printf("%s\t%s\n", N(m.pName).c_str(), N(m.pDLLName).c_str());
        } else {
            auto& d = reinterpret_cast<DRIVER_INFO_3W*>(buf.data())[i];
            std::printf("%s\tmonitor=%s\n", N(d.pName).c_str(), N(d.pMonitorName).c_str());
        }
    }
    return 0;
}

// Same two passes as Enum, but over a queue handle, which has to be closed on each way out once it
// is open.
int Jobs(const std::string& queue) {
    HANDLE h = Open(queue, PRINTER_ACCESS_USE);
    if (!h)
        return Fail("OpenPrinter");
    DWORD need = 0, count = 0;
    // Starting at position 0 with the largest possible count asks for the whole queue. This pass
    // only fetches the size.
    EnumJobsW(h, 0, 0xFFFFFFFF, 1, nullptr, 0, &need, &count);
    std::vector<BYTE> buf(need + 1);
    if (!EnumJobsW(h, 0, 0xFFFFFFFF, 1, buf.data(), static_cast<DWORD>(buf.size()), &need,
                   &count)) {
        ClosePrinter(h);
        return Fail("EnumJobs");
    }
    for (DWORD i = 0; i < count; ++i) {
        auto& j = reinterpret_cast<JOB_INFO_1W*>(buf.data())[i];
        std::printf("%u\t%s\t%s\tstatus=0x%x\n", j.JobId, N(j.pUserName).c_str(),
                    N(j.pDocument).c_str(), j.Status);
    }
    ClosePrinter(h);
    return 0;
}

// Sends the file as one RAW document: open, start, write in blocks, end, close. The job id is
// printed only after EndDocPrinter succeeds, so a script that reads an id knows the whole document
// was handed over.
int Print(const std::string& queue, const std::string& file, const std::string& doc) {
    // The file is opened before the queue, so an unreadable one never starts a job.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "splctl: cannot read %s\n", file.c_str());
        return 1;
    }
    HANDLE h = Open(queue, PRINTER_ACCESS_USE);
    if (!h)
        return Fail("OpenPrinter");
    // Without --doc the job is named by the file path as it was typed. Both strings are named
    // variables because di only points at them.
    std::u16string docName = W(doc.empty() ? file : doc), raw = u"RAW";
    DOC_INFO_1W di{docName.data(), nullptr, raw.data()};
    // The return value is the job id, and 0 means failure.
    DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di));
    if (job == 0) {
        ClosePrinter(h);
        return Fail("StartDocPrinter");
    }
    std::vector<char> buf(1 << 16);
    // The last read comes up short and ends the loop, but its bytes are still sent. A file of
    // 70000 bytes goes out as 65536 and then 4464; one of exactly 65536 gives a second read of 0
    // bytes, which the n > 0 test skips.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        DWORD n = static_cast<DWORD>(in.gcount()), written = 0;
        if (n > 0 && !WritePrinter(h, buf.data(), n, &written)) {
            // Aborting before the close drops the partly written job, so the part already sent is
            // not left to print as a document.
            AbortPrinter(h);
            ClosePrinter(h);
            return Fail("WritePrinter");
        }
    }
    if (!EndDocPrinter(h)) {
        ClosePrinter(h);
        return Fail("EndDocPrinter");
    }
    ClosePrinter(h);
    std::printf("%u\n", job);
    return 0;
}

// Two lowercase digits for each byte with nothing between them, so {0x0a, 0xff} gives "0aff", the
// form that set-data --hex takes back.
std::string Hex(const std::vector<BYTE>& d) {
    std::string s;
    char b[4];
    for (BYTE c : d) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// Prints the value with its kind in front: "dword", "string" or "hex". The first two words match
// the set-data options that would write it again.
int GetData(const std::string& queue, const std::string& key, const std::string& value) {
    HANDLE h = Open(queue, PRINTER_ACCESS_USE);
    if (!h)
        return Fail("OpenPrinter");
    std::u16string k = W(key), v = W(value);
    // One fixed buffer of 64 KiB replaces the size pass; a larger value ends in the error branch
    // below.
    std::vector<BYTE> buf(1 << 16);
    DWORD type = 0, need = 0;
    // Without a key the plain call is used, which takes only a value name; with one, the Ex form
    // takes both.
    DWORD rc = key.empty() ? GetPrinterDataW(h, v.data(), &type, buf.data(),
                                             static_cast<DWORD>(buf.size()), &need)
                           : GetPrinterDataExW(h, k.c_str(), v.c_str(), &type, buf.data(),
                                               static_cast<DWORD>(buf.size()), &need);
    ClosePrinter(h);
    // The printer-data calls return their error code directly, so rc is printed here instead of
    // going through Fail, which would read the last error.
    if (rc != 0) {
        std::fprintf(stderr, "splctl: get-data failed: error %u\n", rc);
        return 1;
    }
    // Cuts the buffer to the bytes really returned, since the branches below take the value's
    // length from buf.size().
    buf.resize(std::min<DWORD>(need, static_cast<DWORD>(buf.size())));
    // A DWORD of any length other than 4 is not read as a number but falls through to the hex
    // output.
    if (type == REG_DWORD && buf.size() == 4) {
        DWORD d;
        std::memcpy(&d, buf.data(), 4);
        std::printf("dword %u\n", d);
    } else if (type == REG_SZ) {
        // The size is in bytes, so it is halved for the UTF-16 units. The stored NUL may be among
        // them; c_str() in the printf ends the text there.
        std::u16string s(buf.size() / 2, 0);
        std::memcpy(s.data(), buf.data(), s.size() * 2);
        std::printf("string %s\n", N(s.c_str()).c_str());
    } else {
        std::printf("hex %s\n", Hex(buf).c_str());
    }
    return 0;
}

// Builds the bytes and type first and opens the queue only afterwards, so a wrong command line
// returns 2 without touching the service. If several value options are given, --dword wins over
// --string, and --string over --hex.
int SetData(const std::string& queue, const std::string& key, const std::string& value,
            std::map<std::string, std::string>& opt) {
    std::vector<BYTE> data;
    DWORD type = REG_BINARY;
    if (opt.count("dword")) {
        // Base 0 lets the prefix choose the base: "16", "0x10" and "020" all store 16.
        DWORD d = static_cast<DWORD>(std::strtoul(opt["dword"].c_str(), nullptr, 0));
        data.resize(4);
        std::memcpy(data.data(), &d, 4);
        type = REG_DWORD;
    } else if (opt.count("string")) {
        std::u16string s = W(opt["string"]);
        // The length is in bytes and includes the closing NUL: "A4" takes (2 + 1) * 2 = 6 bytes.
        data.resize((s.size() + 1) * 2);
        std::memcpy(data.data(), s.c_str(), data.size());
        type = REG_SZ;
    } else if (opt.count("hex")) {
        const std::string& hx = opt["hex"];
        if (hx.size() % 2) {
            std::fprintf(stderr, "splctl: odd hex length\n");
            return 2;
        }
        // Each pair of digits makes one byte, so "0aff" becomes 0x0a, 0xff. The test for even
        // length above guarantees that substr finds two characters each time.
        for (std::size_t i = 0; i < hx.size(); i += 2)
            data.push_back(static_cast<BYTE>(std::strtoul(hx.substr(i, 2).c_str(), nullptr, 16)));
    } else {
        std::fputs(kUsage, stderr);
        return 2;
    }
    HANDLE h = Open(queue, PRINTER_ACCESS_USE);
    if (!h)
        return Fail("OpenPrinter");
    std::u16string k = W(key), v = W(value);
    DWORD rc = key.empty() ? SetPrinterDataW(h, v.data(), type, data.data(),
                                             static_cast<DWORD>(data.size()))
                           : SetPrinterDataExW(h, k.c_str(), v.c_str(), type, data.data(),
                                               static_cast<DWORD>(data.size()));
    ClosePrinter(h);
    if (rc != 0) {
        std::fprintf(stderr, "splctl: set-data failed: error %u\n", rc);
        return 1;
    }
    return 0;
}

int Xcv(const std::string& command, std::map<std::string, std::string>& opt) {
    // The name passed to OpenPrinterW selects a monitor or a port instead of a queue: "--port P1"
    // opens ",XcvPort P1". When both options are present, --monitor is used.
    std::u16string object =
        opt.count("monitor") ? u",XcvMonitor " + W(opt["monitor"]) : u",XcvPort " + W(opt["port"]);
    PRINTER_DEFAULTSW d{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE h = nullptr;
    if (!OpenPrinterW(object.data(), &h, &d))
        return Fail("OpenPrinter");
    std::u16string data = W(command);
    std::u16string input = W(opt["input"]);
    bool hasInput = opt.count("input") != 0;
    // A size in bytes. Without the option it is 0 and a null output buffer is passed; needed is
    // printed either way, so a caller can learn the size and ask again.
    DWORD outSize = opt.count("output-size")
                        ? static_cast<DWORD>(std::strtoul(opt["output-size"].c_str(), nullptr, 10))
                        : 0;
    std::vector<BYTE> out(outSize);
    DWORD needed = 0, status = 0;
    BOOL ok = XcvDataW(h, data.c_str(), hasInput ? reinterpret_cast<PBYTE>(input.data()) : nullptr,
                       hasInput ? static_cast<DWORD>((input.size() + 1) * 2) : 0,
                       outSize ? out.data() : nullptr, outSize, &needed, &status);
    // Taken before ClosePrinter, which may change the last error, and put back below for Fail to
    // read.
    DWORD err = GetLastError();
    ClosePrinter(h);
    // Two results are kept apart: ok says whether the exchange took place, status is the answer to
    // the command itself. A nonzero status is still printed with its output, and then makes the
    // exit status 1.
    if (!ok) {
        SetLastError(err);
        return Fail("XcvData");
    }
    // The output read as a text, up to its first NUL.
    std::u16string text;
    // Joins bytes in pairs, low byte first: 41 00 42 00 00 00 reads as "AB". The bound i + 1
    // leaves out an odd last byte and also copes with an empty buffer.
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
        char16_t c = static_cast<char16_t>(out[i] | (out[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    std::printf("status=%u\tneeded=%u\toutput=%s\n", status, needed, N(text.c_str()).c_str());
    return status == 0 ? 0 : 1;
}

// Reads the queue's whole level 2 record, changes the one attribute bit and writes the record
// back, so the other settings go back as they were read.
int Offline(const std::string& queue, const std::string& state) {
    if (state != "on" && state != "off") {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Changing a queue's settings needs more than the right to use it, so this asks for full
    // access, unlike the printing and job commands.
    HANDLE h = Open(queue, PRINTER_ALL_ACCESS);
    if (!h)
        return Fail("OpenPrinter");
    DWORD need = 0;
    GetPrinterW(h, 2, nullptr, 0, &need);
    std::vector<BYTE> buf(need + 8);
    BOOL ok = GetPrinterW(h, 2, buf.data(), static_cast<DWORD>(buf.size()), &need);
    if (ok) {
        // Points into buf, as do the record's strings, so the changes made through p are what
        // SetPrinterW receives from buf.data().
        auto* p = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
        // An offline the port monitor set is read back like any other; set again, it would stay
        // the monitor's, which clears it. Switched online first, the user's offline is kept.
        if (state == "on" && (p->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE)) {
            // For "on" with the bit already set there are two writes: this one without the bit,
            // then the one below with it. If the bit was clear, only the one below runs.
            p->Attributes &= ~PRINTER_ATTRIBUTE_WORK_OFFLINE;
            ok = SetPrinterW(h, 2, buf.data(), 0);
        }
        if (state == "on")
            p->Attributes |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
        else
            p->Attributes &= ~PRINTER_ATTRIBUTE_WORK_OFFLINE;
        // If the first write failed, ok is already false and the second is skipped, so the error
        // saved next is the one from the call that failed.
        ok = ok && SetPrinterW(h, 2, buf.data(), 0);
    }
    DWORD err = GetLastError();
    ClosePrinter(h);
    if (!ok) {
        SetLastError(err);
        return Fail("SetPrinter");
    }
    return 0;
}

}  // namespace

// Takes off --root, the command and the options in that order, then matches the command together
// with its exact number of names. A command whose names or options do not fit matches no branch
// and ends at the usage text.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Recognised only as the first argument, ahead of the command. It is put in the environment
    // before any spooler or registry call is made, and replaces a value already there.
    if (args.size() >= 2 && args[0] == "--root") {
        setenv("CORVIX_ROOT", args[1].c_str(), 1);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string cmd = args[0];
    args.erase(args.begin());
    // --dependent may repeat; the other options keep their last value.
    std::vector<std::u16string> dependents;
    // Runs before Options, whose map would keep just the last --dependent. After an erase the next
    // argument slides into position i, so i moves on only when nothing was removed.
    for (std::size_t i = 0; i + 1 < args.size();) {
        if (args[i] == "--dependent") {
            dependents.push_back(FileArg(args[i + 1]));
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
        } else {
            ++i;
        }
    }
    auto opt = Options(args);
    if (cmd == "queues" || cmd == "ports" || cmd == "monitors" || cmd == "drivers")
        return Enum(cmd);
    if (cmd == "jobs" && args.size() == 1)
        return Jobs(args[0]);
    // Indexing the map with an option that was not given yields an empty string, which Print takes
    // as "use the file name".
    if (cmd == "print" && args.size() == 2)
        return Print(args[0], args[1], opt["doc"]);
    if (cmd == "get-data" && args.size() == 2)
        return GetData(args[0], opt["key"], args[1]);
    if (cmd == "set-data" && args.size() == 2)
        return SetData(args[0], opt["key"], args[1], opt);
    if (cmd == "add-driver" && args.size() == 1) {
        std::u16string name = W(args[0]), env = u"Windows x64", drv = FileArg(opt["driver"]),
                       mon = W(opt["monitor"]), config = FileArg(opt["config"]),
                       data = FileArg(opt["data"]);
        // Each name ends in a NUL and one more NUL closes the list: "a" and "b" become a, NUL, b,
        // NUL, NUL. With no dependents the list is not used and a null pointer is passed instead.
        std::u16string multi;  // MULTI_SZ
        for (const auto& f : dependents) {
            multi += f;
            multi.push_back(u'\0');
        }
        multi.push_back(u'\0');
        DRIVER_INFO_3W d{};
        d.cVersion = 3;
        d.pName = name.data();
        d.pEnvironment = env.data();
        d.pDriverPath = drv.data();
        d.pDataFile = data.data();
        d.pConfigFile = config.data();
        d.pDependentFiles = dependents.empty() ? nullptr : multi.data();
        d.pMonitorName = mon.empty() ? nullptr : mon.data();
        return AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d))
                   ? 0
                   : Fail("AddPrinterDriver");
    }
    if (cmd == "add-monitor" && args.size() == 2) {
        // The DLL name is passed on as typed; unlike the driver files it does not go through
        // FileArg, so a local path is not converted.
        std::u16string name = W(args[0]), env = u"Windows x64", dll = W(args[1]);
        MONITOR_INFO_2W m{name.data(), env.data(), dll.data()};
        return AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&m)) ? 0 : Fail("AddMonitor");
    }
    if (cmd == "add-net-port" && args.size() == 1 && opt.count("monitor")) {
        std::u16string address = W(args[0]), monitor = W(opt["monitor"]);
        PORT_INFO_1W p{address.data()};
        return AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&p), monitor.data())
                   ? 0
                   : Fail("AddPortEx");
    }
    if (cmd == "add-usb-port" && args.size() == 1 && (opt.count("socket") || opt.count("device"))) {
        // A "\\" would make nested keys, not a port.
        if (args[0].empty() || args[0].find('\\') != std::string::npos) {
            // No system call has failed here, so the error is set by hand for Fail to print.
            SetLastError(ERROR_INVALID_NAME);
            return Fail("add-usb-port");
        }
        // The USB port monitor reads a port's settings from its key when the port opens.
        std::u16string path =
            u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports\\" +
            W(args[0]);
        HKEY k = nullptr;
        // Opens the key if it exists and creates it if not, so running the command again for the
        // same port sets the value anew.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr) != ERROR_SUCCESS)
            return Fail("RegCreateKeyEx");
        // If both options are given, --socket decides the value's name, and the next line makes
        // the same choice for its content.
        const char16_t* name = opt.count("socket") ? u"Socket" : u"Device";
        std::u16string v = W(opt.count("socket") ? opt["socket"] : opt["device"]);
        LSTATUS rc = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                    static_cast<DWORD>((v.size() + 1) * 2));
        RegCloseKey(k);
        return rc == ERROR_SUCCESS ? 0 : Fail("RegSetValueEx");
    }
    if (cmd == "add-queue" && args.size() == 1 && opt.count("port") && opt.count("driver")) {
        std::u16string name = W(args[0]), port = W(opt["port"]), driver = W(opt["driver"]);
        // Each queue made here gets the winprint processor and RAW as its default datatype; there
        // is no option for either.
        std::u16string pp = u"winprint", dt = u"RAW";
        PRINTER_INFO_2W p{};
        p.pPrinterName = name.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        p.pPrintProcessor = pp.data();
        p.pDatatype = dt.data();
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        if (!h)
            return Fail("AddPrinter");
        // Only the handle is closed; the queue itself stays.
        ClosePrinter(h);
        return 0;
    }
    if (cmd == "delete-queue" && args.size() == 1) {
        HANDLE h = Open(args[0], PRINTER_ALL_ACCESS);
        if (!h)
            return Fail("OpenPrinter");
        // Deleting works on an open handle, and that handle still has to be closed afterwards.
        BOOL ok = DeletePrinter(h);
        ClosePrinter(h);
        return ok ? 0 : Fail("DeletePrinter");
    }
    if (cmd == "cancel" && args.size() == 2) {
        HANDLE h = Open(args[0], PRINTER_ACCESS_USE);
        if (!h)
            return Fail("OpenPrinter");
        // Level 0 with a null record changes none of the job's settings and only carries the
        // delete command.
        BOOL ok = SetJobW(h, static_cast<DWORD>(std::strtoul(args[1].c_str(), nullptr, 10)), 0,
                          nullptr, JOB_CONTROL_DELETE);
        ClosePrinter(h);
        return ok ? 0 : Fail("SetJob");
    }
    if (cmd == "add-port" && args.size() == 1) {
        std::u16string monitor = W(args[0]);
        return AddPortW(nullptr, nullptr, monitor.data()) ? 0 : Fail("AddPort");
    }
    if (cmd == "configure-port" && args.size() == 1) {
        std::u16string port = W(args[0]);
        return ConfigurePortW(nullptr, nullptr, port.data()) ? 0 : Fail("ConfigurePort");
    }
    if (cmd == "delete-port" && args.size() == 1) {
        std::u16string port = W(args[0]);
        return DeletePortW(nullptr, nullptr, port.data()) ? 0 : Fail("DeletePort");
    }
    if (cmd == "xcv" && args.size() == 1 && (opt.count("monitor") || opt.count("port")))
        return Xcv(args[0], opt);
    if ((cmd == "connect" || cmd == "disconnect") && args.size() == 1) {
        std::u16string name = W(args[0]);
        if (cmd == "connect")
            return AddPrinterConnectionW(name.data()) ? 0 : Fail("AddPrinterConnection");
        return DeletePrinterConnectionW(name.data()) ? 0 : Fail("DeletePrinterConnection");
    }
    if (cmd == "offline" && args.size() == 2)
        return Offline(args[0], args[1]);
    // Reached when no branch above matched the command with its names and options.
    std::fputs(kUsage, stderr);
    return 2;
}
