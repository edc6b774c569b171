#pragma once
// The COM ports the program knows, COM1..COM4: how many there are, and the
// table everything kept per port lives in, a row per port.
//
// The rows are indexed by the COM number itself, so that the number a user
// reads ("COM3") is the index the code uses; row 0 stands for no port and
// is what a lookup of a number outside the table reads.
#include <array>

namespace vf {

// How many COM ports there are, numbered from 1.
inline constexpr int kComPorts = 4;

// `n` is the number of a COM port.
constexpr bool isComPort(long long n) { return n >= 1 && n <= kComPorts; }

// A row of T per COM port, plus row 0 for no port.
template <class T>
using ComTable = std::array<T, kComPorts + 1>;

// The COM numbers in order: for (int n : comNumbers()) ...
struct ComNumbers {
    struct Iterator {
        int n;
        constexpr int operator*() const { return n; }
        constexpr Iterator &operator++()
        {
            ++n;
            return *this;
        }
        constexpr bool operator!=(const Iterator &other) const { return n != other.n; }
    };
    constexpr Iterator begin() const { return {1}; }
    constexpr Iterator end() const { return {kComPorts + 1}; }
};
constexpr ComNumbers comNumbers() { return {}; }

} // namespace vf
