// A registry export file of any content: it parses or names a line, and what parses writes back
// in a form that parses to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "regfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvix::regfile;
    std::vector<Section> sections;
    ParseError error;
    if (!Parse(std::string(reinterpret_cast<const char*>(data), size), sections, error))
        return 0;
    for (const auto& s : sections) {
        for (const auto& v : s.values) {
            if (v.remove)
                continue;
            std::string line = FormatValue(v.name, v.type, v.data);
            if (line.empty())
                continue;
            std::vector<Section> again;
            if (!Parse(std::string(kHeader) + "\n[K]\n" + line + "\n", again, error) ||
                again.size() != 1 || again[0].values.size() != 1 ||
                again[0].values[0].type != v.type || again[0].values[0].data != v.data)
                std::abort();
        }
    }
    return 0;
}
