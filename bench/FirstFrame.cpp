/*
 * Starts a private Xvfb as a child process, learns its display number through a pipe, and keeps
 * one Xlib connection that watches the root window for mapped windows. AwaitFirstFrame reads those
 * map events and takes the first top-level window that is wide enough. It then polls a small block
 * at that window's middle until a pixel is no longer black. A failed start leaves Display() empty,
 * and AwaitFirstFrame then returns -1.
 */
#include "FirstFrame.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawnp, so the server inherits this process's environment.
extern char** environ;

namespace {

// Reads the display number Xvfb writes on -displayfd, within ATimeoutMs.
std::string ReadDisplay(int AFd, int ATimeoutMs)
{
    // Reads one byte at a time, polling in 100 ms slices. For example, "99\n" gives ":99". A bare
    // newline, end of file, a read error or the deadline give an empty string.
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd fd{AFd, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0)
            continue;
        char c = 0;
        if (read(AFd, &c, 1) != 1)
            break;
        if (c == '\n')
            return number.empty() ? std::string() : ":" + number;
        number += c;
    }
    return std::string();
}

// Whether any pixel of a small block at the window's middle differs from black.
bool Drawn(Display* ADisplay, Window AWindow, int AWidth, int AHeight)
{
    constexpr int cBlock = 8;
    // For example, a 547 x 450 window gives an 8 x 8 block from (269, 221). The 0xFFFFFF mask
    // keeps the 24 colour bits of the 24-bit screen.
    XImage* image = XGetImage(ADisplay, AWindow, AWidth / 2 - cBlock / 2, AHeight / 2 - cBlock / 2, cBlock, cBlock,
                              AllPlanes, ZPixmap);
    if (!image)
        return false;
    bool drawn = false;
    for (int y = 0; y < cBlock && !drawn; ++y)
        for (int x = 0; x < cBlock && !drawn; ++x)
            drawn = (XGetPixel(image, x, y) & 0xFFFFFF) != 0;
    XDestroyImage(image);
    return drawn;
}

// Replaces Xlib's default handler, which ends the process, so a failed query on a vanished window
// only fails that call.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;  // a window that went between the event and the look
}

}  // namespace

TXServer::TXServer()
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes descriptor 3, the one named after -displayfd. The
    // read end is closed there.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-br",          "-nolisten",
                          "tcp",  "-screen",    "0", "1280x1024x24", nullptr};
    const int spawned = posix_spawnp(&FServer, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so the read sees end of file if the server exits without
    // writing.
    close(pipeFds[1]);
    if (spawned != 0) {
        // Marked -1 so the destructor does not signal a process that never started.
        FServer = -1;
        close(pipeFds[0]);
        return;
    }
    FDisplay = ReadDisplay(pipeFds[0], 10000);
    close(pipeFds[0]);
    if (!FDisplay.empty())
        FConnection = XOpenDisplay(FDisplay.c_str());
    if (!FConnection) {
        FDisplay.clear();
        return;
    }
    XSetErrorHandler(IgnoreErrors);
    // Substructure notification on the root window delivers MapNotify for each top-level window.
    // XSync makes the selection take effect before any program is launched.
    XSelectInput(FConnection, DefaultRootWindow(FConnection), SubstructureNotifyMask);
    XSync(FConnection, False);
}

TXServer::~TXServer()
{
    if (FConnection)
        XCloseDisplay(FConnection);
    // The connection is closed before the server is stopped with SIGTERM. waitpid then reaps the
    // child.
    if (FServer > 0) {
        kill(FServer, SIGTERM);
        waitpid(FServer, nullptr, 0);
    }
}

double TXServer::AwaitFirstFrame(std::chrono::steady_clock::time_point AStart, std::chrono::milliseconds ATimeout,
                                 int AMinWidth, const std::function<bool()>& AAlive)
{
    if (!FConnection)
        return -1;
    Window window = 0;
    int width = 0, height = 0;
    // The deadline counts from AStart, so time spent launching the program counts toward ATimeout.
    const auto end = AStart + ATimeout;
    while (std::chrono::steady_clock::now() < end && AAlive()) {
        while (XPending(FConnection)) {
            XEvent event;
            XNextEvent(FConnection, &event);
            XWindowAttributes attributes;
            // Only the first mapped window at least AMinWidth wide is kept, which skips small
            // helper windows. Later maps are read and ignored.
            if (event.type == MapNotify && !window && XGetWindowAttributes(FConnection, event.xmap.window, &attributes)
                && attributes.width >= AMinWidth) {
                window = event.xmap.window;
                width = attributes.width;
                height = attributes.height;
            }
        }
        if (window && Drawn(FConnection, window, width, height)) {
            // The events of this program's windows are not the next one's.
            XSync(FConnection, True);
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - AStart).count();
        }
        // A 200 µs pause between polls keeps the loop from spinning.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Discards the events left queued, as the success path does.
    XSync(FConnection, True);
    return -1;
}
