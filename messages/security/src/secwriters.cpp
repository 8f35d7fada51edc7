#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/codepage.h"
#include "base/module.h"
#include "qvj/pattern.h"
#include "qvj/secmessages.h"

namespace Corvix {

namespace {

// A new document with the declaration; false when no usable document can be created.
bool StartDocument(IXMLDOMDocumentPtr& doc) {
    const int version = qvj::CreateComposerDocument(doc);
    if (version != 40 && version != 30) {
        doc = nullptr;
        return false;
    }
    qvj::AppendXmlDeclaration(doc);
    return true;
}

IXMLDOMElementPtr Element(IXMLDOMDocument* doc, IXMLDOMNode* parent, const char16_t* name,
                          const WCHAR* text) {
    return qvj::CreateElementWithValue(doc, parent, _bstr_t(name),
                                       _bstr_t(text != nullptr ? text : u""));
}

// A refused attribute raises the COM error, as the other steps of these writers do.
void SetAttr(IXMLDOMElement* element, const char16_t* name, const WCHAR* value) {
    HRESULT hr = qvj::SetAttributeText(element, name, value);
    if (FAILED(hr)) {
        _com_issue_error(hr);
    }
}

// The root element, appended to the document.
IXMLDOMElementPtr Root(IXMLDOMDocument* doc, const char16_t* name) {
    IXMLDOMElementPtr root = doc->createElement(_bstr_t(name));
    doc->appendChild(root);
    return root;
}

void SetPrinterAttrs(IXMLDOMElement* printer, const _tagSecActionXMLValues& v) {
    SetAttr(printer, u"model", v.model);
    SetAttr(printer, u"serial", v.serial);
    SetAttr(printer, u"nonce", v.nonce);
}

std::u16string Widen(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

}  // namespace

int QVJSetSecActions::GetNonceXML(WCHAR* out, const WCHAR* nonce, int size) {
    qvj::ComScope com;
    if (!StartDocument(document_))
        return 0;
    Element(document_, document_, u"nonce", nonce);
    return qvj::CopyDocumentXml(document_, out, size);
}

int QVJSetSecActions::SecureActionRequestXML(WCHAR* out, const _tagSecActionXMLValues& values,
                                             int size) {
    qvj::ComScope com;
    if (!StartDocument(document_))
        return 0;
    IXMLDOMElementPtr root = Root(document_, u"secure_action_request");
    IXMLDOMElementPtr action = document_->createElement(u"action");
    SetAttr(action, u"name", values.action);
    root->appendChild(action);
    IXMLDOMElementPtr printer = document_->createElement(u"printer");
    SetPrinterAttrs(printer, values);
    root->appendChild(printer);
    return qvj::CopyDocumentXml(document_, out, size);
}

int QVJSetSecActions::SecureActionDirectiveXML(WCHAR* out, const _tagSecActionXMLValues& values,
                                               int size, int timeout) {
    qvj::ComScope com;
    if (!StartDocument(document_))
        return 0;
    // The action name is the root's own first text; the elements follow it.
    IXMLDOMElementPtr root = Element(document_, document_, u"action", values.action);
    IXMLDOMElementPtr printer = document_->createElement(u"printer");
    SetPrinterAttrs(printer, values);
    root->appendChild(printer);
    Element(document_, root, u"hmac", values.hmac);
    if (timeout != 0) {
        const std::u16string text = Widen(std::to_string(timeout));
        Element(document_, root, u"timeout", text.c_str());
    }
    return qvj::CopyDocumentXml(document_, out, size);
}

int QVJSetSecActions::HostDHKeyExchangeXML(WCHAR* out, const WCHAR* modulus, const WCHAR* base,
                                           const WCHAR* hostInterimKey, int size) {
    qvj::ComScope com;
    if (!StartDocument(document_))
        return 0;
    IXMLDOMElementPtr root = Root(document_, u"diffie_hellman");
    Element(document_, root, u"modulus", modulus);
    Element(document_, root, u"base", base);
    Element(document_, root, u"host_interim_key", hostInterimKey);
    return qvj::CopyDocumentXml(document_, out, size);
}

void QVJSetSecActions::GetExeFolderPath(WCHAR (&folder)[260]) {
    folder[0] = 0;
    WCHAR path[260] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, 260);
    if (n == 0 || n >= 260)
        return;
    std::u16string_view text(path, n);
    const std::size_t slash = text.rfind(u'\\');
    if (slash == std::u16string_view::npos)
        return;
    std::copy(text.begin(), text.begin() + slash + 1, folder);
    folder[slash + 1] = 0;
}

int QVJSetSecActions::GetPIKXML(WCHAR* out, LONGLONG printerInterimKey, ULONG size) {
    qvj::ComScope com;
    if (!StartDocument(document_))
        return 0;
    IXMLDOMElementPtr root = Root(document_, u"diffie_hellman");
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIx64, static_cast<std::uint64_t>(printerInterimKey));
    const std::u16string wide = Widen(text);
    Element(document_, root, u"printer_interim_key", wide.c_str());
    WCHAR folder[260];
    GetExeFolderPath(folder);
    const std::u16string file = std::u16string(folder) + u"PIK.xml";
    if (folder[0] != 0 && file.size() <= 259) {
        // A failed save changes nothing for the caller.
        document_->raw_save(_variant_t(file.c_str()));
    }
    const int capacity = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(size);
    return qvj::CopyDocumentXml(document_, out, capacity);
}

