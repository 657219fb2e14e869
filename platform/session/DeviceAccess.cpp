#include "DeviceAccess.h"

#include "UdevRule.h"

#include <QFile>

#include <udev/UdevUsb.h>

#include <unistd.h>

QString InaccessibleHidNode(quint16 AVid, quint16 APid)
{
    for (const linuxudev::THidNode& node : linuxudev::UsbHidNodes(AVid, APid))
        if (::access(node.Node.c_str(), R_OK | W_OK) != 0)
            return QFile::decodeName(node.Node.c_str());
    return QString();
}

QString MissingUdevRuleText(const QString& ANode)
{
    return QStringLiteral("The analyzer's boot loader is connected, but this user may not open it (%1): the udev rule "
                          "%2 is not in effect.\r\n"
                          "Install it with:\r\n"
                          "echo '%3' | sudo tee /etc/udev/rules.d/%2 && sudo udevadm control --reload-rules\r\n"
                          "Then unplug the analyzer and plug it in again.")
        .arg(ANode, QString::fromUtf8(cUdevRuleFileName), QString::fromUtf8(cUdevRule));
}
