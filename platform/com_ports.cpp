/*
 * Resolves a port number in order: a pointed device first, then the found assignment, with the
 * environment read here only while no assignment is set.
 */
#include "com_ports.h"

#include <cstdlib>

namespace vf {

std::string comPortVariable(unsigned port)
{
    return "VINTRELLE_COM" + std::to_string(port);
}

std::string devicePathForPort(unsigned port)
{
    if (port == 0)
        return std::string();
    // A variable set to an empty string counts as unset.
    if (const char *env = std::getenv(comPortVariable(port).c_str()); env && *env)
        return env;
    return std::string();
}

} // namespace vf

namespace vf {

std::string PortMap::deviceFor(unsigned port) const
{
    const auto it = pointed_.find(port);
    // An entry wins even when its device is empty.
    if (it != pointed_.end())
        return it->second;
    return found_ ? found_->deviceFor(port) : devicePathForPort(port);
}

void PortMap::pointAt(unsigned port, std::string device)
{
    pointed_[port] = std::move(device);
}

} // namespace vf