int QVJSetSecActions::addSetPrinterIDInfo(const _tagSetPrinterIDValues& values, WCHAR*, int kind) {
    IXMLDOMElementPtr root = document_->createElement(u"printer_id");
    struct Field {
        const char16_t* name;
        const WCHAR* text;
        std::size_t chars;
    };
    const Field fields[] = {
        {u"printer_serial", values.printer_serial, 32},
        {u"physical_address", values.physical_address, 32},
        {u"printhead_serial", values.printhead_serial, 64},
        {u"oem_country", values.oem_country, 8},
        {u"laminator_serial", values.laminator_serial, 32},
        {u"media_auth_cfg", values.media_auth_cfg, 32},
    };
    if (kind >= 1 && kind <= 6) {
        const Field& f = fields[kind - 1];
        // A field filled to its end without a NUL is taken up to its end.
        std::size_t len = 0;
        while (len < f.chars && f.text[len] != 0)
            ++len;
        const std::u16string text(f.text, len);
        if (!Element(document_, root, f.name, text.c_str()))
            return 0;
    }
    document_->appendChild(root);
    return 1;
}

int QVJSetSecActions::SetPrinterIDXML(WCHAR* out, const _tagSetPrinterIDValues& values, int size,
                                      int kind) {
    qvj::ComScope com;
    if (!StartDocument(document_))
        return 0;
    if (addSetPrinterIDInfo(values, out, kind) == 0)
        return 0;
    return qvj::CopyDocumentXml(document_, out, size);
}

int QVJSetSecActions::GetPasskeyXML(WCHAR* out, const WCHAR* currentPasskey,
                                    const WCHAR* newPasskey) {
    qvj::ComScope com;
    if (!StartDocument(document_))
        return 0;
    IXMLDOMElementPtr root = Root(document_, u"keys");
    IXMLDOMElementPtr set = document_->createElement(u"set");
    root->appendChild(set);
    Element(document_, set, u"current_passkey", currentPasskey);
    Element(document_, set, u"new_passkey", newPasskey);
    return qvj::CopyDocumentXml(document_, out, kFixedOutputChars);
}

int QVJSetSecActions::GetSecureActionXML(WCHAR* out, const WCHAR* passkey) {
    qvj::ComScope com;
    if (!StartDocument(document_))
        return 0;
    Element(document_, document_, u"passkey", passkey);
    return qvj::CopyDocumentXml(document_, out, kFixedOutputChars);
}

int QVJSetSecActions::SetSecureActionXML(WCHAR* out, const _tagSecKeys& keys) {
    qvj::ComScope com;
    if (!StartDocument(document_))
        return 0;
    IXMLDOMElementPtr root = Root(document_, u"keys");
    auto field = [](const char* text, std::size_t capacity) {
        std::size_t len = 0;
        while (len < capacity && text[len] != 0)
            ++len;
        return corvix::AnsiToUtf16(std::string_view(text, len));
    };
    const std::u16string host = field(keys.host_authentication_key, 260);
    const std::u16string data = field(keys.data_encryption_key, 260);
    const std::u16string lock = field(keys.printer_lock_key, 260);
    Element(document_, root, u"host_authentication_key", host.c_str());
    Element(document_, root, u"data_encryption_key", data.c_str());
    Element(document_, root, u"printer_lock_key", lock.c_str());
    return qvj::CopyDocumentXml(document_, out, kFixedOutputChars);
}

int QVJSetSecActions::SetHostAndEncryptXML(WCHAR* out, const WCHAR* currentPasskey,
                                           const WCHAR* currentHostKey, const WCHAR* newHostKey,
                                           const WCHAR* currentDataKey, const WCHAR* newDataKey,
                                           const WCHAR* currentLockKey, const WCHAR* newLockKey,
                                           bool hostKey, bool dataKey, bool lockKey) {
    qvj::ComScope com;
    if (!StartDocument(document_))
        return 0;
    IXMLDOMElementPtr root = Root(document_, u"keys");
    IXMLDOMElementPtr set = document_->createElement(u"set");
    root->appendChild(set);
    Element(document_, set, u"current_passkey", currentPasskey);
    if (hostKey) {
        Element(document_, set, u"current_host_authentication_key", currentHostKey);
        Element(document_, set, u"new_host_authentication_key", newHostKey);
    }
    if (dataKey) {
        Element(document_, set, u"current_data_encryption_key", currentDataKey);
        Element(document_, set, u"new_data_encryption_key", newDataKey);
    }
    if (lockKey) {
        Element(document_, set, u"current_printer_lock_key", currentLockKey);
        Element(document_, set, u"new_printer_lock_key", newLockKey);
    }
    return qvj::CopyDocumentXml(document_, out, kFixedOutputChars);
}

}  // namespace Corvix
