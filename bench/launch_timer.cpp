// Time from launching a program to its first top-level window being mapped
// on the X display, over several launches.
//
//   vf-launch-timer RUNS PROGRAM [ARGS...]
//
// Watches the root window for MapNotify before starting the program, so no
// map can be missed and no polling blurs the figure. The first mapped window
// that is not override-redirect (menus and tooltips are) counts. Prints
// "key=value" lines: each run, the median and the smallest.
#include "bench/lib/figures.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

using vf::bench::monoSeconds;

// Seconds until the first ordinary window maps; negative on time-out.
double launchOnce(Display *dpy, char **argv, double timeoutS)
{
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, True); // drop anything left from an earlier run

    pid_t pid = -1;
    const double t0 = monoSeconds();
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
        std::perror("posix_spawn");
        return -1;
    }
    double shown = -1;
    const int fd = ConnectionNumber(dpy);
    while (shown < 0 && monoSeconds() - t0 < timeoutS) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && !ev.xmap.override_redirect) {
                shown = monoSeconds() - t0;
                char *name = nullptr;
                if (XFetchName(dpy, ev.xmap.window, &name) && name) {
                    std::fprintf(stderr, "mapped: \"%s\"\n", name);
                    XFree(name);
                }
                break;
            }
        }
        if (shown >= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 100);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    XSelectInput(dpy, root, NoEventMask);
    return shown;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "cannot open display\n");
        return 2;
    }
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const double s = launchOnce(dpy, argv + 2, 30);
        if (s < 0) {
            std::fprintf(stderr, "run %d: no window within 30 s\n", i + 1);
            return 1;
        }
        ms.push_back(s * 1000);
        std::printf("run%d_ms=%.1f\n", i + 1, s * 1000);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("median_ms=%.1f\nmin_ms=%.1f\n", ms[ms.size() / 2], ms.front());
    XCloseDisplay(dpy);
    return 0;
}
