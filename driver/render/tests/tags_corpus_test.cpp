// The tag reader's fuzz harness over its seed corpus and seeded variations of each seed: no
// input may crash it or read past a buffer (the sanitizer build watches).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

// The entry point libFuzzer would call, called directly here so that an ordinary test run replays
// the corpus.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(TagsCorpus, SeedsAndVariationsRunClean) {
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const auto& e : std::filesystem::directory_iterator(TAGS_CORPUS)) {
        std::ifstream f(e.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(seeds.empty());
    // A fixed seed makes the variations repeatable. All seeds draw from this one generator, so a
    // seed's variations also depend on the order in which the directory lists the files.
    std::mt19937 rng(29);
    // Bytes of the tag syntax, so that edits often form or break a tag; 0xCE followed by 0xB1 or
    // 0xB2 is a Greek letter in UTF-8.
    const std::uint8_t kPieces[] = {'~', '1', '2', '3', '=', 'L',  'i',  'U',  'V',  '{', '}',
                                    ',', '$', 'C', '0', '|', '\n', 0xCE, 0xB1, 0xB2, '?', ';'};
    for (const auto& seed : seeds) {
        EXPECT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
        for (int i = 0; i < 300; ++i) {
            std::vector<std::uint8_t> v = seed;
            const int edits = 1 + int(rng() % 8);
            for (int k = 0; k < edits; ++k) {
                // Erasing can empty a short input; the position is then 0 and only an insertion
                // still has an effect.
                const std::size_t at = v.empty() ? 0 : rng() % v.size();
                switch (rng() % 3) {
                    case 0:
                        if (!v.empty()) {
                            v[at] = kPieces[rng() % sizeof kPieces];
                        }
                        break;
                    case 1:
                        v.insert(v.begin() + std::ptrdiff_t(at), kPieces[rng() % sizeof kPieces]);
                        break;
                    default:
                        if (!v.empty()) {
                            v.erase(v.begin() + std::ptrdiff_t(at));
                        }
                        break;
                }
            }
            // About one variation in ten gets a tail of 300 to 5299 copies of one letter, to press
            // on length limits.
            if (rng() % 10 == 0) {
                v.insert(v.end(), 300 + rng() % 5000, std::uint8_t('A' + rng() % 20));
            }
            ASSERT_EQ(LLVMFuzzerTestOneInput(v.data(), v.size()), 0);
        }
    }
}

}  // namespace
