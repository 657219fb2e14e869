/*
 * Finds the HID nodes of a USB device by vendor and product id and reports on them: the first node
 * this user cannot both read and write, a node another process holds locked, the USB path to use,
 * and the text that tells how to install the missing udev rule. Each lookup returns an empty
 * QString when nothing applies.
 */
#include "DeviceAccess.h"

#include "UdevRule.h"

#include <QFile>

#include <hidraw/NodeLock.h>
#include <udev/UdevUsb.h>

#include <unistd.h>

// The first node that fails the read-and-write check is named; no nodes at all also gives an empty
// string.
QString InaccessibleHidNode(quint16 AVid, quint16 APid)
{
    for (const linuxudev::THidNode& node : linuxudev::UsbHidNodes(AVid, APid))
        if (::access(node.Node.c_str(), R_OK | W_OK) != 0)
            return QFile::decodeName(node.Node.c_str());
    return QString();
}

QString HidNodeLockedElsewhere(quint16 AVid, quint16 APid, const QString& AUsbPath)
{
    const std::string usbPath = AUsbPath.toStdString();
    for (const linuxudev::THidNode& node : linuxudev::UsbHidNodes(AVid, APid)) {
        // An empty AUsbPath matches no node, so the result is then empty.
        if (usbPath.empty() || node.UsbPath != usbPath)
            continue;
        // Asked as the library asks, and let go at once.
        hidraw::TNodeLock probe;
        // Only Busy counts as held; any other result of Take does not.
        const bool held = hidraw::TNodeLock::Take(node.Node.c_str(), probe) == hidraw::TLockResult::Busy;
        if (held)
            return QFile::decodeName(node.Node.c_str());
    }
    return QString();
}

QString HidDeviceUsbPath(quint16 AVid, quint16 APid, const QString& APreferred)
{
    // A node on the preferred path keeps it; otherwise the first in port order wins. Nodes on A
    // and B: preferring B gives B, preferring C gives A.
    const std::vector<linuxudev::THidNode> nodes = linuxudev::UsbHidNodesInPortOrder(AVid, APid);
    const std::string preferred = APreferred.toStdString();
    for (const linuxudev::THidNode& node : nodes)
        if (!preferred.empty() && node.UsbPath == preferred)
            return APreferred;
    return nodes.empty() ? QString() : QString::fromStdString(nodes.front().UsbPath);
}

QString MissingUdevRuleText(const QString& ANode)
{
    // %2 appears twice and takes the rule's file name; %3 sits inside single quotes in the shell
    // line.
    return QStringLiteral("The analyzer's boot loader is connected, but this user may not open it (%1): the udev rule "
                          "%2 is not in effect.\r\n"
                          "Install it with:\r\n"
                          "echo '%3' | sudo tee /etc/udev/rules.d/%2 && sudo udevadm control --reload-rules\r\n"
                          "Then unplug the analyzer and plug it in again.")
        .arg(ANode, QString::fromUtf8(cUdevRuleFileName), QString::fromUtf8(cUdevRule));
}
