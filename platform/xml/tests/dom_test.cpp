#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "xml/dom.h"

namespace {

namespace fs = std::filesystem;

std::u16string U(const _bstr_t& b) {
    return b.length() ? std::u16string(static_cast<const WCHAR*>(b), b.length()) : u"";
}
std::string Utf8(const _bstr_t& b) {
    return corvix::Utf16ToUtf8(U(b));
}
std::u16string W(std::string_view utf8) {
    return corvix::Utf8ToUtf16(utf8);
}

class DomTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(doc_.CreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    }
    void TearDown() override {
        doc_.Release();
        CoUninitialize();
    }

    bool Load(std::string_view utf8) { return doc_->loadXML(W(utf8).c_str()) == VARIANT_TRUE; }

    std::vector<std::string> TopNames() {
        std::vector<std::string> names;
        IXMLDOMNodeListPtr top = doc_->GetchildNodes();
        for (long i = 0; i < top->Getlength(); ++i) {
            names.push_back(Utf8(top->Getitem(i)->GetnodeName()));
        }
        return names;
    }

    IXMLDOMDocumentPtr doc_;
};

// ---- Loading -----------------------------------------------------------------------------------

TEST_F(DomTest, DeclarationAndCommentsAreTopLevelNodes) {
    ASSERT_TRUE(
        Load("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- printer -->\r\n"
             "<get_general_status><error>0</error></get_general_status>\r\n"
             "<!-- after -->"));
    EXPECT_EQ(TopNames(),
              (std::vector<std::string>{"xml", "#comment", "get_general_status", "#comment"}));
    IXMLDOMNodePtr decl = doc_->GetchildNodes()->Getitem(0);
    EXPECT_EQ(decl->GetnodeType(), NODE_PROCESSING_INSTRUCTION);
    IXMLDOMProcessingInstructionPtr pi = decl;
    ASSERT_TRUE(pi);
    EXPECT_EQ(Utf8(pi->Getdata()), "version=\"1.0\" encoding=\"UTF-8\"");
    IXMLDOMNodeListPtr top = doc_->GetchildNodes();
    IXMLDOMNodePtr past;
    EXPECT_EQ(top->get_item(4, &past), S_FALSE);
    EXPECT_FALSE(past);
    EXPECT_EQ(top->get_item(-1, &past), S_FALSE);
}

TEST_F(DomTest, EightBitReplyHasItsRootSecond) {
    // The 8-bit readers load ANSI text and take the second top-level node as the root.
    std::u16string text =
        corvix::AnsiToUtf16("<?xml version=\"1.0\"?><memory><free>caf\xe9 \x80</free></memory>");
    ASSERT_EQ(doc_->loadXML(text.c_str()), VARIANT_TRUE);
    IXMLDOMNodePtr root = doc_->GetchildNodes()->Getitem(1);
    EXPECT_EQ(Utf8(root->GetnodeName()), "memory");
    EXPECT_EQ(U(root->GetfirstChild()->Gettext()), u"caf\u00e9 \u20ac");
}

TEST_F(DomTest, Utf16TextLoadsWhateverItsDeclarationSays) {
    for (const char* encoding : {"UTF-8", "ISO-8859-1", "windows-1252", "nonsense"}) {
        SCOPED_TRACE(encoding);
        std::u16string text = u"<?xml version=\"1.0\" encoding=\"" + W(encoding) +
                              u"\"?><r>\u4e2d\u00e9\U0001F600</r>";
        ASSERT_EQ(doc_->loadXML(text.c_str()), VARIANT_TRUE);
        EXPECT_EQ(U(doc_->GetdocumentElement()->Gettext()), u"\u4e2d\u00e9\U0001F600");
    }
}

TEST_F(DomTest, WhitespaceNodesDroppedAndTextTrimmedByDefault) {
    ASSERT_TRUE(Load("<r>\n  <a>  x y  </a>\n  <b/>\n</r>"));
    IXMLDOMElementPtr root = doc_->GetdocumentElement();
    EXPECT_EQ(root->GetchildNodes()->Getlength(), 2);
    IXMLDOMNodePtr a = root->GetfirstChild();
    EXPECT_EQ(Utf8(a->Gettext()), "x y");
    EXPECT_EQ(Utf8(a->GetfirstChild()->GetnodeValue()), "  x y  ");  // stored as read
    EXPECT_EQ(Utf8(root->Gettext()), "x y");
    EXPECT_EQ(Utf8(doc_->Getxml()), "<r><a>  x y  </a><b/></r>\r\n");
}

TEST_F(DomTest, WhitespaceKeptWhenPreserved) {
    doc_->PutpreserveWhiteSpace(VARIANT_TRUE);
    ASSERT_TRUE(Load("<?xml version=\"1.0\"?>\n<r>\n  <a>  x  </a>\n</r>\n"));
    EXPECT_EQ(TopNames(), (std::vector<std::string>{"xml", "r"}));
    IXMLDOMElementPtr root = doc_->GetdocumentElement();
    IXMLDOMNodeListPtr kids = root->GetchildNodes();
    ASSERT_EQ(kids->Getlength(), 3);
    EXPECT_EQ(Utf8(kids->Getitem(0)->GetnodeName()), "#text");
    EXPECT_EQ(Utf8(kids->Getitem(1)->Gettext()), "  x  ");
    EXPECT_EQ(Utf8(root->Gettext()), "\n    x  \n");
    EXPECT_EQ(Utf8(doc_->Getxml()), "<?xml version=\"1.0\"?>\r\n<r>\n  <a>  x  </a>\n</r>\r\n");
}

