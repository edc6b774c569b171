/*
 * Parses the command line once into a map of texts and converts a text only when a caller asks for
 * a number.
 */
#include "args.h"

#include <cstdlib>

namespace vf::bench {

Args::Args(int argc, char **argv, int from)
{
    // A last word without a partner is dropped: "--size 10 --speed" stores only size=10. A
    // repeated key keeps its last value.
    for (int i = from; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key.rfind("--", 0) == 0)
            key = key.substr(2);
        values_[key] = argv[i + 1];
    }
}

long Args::number(const std::string &key, long fallback) const
{
    const auto it = values_.find(key);
    // The fallback is for absent keys only; a present text that is no number gives 0.
    return it == values_.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
}

double Args::real(const std::string &key, double fallback) const
{
    const auto it = values_.find(key);
    return it == values_.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
}

std::string Args::text(const std::string &key, const std::string &fallback) const
{
    const auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

} // namespace vf::bench
