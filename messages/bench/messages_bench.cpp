// The status poll's hot path: the general-status, job-status and full media-status replies (every
// element the printer sends) read per call, against loading the same text with plain pugixml.
// Goal: each reader at most 2 times pugixml's load of its reply.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "com/com.h"
#include "qvj/status.h"
#include "xml/dom.h"

namespace {

std::u16string Fixture(const char* name) {
    std::ifstream in(std::string(QVJ_BENCH_DIR) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::u16string text;
    for (unsigned char c : bytes.str()) {
        text.push_back(c);  // the fixtures are ASCII
    }
    if (text.empty()) {
        std::fprintf(stderr, "fixture %s is missing\n", name);
    }
    return text;
}

const std::u16string& GeneralReply() {
    static const std::u16string text = Fixture("general_status.xml");
    return text;
}

const std::u16string& JobReply() {
    static const std::u16string text = Fixture("job_status.xml");
    return text;
}

const std::u16string& MediaReply() {
    static const std::u16string text = Fixture("media_status.xml");
    return text;
}

// The caller's thread keeps COM, as the status loop's threads do.
struct ComThread {
    ComThread() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComThread() { CoUninitialize(); }
};

void ParseStatus(benchmark::State& state) {
    ComThread com;
    Corvix::QVStatusXML reader;
    const std::u16string& reply = GeneralReply();
    for (auto _ : state) {
        Corvix::QVGeneralStatus status{};
        int ok = reader.ParseStatus(*reply.c_str(), static_cast<int>(reply.size()), status);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(ParseStatus);

void ParseJobStatus(benchmark::State& state) {
    ComThread com;
    Corvix::QVStatusXML reader;
    const std::u16string& reply = JobReply();
    for (auto _ : state) {
        Corvix::QVJobStatus status{};
        int ok = reader.ParseJobStatus(*reply.c_str(), static_cast<int>(reply.size()), status);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(ParseJobStatus);

void ParseMediaStatus(benchmark::State& state) {
    ComThread com;
    Corvix::QVStatusXML reader;
    const std::u16string& reply = MediaReply();
    for (auto _ : state) {
        ::MediaStatus status{};
        int ok =
            reader.ParseMediaStatus(*reply.c_str(), static_cast<int>(reply.size()), status, false);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(ParseMediaStatus);

// The document alone: creating it and loading the reply, without reading anything.
void DomLoad(benchmark::State& state, const std::u16string& reply) {
    ComThread com;
    for (auto _ : state) {
        IXMLDOMDocumentPtr doc;
        CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                         reinterpret_cast<void**>(&doc));
        VARIANT_BOOL ok = doc->loadXML(_bstr_t(reply.c_str()));
        benchmark::DoNotOptimize(ok);
    }
}
void DomLoadGeneralStatus(benchmark::State& state) {
    DomLoad(state, GeneralReply());
}
void DomLoadJobStatus(benchmark::State& state) {
    DomLoad(state, JobReply());
}
void DomLoadMediaStatus(benchmark::State& state) {
    DomLoad(state, MediaReply());
}
BENCHMARK(DomLoadGeneralStatus);
BENCHMARK(DomLoadJobStatus);
BENCHMARK(DomLoadMediaStatus);

// The reference: pugixml loading the same UTF-16 text.
void PugiLoad(benchmark::State& state, const std::u16string& reply) {
    for (auto _ : state) {
        pugi::xml_document doc;
        auto result = doc.load_buffer(reply.data(), reply.size() * sizeof(char16_t),
                                      pugi::parse_default, pugi::encoding_utf16_le);
        benchmark::DoNotOptimize(result);
    }
}
void PugiLoadGeneralStatus(benchmark::State& state) {
    PugiLoad(state, GeneralReply());
}
void PugiLoadJobStatus(benchmark::State& state) {
    PugiLoad(state, JobReply());
}
void PugiLoadMediaStatus(benchmark::State& state) {
    PugiLoad(state, MediaReply());
}
BENCHMARK(PugiLoadGeneralStatus);
BENCHMARK(PugiLoadJobStatus);
BENCHMARK(PugiLoadMediaStatus);

}  // namespace

BENCHMARK_MAIN();
