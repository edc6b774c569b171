#pragma once
// The COM ports the program knows, COM1..COM4: how many there are, and the
// table everything kept per port lives in, a row per port; the speeds a port
// is offered at.
//
// The rows are indexed by the COM number itself, so that the number a user
// reads ("COM3") is the index the code uses; row 0 stands for no port and
// is what a lookup of a number outside the table reads.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

// The port speeds offered, in bits per second, slowest first: the speed
// box's list, the accepted --speed values. A speed is given as its exact
// decimal text ("115200"; no blanks, no leading zeros).
inline constexpr std::array<int32_t, 4> kPortSpeeds = {19200, 38400, 57600, 115200};
// The speed a port starts at and a run uses unless told otherwise.
inline constexpr int32_t kDefaultPortSpeed = 115200;
static_assert(kPortSpeeds.back() == kDefaultPortSpeed);

// The speed `text` names exactly; 0 when it names none of kPortSpeeds.
inline int32_t portSpeedNamed(std::string_view text)
{
    for (const int32_t speed : kPortSpeeds) {
        if (text == std::to_string(speed))
            return speed;
    }
    return 0;
}

// The speeds as a list for a message: "19200, 38400, 57600, 115200", or with
// `lastSeparator` before the last one (" or ").
inline std::string portSpeedList(std::string_view lastSeparator = ", ")
{
    std::string list;
    for (size_t i = 0; i < kPortSpeeds.size(); ++i) {
        if (i > 0)
            list += i + 1 == kPortSpeeds.size() ? lastSeparator : std::string_view(", ");
        list += std::to_string(kPortSpeeds[i]);
    }
    return list;
}

} // namespace vf