struct ParseCase {
    const char* name;
    const char* text;
    bool loads;
};

class DomParseTest : public DomTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(DomParseTest, LoadsOnlyWellFormedDocuments) {
    EXPECT_EQ(Load(GetParam().text), GetParam().loads);
    if (!GetParam().loads) {
        // A failed load leaves the document empty.
        EXPECT_EQ(doc_->GetchildNodes()->Getlength(), 0);
        EXPECT_FALSE(doc_->GetdocumentElement());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dom, DomParseTest,
    ::testing::Values(
        ParseCase{"empty", "", false}, ParseCase{"blank", "  \r\n", false},
        ParseCase{"no_markup", "hello", false}, ParseCase{"unclosed", "<a>", false},
        ParseCase{"mismatched", "<a></b>", false}, ParseCase{"two_roots", "<a/><b/>", false},
        ParseCase{"text_before_root", "x<a/>", false}, ParseCase{"text_after_root", "<a/>x", false},
        ParseCase{"bare_ampersand", "<a>&</a>", false},
        ParseCase{"undeclared_entity", "<a>&nbsp;</a>", false},
        ParseCase{"entity_in_attribute", "<a b=\"&x;\"/>", false},
        ParseCase{"nul_reference", "<a>&#0;</a>", false},
        ParseCase{"control_char", "<a>\x01</a>", false},
        ParseCase{"unquoted_attribute", "<a b=1/>", false},
        ParseCase{"late_declaration", "<a/><?xml version=\"1.0\"?>", false},
        ParseCase{"unclosed_comment", "<a/><!-- x", false},
        ParseCase{"doctype", "<!DOCTYPE a><a/>", false},
        ParseCase{"lt_in_attribute", "<a b=\"<\"/>", false},
        ParseCase{"declaration_version", "<?xml version=\"2\"?><a/>", false},
        ParseCase{"declaration_order", "<?xml encoding=\"UTF-8\" version=\"1.0\"?><a/>", false},
        ParseCase{"declaration_reference", "<?xml version=\"1.0\" encoding=\"&lt;\"?><a/>", false},
        ParseCase{"declaration_standalone", "<?xml version=\"1.0\" standalone=\"maybe\"?><a/>",
                  false},
        ParseCase{"declaration_full",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a/>", true},
        ParseCase{"minimal", "<a/>", true},
        ParseCase{"references", "<a b=\"&lt;&#65;&#x42;\">&amp;&gt;&quot;&apos;</a>", true},
        ParseCase{"cdata_with_ampersand", "<a><![CDATA[& <b>]]></a>", true},
        ParseCase{"comment_with_ampersand", "<!-- & --><a/>", true},
        ParseCase{"instruction", "<?app run?><a/><?app after?>", true},
        ParseCase{"declaration_only_first", "<?xml version=\"1.0\"?><a/>", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DomTest, EntityDeclarationsAreNeverExpanded) {
    fs::path secret = fs::temp_directory_path() / "corvix_dom_secret.txt";
    { std::ofstream(secret) << "SECRET-CONTENT"; }
    const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://" +
                                 secret.string() + "\">]><r>&x;</r>";
    EXPECT_FALSE(Load(external));
    EXPECT_FALSE(
        Load("<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]><r>&b;</r>"));
    EXPECT_FALSE(Load("<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/r.dtd\"><r/>"));
    EXPECT_EQ(Utf8(doc_->Getxml()).find("SECRET"), std::string::npos);
    fs::remove(secret);
}

// ---- Node values -------------------------------------------------------------------------------

TEST_F(DomTest, NodeValuesByKind) {
    ASSERT_TRUE(Load("<r a=\"1\"><!--c--><e>t</e><![CDATA[d]]><?p q?></r>"));
    IXMLDOMElementPtr root = doc_->GetdocumentElement();
    EXPECT_EQ(root->GetnodeValue().vt, VT_NULL);
    EXPECT_EQ(doc_->GetnodeValue().vt, VT_NULL);
    struct Expect {
        const char* name;
        DOMNodeType type;
        VARTYPE vt;
        const char* value;
    };
    const Expect expect[] = {{"#comment", NODE_COMMENT, VT_BSTR, "c"},
                             {"e", NODE_ELEMENT, VT_NULL, ""},
                             {"#cdata-section", NODE_CDATA_SECTION, VT_BSTR, "d"},
                             {"p", NODE_PROCESSING_INSTRUCTION, VT_BSTR, "q"}};
    IXMLDOMNodeListPtr kids = root->GetchildNodes();
    ASSERT_EQ(kids->Getlength(), 4);
    for (long i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        IXMLDOMNodePtr n = kids->Getitem(i);
        EXPECT_EQ(Utf8(n->GetnodeName()), expect[i].name);
        EXPECT_EQ(n->GetnodeType(), expect[i].type);
        _variant_t v = n->GetnodeValue();
        EXPECT_EQ(v.vt, expect[i].vt);
        if (v.vt == VT_BSTR) {
            EXPECT_EQ(Utf8(_bstr_t(v)), expect[i].value);
        }
    }
    IXMLDOMNodePtr attr = root->Getattributes()->getNamedItem(u"a");
    ASSERT_TRUE(attr);
    EXPECT_EQ(attr->GetnodeType(), NODE_ATTRIBUTE);
    _variant_t av = attr->GetnodeValue();
    ASSERT_EQ(av.vt, VT_BSTR);
    EXPECT_EQ(Utf8(_bstr_t(av)), "1");
    EXPECT_EQ(Utf8(attr->Gettext()), "1");
    EXPECT_EQ(Utf8(root->Gettext()), "td");  // comments and instructions are not text
}

TEST_F(DomTest, AttributesInOrderAndLookedUpExactly) {
    ASSERT_TRUE(Load("<r Number=\"1\" number=\"2\" z=\"3\"/>"));
    IXMLDOMNamedNodeMapPtr attrs = doc_->GetdocumentElement()->Getattributes();
    ASSERT_EQ(attrs->Getlength(), 3);
    EXPECT_EQ(Utf8(attrs->Getitem(0)->GetnodeName()), "Number");
    EXPECT_EQ(Utf8(attrs->Getitem(2)->GetnodeName()), "z");
    EXPECT_FALSE(attrs->Getitem(3));
    EXPECT_EQ(Utf8(attrs->getNamedItem(u"number")->Gettext()), "2");
    EXPECT_FALSE(attrs->getNamedItem(u"NUMBER"));
    IXMLDOMElementPtr root = doc_->GetdocumentElement();
    EXPECT_EQ(root->getAttribute(u"missing").vt, VT_NULL);
    // A text node has no attribute map.
    ASSERT_TRUE(Load("<r>t</r>"));
    IXMLDOMNamedNodeMapPtr none;
    EXPECT_EQ(doc_->GetdocumentElement()->GetfirstChild()->get_attributes(&none), S_FALSE);
    EXPECT_FALSE(none);
}

// ---- Composing ---------------------------------------------------------------------------------

IXMLDOMElementPtr Add(IXMLDOMDocumentPtr& doc, IXMLDOMNode* parent, const char16_t* name,
                      const char16_t* text) {
    IXMLDOMElementPtr e = doc->createElement(name);
    if (text) {
        e->Puttext(text);
    }
    parent->appendChild(e);
    return e;
}

TEST_F(DomTest, ComposedDocumentText) {
    doc_->appendChild(
        doc_->createProcessingInstruction(u"xml", u"version=\"1.0\" encoding=\"UTF-8\""));
    IXMLDOMElementPtr root = doc_->createElement(u"printer_id");
    doc_->appendChild(root);  // before its children
    IXMLDOMElementPtr printer = Add(doc_, root, u"printer", nullptr);
    printer->setAttribute(u"serial", _variant_t(u"K123"));
    printer->setAttribute(u"model", _variant_t(u"Q2"));
    printer->setAttribute(u"serial", _variant_t(u"K124"));  // keeps its place
    printer->setAttribute(u"count", _variant_t(7));
    Add(doc_, root, u"empty", u"");
    Add(doc_, root, u"hmac", u"00ff");
    EXPECT_EQ(Utf8(doc_->Getxml()),
              "<?xml version=\"1.0\"?>\r\n"
              "<printer_id><printer serial=\"K124\" model=\"Q2\" count=\"7\"/>"
              "<empty/><hmac>00ff</hmac></printer_id>\r\n");
    EXPECT_EQ(Utf8(printer->Getxml()), "<printer serial=\"K124\" model=\"Q2\" count=\"7\"/>");
}

TEST_F(DomTest, RootTextThenChildren) {
    IXMLDOMElementPtr action = doc_->createElement(u"action");
    action->Puttext(u"lock");
    Add(doc_, action, u"timeout", u"30");
    doc_->appendChild(action);
    EXPECT_EQ(Utf8(doc_->Getxml()), "<action>lock<timeout>30</timeout></action>\r\n");
    EXPECT_EQ(Utf8(action->GetfirstChild()->GetnodeName()), "#text");
}

TEST_F(DomTest, UnappendedNodesAreNoPartOfTheDocument) {
    IXMLDOMElementPtr loose = doc_->createElement(u"loose");
    loose->Puttext(u"b");
    Add(doc_, doc_, u"r", u"a");
    EXPECT_EQ(Utf8(doc_->Gettext()), "a");
    EXPECT_EQ(Utf8(doc_->Getxml()), "<r>a</r>\r\n");
    EXPECT_EQ(TopNames(), std::vector<std::string>{"r"});
    IXMLDOMNodePtr r = doc_->GetfirstChild();
    EXPECT_FALSE(r->GetpreviousSibling());
    EXPECT_EQ(Utf8(doc_->GetlastChild()->GetnodeName()), "r");
    EXPECT_EQ(doc_->hasChildNodes(), VARIANT_TRUE);
}

struct EscapeCase {
    const char16_t* value;
    const char* inText;
    const char* inAttribute;
};

TEST_F(DomTest, EscapesTextAndAttributes) {
    const EscapeCase cases[] = {
        {u"a&b", "a&amp;b", "a&amp;b"},
        {u"<x>", "&lt;x&gt;", "&lt;x&gt;"},
        {u"say \"hi\"", "say \"hi\"", "say &quot;hi&quot;"},
        {u"it's", "it's", "it's"},
        {u"tab\there", "tab\there", "tab&#9;here"},
        {u"a\r\nb", "a&#13;\nb", "a&#13;&#10;b"},
        {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inText);
        IXMLDOMElementPtr e = doc_->createElement(u"e");
        e->Puttext(c.value);
        e->setAttribute(u"v", _variant_t(c.value));
        EXPECT_EQ(Utf8(e->Getxml()),
                  std::string("<e v=\"") + c.inAttribute + "\">" + c.inText + "</e>");
        // And the text reads back as it was set.
        IXMLDOMDocumentPtr again;
        ASSERT_EQ(again.CreateInstance(u"MSXML2.DOMDocument.3.0"), S_OK);
        ASSERT_EQ(again->loadXML(e->Getxml()), VARIANT_TRUE);
        EXPECT_EQ(U(again->GetdocumentElement()->Gettext()), c.value);
        EXPECT_EQ(U(_bstr_t(again->GetdocumentElement()->getAttribute(u"v"))), c.value);
    }
}

TEST_F(DomTest, ElementNamesMustBeXmlNames) {
    for (const char16_t* bad : {u"", u"1abc", u"a b", u"-a", u"a>b", u"a&b", u".a", u"a/"}) {
        SCOPED_TRACE(corvix::Utf16ToUtf8(bad));
        IXMLDOMElement* e = reinterpret_cast<IXMLDOMElement*>(1);
        EXPECT_EQ(doc_->raw_createElement(_bstr_t(bad), &e), E_FAIL);
        EXPECT_EQ(e, nullptr);
        EXPECT_THROW(doc_->createElement(bad), _com_error);
    }
    for (const char16_t* good : {u"a", u"_a", u"a:b", u"a-b.c9", u"\u00e9t\u00e9", u"\u4e2d"}) {
        SCOPED_TRACE(corvix::Utf16ToUtf8(good));
        EXPECT_TRUE(doc_->createElement(good));
    }
    IXMLDOMElementPtr e = doc_->createElement(u"e");
    EXPECT_EQ(e->raw_setAttribute(_bstr_t(u"a b"), _variant_t(u"1")), E_FAIL);
    EXPECT_EQ(Utf8(e->Getxml()), "<e/>");
}

// Text that XML 1.0 cannot carry is refused where it is set, as a bad name is: a composed
// document never says what its own loader refuses.
TEST_F(DomTest, TextWithCharactersXmlCannotCarryIsRefused) {
    IXMLDOMProcessingInstructionPtr pi = doc_->createProcessingInstruction(u"p", u"old");
    doc_->appendChild(pi);
    IXMLDOMElementPtr root = doc_->createElement(u"r");
    doc_->appendChild(root);
    root->setAttribute(u"a", _variant_t(u"old"));
    IXMLDOMElementPtr t = doc_->createElement(u"t");
    root->appendChild(t);
    t->Puttext(u"old");
    const std::string before = Utf8(doc_->Getxml());
    const std::u16string bad[] = {
        std::u16string(u"a\u0001b"),
        std::u16string(1, u'\0') + u"x",
        u"\u001f",
        u"\ufffe",
        u"\uffff",
        std::u16string(1, 0xD800),
        std::u16string(1, 0xDC00) + u"x",
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>(b.begin(), b.end())));
        _bstr_t v(SysAllocStringLen(b.data(), UINT(b.size())), false);
        EXPECT_EQ(t->put_text(v), E_FAIL);
        EXPECT_EQ(root->raw_setAttribute(_bstr_t(u"a"), _variant_t(v)), E_FAIL);
        EXPECT_EQ(t->GetfirstChild()->put_nodeValue(_variant_t(v)), E_FAIL);
        EXPECT_EQ(pi->put_data(v), E_FAIL);
        IXMLDOMProcessingInstruction* made = nullptr;
        EXPECT_EQ(doc_->raw_createProcessingInstruction(_bstr_t(u"q"), v, &made), E_FAIL);
        IXMLDOMNodePtr attr = root->Getattributes()->getNamedItem(u"a");
        EXPECT_EQ(attr->put_text(v), E_FAIL);
        EXPECT_EQ(attr->put_nodeValue(_variant_t(v)), E_FAIL);
        EXPECT_EQ(Utf8(doc_->Getxml()), before);
    }
    // Tab, line ends and characters above U+FFFF (a surrogate pair) are text.
    const std::u16string good = u"\t\r\n\U0001F600\ud7ff\ue000\ufffd";
    t->Puttext(good.c_str());
    root->setAttribute(u"a", _variant_t(good.c_str()));
    IXMLDOMDocumentPtr again;
    ASSERT_EQ(again.CreateInstance(CLSID_DOMDocument30), S_OK);
    again->PutpreserveWhiteSpace(VARIANT_TRUE);
    ASSERT_EQ(again->loadXML(doc_->Getxml()), VARIANT_TRUE);
    EXPECT_EQ(U(again->GetdocumentElement()->GetfirstChild()->Gettext()), good);
    EXPECT_EQ(U(_bstr_t(again->GetdocumentElement()->getAttribute(u"a"))), good);
}

// Runs `body` on a thread with the stack a service thread has, so that a walk whose depth the
// input chooses would overflow it.
void OnSmallStack(const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto* fn = new std::function<void()>(body);
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      auto* f = static_cast<std::function<void()>*>(p);
                      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                      (*f)();
                      CoUninitialize();
                      delete f;
                      return nullptr;
                  },
                  fn),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// A reply nested 100,000 levels deep: text, xml and save walk it without running out of stack.
TEST_F(DomTest, DeepDocumentIsWalkedWithoutRecursion) {
    constexpr int kDepth = 100000;
    std::u16string deep;
    for (int i = 0; i < kDepth; ++i) {
        deep += u"<a>";
    }
    deep += u"x";
    for (int i = 0; i < kDepth; ++i) {
        deep += u"</a>";
    }
    std::u16string xml, text, rootText;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    OnSmallStack([&] {
        IXMLDOMDocumentPtr d;
        if (d.CreateInstance(CLSID_DOMDocument30) != S_OK) {
            return;
        }
        d->raw_loadXML(_bstr_t(deep.c_str()), &loaded);
        BSTR b = nullptr;
        if (d->get_text(&b) == S_OK) {
            text.assign(b, SysStringLen(b));
        }
        SysFreeString(b);
        b = nullptr;
        IXMLDOMElement* e = nullptr;
        if (d->get_documentElement(&e) == S_OK && e->get_text(&b) == S_OK) {
            rootText.assign(b, SysStringLen(b));
        }
        SysFreeString(b);
        if (e) {
            e->Release();
        }
        b = nullptr;
        if (d->get_xml(&b) == S_OK) {
            xml.assign(b, SysStringLen(b));
        }
        SysFreeString(b);
    });
    ASSERT_EQ(loaded, VARIANT_TRUE);
    EXPECT_EQ(text, u"x");
    EXPECT_EQ(rootText, u"x");
    EXPECT_EQ(xml, deep + u"\r\n");
}

// Every allocation of the tree fails in turn: each call reports the failure (or succeeds), the
// document stays whole and usable, and nothing leaks.
class FailingAllocations {
public:
    explicit FailingAllocations(int allowed) {
        left_ = allowed;
        failed_ = false;
        pugi::set_memory_management_functions(Allocate, Deallocate);
    }
    ~FailingAllocations() { pugi::set_memory_management_functions(std::malloc, std::free); }
    static bool Failed() { return failed_; }

private:
    static void* Allocate(size_t n) {
        if (left_ <= 0) {
            failed_ = true;
            return nullptr;
        }
        --left_;
        return std::malloc(n);
    }
    static void Deallocate(void* p) { std::free(p); }
    static inline int left_ = 0;
    static inline bool failed_ = false;
};

TEST_F(DomTest, OutOfMemoryIsReportedAndLeavesTheDocumentWhole) {
    std::u16string big = u"<r a=\"1\">";
    for (int i = 0; i < 400; ++i) {
        big += u"<item n=\"" + W(std::to_string(i)) + u"\">text &amp; more</item>";
    }
    big += u"</r>";
    const std::u16string longValue(3000, u'v');
    struct Case {
        const char* label;
        // Returns whether the call reported success.
        std::function<bool(IXMLDOMDocument*)> call;
    };
    const Case cases[] = {
        {"loadXML",
         [&](IXMLDOMDocument* d) {
             VARIANT_BOOL ok = VARIANT_FALSE;
             return d->raw_loadXML(_bstr_t(big.c_str()), &ok) == S_OK && ok == VARIANT_TRUE;
         }},
        {"compose",
         [](IXMLDOMDocument* d) {
             IXMLDOMElement* e = nullptr;
             if (d->raw_createElement(_bstr_t(u"child"), &e) != S_OK) {
                 return false;
             }
             const std::u16string longText(40000, u't');  // more than the tree keeps at hand
             bool ok =
                 e->raw_setAttribute(_bstr_t(u"name"), _variant_t(longText.c_str())) == S_OK &&
                 e->put_text(_bstr_t(longText.c_str())) == S_OK;
             IXMLDOMElement* root = nullptr;
             IXMLDOMNode* added = nullptr;
             ok = ok && d->get_documentElement(&root) == S_OK && root &&
                  root->raw_appendChild(e, &added) == S_OK;
             if (added) {
                 added->Release();
             }
             if (root) {
                 root->Release();
             }
             e->Release();
             return ok;
         }},
        {"attribute xml",
         [](IXMLDOMDocument* d) {
             IXMLDOMElement* root = nullptr;
             IXMLDOMNamedNodeMap* map = nullptr;
             IXMLDOMNode* a = nullptr;
             BSTR b = nullptr;
             bool ok = d->get_documentElement(&root) == S_OK && root &&
                       root->get_attributes(&map) == S_OK && map &&
                       map->raw_getNamedItem(_bstr_t(u"a"), &a) == S_OK && a &&
                       a->get_xml(&b) == S_OK;
             SysFreeString(b);
             for (IUnknown* u : {static_cast<IUnknown*>(a), static_cast<IUnknown*>(map),
                                 static_cast<IUnknown*>(root)}) {
                 if (u) {
                     u->Release();
                 }
             }
             return ok;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bool succeeded = false;
        int failures = 0;
        for (int allowed = 0; allowed < 10000 && !succeeded; ++allowed) {
            IXMLDOMDocumentPtr d;
            ASSERT_EQ(d.CreateInstance(CLSID_DOMDocument30), S_OK);
            ASSERT_EQ(d->loadXML((u"<r a=\"" + longValue + u"\"><old/></r>").c_str()),
                      VARIANT_TRUE);
            const std::string before = Utf8(d->Getxml());
            {
                FailingAllocations limit(allowed);
                succeeded = c.call(d);
                if (!succeeded) {
                    ASSERT_TRUE(FailingAllocations::Failed()) << "failed with memory to spare";
                    ++failures;
                }
            }
            if (!succeeded && std::string(c.label) != "loadXML") {
                EXPECT_EQ(Utf8(d->Getxml()).find("<old/>"), before.find("<old/>"));
            }
            // Usable afterwards.
            ASSERT_EQ(d->loadXML(u"<again/>"), VARIANT_TRUE);
            EXPECT_EQ(Utf8(d->Getxml()), "<again/>\r\n");
        }
        EXPECT_TRUE(succeeded);
        EXPECT_GT(failures, 0);
    }
}

TEST_F(DomTest, DocumentHoldsOneElementAndNoText) {
    IXMLDOMElementPtr a = doc_->createElement(u"a");
    IXMLDOMElementPtr b = doc_->createElement(u"b");
    doc_->appendChild(a);
    IXMLDOMNode* out = nullptr;
    EXPECT_EQ(doc_->raw_appendChild(b, &out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    a->Puttext(u"x");
    IXMLDOMNodePtr text = a->GetfirstChild();
    EXPECT_EQ(doc_->raw_appendChild(text, nullptr), E_FAIL);
    // Appending the document element again moves it to the end.
    doc_->appendChild(doc_->createProcessingInstruction(u"app", u"x"));
    doc_->appendChild(a);
    EXPECT_EQ(Utf8(doc_->Getxml()), "<?app x?>\r\n<a>x</a>\r\n");
}

TEST_F(DomTest, AppendRefusesCyclesAndForeignNodes) {
    IXMLDOMElementPtr a = doc_->createElement(u"a");
    IXMLDOMElementPtr b = doc_->createElement(u"b");
    a->appendChild(b);
    EXPECT_EQ(b->raw_appendChild(a, nullptr), E_FAIL);
    EXPECT_EQ(a->raw_appendChild(a, nullptr), E_FAIL);
    IXMLDOMDocumentPtr other;
    ASSERT_EQ(other.CreateInstance(u"MSXML2.DOMDocument.4.0"), S_OK);
    EXPECT_EQ(other->raw_appendChild(a, nullptr), E_INVALIDARG);
    EXPECT_EQ(a->raw_appendChild(nullptr, nullptr), E_INVALIDARG);
    // Moving a child to another parent.
    IXMLDOMElementPtr c = doc_->createElement(u"c");
    c->appendChild(b);
    EXPECT_EQ(Utf8(a->Getxml()), "<a/>");
    EXPECT_EQ(Utf8(c->Getxml()), "<c><b/></c>");
    EXPECT_EQ(Utf8(b->GetparentNode()->GetnodeName()), "c");
    EXPECT_FALSE(c->GetparentNode());  // not appended yet
    EXPECT_FALSE(c->GetnextSibling());
}

TEST_F(DomTest, PutTextReplacesChildrenAndOldNodesStayUsable) {
    ASSERT_TRUE(Load("<r><PrintSide Type=\"s\">front</PrintSide><k><x>1</x></k></r>"));
    IXMLDOMElementPtr root = doc_->GetdocumentElement();
    IXMLDOMNodePtr side = root->GetfirstChild();
    IXMLDOMNodePtr oldText = side->GetfirstChild();
    side->Puttext(u"back");
    EXPECT_EQ(Utf8(oldText->GetnodeValue()), "front");  // detached, still alive
    EXPECT_FALSE(oldText->GetparentNode());
    IXMLDOMNodePtr k = side->GetnextSibling();
    IXMLDOMNodeListPtr kKids = k->GetchildNodes();
    IXMLDOMNodePtr x = kKids->Getitem(0);
    k->Puttext(u"");
    EXPECT_EQ(kKids->Getlength(), 0);  // live list
    EXPECT_EQ(Utf8(x->Gettext()), "1");
    EXPECT_EQ(Utf8(doc_->Getxml()), "<r><PrintSide Type=\"s\">back</PrintSide><k/></r>\r\n");
}

TEST_F(DomTest, NodeListFollowsChanges) {
    IXMLDOMElementPtr root = doc_->createElement(u"r");
    IXMLDOMNodeListPtr kids = root->GetchildNodes();
    EXPECT_EQ(kids->Getlength(), 0);
    Add(doc_, root, u"a", nullptr);
    Add(doc_, root, u"b", nullptr);
    EXPECT_EQ(kids->Getlength(), 2);
    EXPECT_EQ(Utf8(kids->Getitem(1)->GetnodeName()), "b");
    EXPECT_EQ(Utf8(kids->nextNode()->GetnodeName()), "a");
    EXPECT_EQ(Utf8(kids->nextNode()->GetnodeName()), "b");
    EXPECT_FALSE(kids->nextNode());
    kids->reset();
    EXPECT_EQ(Utf8(kids->nextNode()->GetnodeName()), "a");
    root->removeChild(kids->Getitem(0));
    EXPECT_EQ(kids->Getlength(), 1);
    EXPECT_EQ(Utf8(kids->Getitem(0)->GetnodeName()), "b");
}

TEST_F(DomTest, NodesKeepTheirDocumentAlive) {
    ASSERT_TRUE(Load("<r><a>1</a></r>"));
    IXMLDOMNodePtr a = doc_->GetdocumentElement()->GetfirstChild();
    doc_.Release();
    EXPECT_EQ(Utf8(a->Gettext()), "1");
    IXMLDOMDocumentPtr owner = a->GetownerDocument();
    ASSERT_TRUE(owner);
    EXPECT_EQ(Utf8(owner->Getxml()), "<r><a>1</a></r>\r\n");
    doc_ = owner;
}

TEST_F(DomTest, ReloadLeavesOldNodesOnTheirTree) {
    ASSERT_TRUE(Load("<r><a>1</a></r>"));
    IXMLDOMNodePtr a = doc_->GetdocumentElement()->GetfirstChild();
    ASSERT_TRUE(Load("<s/>"));
    EXPECT_EQ(Utf8(a->Gettext()), "1");
    EXPECT_EQ(doc_->raw_appendChild(a, nullptr), E_INVALIDARG);
    EXPECT_EQ(Utf8(doc_->Getxml()), "<s/>\r\n");
}

// ---- Classes and apartments --------------------------------------------------------------------

TEST(DomClasses, VersionsBecomeUnavailableOneByOne) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const char16_t* progIds[] = {u"MSXML2.DOMDocument.4.0", u"MSXML2.DOMDocument.3.0",
                                 u"MSXML2.DOMDocument.2.0"};
    for (int unavailable = 0; unavailable <= 3; ++unavailable) {
        SCOPED_TRACE(unavailable);
        corvix::xml::SetUnavailableDomVersions(unavailable);
        for (int v = 0; v < 3; ++v) {
            IXMLDOMDocumentPtr d;
            EXPECT_EQ(SUCCEEDED(d.CreateInstance(progIds[v])), v >= unavailable);
        }
        void* p = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IXMLDOMDocument, &p);
        EXPECT_EQ(hr, unavailable >= 2 ? REGDB_E_CLASSNOTREG : S_OK);
        if (p) {
            static_cast<IXMLDOMDocument*>(p)->Release();
        }
    }
    corvix::xml::SetUnavailableDomVersions(0);
    CoUninitialize();
}

TEST(DomClasses, CreationWithoutComFails) {
    std::thread t([] {
        IXMLDOMDocumentPtr d;
        EXPECT_EQ(d.CreateInstance(u"MSXML2.DOMDocument.4.0"), CO_E_NOTINITIALIZED);
        EXPECT_FALSE(d);
    });
    t.join();
}

TEST(DomClasses, DocumentAnswersItsInterfaces) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
        IXMLDOMDocumentPtr d;
        ASSERT_EQ(d.CreateInstance(CLSID_DOMDocument30), S_OK);
        IXMLDOMNodePtr asNode = d;
        EXPECT_TRUE(asNode);
        IXMLDOMElementPtr asElement = d;
        EXPECT_FALSE(asElement);
        EXPECT_EQ(asNode->GetnodeType(), NODE_DOCUMENT);
        EXPECT_EQ(Utf8(asNode->GetnodeName()), "#document");
    }
    CoUninitialize();
}

// ---- Files -------------------------------------------------------------------------------------

class DomFileTest : public DomTest {
protected:
    void SetUp() override {
        DomTest::SetUp();
        char pattern[] = "/tmp/corvix_dom_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        fs::remove_all(dir_);
        DomTest::TearDown();
    }
    // A native path outside the machine root, as Windows sees it.
    std::u16string PathOf(const std::string& name) {
        std::string native = (dir_ / name).string();
        std::u16string w = u"Z:" + W(native);
        for (auto& c : w) {
            if (c == u'/') {
                c = u'\\';
            }
        }
        return w;
    }
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool LoadFile(const std::string& name) {
        return doc_->load(_variant_t(PathOf(name).c_str())) == VARIANT_TRUE;
    }

