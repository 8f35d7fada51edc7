// The device_control commands.
#include "qvj/devicecontrol.h"

#include <utility>
#include <vector>

#include "qvj/numbers.h"
#include "qvj/pattern.h"

namespace {

using qvj::TextEquals;

constexpr WCHAR kCommandFile[] = u"C:\\motor.xml";

struct Attribute {
    const WCHAR* name;
    std::string value;  // 8-bit, through the ANSI code page into the DOM
};

std::string Int(int value) {
    char text[qvj::kNumberTextSize];
    qvj::FormatAnsiC(text, sizeof text, "%d", value);
    return text;
}

// One decimal; the buffer holds every float, so no value is cut short.
std::string Real(float value) {
    char text[qvj::kNumberTextSize];
    qvj::FormatAnsiC(text, sizeof text, "%.1f", static_cast<double>(value));
    return text;
}

// Steps 1 to 7 of every command: a document of its own, device_control with the one command
// element, the fixed file, and the 8-bit text.
int Compose(const WCHAR* elementName, const std::vector<Attribute>& attributes,
            const WCHAR* content, char* out) {
    if (out == nullptr) {
        return 0;
    }
    IXMLDOMDocumentPtr doc;
    int version = qvj::CreateComposerDocument(doc);
    if (version == 0 || version == 20) {
        return 0;
    }
    qvj::AppendXmlDeclaration(doc);
    IXMLDOMElementPtr root;
    if (FAILED(doc->raw_createElement(_bstr_t(u"device_control"), &root)) || !root) {
        return 0;
    }
    IXMLDOMNodePtr appended;
    doc->raw_appendChild(root, &appended);
    IXMLDOMElementPtr command;
    if (elementName == nullptr || FAILED(doc->raw_createElement(_bstr_t(elementName), &command)) ||
        !command) {
        // A name the DOM refuses: no command to send.
        return 0;
    }
    for (const Attribute& a : attributes) {
        qvj::SetAttributeText(command, a.name, a.value.c_str());
    }
    if (content != nullptr && content[0] != 0) {
        command->put_text(_bstr_t(content));
    }
    IXMLDOMNodePtr added;
    root->raw_appendChild(command, &added);
    qvj::SaveDocumentOwnerOnly(doc, kCommandFile);
    _bstr_t xml = doc->Getxml();
    if (!qvj::StoreText(static_cast<const char*>(xml), out, kDeviceControlSize)) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

}  // namespace

CDeviceControl::CDeviceControl() = default;
CDeviceControl::~CDeviceControl() = default;

int CDeviceControl::RunMotorCommand(const WCHAR* text, int mode, int period, float rpm, int speed,
                                    bool forward, char* out) {
    std::vector<Attribute> attributes;
    switch (mode) {
        case 0:
            attributes = {{u"state", "off"}};
            break;
        case 1:
            attributes = {{u"state", "on"},
                          {u"direction", forward ? "forward" : "reverse"},
                          {u"speed", Int(speed)}};
            break;
        case 2:
            attributes = {{u"state", "warm_up"}, {u"rpm", Real(rpm)}, {u"period", Int(period)}};
            break;
        default:
            break;
    }
    return Compose(u"motor", attributes, text, out);
}

int CDeviceControl::RunCalibrateCommand(const WCHAR* text, int mode, float torque, float rpm,
                                        char* out) {
    std::vector<Attribute> attributes;
    switch (mode) {
        case 1:
            attributes = {{u"type", "low"}, {u"torque", Real(torque)}, {u"rpm", Real(rpm)}};
            break;
        case 2:
            attributes = {{u"type", "high"}, {u"torque", Real(torque)}, {u"rpm", Real(rpm)}};
            break;
        case 3:
            attributes = {{u"type", "calc"}};
            break;
        case 4:
            return Compose(u"flipper_rotate", {}, text, out);
        case 5:
            attributes = {{u"type", "mot_cur_off"}};
            break;
        case 6:
            attributes = {{u"type", "mot_cur_on"}};
            break;
        case 7:
            attributes = {{u"type", "save_cal"}};
            break;
        default:
            break;
    }
    return Compose(u"calibrate", attributes, text, out);
}

int CDeviceControl::RunOtherCommands(const WCHAR* name, const WCHAR* text, const char* panel,
                                     bool on, char* out) {
    std::vector<Attribute> attributes;
    const WCHAR* content = text;
    if (TextEquals(name, u"fan") || TextEquals(name, u"sensor") || TextEquals(name, u"clutch")) {
        attributes = {{u"state", on ? "on" : "off"}};
    } else if (TextEquals(name, u"advance")) {
        attributes = {{u"panel", panel ? panel : ""}};
    } else if (TextEquals(name, u"laminator")) {
        // A spool calibration is always sent as "scal"; the spool says which.
        static constexpr struct {
            const WCHAR* text;
            const char* spool;
        } kSpools[] = {{u"scal", "both"}, {u"scal 1", "top"}, {u"scal 2", "bottom"}};
        for (const auto& s : kSpools) {
            if (TextEquals(text, s.text)) {
                attributes = {{u"spool", s.spool}};
                content = u"scal";
                break;
            }
        }
    } else if (TextEquals(name, u"radio")) {
        if (TextEquals(text, u"scan")) {
            attributes = {{u"iterations", "1"}};
        }
    }
    return Compose(name, attributes, content, out);
}

int CDeviceControl::RunRFIDCommands(const WCHAR* name, int mode, int antenna, char* out) {
    std::vector<Attribute> attributes;
    if (TextEquals(name, u"rfid")) {
        attributes = {{u"antenna", Int(antenna)}};
    }
    static constexpr const WCHAR* kModes[] = {u"off", u"on", u"modulate"};
    const WCHAR* content = (mode >= 0 && mode <= 2) ? kModes[mode] : nullptr;
    return Compose(name, attributes, content, out);
}
