#include "port_finder.h"

#include "com_ports.h"
#include "files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <tuple>

namespace vf {

namespace {

namespace fs = std::filesystem;

// The families of serial nodes, in the order they take COM numbers.
struct Family {
    const char *prefix;
    int rank;
};
constexpr Family kFamilies[] = {{"ttyACM", 0}, {"ttyUSB", 1}, {"ttyS", 2}};

// The family's rank and the node's number; rank -1 for other names.
std::pair<int, long> familyOf(const std::string &name)
{
    for (const Family &f : kFamilies) {
        const std::string prefix = f.prefix;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size());
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })
            || digits.size() > 6)
            continue;
        return {f.rank, std::stol(digits)};
    }
    return {-1, 0};
}

std::string baseName(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

PortAssignment assignPorts(const DeviceLayout &layout)
{
    // The ports found, in their order.
    std::vector<FoundPort> found;
    std::vector<DeviceLayout::ByIdLink> links = layout.byIdLinks;
    std::sort(links.begin(), links.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
    std::set<std::string> behindLinks;
    for (const auto &link : links) {
        found.push_back(FoundPort{link.path, baseName(link.path), link.target});
        if (!link.target.empty())
            behindLinks.insert(link.target);
    }
    std::vector<DeviceLayout::TtyNode> nodes;
    for (const auto &node : layout.ttys) {
        const auto [rank, number] = familyOf(node.name);
        if (rank < 0 || behindLinks.count(node.path))
            continue;
        if (rank == 2 && !node.uart)
            continue;
        nodes.push_back(node);
    }
    std::sort(nodes.begin(), nodes.end(), [](const auto &a, const auto &b) {
        return familyOf(a.name) < familyOf(b.name);
    });
    for (const auto &node : nodes)
        found.push_back(FoundPort{node.path, std::string(), node.path});

    PortAssignment result;
    std::vector<FoundPort> comPorts(PortAssignment::kComPorts + 1);
    for (const auto &[com, pin] : layout.pins) {
        if (com < 1 || com > PortAssignment::kComPorts)
            continue;
        result.comDevice[com] = pin.device;
        // The port found behind the pin is that COM port, not another one.
        const auto same = std::find_if(found.begin(), found.end(), [&pin](const FoundPort &p) {
            return p.device == pin.device || (!pin.target.empty() && p.target == pin.target);
        });
        FoundPort port{pin.device, std::string(), pin.target, com, true};
        if (same != found.end()) {
            port.byIdName = same->byIdName;
            found.erase(same);
        }
        comPorts[com] = port;
    }
    auto next = found.begin();
    for (unsigned com = 1; com <= PortAssignment::kComPorts && next != found.end(); ++com) {
        if (!result.comDevice[com].empty())
            continue;
        next->com = com;
        result.comDevice[com] = next->device;
        comPorts[com] = *next;
        next = found.erase(next);
    }
    for (unsigned com = 1; com <= PortAssignment::kComPorts; ++com) {
        if (comPorts[com].com != 0)
            result.ports.push_back(comPorts[com]);
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.device < b.device; });
    result.ports.insert(result.ports.end(), found.begin(), found.end());
    return result;
}

DeviceLayout readDeviceLayout(const DeviceFolders &folders)
{
    DeviceLayout layout;
    std::error_code ec;
    for (fs::directory_iterator it(folders.byId, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = (fs::path(folders.byId) / it->path().filename()).string();
        layout.byIdLinks.push_back({path, files::resolvedPath(path)});
    }
    ec.clear();
    for (fs::directory_iterator it(folders.devices, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const int rank = familyOf(name).first;
        if (rank < 0)
            continue;
        const std::string path = (fs::path(folders.devices) / name).string();
        DeviceLayout::TtyNode node{name, files::resolvedPath(path)};
        if (node.path.empty())
            node.path = path;
        if (rank == 2) {
            // The serial core's own view: 0 (PORT_UNKNOWN) when no UART
            // answered at the port's address.
            std::ifstream type(fs::path(folders.ttyClass) / name / "type");
            int value = 0;
            node.uart = static_cast<bool>(type >> value) && value != 0;
        }
        layout.ttys.push_back(std::move(node));
    }
    for (unsigned com = 1; com <= PortAssignment::kComPorts; ++com) {
        if (const char *env = std::getenv(comPortVariable(com).c_str()); env && *env)
            layout.pins[com] = {env, files::resolvedPath(env)};
    }
    return layout;
}

} // namespace vf
