// One updater per analyzer on the machine: the lock named by the device's place in the USB
// tree, tried within this process and with a real second process (this test program started
// again). The places are made up and unique to this run: the names are machine-wide.

#include <session/DeviceLock.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <cstdio>
#include <iostream>

namespace {

constexpr int cExitAcquired = 10;
constexpr int cExitBusy = 11;
constexpr int cExitFailed = 12;

// The other process: takes the lock of LOCK_USB_PATH, says so, holds it until its standard
// input closes.
int RunOtherProcess()
{
    TDeviceLock::TStatus status;
    QString erMsg;
    const auto lock = TDeviceLock::Acquire(qEnvironmentVariable("LOCK_USB_PATH"), status, erMsg);
    std::cout << (lock ? "acquired" : erMsg.toStdString()) << std::endl;
    while (lock && std::getchar() != EOF) {
    }
    switch (status) {
    case TDeviceLock::TStatus::Acquired: return cExitAcquired;
    case TDeviceLock::TStatus::Busy: return cExitBusy;
    case TDeviceLock::TStatus::Failed: break;
    }
    return cExitFailed;
}

QString UniquePlace(const QString& APorts = "1-1")
{
    return "/devices/pci" + QUuid::createUuid().toString(QUuid::Id128).left(8) + ":00/0000:00:14.0/usb1/" + APorts;
}

TDeviceLock::TStatus Try(const QString& AUsbPath)
{
    TDeviceLock::TStatus status;
    QString erMsg;
    const auto lock = TDeviceLock::Acquire(AUsbPath, status, erMsg);
    Q_UNUSED(lock);
    return status;
}

}  // namespace

class TestDeviceLock : public QObject {
    Q_OBJECT
private slots:
    void heldUntilReleased()
    {
        const QString place = UniquePlace();
        TDeviceLock::TStatus status;
        QString erMsg;
        auto lock = TDeviceLock::Acquire(place, status, erMsg);
        QVERIFY2(lock, qPrintable(erMsg));
        QCOMPARE(status, TDeviceLock::TStatus::Acquired);
        QCOMPARE(lock->UsbPath(), place);
        QCOMPARE(Try(place), TDeviceLock::TStatus::Busy);
        // Another device is another lock.
        QCOMPARE(Try(UniquePlace()), TDeviceLock::TStatus::Acquired);
        lock.reset();
        QCOMPARE(Try(place), TDeviceLock::TStatus::Acquired);
    }

    // A device deep behind hubs: its name is a digest, and places that share a long beginning
    // stay apart.
    void deepPlaces()
    {
        const QString hubs = "1-1.2.3.4.5.6.7/1-1.2.3.4.5.6.7:1.0/../" + QString(60, u'x');
        const QString first = UniquePlace(hubs + "a");
        const QString second = first.chopped(1) + "b";
        QVERIFY(TDeviceLock::Name(first).size() < 108);
        TDeviceLock::TStatus status;
        QString erMsg;
        const auto lock = TDeviceLock::Acquire(first, status, erMsg);
        QVERIFY2(lock, qPrintable(erMsg));
        QCOMPARE(Try(first), TDeviceLock::TStatus::Busy);
        QCOMPARE(Try(second), TDeviceLock::TStatus::Acquired);
    }

    void unknownPlace()
    {
        TDeviceLock::TStatus status;
        QString erMsg;
        QVERIFY(!TDeviceLock::Acquire(QString(), status, erMsg));
        QCOMPARE(status, TDeviceLock::TStatus::Failed);
        QVERIFY(!erMsg.isEmpty());
    }

    // Another process meets the lock while this one holds it, and gets it once this one is
    // gone, however it went.
    void otherProcess()
    {
        const QString place = UniquePlace();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOCK_USB_PATH", place);
        QProcess holder;
        holder.setProcessEnvironment(env);
        holder.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(holder.waitForStarted(10000) && holder.waitForReadyRead(10000));
        QCOMPARE(QString::fromUtf8(holder.readLine()).trimmed(), QString("acquired"));
        QCOMPARE(Try(place), TDeviceLock::TStatus::Busy);
        holder.kill();
        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(Try(place), TDeviceLock::TStatus::Acquired);

        TDeviceLock::TStatus status;
        QString erMsg;
        const auto lock = TDeviceLock::Acquire(place, status, erMsg);
        QVERIFY(lock);
        QProcess refused;
        refused.setProcessEnvironment(env);
        refused.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(refused.waitForFinished(10000));
        QCOMPARE(refused.exitCode(), cExitBusy);
    }
};

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet("LOCK_USB_PATH"))
        return RunOtherProcess();
    QCoreApplication app(argc, argv);
    TestDeviceLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_device_lock.moc"
