/*
 * Opens, reads and writes the analyzer's boot loader through hidapi, finding candidate nodes with
 * UsbHidNodesInPortOrder and holding a hidraw::TNodeLock on each node it opens. open() polls
 * tryOpen() until it succeeds, finds the node busy, or runs out of time. tryOpen() records in
 * FOpened the request and the port and sysfs path it chose, so a later open for the same request
 * follows the device back to that port. FReady records whether hid_init succeeded, and it gates
 * open, count and hid_exit. Each failure leaves a parenthesised reason in FError, which
 * lastError() returns.
 */
#include "HidapiTransport.h"

#include "Protocol.h"

#include <hidapi.h>
#include <udev/UdevUsb.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bsl430 {

namespace {

// This is the pause between open attempts: a 4000 ms wait allows about forty of them.
constexpr std::chrono::milliseconds kPollInterval{100};

using linuxudev::THidNode;

using linuxudev::UsbHidNodesInPortOrder;

// Converts hidapi's wide error text one character at a time with wcrtomb under the current C
// locale; a character that cannot be converted becomes '?', and a null pointer gives an empty
// string.
std::string narrow(const wchar_t* AText) {
    std::string s;
    if (!AText) return s;
    std::mbstate_t state{};
    char buf[8];
    for (; *AText; ++AText) {
        const std::size_t n = std::wcrtomb(buf, *AText, &state);
        if (n == static_cast<std::size_t>(-1)) s += '?';
        else s.append(buf, n);
    }
    return s;
}

}  // namespace

// Factory that hands this hidapi transport to callers as a plain Transport.
std::unique_ptr<Transport> makeTransport() { return std::make_unique<HidapiTransport>(); }

// A failed hid_init is kept in FReady rather than thrown, so open() can report it and the
// destructor can skip hid_exit.
HidapiTransport::HidapiTransport() : FReady(hid_init() == 0) {}

HidapiTransport::~HidapiTransport() {
    // Releases the device handle and lock before hidapi is shut down.
    close();
    if (FReady) hid_exit();
}

// Builds "(write: detail)" from hidapi's last error for FDevice, or just "(write)" when hidapi
// gives no text.
void HidapiTransport::noteError(const char* AWhat) {
    const std::string detail = narrow(hid_error(FDevice));
    FError = detail.empty() ? std::string("(") + AWhat + ")"
                            : std::string("(") + AWhat + ": " + detail + ")";
}

