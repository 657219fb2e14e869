#pragma once
// Tells a boot loader that is attached but closed to this user (no udev rule in effect yet)
// from one that is not there at all, and what the user must do about it; finds where the boot
// loader hangs on the USB bus.

#include <QString>
#include <QtGlobal>

// The device node (/dev/hidrawN) of the first attached HID device with these ids that this
// user may not open for reading and writing; empty when every such node is open to the user
// or none is attached.
QString InaccessibleHidNode(quint16 AVid, quint16 APid);

// The device node of the attached HID device with these ids at AUsbPath when another process
// holds the lock the BSL library takes on a node while it has it open (an exclusive flock);
// empty when the node is free, cannot be opened or none is there.
QString HidNodeLockedElsewhere(quint16 AVid, quint16 APid, const QString& AUsbPath);

// The place in the USB tree (udev's devpath of the usb_device) of the attached HID device with
// these ids that the BSL library's DEVICEINDEX=0 opens: APreferred (the place opened last)
// while such a device is attached there, else the first in USB port order; empty when none
// is attached.
QString HidDeviceUsbPath(quint16 AVid, quint16 APid, const QString& APreferred);

// The lines for the window: the node is closed to the user, the udev rule that opens it, the
// command that installs it, and that the analyzer must then be plugged in again.
QString MissingUdevRuleText(const QString& ANode);
