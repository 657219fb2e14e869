/*
 * Asks logind for a shutdown, sleep and idle inhibitor on the given bus. Only when that answer is
 * a policy refusal does it ask again for sleep and idle alone. It keeps a private duplicate of the
 * returned descriptor in FFd. Any failure leaves FFd at -1 and its cause in FReason, which Held
 * and Reason report. The destructor closes the descriptor, which ends the inhibitor.
 */
#include "SleepInhibitor.h"

#include <codesite/CodeSite.h>

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QStringList>
#include <QVariant>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString cService = QStringLiteral("org.freedesktop.login1");
const QString cPath = QStringLiteral("/org/freedesktop/login1");
const QString cInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString cWhat = QStringLiteral("shutdown:sleep:idle");
const QString cWhatWithoutShutdown = QStringLiteral("sleep:idle");
// Answers of a policy that says no, after which asking for less may still be granted.
const QStringList cRefusals{QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                            QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")};

}  // namespace

TSleepInhibitor::TSleepInhibitor(const QString& AWho, const QString& AWhy)
    : TSleepInhibitor(QDBusConnection::systemBus(), AWho, AWhy)
{
}

TSleepInhibitor::TSleepInhibitor(QDBusConnection ABus, const QString& AWho, const QString& AWhy)
{
    // Stays empty unless the first, fuller request was refused; it selects the third log message
    // below.
    QString shutdownRefused;
    if (!ABus.isConnected()) {
        const QString detail = ABus.lastError().message();
        FReason = QStringLiteral("no system bus") + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail);
    } else {
        // Inhibit takes what, who, why and mode in that order; the call blocks for at most
        // cCallTimeoutMs.
        const auto inhibit = [&](const QString& AWhat) {
            QDBusMessage call = QDBusMessage::createMethodCall(cService, cPath, cInterface, QStringLiteral("Inhibit"));
            call << AWhat << AWho << AWhy << QStringLiteral("block");
            return ABus.call(call, QDBus::Block, cCallTimeoutMs);
        };
        QDBusMessage reply = inhibit(cWhat);
        // logind's policy may grant sleep but not shutdown (a session that is not active): sleep
        // is then still kept away, as before shutdown was asked for too.
        if (reply.type() == QDBusMessage::ErrorMessage && cRefusals.contains(reply.errorName())) {
            shutdownRefused = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
            reply = inhibit(cWhatWithoutShutdown);
        }
        // An error here is either the second answer or a first answer that was not a refusal, such
        // as logind being absent from the bus.
        if (reply.type() == QDBusMessage::ErrorMessage) {
            FReason = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        } else if (reply.arguments().size() != 1 || !reply.arguments().front().canConvert<QDBusUnixFileDescriptor>()) {
            FReason = QStringLiteral("logind answered Inhibit without a file descriptor");
        } else {
            // The reply's descriptor closes with the reply: keep a copy of our own.
            const auto fd = reply.arguments().front().value<QDBusUnixFileDescriptor>();
            // F_DUPFD_CLOEXEC returns the lowest free descriptor with close-on-exec set, so a
            // started child does not keep the inhibitor alive. An invalid or failed copy leaves
            // FFd below zero.
            FFd = fd.isValid() ? ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
            if (FFd < 0)
                FReason = QStringLiteral("logind answered Inhibit with an unusable file descriptor");
        }
    }
    if (!Held())
        CodeSite()->Send(QStringLiteral("Shutdown, sleep and idle not inhibited; the update goes on without it"),
                         FReason);
    else if (shutdownRefused.isEmpty())
        CodeSite()->Send(QStringLiteral("Shutdown, sleep and idle inhibited while the update runs"), AWhy);
    else
        CodeSite()->Send(QStringLiteral("Sleep and idle inhibited while the update runs, shutdown not"),
                         shutdownRefused);
}

TSleepInhibitor::~TSleepInhibitor()
{
    // Nothing is held, so there is no descriptor to close and no release to log.
    if (FFd < 0)
        return;
    ::close(FFd);
    CodeSite()->Send(QStringLiteral("Inhibitor released"), QString());
}
