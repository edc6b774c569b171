#pragma once
// A Tarrowline Vintrelle modem as a pure state machine: characters in,
// characters out. No I/O and no clock: the caller passes the time in, so the
// boot loader's idle rule can be driven by hand in tests and by a real clock
// in SimModem. Byte strings are std::string (any byte value, 0 included).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vf::sim {

// What sits on the line.
enum class Kind {
    CommandMode, // a healthy modem of the family, in command mode
    BootLoader,  // a modem of the family that starts in its boot loader
    Foreign,     // answers "OK" to AT, but its identification names another maker
    Silent,      // reads everything, never answers
};

// Answer to "ATGBOOT5" in command mode.
enum class Gboot5Reply {
    Boot,    // enters the boot loader, prompts "Boot>"
    Error,   // "ERROR", stays in command mode
    Silence, // nothing, stays in command mode
};

// Answer to "AT{A}" in the boot loader.
enum class ProgHexReply {
    ProgHex, // "Prog HEX", then every byte is firmware
    Error,   // "ERROR", stays in the boot loader
    Silence, // nothing, stays in the boot loader
};

// Answer to "ATGM" in the boot loader. Ok answers "OK" and returns to command
// mode (a modem that never really left it); Starting answers "Starting Modem
// Code" and returns to command mode; Corrupt and Silence stay in the loader.
enum class AtgmReply { Ok, Starting, Corrupt, Silence };

// What the modem does once the restart after a successful flash has said
// "Starting Modem Code" (its new code is in charge from then on).
enum class AfterRestart {
    Runs,       // command mode; ATI3 names identificationAfter when set
    Silent,     // the new code hangs: reads everything, never answers
    BootLoader, // the new code falls back into the boot loader at once, where
                // the next ATGM is answered as atgmReply says
};

// What the boot loader says once the firmware has stopped coming.
enum class Verdict {
    Auto,        // success if the bytes are right (see Behaviour), else the timeout text
    Success,     // always "Program was successful"
    NoRxTimeout, // always "No RX data timeout"
    None,        // says nothing
};

struct Behaviour {
    Kind kind = Kind::CommandMode;
    // Command mode echoes every character it receives, line ends included.
    bool echo = true;
    Gboot5Reply gboot5Reply = Gboot5Reply::Boot;
    ProgHexReply progHexReply = ProgHexReply::ProgHex;
    // "ATGM" in the boot loader before any firmware came (a probe finding a
    // modem in its loader).
    AtgmReply atgmReply = AtgmReply::Starting;
    // "ATGM" in the boot loader after a verdict (the restart that ends a flash).
    AtgmReply finalAtgmReply = AtgmReply::Starting;
    Verdict verdict = Verdict::Auto;
    // When set, the verdict comes as soon as this many firmware bytes have
    // arrived, and Auto succeeds only if they are exactly these.
    std::optional<std::string> expectedFirmware;
    // The loader gives its verdict after this long without a firmware byte.
    int64_t rxIdleMs = 1500;
    std::string identification = "Tarrowline Vintrelle 33.6 v2.14";
    std::string foreignIdentification = "Acme 56K";
    // The identification once a successful flash has been restarted into;
    // unset: the same as before.
    std::optional<std::string> identificationAfter;
    AfterRestart afterRestart = AfterRestart::Runs;
    // Bits per second of the simulated line. The model ignores it; SimModem
    // reads the line at lineSpeed / 10 characters per second.
    int lineSpeed = 115200;
};

enum class Mode { Command, BootLoader, Firmware };

// One stretch of firmware bytes handed in by one feed() call.
struct FirmwareArrival {
    int64_t atMs = 0;
    size_t offset = 0; // into firmware()
    size_t count = 0;
};

namespace text {
// Exactly what the modem prints, without the CR LF around it.
inline constexpr std::string_view kOk = "OK";
inline constexpr std::string_view kError = "ERROR";
inline constexpr std::string_view kBootPrompt = "Boot>";
inline constexpr std::string_view kProgHex = "Prog HEX";
inline constexpr std::string_view kStarting = "Starting Modem Code";
inline constexpr std::string_view kCorrupt = "Corrupt";
inline constexpr std::string_view kSuccess = "Program was successful";
inline constexpr std::string_view kNoRxTimeout = "No RX data timeout";
} // namespace text

class ModemModel {
public:
    explicit ModemModel(Behaviour behaviour = {});

    // Takes characters from the line at time `nowMs`; returns what the modem
    // sends in answer (echo, replies, a verdict), in order.
    std::string feed(std::string_view bytes, int64_t nowMs);
    // Lets time pass without input; returns a verdict if the idle rule fires.
    std::string poll(int64_t nowMs);
    // When poll() next has something to do, if ever.
    std::optional<int64_t> nextDeadlineMs() const;

    const Behaviour &behaviour() const { return behaviour_; }
    // Changes the settings. A change of kind is a different device: the mode
    // starts over as that kind powers up and a half-received line is dropped.
    void setBehaviour(const Behaviour &behaviour);

    Mode mode() const { return mode_; }

    // Records, for tests. received(): every byte in arrival order.
    // firmware(): the bytes of the latest firmware session (reset by each
    // accepted "AT{A}"). commands(): each line ended by CR outside firmware
    // mode, as received, without the CR. sent(): everything answered.
    const std::string &received() const { return received_; }
    const std::string &firmware() const { return firmware_; }
    const std::vector<FirmwareArrival> &firmwareArrivals() const { return arrivals_; }
    const std::vector<std::string> &commands() const { return commands_; }
    const std::string &sent() const { return sent_; }
    // How many verdicts were given (or withheld, for Verdict::None).
    int flashCount() const { return flashCount_; }
    void clearRecords();

    // Longest command line kept; the rest of a longer line is dropped.
    static constexpr size_t kMaxLine = 1024;

private:
    void handleLine(const std::string &line, int64_t nowMs, std::string &out);
    void handleCommandMode(const std::string &cmd, std::string &out);
    void handleBootLoader(const std::string &cmd, int64_t nowMs, std::string &out);
    void giveVerdict(std::string &out);
    // The restart after a successful flash said "Starting Modem Code".
    void startNewCode();
    static Mode startMode(Kind kind);

    Behaviour behaviour_;
    Mode mode_;
    bool flashed_ = false; // a verdict came since the loader was entered
    bool flashedWell_ = false; // ...and it was "Program was successful"
    bool newCode_ = false;     // a successful flash was restarted into
    bool hung_ = false;        // its new code answers nothing
    std::string line_;
    int64_t lastFirmwareMs_ = 0;

    std::string received_;
    std::string firmware_;
    std::vector<FirmwareArrival> arrivals_;
    std::vector<std::string> commands_;
    std::string sent_;
    int flashCount_ = 0;
};

} // namespace vf::sim