    fs::path dir_;
};

struct FileCase {
    const char* name;
    std::string bytes;
    bool loads;
    std::u16string text;  // of the document element
};

class DomFileLoadTest : public DomFileTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(DomFileLoadTest, DecodesByMarkDeclarationOrContent) {
    Write("f.xml", GetParam().bytes);
    EXPECT_EQ(LoadFile("f.xml"), GetParam().loads);
    if (GetParam().loads) {
        EXPECT_EQ(U(doc_->GetdocumentElement()->Gettext()), GetParam().text);
    }
}

std::string Utf16Le(const std::u16string& s, bool bom) {
    std::string out = bom ? "\xFF\xFE" : "";
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Dom, DomFileLoadTest,
    ::testing::Values(
        FileCase{"utf8_plain", "<r>caf\xc3\xa9</r>", true, u"caf\u00e9"},
        FileCase{"utf8_bom", "\xEF\xBB\xBF<r>\xe2\x82\xac</r>", true, u"\u20ac"},
        FileCase{"ansi_undeclared", "<?xml version=\"1.0\"?>\r\n<r>caf\xe9 \x80</r>", true,
                 u"caf\u00e9 \u20ac"},
        FileCase{"ansi_declared", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x80</r>",
                 true, u"\u20ac"},
        FileCase{"latin1_declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xe9</r>",
                 true, u"\u00e9"},
        FileCase{"utf8_declared_but_not", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xe9</r>",
                 false, u""},
        FileCase{"unknown_encoding", "<?xml version=\"1.0\" encoding=\"ebcdic\"?><r/>", false, u""},
        FileCase{"utf16_bom",
                 Utf16Le(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\u4e2d</r>", true), true,
                 u"\u4e2d"},
        FileCase{"utf16_no_bom", Utf16Le(u"<r>x</r>", false), true, u"x"},
        FileCase{"utf16_odd_bytes", Utf16Le(u"<r/>", true) + "x", false, u""},
        FileCase{"empty", "", false, u""}, FileCase{"malformed", "<r>", false, u""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DomFileTest, MissingFileDoesNotLoad) {
    EXPECT_FALSE(LoadFile("nothing.xml"));
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(doc_->raw_load(_variant_t(7), &ok), E_INVALIDARG);
    EXPECT_EQ(ok, VARIANT_FALSE);
}

TEST_F(DomFileTest, SaveWritesTheDeclaredEncoding) {
    doc_->appendChild(
        doc_->createProcessingInstruction(u"xml", u"version=\"1.0\" encoding=\"UTF-8\""));
    IXMLDOMElementPtr root = doc_->createElement(u"r");
    root->Puttext(u"caf\u00e9");
    doc_->appendChild(root);
    ASSERT_EQ(doc_->save(_variant_t(PathOf("u.xml").c_str())), S_OK);
    EXPECT_EQ(Read("u.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>caf\xc3\xa9</r>\r\n");
    EXPECT_EQ(fs::status(dir_ / "u.xml").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // A file saved over keeps its mode.
    fs::permissions(dir_ / "u.xml", fs::perms::group_read, fs::perm_options::add);
    ASSERT_EQ(doc_->save(_variant_t(PathOf("u.xml").c_str())), S_OK);
    EXPECT_EQ(fs::status(dir_ / "u.xml").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(DomFileTest, AnsiSettingsFileSavesAndReadsBack) {
    Write("s.xml",
          "<?xml version=\"1.0\"?>\r\n<CorvixPrinterSettings><PrintSide Type=\"s\">front"
          "</PrintSide><Name>caf\xe9</Name></CorvixPrinterSettings>\r\n");
    ASSERT_TRUE(LoadFile("s.xml"));
    IXMLDOMNodePtr side = doc_->GetdocumentElement()->GetfirstChild();
    side->Puttext(u"back");
    ASSERT_EQ(doc_->save(_variant_t(PathOf("s.xml").c_str())), S_OK);
    // No encoding declared: written as UTF-8, which reads back as such.
    IXMLDOMDocumentPtr again;
    ASSERT_EQ(again.CreateInstance(CLSID_DOMDocument30), S_OK);
    ASSERT_EQ(again->load(_variant_t(PathOf("s.xml").c_str())), VARIANT_TRUE);
    EXPECT_EQ(U(again->GetdocumentElement()->Gettext()), u"backcaf\u00e9");
    EXPECT_EQ(Utf8(again->Getxml()), Utf8(doc_->Getxml()));
}

TEST_F(DomFileTest, RestrictedEncodingUsesCharacterReferences) {
    ASSERT_TRUE(
        Load("<?xml version=\"1.0\" encoding=\"windows-1252\"?><r a=\"\xe4\xb8\xad\">"
             "\xe2\x82\xac\xe4\xb8\xad</r>"));
    ASSERT_EQ(doc_->save(_variant_t(PathOf("a.xml").c_str())), S_OK);
    EXPECT_EQ(Read("a.xml"),
              "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
              "<r a=\"&#20013;\">\x80&#20013;</r>\r\n");
    ASSERT_TRUE(LoadFile("a.xml"));
    EXPECT_EQ(U(doc_->GetdocumentElement()->Gettext()), u"\u20ac\u4e2d");
    // A name the encoding cannot carry: nothing is written.
    ASSERT_TRUE(Load("<?xml version=\"1.0\" encoding=\"us-ascii\"?><\xc3\xa9/>"));
    EXPECT_EQ(doc_->raw_save(_variant_t(PathOf("b.xml").c_str())), E_FAIL);
    EXPECT_FALSE(fs::exists(dir_ / "b.xml"));
}

TEST_F(DomFileTest, FailedSaveRaisesAndKeepsTheOldFile) {
    Write("keep.xml", "<old/>");
    ASSERT_TRUE(Load("<?xml version=\"1.0\" encoding=\"klingon\"?><new/>"));
    EXPECT_EQ(doc_->raw_save(_variant_t(PathOf("keep.xml").c_str())), E_FAIL);
    EXPECT_EQ(Read("keep.xml"), "<old/>");
    ASSERT_TRUE(Load("<new/>"));
    try {
        doc_->save(_variant_t(PathOf("no/such/dir/x.xml").c_str()));
        FAIL() << "saved";
    } catch (const _com_error& e) {
        EXPECT_TRUE(FAILED(e.Error()));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A save that runs out of space leaves the old file as it was, and nothing beside it.
TEST_F(DomFileTest, SaveOnAFullDiskKeepsTheOldFile) {
    const fs::path disk = dir_ / "disk";
    fs::create_directory(disk);
    const std::string old = "<old>" + std::string(1000, 'o') + "</old>";
    std::u16string big = u"<new>";
    big += std::u16string(200000, u'n');
    big += u"</new>";
    ASSERT_TRUE(doc_->loadXML(big.c_str()) == VARIANT_TRUE);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A small file system of its own, in a mount namespace of this child only.
        auto report = [&](const std::string& r) {
            (void)!write(fds[1], r.data(), r.size());
            _exit(0);
        };
        if (unshare(CLONE_NEWNS) != 0 && (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)) {
            report("skip");
        }
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
            report("skip");
        }
        std::ofstream(disk / "s.xml", std::ios::binary) << old;
        {
            std::ofstream fill(disk / "fill", std::ios::binary);
            std::string block(4096, 'f');
            while (fill.write(block.data(), block.size())) {
            }
        }
        std::string r;
        std::u16string target = u"Z:" + W((disk / "s.xml").string());
        for (auto& c : target) {
            c = c == u'/' ? u'\\' : c;
        }
        HRESULT hr = doc_->raw_save(_variant_t(target.c_str()));
        if (hr != HRESULT_FROM_WIN32(112)) {
            r += "save gave " + std::to_string(hr) + "; ";
        }
        std::ifstream in(disk / "s.xml", std::ios::binary);
        if (std::string(std::istreambuf_iterator<char>(in), {}) != old) {
            r += "old file changed; ";
        }
        int entries = 0;
        for (const auto& e : fs::directory_iterator(disk)) {
            (void)e;
            ++entries;
        }
        if (entries != 2) {
            r += "left " + std::to_string(entries) + " files; ";
        }
        umount(disk.c_str());
        report(r.empty() ? "ok" : r);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        out.append(buf, size_t(n));
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    if (out == "skip") {
        GTEST_SKIP() << "no file system of its own can be mounted here";
    }
    EXPECT_EQ(out, "ok");
}

}  // namespace
