#include "HidrawIoctls.h"

#include <linux/hidraw.h>
#include <linux/input.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>

namespace sim::usb {

namespace {

// Copies ABytes into the caller's memory that the ioctl argument points at.
bool putArgument(UMockdevIoctlClient* AClient, const void* ABytes, std::size_t ALength) {
    GError* error = nullptr;
    const GObjectRef<UMockdevIoctlData> target(
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(AClient), 0, ALength, &error));
    const GErrorRef failure(error);
    if (!target || failure) return false;
    umockdev_ioctl_data_update(target.get(), 0, static_cast<guint8*>(const_cast<void*>(ABytes)),
                               static_cast<gint>(ALength));
    return true;
}

}  // namespace

// Learns through a toggle reference when its holder has the only reference left.
struct HidrawIoctls::SoleOwner {
    std::mutex lock;
    std::condition_variable changed;
    bool sole = false;

    // Runs on the thread that drops or takes the other last reference.
    static void onToggle(gpointer ASelf, GObject*, gboolean AIsLastRef) {
        auto* const self = static_cast<SoleOwner*>(ASelf);
        std::lock_guard guard(self->lock);
        self->sole = AIsLastRef;
        self->changed.notify_all();
    }
};

const std::vector<std::uint8_t>& reportDescriptor() {
    static const std::vector<std::uint8_t> descriptor{
        0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
        0x09, 0x01,        // Usage (1)
        0xA1, 0x01,        // Collection (Application)
        0x85, 0x3F,        //   Report ID (0x3F)
        0x95, 0x3F,        //   Report Count (63)
        0x75, 0x08,        //   Report Size (8)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x09, 0x01,        //   Usage (1)
        0x81, 0x02,        //   Input (Data, Variable, Absolute)
        0x09, 0x01,        //   Usage (1)
        0x91, 0x02,        //   Output (Data, Variable, Absolute)
        0xC0,              // End Collection
    };
    return descriptor;
}

HidrawIoctls::HidrawIoctls(std::uint16_t AVendorId, std::uint16_t AProductId)
    : FVendorId(AVendorId), FProductId(AProductId), FHandler(umockdev_ioctl_base_new()),
      FSoleOwner(std::make_unique<SoleOwner>()) {
    g_signal_connect(FHandler.get(), "handle-ioctl", G_CALLBACK(onIoctl), this);
    g_signal_connect(FHandler.get(), "handle-read", G_CALLBACK(onRead), this);
    g_signal_connect(FHandler.get(), "handle-write", G_CALLBACK(onWrite), this);
}

HidrawIoctls::~HidrawIoctls() {
    GObject* const handler = G_OBJECT(FHandler.release());
    SoleOwner* const watch = FSoleOwner.get();
    g_object_add_toggle_ref(handler, SoleOwner::onToggle, watch);
    g_object_unref(handler);
    bool sole;
    {
        std::unique_lock lock(watch->lock);
        sole = watch->changed.wait_for(lock, cReleaseWait, [watch] { return watch->sole; });
    }
    g_signal_handlers_disconnect_by_data(handler, this);
    if (!sole) {
        // Left to umockdev, which may still report to the watch.
        std::cerr << "umockdev still holds an emulated hidraw node's ioctl handler\n";
        (void)FSoleOwner.release();
        return;
    }
    g_object_remove_toggle_ref(handler, SoleOwner::onToggle, watch);
}

void HidrawIoctls::setSource(int AFd) {
    std::lock_guard lock(FReports);
    FSource = AFd;
    FLengths.clear();
}

void HidrawIoctls::queued(std::size_t ALength) {
    std::lock_guard lock(FReports);
    FLengths.push_back(ALength);
}

void HidrawIoctls::setGone() {
    std::lock_guard lock(FReports);
    FGone = true;
    FSource = -1;
    FLengths.clear();
}

gboolean HidrawIoctls::onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* AClient, gpointer ASelf) {
    // Written reports flow through the node's PTY; only a gone device is answered here.
    if (!static_cast<HidrawIoctls*>(ASelf)->FGone) return FALSE;
    umockdev_ioctl_client_complete(AClient, -1, ENODEV);
    return TRUE;
}

gboolean HidrawIoctls::onRead(UMockdevIoctlBase*, UMockdevIoctlClient* AClient, gpointer ASelf) {
    return static_cast<HidrawIoctls*>(ASelf)->readReport(AClient);
}

bool HidrawIoctls::readReport(UMockdevIoctlClient* AClient) {
    std::lock_guard lock(FReports);
    if (FGone) {
        umockdev_ioctl_client_complete(AClient, -1, ENODEV);
        return true;
    }
    // No whole report known: the read goes to the node as it is (a program polls first, so
    // this is a read that would wait).
    if (FSource < 0 || FLengths.empty()) return false;
    const std::size_t length = FLengths.front();
    FLengths.pop_front();
    // The report's bytes are in the node, or on their way: the device side writes them right
    // after queueing their length.
    std::vector<std::uint8_t> report(length);
    std::size_t got = 0;
    while (got < length) {
        pollfd p{FSource, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        const ssize_t n = ::read(FSource, report.data() + got, length - got);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    if (got < length) {
        umockdev_ioctl_client_complete(AClient, -1, EIO);
        return true;
    }
    // A reader with less room gets the report's start; the rest is dropped, as hidraw does.
    UMockdevIoctlData* const buffer = umockdev_ioctl_client_get_arg(AClient);
    const std::size_t room = buffer && buffer->data_len > 0
                                 ? static_cast<std::size_t>(buffer->data_len)
                                 : 0;
    const std::size_t n = std::min(room, length);
    if (n > 0) umockdev_ioctl_data_update(buffer, 0, report.data(), static_cast<gint>(n));
    umockdev_ioctl_client_complete(AClient, static_cast<glong>(n), 0);
    return true;
}

gboolean HidrawIoctls::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* AClient, gpointer ASelf) {
    return static_cast<HidrawIoctls*>(ASelf)->answer(AClient);
}

bool HidrawIoctls::answer(UMockdevIoctlClient* AClient) {
    if (FGone) {
        umockdev_ioctl_client_complete(AClient, -1, ENODEV);
        return true;
    }
    const std::vector<std::uint8_t>& descriptor = reportDescriptor();
    const gulong request = umockdev_ioctl_client_get_request(AClient);
    bool done = false;
    if (request == HIDIOCGRDESCSIZE) {
        const int size = static_cast<int>(descriptor.size());
        done = putArgument(AClient, &size, sizeof size);
    } else if (request == HIDIOCGRDESC) {
        hidraw_report_descriptor answer{};
        answer.size = static_cast<__u32>(descriptor.size());
        std::memcpy(answer.value, descriptor.data(), descriptor.size());
        done = putArgument(AClient, &answer, sizeof answer);
    } else if (request == HIDIOCGRAWINFO) {
        hidraw_devinfo info{};
        info.bustype = BUS_USB;
        info.vendor = static_cast<__s16>(FVendorId);
        info.product = static_cast<__s16>(FProductId);
        done = putArgument(AClient, &info, sizeof info);
    } else {
        umockdev_ioctl_client_complete(AClient, -1, ENOTTY);
        return true;
    }
    if (done) umockdev_ioctl_client_complete(AClient, 0, 0);
    else umockdev_ioctl_client_complete(AClient, -1, EFAULT);
    return true;
}

}  // namespace sim::usb
