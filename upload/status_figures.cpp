#include "status_figures.h"

#include "protocol_view.h"

#include <cmath>
#include <cstdio>
#include <limits>

// The figures were first defined on 32-bit whole numbers. They are computed
// here on 64 bits so that no product can overflow (lineRate × turnDelay,
// (elapsedTicks + 9) × 92, R + blockLength − 1 all can on 32 bits with odd
// but legal inputs); wherever the 32-bit computation does not overflow, which
// covers every real transfer, the results are the same. Divisions truncate
// toward zero as the 32-bit ones did.

namespace vf {

namespace {

constexpr double kTicksPerSecond = 18.2;

std::string decimal(int64_t n)
{
    return std::to_string(n);
}

std::string formatDouble(const char *format, double value)
{
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, format, value);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, value);
    big.resize(static_cast<size_t>(n));
    return big;
}

// Whole blocks in `bytes`; a block length of 0 counts no blocks.
int64_t blocksIn(int64_t bytes, int64_t blockLength)
{
    return blockLength != 0 ? bytes / blockLength : 0;
}

} // namespace

StatusInputs statusInputsOf(const ProtocolView &protocol)
{
    StatusInputs in;
    in.progress = protocol.progress();
    in.transmitQueueCount = protocol.transmitQueueCount();
    return in;
}

int64_t bytesCountedAsSent(const TransferProgress &p, int overhead, int transmitQueueCount)
{
    // What waits in the queue has not reached the modem yet, however little
    // it is: the queue counts every character the wire has not carried, and
    // a block or more of it is several seconds of line time at 19200. The
    // overhead of each whole block in it is not file data and is given back.
    const int64_t q = transmitQueueCount;
    if (q == 0)
        return p.bytesSent;
    const int64_t t = int64_t{p.bytesSent} - (q - blocksIn(q, p.blockLength) * overhead);
    return t > 0 ? t : 0;
}

int64_t bytesRemaining(const TransferProgress &p, int64_t counted)
{
    const int64_t r = int64_t{p.fileSize} - counted;
    return r < 0 ? 0 : r;
}

int64_t elapsedSeconds(int32_t ticks)
{
    // 92 / 1675 is 1 / 18.2065...: a tick is 55 ms; +9 rounds to the nearest.
    return (int64_t{ticks} + 9) * 92 / 1675;
}

int64_t estimateRate(const TransferProgress &p, int overhead, int turnDelay)
{
    const int64_t lineRate = p.lineRate;
    const int64_t blockLength = p.blockLength;
    const int64_t perBlock = lineRate * turnDelay / 1000 + blockLength + overhead;
    if (perBlock == 0)
        return 0; // nothing sensible to divide by: no estimate
    // Per cent of the line's rate that carries file data, then characters/s.
    return blockLength * 100 / perBlock * lineRate / 100;
}

int64_t estimateSeconds(int64_t bytes, const TransferProgress &p, int overhead, int turnDelay)
{
    if (bytes == 0)
        return 0;
    const int64_t rate = estimateRate(p, overhead, turnDelay);
    if (rate <= 0)
        return 0;
    return bytes / rate;
}

std::string formatTime(int64_t seconds)
{
    // A negative time never comes from a sound transfer; it is written with
    // its sign in front of the minutes.
    const bool negative = seconds < 0;
    // Magnitude as unsigned so that the most negative value is safe.
    const uint64_t s = negative ? uint64_t{0} - static_cast<uint64_t>(seconds)
                                : static_cast<uint64_t>(seconds);
    char secs[3] = {static_cast<char>('0' + (s % 60) / 10), static_cast<char>('0' + s % 10), '\0'};
    std::string text = (negative ? "-" : "") + std::to_string(s / 60) + ":" + secs;
    if (text.size() < 6)
        text.insert(0, 6 - text.size(), ' ');
    return text;
}

double roundHalfToEven(double value)
{
    if (!std::isfinite(value))
        return value;
    const double below = std::floor(value);
    const double fraction = value - below; // exact for every double
    if (fraction > 0.5)
        return below + 1.0;
    if (fraction < 0.5)
        return below;
    return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

std::string fileNamePart(const std::string &path)
{
    const auto cut = path.find_last_of(":\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

StatusFigures computeStatusFigures(const StatusInputs &in)
{
    const TransferProgress &p = in.progress;
    const int64_t blockLength = p.blockLength;
    const int64_t t = bytesCountedAsSent(p, in.overhead, in.transmitQueueCount);
    const int64_t r = bytesRemaining(p, t);

    StatusFigures f;
    // The plain-text transfer: the only kind there is, without block checks,
    // errors or Kermit windows.
    f.protocol = "Ascii";
    f.blockCheck = "No check";
    f.fileName = fileNamePart(p.fileName);
    f.fileSize = decimal(p.fileSize);
    f.blockSize = decimal(blockLength);
    f.totalBlocks = decimal(blocksIn(p.fileSize, blockLength));
    f.bytesTransferred = decimal(t);
    f.bytesRemaining = decimal(r);
    f.blocksTransferred = decimal(blocksIn(t, blockLength));
    f.blocksRemaining = decimal(blocksIn(r + blockLength - 1, blockLength));
    f.blockErrors = "0";
    f.totalErrors = "0";
    f.estimatedTime = formatTime(estimateSeconds(p.fileSize, p, in.overhead, in.turnDelay));
    f.elapsedTime = formatTime(elapsedSeconds(p.elapsedTicks));
    f.remainingTime = formatTime(estimateSeconds(r, p, in.overhead, in.turnDelay));

    const double cps = p.elapsedTicks > 0
        ? static_cast<double>(t) / (static_cast<double>(p.elapsedTicks) / kTicksPerSecond)
        : 0.0;
    // lineRate is taken once per program run, so a later, faster line can
    // read above 100 %.
    const double efficiency = p.lineRate != 0 ? cps / p.lineRate * 100.0 : 0.0;
    f.throughput = formatDouble("%5.0f CPS", cps);
    f.efficiency = formatDouble("%3.0f", efficiency) + "%";
    f.kermitWindows = "0";
    f.statusMsg = stateText(p.state);

    if (p.fileSize != 0) {
        const double percent = roundHalfToEven(static_cast<double>(t) * 100.0 / p.fileSize);
        // Odd figures (T far above fileSize) are kept out of range, not cut
        // into it, so that the bar ignores them; converting them unclamped
        // would be undefined.
        constexpr double lo = std::numeric_limits<int>::min();
        constexpr double hi = std::numeric_limits<int>::max();
        f.progressValue = percent < lo ? std::numeric_limits<int>::min()
            : percent > hi ? std::numeric_limits<int>::max()
            : static_cast<int>(percent);
    }
    return f;
}

} // namespace vf
