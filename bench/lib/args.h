#pragma once
// The benchmarks' command lines: "--key value" pairs.
#include <map>
#include <string>

namespace vf::bench {

class Args {
public:
    // The pairs from argv[from] on; a leading "--" is dropped from keys.
    Args(int argc, char **argv, int from = 1);
    // Figures a child printed ("key=value" lines) are read into one too.
    Args() = default;

    long number(const std::string &key, long fallback) const;
    double real(const std::string &key, double fallback = 0) const;
    std::string text(const std::string &key, const std::string &fallback = {}) const;
    void set(const std::string &key, const std::string &value) { values_[key] = value; }
    const std::map<std::string, std::string> &all() const { return values_; }

private:
    std::map<std::string, std::string> values_;
};

} // namespace vf::bench