bool HidapiTransport::open(std::uint16_t AVid, std::uint16_t APid, int AIndex, int AWaitMs) {
    // Closing first drops any earlier handle and lock, so a reopen never holds two nodes; FOpened
    // survives this, which lets tryOpen follow the device.
    close();
    FError.clear();
    if (!FReady) {
        FError = "(hidapi could not start)";
        return false;
    }
    // A device coming back from a re-enumeration takes a while to appear, and udev may grant
    // access to its node a moment after that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AWaitMs);
    // With AWaitMs 0 the deadline is already past after the first failure, so exactly one attempt
    // is made; a positive wait also tells tryOpen the device is expected back from a
    // re-enumeration.
    while (!tryOpen(AVid, APid, AIndex, AWaitMs > 0)) {
        // A busy node ends the wait at once; only a device that is absent or not yet ready is
        // polled again.
        if (FBusy || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

bool HidapiTransport::tryOpen(std::uint16_t AVid, std::uint16_t APid, int AIndex,
                              bool AComingBack) {
    // Enumerates afresh on every attempt, so a node that appeared since the last poll is seen.
    const std::vector<THidNode> found = UsbHidNodesInPortOrder(AVid, APid);
    const THidNode* chosen = nullptr;
    // The same request names the device opened last while it is attached. One coming back
    // from a re-enumeration returns on its own port: any other device there is another
    // analyzer, whose boot loader must never get this one's password.
    const bool same = FOpened && FOpened->vid == AVid && FOpened->pid == APid &&
                      FOpened->index == AIndex && !FOpened->port.empty();
    if (same) {
        const auto it = std::find_if(found.begin(), found.end(),
                                     [&](const THidNode& d) { return d.Port == FOpened->port; });
        // The device lingers a moment on the bus after Load PC: its old node is not the RAM
        // BSL and answers nothing.
        if (it != found.end() && AComingBack && !it->SysPath.empty() &&
            it->SysPath == FOpened->sysPath) {
            FError = "(the boot loader on USB port " + FOpened->port + " has not left it yet)";
            return false;
        }
        // When the remembered port holds a node, the port decides and AIndex is not consulted.
        if (it != found.end()) chosen = &*it;
        else if (AComingBack) {
            FError = "(not back on USB port " + FOpened->port + ")";
            return false;
        }
    }
    if (!chosen) {
        // Example: with three nodes found, AIndex 3 fails with "(3 found)".
        if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= found.size()) {
            FError = "(" + std::to_string(found.size()) + " found)";
            return false;
        }
        chosen = &found[static_cast<std::size_t>(AIndex)];
    }
    // The lock is taken before hid_open_path and moved into FLock only after the open succeeds; on
    // any failure the local lock is simply dropped.
    hidraw::TNodeLock lock;
    if (!lockNode(chosen->Node, lock)) return false;
    FDevice = hid_open_path(chosen->Node.c_str());
    if (!FDevice) {
        FError = "(cannot open " + chosen->Node +
                 ": no access to the device? see 70-analyzer-bsl.rules)";
        return false;
    }
    FLock = std::move(lock);
    // Remembers where the device was found, so the next open with the same request looks on this
    // port first.
    FOpened = Opened{AVid, APid, AIndex, chosen->Port, chosen->SysPath};
    return true;
}

bool HidapiTransport::lockNode(const std::string& APath, hidraw::TNodeLock& ALock) {
    // Cleared first, so a busy result from an earlier attempt cannot end open()'s wait.
    FBusy = false;
    switch (hidraw::TNodeLock::Take(APath.c_str(), ALock)) {
    case hidraw::TLockResult::Locked: return true;
    case hidraw::TLockResult::Busy:
        FBusy = true;
        FError = "(" + APath +
                 " is in use by another updater; only one program at a time may update the "
                 "analyzer: close the other one)";
        return false;
    case hidraw::TLockResult::OpenFailed:
        // errno is taken to hold the failed open's error: EACCES gets the access hint, anything
        // else its strerror text.
        FError = errno == EACCES ? "(cannot open " + APath +
                                       ": no access to the device? see 70-analyzer-bsl.rules)"
                                 : "(cannot open " + APath + ": " + std::strerror(errno) + ")";
        return false;
    case hidraw::TLockResult::NotDevice:
        FError = "(" + APath + " is not a device node)";
        return false;
    case hidraw::TLockResult::LockFailed:
        FError = "(cannot lock " + APath + ": " + std::strerror(errno) + ")";
        return false;
    }
    // Reached only for a value outside the listed results, and treated as a failure.
    return false;
}

// Can be called any number of times: the handle becomes null and FLock is replaced by an empty
// lock.
void HidapiTransport::close() {
    if (FDevice) hid_close(FDevice);
    FDevice = nullptr;
    FLock = hidraw::TNodeLock();
}

bool HidapiTransport::isOpen() const { return FDevice != nullptr; }

bool HidapiTransport::write(const Report& AReport) {
    if (!FDevice) return false;
    // Success only when hid_write reports the whole report sent; a short write counts as a
    // failure.
    if (hid_write(FDevice, AReport.data(), AReport.size()) == static_cast<int>(AReport.size()))
        return true;
    noteError("write");
    return false;
}

ReadStatus HidapiTransport::read(Report& AReport, int ATimeoutMs) {
    if (!FDevice) return ReadStatus::Lost;
    // Zeroed first, so bytes past a short report read as 0.
    AReport.fill(0);
    int n = hid_read_timeout(FDevice, AReport.data(), AReport.size(), ATimeoutMs);
    // A negative count is an error and is reported as the device being lost; 0 means the timeout
    // passed with no report.
    if (n < 0) {
        noteError("read");
        return ReadStatus::Lost;
    }
    if (n == 0) return ReadStatus::Timeout;
    // A report handed over without its id byte starts with the length (at most 62, never the
    // id 0x3F): put the id back in front.
    if (n == static_cast<int>(kReportSize) - 1 && AReport[0] != kReportId) {
        // Shifts the bytes one place to the right, dropping the buffer's last byte, which this
        // read left zero, so the id can be written in front.
        std::copy_backward(AReport.begin(), AReport.end() - 1, AReport.end());
        AReport[0] = kReportId;
        ++n;
    }
    // Byte 1 holds the declared length, so a report needs 2 plus that many bytes; a 10-byte report
    // declaring 20 fails since 10 < 22, and it is zeroed but still returned as Ok, with the reason
    // in FError.
    if (n < 2 || n < 2 + AReport[1]) {
        FError = "(a report of " + std::to_string(n) + " bytes, shorter than it declares)";
        AReport.fill(0);
    }
    return ReadStatus::Ok;
}

int HidapiTransport::count(std::uint16_t AVid, std::uint16_t APid) {
    // With hidapi not started, it reports no devices instead of enumerating.
    return FReady ? static_cast<int>(UsbHidNodesInPortOrder(AVid, APid).size()) : 0;
}

std::string HidapiTransport::lastError() const { return FError; }

}  // namespace bsl430
