// Throughput of our cipher and digests beside OpenSSL's, as OpenSSL runs on this machine and on
// its software paths. OpenSSL reads OPENSSL_ia32cap once at start, so the software-path figures
// come from a second run of this program with the capability bits masked; that run times ours
// too, so each goal compares two figures taken side by side in one process. Every figure is the
// median of the repetitions (5 unless --benchmark_repetitions says otherwise).
//
// Usage: bench_crypto [benchmark flags]   (flags are passed on to the second run)
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "crypto/crypto.h"

extern char** environ;

namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr int kHmacMessage = 64;

// AES-NI (CPUID.1:ECX bit 25) in the first word; AVX2 (CPUID.7:EBX bit 5) and the SHA extensions
// (CPUID.7:EBX bit 29) in the second.
constexpr const char* kSoftwareCaps = "~0x200000000000000:~0x20000020";
constexpr const char* kRoleVariable = "CORVIX_CRYPTO_BENCH_RESULTS";

const std::uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                               0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const std::uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::vector<std::uint8_t> data(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return v;
}

// --- ours --------------------------------------------------------------------------------------

void OursAes128CbcEncrypt(benchmark::State& state) {
    AESContext ctx;
    AESInit(&ctx);
    AESExpandKey(&ctx, kKey);
    auto in = data(kMiB + 16);
    std::vector<std::uint8_t> out(kMiB + 32);
    for (auto _ : state) {
        int n = AESEncrypt(&ctx, in.data(), out.data(), static_cast<int>(kMiB), AES_MODE_CBC, kIv);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}

void OursSha1(benchmark::State& state) {
    auto in = data(kMiB);
    std::uint8_t digest[20];
    for (auto _ : state) {
        ComputeSHA1(in.data(), in.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}

void OursHmacSha1(benchmark::State& state) {
    auto msg = data(kHmacMessage);
    std::uint8_t mac[20];
    for (auto _ : state) {
        ComputeHMACSHA1(kKey, 16, msg.data(), kHmacMessage, mac);
        benchmark::DoNotOptimize(mac);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHmacMessage));
}

// --- OpenSSL -----------------------------------------------------------------------------------

void OpenSslAes128CbcEncrypt(benchmark::State& state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv);
    auto in = data(kMiB);
    std::vector<std::uint8_t> out(kMiB + 32);
    for (auto _ : state) {
        int n = 0;
        int tail = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv);
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(kMiB));
        EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}

void OpenSslSha1(benchmark::State& state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    auto in = data(kMiB);
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned int n = 0;
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, in.data(), in.size());
        EVP_DigestFinal_ex(ctx, digest, &n);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_free(md);
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}

void OpenSslHmacSha1(benchmark::State& state) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char digestName[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digestName, 0),
                           OSSL_PARAM_construct_end()};
    auto msg = data(kHmacMessage);
    std::uint8_t out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        std::size_t n = 0;
        EVP_MAC_init(ctx, kKey, 16, params);
        EVP_MAC_update(ctx, msg.data(), kHmacMessage);
        EVP_MAC_final(ctx, out, &n, sizeof(out));
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHmacMessage));
}

// --- the summary -------------------------------------------------------------------------------

// Console output as usual, plus each benchmark's bytes per second by name: the median of its
// repetitions, or its one run when it was not repeated.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> bytesPerSecond;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) {
                continue;
            }
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    bytesPerSecond[name] = it->second.value;
                    medians_[name] = true;
                }
            } else if (!medians_[name]) {
                bytesPerSecond[name] = it->second.value;
            }
        }
    }

private:
    std::map<std::string, bool> medians_;
};

void registerOurs(const std::string& tag) {
    benchmark::RegisterBenchmark(("AES128CBC_1MiB/ours" + tag).c_str(), OursAes128CbcEncrypt);
    benchmark::RegisterBenchmark(("SHA1_1MiB/ours" + tag).c_str(), OursSha1);
    benchmark::RegisterBenchmark(("HMACSHA1_64B/ours" + tag).c_str(), OursHmacSha1);
}

void registerOpenSsl(const std::string& tag) {
    benchmark::RegisterBenchmark(("AES128CBC_1MiB/openssl" + tag).c_str(), OpenSslAes128CbcEncrypt);
    benchmark::RegisterBenchmark(("SHA1_1MiB/openssl" + tag).c_str(), OpenSslSha1);
    benchmark::RegisterBenchmark(("HMACSHA1_64B/openssl" + tag).c_str(), OpenSslHmacSha1);
}

