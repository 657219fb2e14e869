// One running copy per working folder, tried with real second processes: this test program
// started again as the other copy.

#include <session/InstanceLock.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace {

// One exit code per lock status, so Finish can tell from the exit code alone which status the
// other copy got.
constexpr int cExitAcquired = 10;
constexpr int cExitBusy = 11;
constexpr int cExitFailed = 12;

// The other copy: takes the lock in the folder named by LOCK_FOLDER, reports, and when
// LOCK_HOLD is set holds it until its standard input closes.
int RunOtherCopy()
{
    // Acquire fills status and erMsg as out parameters, and the lock is held only while the
    // returned object lives.
    TInstanceLock::TStatus status;
    QString erMsg;
    const auto lock = TInstanceLock::Acquire(qEnvironmentVariable("LOCK_FOLDER"), status, erMsg);
    // The parent reads exactly one line: "acquired" on success, otherwise the message with CR LF
    // pairs turned into spaces. A message of several lines would otherwise be cut at its first
    // line by readLine in Start.
    std::cout << (status == TInstanceLock::TStatus::Acquired ? "acquired" : erMsg.replace("\r\n", " ").toStdString())
              << std::endl;
    // When holding, the copy reads standard input until EOF. Finish closes the write channel, so
    // the lock lives in this process exactly until the test calls Finish. Without LOCK_HOLD the
    // copy ends at once and so releases the lock.
    if (lock && qEnvironmentVariableIsSet("LOCK_HOLD"))
        while (std::getchar() != EOF) {
        }
    // Failed leaves the switch and reaches the final return, so any status not listed also ends as
    // cExitFailed.
    switch (status) {
    case TInstanceLock::TStatus::Acquired: return cExitAcquired;
    case TInstanceLock::TStatus::Busy: return cExitBusy;
    case TInstanceLock::TStatus::Failed: break;
    }
    return cExitFailed;
}

// QProcess can be neither copied nor moved, so it sits behind a unique_ptr to let Start return the
// struct by value. Line keeps the other copy's first output line.
struct TOtherCopy {
    std::unique_ptr<QProcess> Process = std::make_unique<QProcess>();
    QString Line;
};

// AReadOnly: the other copy sees AFolder on a read-only file system (a mount of its own, in
// a user and mount namespace of its own).
TOtherCopy Start(const QString& AFolder, bool AHold, bool AReadOnly = false)
{
    TOtherCopy copy;
    // The child gets the whole environment plus LOCK_FOLDER. That variable is what makes main run
    // RunOtherCopy instead of the tests.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCK_FOLDER", AFolder);
    if (AHold)
        env.insert("LOCK_HOLD", "1");
    copy.Process->setProcessEnvironment(env);
    // unshare -r maps the user to root in a new user namespace, and -m gives a new mount
    // namespace. Inside them, sh bind-mounts the folder onto itself, remounts that bind read-only,
    // and then execs $0, which is the test program passed as the first argument after the script.
    // The read-only view exists only in that namespace, so this process still sees the folder
    // writable.
    if (AReadOnly)
        copy.Process->start("unshare", {"-rm", "sh", "-c",
                                        "mount --bind \"$LOCK_FOLDER\" \"$LOCK_FOLDER\" && "
                                        "mount -o remount,bind,ro \"$LOCK_FOLDER\" && exec \"$0\"",
                                        QCoreApplication::applicationFilePath()});
    else
        copy.Process->start(QCoreApplication::applicationFilePath(), {});
    // Waiting for the first output line means the other copy has already finished Acquire. A
    // holding copy therefore owns the lock once Start returns, and a hang becomes a fatal abort
    // after 10 s.
    if (!copy.Process->waitForStarted(10000) || !copy.Process->waitForReadyRead(10000))
        qFatal("the other copy did not start");
    copy.Line = QString::fromUtf8(copy.Process->readLine()).trimmed();
    return copy;
}

