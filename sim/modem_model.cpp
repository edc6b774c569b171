/*
 * Plays a modem by taking received characters one at a time through three modes. In command mode
 * and in the boot loader they gather into a line, which a CR hands to that mode's command handler;
 * in firmware mode they are stored raw until the expected size or an idle gap brings a verdict and
 * the loader returns. The flags the verdict leaves behind choose the next ATGM answer and decide
 * whether a restart brings in new code. feed() never checks the idle gap, so the caller must also
 * call poll() once nextDeadlineMs() is reached.
 */
#include "modem_model.h"

#include <algorithm>

namespace vf::sim {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

// Every answer goes out framed the way the modem frames its result codes.
void reply(std::string &out, std::string_view text)
{
    out += "\r\n";
    out += text;
    out += "\r\n";
}

// The modem takes its commands in either case.
std::string upper(std::string_view s)
{
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return r;
}

std::string trimmed(std::string_view s)
{
    const auto notSpace = [](char c) { return c != ' ' && c != '\t'; };
    // In a blank string the forward search stops at the end and the backward one at the beginning,
    // so b < e fails and the result is empty.
    const auto b = std::find_if(s.begin(), s.end(), notSpace);
    const auto e = std::find_if(s.rbegin(), s.rend(), notSpace).base();
    return b < e ? std::string(b, e) : std::string();
}

} // namespace

// behaviour_ is declared before mode_ and so is initialised first; the mode must be read from the
// member, as the parameter has been moved from by then.
ModemModel::ModemModel(Behaviour behaviour)
    : behaviour_(std::move(behaviour)), mode_(startMode(behaviour_.kind))
{
}

Mode ModemModel::startMode(Kind kind)
{
    return kind == Kind::BootLoader ? Mode::BootLoader : Mode::Command;
}

void ModemModel::setBehaviour(const Behaviour &behaviour)
{
    // Compared before the assignment overwrites the old kind. With the same kind the mode, flags
    // and partial line stay, so answers can be changed in mid-session.
    const bool newDevice = behaviour.kind != behaviour_.kind;
    behaviour_ = behaviour;
    if (newDevice) {
        mode_ = startMode(behaviour_.kind);
        flashed_ = false;
        flashedWell_ = false;
        newCode_ = false;
        hung_ = false;
        line_.clear();
    }
}

void ModemModel::clearRecords()
{
    received_.clear();
    firmware_.clear();
    arrivals_.clear();
    commands_.clear();
    sent_.clear();
    flashCount_ = 0;
}

std::string ModemModel::feed(std::string_view bytes, int64_t nowMs)
{
    std::string out;
    for (const char c : bytes) {
        received_ += c;

        if (mode_ == Mode::Firmware) {
            firmware_ += c;
            lastFirmwareMs_ = nowMs;
            const size_t at = firmware_.size() - 1;
            // Bytes with the same time and adjoining offsets extend the last stretch: 3 bytes at
            // 10 ms and 2 at 20 ms give {10, 0, 3} and {20, 3, 2}.
            if (!arrivals_.empty() && arrivals_.back().atMs == nowMs
                && arrivals_.back().offset + arrivals_.back().count == at)
                ++arrivals_.back().count;
            else
                arrivals_.push_back({nowMs, at, 1});
            if (behaviour_.expectedFirmware && firmware_.size() >= behaviour_.expectedFirmware->size())
                giveVerdict(out);
            // Firmware bytes skip the echo and the line buffer, so a CR among them ends no
            // command. Bytes that follow an early verdict in the same call are read as loader
            // input.
            continue;
        }

        // The echo goes out before the line is handled: "AT\r" yields "AT\r", then the framed OK.
        // The CR that ends ATGBOOT5 is still echoed, because the mode changes later.
        if (mode_ == Mode::Command && behaviour_.echo && behaviour_.kind != Kind::Silent && !hung_)
            out += c;

        if (c == kCr) {
            const std::string line = line_;
            line_.clear();
            handleLine(line, nowMs, out);
        } else if (c != kLf && line_.size() < kMaxLine) {
            line_ += c;
        }
    }
    sent_ += out;
    return out;
}

std::string ModemModel::poll(int64_t nowMs)
{
    std::string out;
    // With rxIdleMs 1500 and the last byte at 1000, the verdict comes from 2500 on. It leaves
    // firmware mode, so the next poll adds nothing.
    if (mode_ == Mode::Firmware && nowMs - lastFirmwareMs_ >= behaviour_.rxIdleMs)
        giveVerdict(out);
    sent_ += out;
    return out;
}

std::optional<int64_t> ModemModel::nextDeadlineMs() const
{
    if (mode_ != Mode::Firmware)
        return std::nullopt;
    return lastFirmwareMs_ + behaviour_.rxIdleMs;
}