// Runs this program again with OpenSSL held to its software paths; returns its figures.
std::map<std::string, double> runSoftwareChild(char** argv) {
    std::map<std::string, double> result;
    char resultsPath[] = "/tmp/bench_crypto_XXXXXX";
    const int fd = mkstemp(resultsPath);
    if (fd < 0) {
        std::perror("bench_crypto: mkstemp");
        return result;
    }
    close(fd);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "OPENSSL_ia32cap=", 16) != 0 &&
            std::strncmp(*e, kRoleVariable, std::strlen(kRoleVariable)) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back(std::string("OPENSSL_ia32cap=") + kSoftwareCaps);
    env.push_back(std::string(kRoleVariable) + "=" + resultsPath);
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::fflush(stdout);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) {
        std::perror("bench_crypto: posix_spawn");
        unlink(resultsPath);
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(resultsPath);
    std::string name;
    double value = 0;
    while (in >> name >> value)
        result[name] = value;
    unlink(resultsPath);
    return result;
}

void printSummary(const std::map<std::string, double>& r) {
    struct Row {
        const char* what;
        const char* base;
        double goal;  // ours / OpenSSL software path, 0 when there is none
    };
    // The ratio is taken within the masked run: ours there against OpenSSL's software path.
    const Row rows[] = {{"AES-128-CBC encrypt, 1 MiB", "AES128CBC_1MiB", 0.6},
                        {"SHA-1, 1 MiB", "SHA1_1MiB", 0.7},
                        {"HMAC-SHA1, 64 bytes", "HMACSHA1_64B", 0.0}};
    auto get = [&](const std::string& key) {
        auto it = r.find(key);
        return it == r.end() ? 0.0 : it->second / (1024.0 * 1024.0);
    };
    std::printf("\n%-28s %10s %10s %10s %12s %10s %6s\n", "MiB/s (median)", "ours", "openssl",
                "ours (sw)", "openssl sw", "ours/sw", "goal");
    for (const Row& row : rows) {
        const std::string base = row.base;
        const double ours = get(base + "/ours");
        const double native = get(base + "/openssl");
        const double oursSw = get(base + "/ours_sw");
        const double sw = get(base + "/openssl_sw");
        if (ours == 0 && native == 0 && oursSw == 0 && sw == 0) {
            continue;  // filtered out
        }
        const double ratio = sw > 0 ? oursSw / sw : 0;
        std::printf("%-28s %10.1f %10.1f %10.1f %12.1f %10.2f", row.what, ours, native, oursSw, sw,
                    ratio);
        if (row.goal > 0) {
            std::printf(" %5.1f %s", row.goal, ratio >= row.goal ? "met" : "NOT MET");
        }
        std::printf("\n");
    }
    std::printf("(openssl sw: OPENSSL_ia32cap=%s)\n", kSoftwareCaps);
}

}  // namespace

int main(int argc, char** argv) {
    const char* childResults = std::getenv(kRoleVariable);
    // Medians need repetitions; a caller's own count wins.
    std::vector<char*> args(argv, argv + argc);
    bool repetitions = false;
    for (int i = 1; i < argc; ++i) {
        repetitions = repetitions || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    }
    char defaultRepetitions[] = "--benchmark_repetitions=5";
    if (!repetitions) {
        args.push_back(defaultRepetitions);
    }
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    // The second run takes the same flags, but leaves any output file to this run.
    std::vector<char*> childArgv;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_out", 15) != 0) {
            childArgv.push_back(argv[i]);
        }
    }
    childArgv.push_back(nullptr);

    benchmark::Initialize(&argc, argv);
    if (childResults != nullptr) {
        registerOurs("_sw");
        registerOpenSsl("_sw");
        RecordingReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::ofstream out(childResults);
        for (const auto& [name, value] : reporter.bytesPerSecond)
            out << name << ' ' << value << '\n';
        benchmark::Shutdown();
        return 0;
    }

    registerOurs("");
    registerOpenSsl("");
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::map<std::string, double> all = reporter.bytesPerSecond;
    for (const auto& [name, value] : runSoftwareChild(childArgv.data()))
        all[name] = value;
    printSummary(all);
    return 0;
}