int Finish(TOtherCopy& ACopy)
{
    // Closing standard input gives a holding copy its EOF. A copy that does not hold has already
    // ended or soon will, so closing changes nothing for it.
    ACopy.Process->closeWriteChannel();
    if (!ACopy.Process->waitForFinished(10000))
        qFatal("the other copy did not end");
    return ACopy.Process->exitCode();
}

}  // namespace

class TestInstanceLock : public QObject {
    Q_OBJECT
private slots:
    // The lock is taken here in two levels of folders that do not exist yet. While it lives, a
    // second process must get Busy with a message that names the lock's path; after the scope
    // ends, a second process must get it.
    void secondCopyIsRefusedWhileFirstRuns()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("ovk/trelmint");
        TInstanceLock::TStatus status;
        QString erMsg;
        {
            const auto lock = TInstanceLock::Acquire(folder, status, erMsg);
            QVERIFY2(lock, qPrintable(erMsg));
            QCOMPARE(status, TInstanceLock::TStatus::Acquired);
            QVERIFY(erMsg.isEmpty());

            TOtherCopy other = Start(folder, false);
            QCOMPARE(Finish(other), cExitBusy);
            QVERIFY2(other.Line.startsWith("The firmware updater is already running."), qPrintable(other.Line));
            QVERIFY(other.Line.contains(lock->Path()));
        }
        // Released with the object: the next copy gets it.
        TOtherCopy next = Start(folder, false);
        QCOMPARE(Finish(next), cExitAcquired);
    }

    // The roles are reversed here: the child holds the lock and this process is refused with Busy
    // and a null result. Once Finish has ended the holder, the same call succeeds.
    void thisCopyIsRefusedWhileAnotherHoldsIt()
    {
        QTemporaryDir dir;
        TOtherCopy holder = Start(dir.path(), true);
        QCOMPARE(holder.Line, QString("acquired"));
        TInstanceLock::TStatus status;
        QString erMsg;
        QVERIFY(!TInstanceLock::Acquire(dir.path(), status, erMsg));
        QCOMPARE(status, TInstanceLock::TStatus::Busy);
        QCOMPARE(Finish(holder), cExitAcquired);
        // The returned lock is a temporary that is released at the end of this statement; only its
        // being non-null is checked.
        QVERIFY(TInstanceLock::Acquire(dir.path(), status, erMsg));
        QCOMPARE(status, TInstanceLock::TStatus::Acquired);
    }

    // kill ends the holder without any cleanup of its own. The lock file is left behind, yet
    // acquiring must still work, so the lock belongs to the process and not to the file's
    // presence.
    void lockOfKilledCopyIsFree()
    {
        QTemporaryDir dir;
        TOtherCopy holder = Start(dir.path(), true);
        QCOMPARE(holder.Line, QString("acquired"));
        holder.Process->kill();
        QVERIFY(holder.Process->waitForFinished(10000));
        // The file is still there, its lock died with the process.
        QVERIFY(QFile::exists(dir.filePath(TInstanceLock::FileName())));
        TInstanceLock::TStatus status;
        QString erMsg;
        QVERIFY2(TInstanceLock::Acquire(dir.path(), status, erMsg), qPrintable(erMsg));
    }

    // lstat judges each path itself and does not follow a link. Masking the mode with 077 must
    // give 0, meaning no group or other bits on either folder level or on the lock file.
    void missingFoldersAreMadePrivate()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("ovk/trelmint");
        TInstanceLock::TStatus status;
        QString erMsg;
        QVERIFY(TInstanceLock::Acquire(folder, status, erMsg));
        for (const QString& path : {dir.filePath("ovk"), folder, folder + "/" + TInstanceLock::FileName()}) {
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            QCOMPARE(st.st_mode & 077, 0u);
        }
    }

    // Two rows: the link points at an existing file, or at nothing at all.
    void linkInPlaceOfLockFileIsRefused_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file of someone") << true;
        QTest::newRow("dangling link") << false;
    }

    // A symbolic link at the lock's name must make Acquire fail. The target must not be created
    // when it was missing, and must keep its 4 bytes of "keep" when it existed.
    void linkInPlaceOfLockFileIsRefused()
    {
        QFETCH(bool, targetExists);
        QTemporaryDir dir;
        const QString target = dir.filePath("victim");
        if (targetExists) {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep");
        }
        // On Unix, QFile::link(target, name) makes name a symbolic link to target.
        QVERIFY(QFile::link(target, dir.filePath(TInstanceLock::FileName())));
        TInstanceLock::TStatus status;
        QString erMsg;
        QVERIFY(!TInstanceLock::Acquire(dir.path(), status, erMsg));
        QCOMPARE(status, TInstanceLock::TStatus::Failed);
        QVERIFY2(erMsg.startsWith("Cannot open lock file"), qPrintable(erMsg));
        QCOMPARE(QFile::exists(target), targetExists);
        if (targetExists)
            QCOMPARE(QFileInfo(target).size(), 4);
    }

    // Anything but the user's own regular file at the lock's name makes the start fail with a
    // message that names the file and what to do; the entry itself is left alone.
    void unusableLockEntry_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a file") << "link";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("folder") << "folder";
        QTest::newRow("file of another user") << "foreign";
    }

    void unusableLockEntry()
    {
        // Each branch puts one kind of entry at the lock's name before Acquire runs.
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString lockPath = dir.filePath(TInstanceLock::FileName());
        const QByteArray native = QFile::encodeName(lockPath);
        const QString target = dir.filePath("victim");
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else if (kind == "link" || kind == "dangling") {
            if (kind == "link") {
                QFile f(target);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("keep");
            }
            QVERIFY(QFile::link(target, lockPath));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(lockPath));
        } else {
            // Giving a file to another user needs root. Without it the row is skipped rather than
            // failed.
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another user");
            QFile f(lockPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        }
        // The inode and mode are recorded now and compared after Acquire. Together they show the
        // entry was neither replaced nor given other permissions.
        struct stat before {};
        QCOMPARE(::lstat(native.constData(), &before), 0);

        TInstanceLock::TStatus status;
        QString erMsg;
        QVERIFY(!TInstanceLock::Acquire(dir.path(), status, erMsg));
        QCOMPARE(status, TInstanceLock::TStatus::Failed);
        // The message must quote the path and tell the user to remove exactly that path.
        QVERIFY2(erMsg.contains("\"" + lockPath + "\""), qPrintable(erMsg));
        QVERIFY2(erMsg.contains("remove \"" + lockPath + "\" and start the updater again"), qPrintable(erMsg));

        struct stat after {};
        QCOMPARE(::lstat(native.constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        if (kind == "link")
            QCOMPARE(QFileInfo(target).size(), 4);
    }

    // A working folder that takes no writes: the message says so and points at a folder that
    // works, not at removing a lock file that cannot be removed there.
    void readOnlyWorkingFolder_data()
    {
        QTest::addColumn<bool>("lockFileThere");
        QTest::newRow("no lock file yet") << false;
        QTest::newRow("lock file of an earlier run") << true;
    }
    void readOnlyWorkingFolder()
    {
        // Rows cover a fresh folder and a folder that already holds a lock file, seen through a
        // read-only mount.
        QFETCH(bool, lockFileThere);
        // unshare -rm true exits with 0 only where unprivileged user and mount namespaces work.
        // Elsewhere the read-only mount cannot be made, so the test is skipped.
        if (QProcess::execute("unshare", {"-rm", "true"}) != 0)
            QSKIP("no user and mount namespaces here to make a read-only file system");
        QTemporaryDir dir;
        const QString folder = dir.filePath("ovk/trelmint");
        QVERIFY(QDir().mkpath(folder));
        // Both folder levels are set to 0700 so they pass the privacy checks that
        // unsafeWorkingFolder shows Acquire makes. The run then gets as far as writing on the
        // read-only mount.
        QCOMPARE(::chmod(QFile::encodeName(dir.filePath("ovk")).constData(), 0700), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        if (lockFileThere) {
            TInstanceLock::TStatus status;
            QString erMsg;
            // The lock taken here is released when the if block ends, but its file stays for the
            // read-only copy to meet.
            QVERIFY2(TInstanceLock::Acquire(folder, status, erMsg), qPrintable(erMsg));
        }
        TOtherCopy other = Start(folder, false, true);
        QCOMPARE(Finish(other), cExitFailed);
        // The message must carry the system's error text and point to TMPDIR. It must not suggest
        // removing anything.
        QVERIFY2(other.Line.contains("Read-only file system"), qPrintable(other.Line));
        QVERIFY2(other.Line.contains("TMPDIR set to a folder of your own"), qPrintable(other.Line));
        QVERIFY2(!other.Line.contains("remove"), qPrintable(other.Line));
    }

    // The working folder is judged as it is, never followed: a link in its place, a folder of
    // another user's or one that others may write to is refused, and nothing is made there.
    // clang-format off
    void unsafeWorkingFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("link to a folder of the user's") << "link" << "it is a symbolic link";
        QTest::newRow("group may write") << "group" << "others may write to it";
        QTest::newRow("others may write") << "others" << "others may write to it";
        QTest::newRow("folder of another user") << "foreign" << "it belongs to another user";
    }
    // clang-format on

    void unsafeWorkingFolder()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // Each kind puts an unsafe entry where the working folder should be; the ovk level above
        // it is made normally.
        QTemporaryDir dir;
        const QString folder = dir.filePath("ovk/trelmint");
        const QByteArray native = QFile::encodeName(folder);
        const QString target = dir.filePath("elsewhere");
        QVERIFY(QDir().mkpath(dir.filePath("ovk")));
        if (kind == "link") {
            QVERIFY(QDir().mkdir(target));
            // The working folder itself is a link to a folder of the user's. It must be refused as
            // it stands, without being followed.
            QVERIFY(QFile::link(target, folder));
        } else {
            QVERIFY(QDir().mkdir(folder));
            if (kind == "foreign") {
                if (::geteuid() != 0)
                    QSKIP("only root can give a folder to another user");
                QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
            } else {
                // 0770 gives the group write access, and 0707 gives others write access.
                QCOMPARE(::chmod(native.constData(), kind == "group" ? 0770 : 0707), 0);
            }
        }
        TInstanceLock::TStatus status;
        QString erMsg;
        QVERIFY(!TInstanceLock::Acquire(folder, status, erMsg));
        QCOMPARE(status, TInstanceLock::TStatus::Failed);
        QVERIFY2(erMsg.startsWith("The folder \"" + folder + "\" is not private to the user: " + reason + "."),
                 qPrintable(erMsg));
        QVERIFY2(erMsg.contains("TMPDIR"), qPrintable(erMsg));
        // No lock file may appear, either in the folder or behind the link.
        QVERIFY(!QFileInfo::exists(folder + "/" + TInstanceLock::FileName()));
        QVERIFY(!QFileInfo::exists(target + "/" + TInstanceLock::FileName()));
    }

    void folderThatCannotBeMade()
    {
        // A plain file takes the place of a parent folder, so "plain/trelmint" cannot be created.
        QTemporaryDir dir;
        QFile file(dir.filePath("plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        TInstanceLock::TStatus status;
        QString erMsg;
        QVERIFY(!TInstanceLock::Acquire(dir.filePath("plain/trelmint"), status, erMsg));
        QCOMPARE(status, TInstanceLock::TStatus::Failed);
        QVERIFY2(erMsg.startsWith("Cannot create folder"), qPrintable(erMsg));
        QVERIFY2(erMsg.contains("TMPDIR"), qPrintable(erMsg));
    }
};

int main(int argc, char** argv)
{
    // The same program plays both roles. The environment is checked before QCoreApplication and
    // QTest start, so the other copy runs no tests.
    if (qEnvironmentVariableIsSet("LOCK_FOLDER"))
        return RunOtherCopy();
    QCoreApplication app(argc, argv);
    TestInstanceLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instance_lock.moc"
