/*
 * Turns the port finder's answer into a listing in which each row exists twice, as a text line and
 * as a JSON object. The finder is asked first, then the device column is measured, the COM slots
 * are filled and the other ports appended, and only then is anything printed. That order lets a
 * port found late in the search still appear in its COM number's place.
 */
#include "ports_command.h"

#include "app/control/exit_codes.h"
#include "port_listing.h"

#include "platform/com_table.h"

#include <QElapsedTimer>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace vf::cli {

namespace {

// A pid of 0 means that no holder is known, and gives a JSON null rather than an empty text.
QJsonValue holderValue(const DeviceHolder &holder)
{
    return holder.pid == 0 ? QJsonValue() : QJsonValue(localText(holderText(holder)));
}

std::string comName(unsigned com) { return com == 0 ? "-" : "COM" + std::to_string(com); }

} // namespace

QJsonObject foundPortObject(const FoundPort &port)
{
    // The key can be a null pointer, for a port nobody else claims; it is tested below so that
    // "claim" becomes a JSON null.
    const char *claim = claimKey(port.claim);
    return QJsonObject{{"event", "port"},
                       {"port", port.com == 0 ? QJsonValue() : QJsonValue(static_cast<int>(port.com))},
                       {"name", localText(comName(port.com))},
                       {"device", localText(port.device)},
                       {"by_id", textOrNull(port.byIdName)},
                       {"node", textOrNull(port.node)},
                       {"driver", textOrNull(port.driver)},
                       {"serial_number", textOrNull(port.usbSerial)},
                       {"pseudo_terminal", port.pseudoTerminal},
                       {"pinned", port.pinned},
                       {"claim", claim ? QJsonValue(claim) : QJsonValue()},
                       {"holder", holderValue(port.holder)},
                       {"left_out", QJsonValue()},
                       {"text", localText(portDetailsText(port))}};
}

QJsonObject leftOutObject(const LeftOutPort &port)
{
    return QJsonObject{{"event", "port"},
                       {"port", QJsonValue()},
                       {"name", "-"},
                       {"device", localText(port.device)},
                       {"by_id", textOrNull(port.byIdName)},
                       {"left_out", leftOutKey(port.reason)},
                       {"holder", holderValue(port.holder)},
                       {"text", localText("left out: " + leftOutText(port))}};
}

ExitCode listPortsFound(const Options &options, const CliIo &io, const std::function<PortAssignment()> &findPorts)
{
    // Started before the finder is asked, so that "seconds" covers the search as well as the
    // printing.
    QElapsedTimer elapsed;
    elapsed.start();
    const PortAssignment found = findPorts();
    CliOutput out(io, options.json);
    size_t width = 1; // "-" stands for no device
    // Both lists are measured before the first row is built, since every row is given the same
    // width.
    for (const FoundPort &p : found.ports)
        width = std::max(width, p.device.size());
    for (const LeftOutPort &p : found.leftOut)
        width = std::max(width, p.device.size());
    // COM1 to COM4 always, as the window's rows: one without a port says so.
    struct Entry {
        std::string line;
        QJsonObject object;
    };
    // Indexed by COM number, so slot 0 stays empty and the printing loop starts at 1. With ports
    // on COM2 and on no number, slots 1, 3 and 4 keep their placeholders, slot 2 holds the first
    // port and the other becomes entry 5.
    std::vector<Entry> entries(kComPorts + 1);
    for (unsigned com : comNumbers())
        entries[com] = {listLine(comName(com), "-", width, "no serial port found for it"),
                        QJsonObject{{"event", "port"}, {"port", static_cast<int>(com)}, {"name", localText(comName(com))},
                                    {"device", QJsonValue()}, {"text", "no serial port found for it"}}};
    for (const FoundPort &p : found.ports) {
        Entry entry{listLine(comName(p.com), p.device, width, portDetailsText(p)), foundPortObject(p)};
        // A numbered port overwrites its placeholder; the number must be within kComPorts, as the
        // index is not checked here.
        if (p.com != 0)
            entries[p.com] = std::move(entry);
        else
            entries.push_back(std::move(entry));
    }
    for (const LeftOutPort &p : found.leftOut)
        entries.push_back({listLine("-", p.device, width, "left out: " + leftOutText(p)), leftOutObject(p)});
    for (size_t k = 1; k < entries.size(); ++k) {
        out.textLine(entries[k].line);
        out.object(entries[k].object);
    }
    // The counts come from the finder's lists, not from the rows, so placeholders are not counted.
    // The time is rounded to milliseconds: 1234567890 ns becomes 1235 ms, written as 1.235.
    out.object(QJsonObject{{"event", "result"},
                           {"command", "ports"},
                           {"ports", static_cast<int>(found.ports.size())},
                           {"left_out", static_cast<int>(found.leftOut.size())},
                           {"seconds", std::round(elapsed.nsecsElapsed() / 1e6) / 1000.0},
                           {"exit_code", exitNumber(ExitCode::Success)}});
    return printedStatus(io);
}

} // namespace vf::cli
