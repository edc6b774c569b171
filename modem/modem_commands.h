#pragma once
// The modem's command set as this system uses it: every command with the
// replies it waits for and how long, in one place. Limits are in 55 ms ticks.
#include <cstdint>
#include <string_view>

namespace vf::cmd {

// Every command is its characters followed by a carriage return.
constexpr std::string_view At = "AT\r";             // anyone there?
constexpr std::string_view AtI3 = "ATI3\r";         // identification
constexpr std::string_view AtGm = "ATGM\r";         // boot loader: start the modem code
constexpr std::string_view AtGBoot5 = "ATGBOOT5\r"; // command mode: enter the boot loader
constexpr std::string_view AtProg = "AT{A}\r";      // boot loader: a firmware file follows

// Reply lists ("^" separates the patterns; the reply's number is its place).
constexpr std::string_view ReplyAt = "OK^Boot>";                          // 1 command mode, 2 boot loader
constexpr std::string_view ReplyProbeGm = "Starting Modem Code^Corrupt";  // 1 code starts, 2 code corrupt
constexpr std::string_view ReplyI3 = "Vintrelle^Boot>";                   // 1 of the family, 2 boot loader
constexpr std::string_view ReplyGBoot5 = "ERROR^Boot>";                   // 1 refused, 2 boot loader entered
constexpr std::string_view ReplyProg = "ERROR^Prog HEX";                  // 1 refused, 2 ready for the file
constexpr std::string_view ReplyVerdict = "Program was successful^No RX data timeout"; // 1 ok, 2 gave up
constexpr std::string_view ReplyRestart = "OK^Starting^Corrupt";          // 1 command mode, 2 starting, 3 corrupt

constexpr int32_t Ticks2s = 36;
constexpr int32_t Ticks3s = 54;
constexpr int32_t Ticks10s = 182;

// Pauses, in milliseconds.
constexpr uint16_t PauseShort = 100;
constexpr uint16_t PauseStart = 800;
constexpr uint16_t PauseVerdict = 1000;

} // namespace vf::cmd
