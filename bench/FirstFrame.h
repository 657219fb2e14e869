#pragma once
// A private X server (Xvfb, black root) for the start-up figures, and the moment a program's
// first frame reaches it: its top-level window mapped and a pixel at the window's middle no
// longer the root's black. Kept apart from Qt: Xlib's macros clash with Qt's names.

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

struct _XDisplay;

class TXServer {
public:
    TXServer();
    ~TXServer();
    TXServer(const TXServer&) = delete;
    TXServer& operator=(const TXServer&) = delete;

    // ":N", empty when the server did not start.
    const std::string& Display() const { return FDisplay; }

    // Milliseconds from AStart to the first frame of a new top-level window at least
    // AMinWidth wide, while AAlive holds; -1 when none came within ATimeout.
    double AwaitFirstFrame(std::chrono::steady_clock::time_point AStart, std::chrono::milliseconds ATimeout,
                           int AMinWidth, const std::function<bool()>& AAlive);

private:
    pid_t FServer = -1;
    std::string FDisplay;
    _XDisplay* FConnection = nullptr;
};