void ModemModel::handleLine(const std::string &line, int64_t nowMs, std::string &out)
{
    // Recorded before the silence check, so a line that gets no answer still shows up in
    // commands().
    commands_.push_back(line);
    if (behaviour_.kind == Kind::Silent || hung_)
        return;
    const std::string cmd = upper(trimmed(line));
    if (mode_ == Mode::Command)
        handleCommandMode(cmd, out);
    else
        handleBootLoader(cmd, nowMs, out);
}

void ModemModel::handleCommandMode(const std::string &cmd, std::string &out)
{
    // Text that is not an AT command is no command at all: a Hayes modem
    // ignores it, blank lines included.
    if (cmd.rfind("AT", 0) != 0)
        return;

    const bool foreign = behaviour_.kind == Kind::Foreign;
    if (cmd == "ATI3") {
        const std::string &family = newCode_ && behaviour_.identificationAfter ? *behaviour_.identificationAfter
                                                                               : behaviour_.identification;
        reply(out, foreign ? behaviour_.foreignIdentification : family);
        reply(out, text::kOk);
    } else if (cmd == "ATGBOOT5") {
        if (foreign) {
            reply(out, text::kError);
            return;
        }
        switch (behaviour_.gboot5Reply) {
        case Gboot5Reply::Boot:
            mode_ = Mode::BootLoader;
            flashed_ = false;
            flashedWell_ = false;
            reply(out, text::kBootPrompt);
            break;
        case Gboot5Reply::Error:
            reply(out, text::kError);
            break;
        case Gboot5Reply::Silence:
            break;
        }
    } else {
        // "AT", "ATGM" and every other setting a modem takes without comment.
        reply(out, text::kOk);
    }
}

void ModemModel::handleBootLoader(const std::string &cmd, int64_t nowMs, std::string &out)
{
    if (cmd == "ATGM") {
        // Any verdict, good or bad, switches ATGM to its final reply.
        const AtgmReply answer = flashed_ ? behaviour_.finalAtgmReply : behaviour_.atgmReply;
        switch (answer) {
        case AtgmReply::Ok:
            mode_ = Mode::Command;
            reply(out, text::kOk);
            break;
        case AtgmReply::Starting:
            mode_ = Mode::Command;
            reply(out, text::kStarting);
            break;
        case AtgmReply::Corrupt:
            reply(out, text::kCorrupt);
            break;
        case AtgmReply::Silence:
            break;
        }
        // Runs after the switch has set command mode, since startNewCode() may put the loader
        // back; the check below then sees the final mode.
        if (answer == AtgmReply::Starting && flashed_ && flashedWell_)
            startNewCode();
        if (mode_ == Mode::Command)
            flashed_ = false;
    } else if (cmd == "AT{A}") {
        switch (behaviour_.progHexReply) {
        case ProgHexReply::ProgHex:
            reply(out, text::kProgHex);
            mode_ = Mode::Firmware;
            firmware_.clear();
            arrivals_.clear();
            // The idle time counts from the prompt, so a session in which no byte arrives ends as
            // well.
            lastFirmwareMs_ = nowMs;
            break;
        case ProgHexReply::Error:
            reply(out, text::kError);
            break;
        case ProgHexReply::Silence:
            break;
        }
    } else {
        // The loader knows no other command: it prompts again for any line.
        reply(out, text::kBootPrompt);
    }
}

void ModemModel::giveVerdict(std::string &out)
{
    const auto &expected = behaviour_.expectedFirmware;
    switch (behaviour_.verdict) {
    case Verdict::Auto: {
        // With no expected image, one byte is enough for success.
        const bool good = expected ? firmware_ == *expected : !firmware_.empty();
        reply(out, good ? text::kSuccess : text::kNoRxTimeout);
        flashedWell_ = good;
        break;
    }
    case Verdict::Success:
        reply(out, text::kSuccess);
        flashedWell_ = true;
        break;
    case Verdict::NoRxTimeout:
        reply(out, text::kNoRxTimeout);
        flashedWell_ = false;
        break;
    case Verdict::None:
        flashedWell_ = false;
        break;
    }
    mode_ = Mode::BootLoader;
    flashed_ = true;
    ++flashCount_;
}

void ModemModel::startNewCode()
{
    newCode_ = true;
    flashedWell_ = false;
    switch (behaviour_.afterRestart) {
    case AfterRestart::Runs:
        break;
    case AfterRestart::Silent:
        hung_ = true;
        break;
    case AfterRestart::BootLoader:
        // Sitting there as at power-on: the next ATGM is a probe's.
        mode_ = Mode::BootLoader;
        flashed_ = false;
        break;
    }
}

} // namespace vf::sim
