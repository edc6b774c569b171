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
    if (const char *env = std::getenv(comPortVariable(port).c_str()); env && *env)
        return env;
    return "/dev/ttyS" + std::to_string(port - 1);
}

} // namespace vf
