// The platform stand-ins under the package manager: paths, files, folders, the string list,
// embedded resources and the platform calls.

#include <support/PackageTestSupport.h>

#include <rtl/IOUtils.h>
#include <rtl/PrivateFolders.h>
#include <rtl/Resources.h>
#include <rtl/StringList.h>
#include <rtl/SysUtils.h>
#include <win/ErrHandlingApi.h>
#include <win/FileApi.h>
#include <win/ShlObj.h>

#include <QDir>
#include <QTest>

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>

#include <utility>
#include <unistd.h>

using namespace PackageTest;

namespace {

// Read fresh on each call, so tests that change TMPDIR must restore it before other paths are
// built from it.
QString Temp()
{
    return qEnvironmentVariable("TMPDIR");
}

// A one-character string holding U+0000, used to check that path functions refuse an embedded NUL.
QString Nul()
{
    return QString(QChar(u'\0'));
}

// Runs AFunction and returns the message of an E it throws, or "no exception" if it returns
// normally. Any other exception type goes on to the test. One QCOMPARE can therefore check both
// the failing and the passing case.
template <class E, class F>
QString MessageOf(F AFunction)
{
    try {
        AFunction();
    } catch (const E& e) {
        return e.Message();
    }
    return QStringLiteral("no exception");
}

// Reads up to the terminating NUL that the platform call wrote into the buffer.
QString FromBuffer(const WCHAR* ABuffer)
{
    return QString::fromUtf16(ABuffer);
}

}  // namespace

class TestPackagePlatform : public QObject {
    Q_OBJECT
private slots:
    // clang-format off
    void combine_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty first") << "" << "ovk/trelmint" << "ovk/trelmint";
        QTest::newRow("empty second") << "/tmp/" << "" << "/tmp/";
        QTest::newRow("both empty") << "" << "" << "";
        QTest::newRow("joined") << "/tmp/ovk" << "trelmint" << "/tmp/ovk/trelmint";
        QTest::newRow("first ends with separator") << "/tmp/" << "ovk/trelmint" << "/tmp/ovk/trelmint";
        // A second path starting with '/' replaces the first instead of being appended to it.
        QTest::newRow("rooted second stands alone") << "/tmp/ovk" << "/srv/image.txt" << "/srv/image.txt";
        // Only '/' counts as a separator, so a name that looks like a drive letter is joined as an
        // ordinary relative part.
        QTest::newRow("backslash and colon are ordinary") << "/tmp" << "C:\\a" << "/tmp/C:\\a";
    }
    // clang-format on
    void combine()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, expected);
        QCOMPARE(TPath::Combine(first, second), expected);
    }

    void combineRefusesNul()
    {
        // A NUL in either argument raises EArgumentException before anything is joined.
        QCOMPARE(
            MessageOf<EArgumentException>([] { TPath::Combine(QStringLiteral("/tmp") + Nul(), QStringLiteral("a")); }),
            QStringLiteral("Invalid characters in path"));
        QCOMPARE(
            MessageOf<EArgumentException>([] { TPath::Combine(QStringLiteral("/tmp"), Nul() + QStringLiteral("a")); }),
            QStringLiteral("Invalid characters in path"));
    }

    // clang-format off
    void fullPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        const QString cwd = QDir::currentPath();
        QTest::newRow("absolute") << "/a/b" << "/a/b";
        // Resolved as text: "." is dropped and "b/.." cancels out, leaving /a/c.
        QTest::newRow("dots resolved by name") << "/a/./b/../c" << "/a/c";
        QTest::newRow("repeated separators") << "//a///b" << "/a/b";
        QTest::newRow("trailing separator stays") << "/a/b/" << "/a/b/";
        // Going above the root stays at the root.
        QTest::newRow("above the root") << "/../.." << "/";
        // A relative path is put under the current folder, which is read when the rows are built.
        QTest::newRow("relative") << "x/y.txt" << cwd + "/x/y.txt";
        QTest::newRow("current folder") << "." << cwd;
    }
    // clang-format on
    void fullPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(TPath::GetFullPath(path), expected);
    }

    void fullPathChecks()
    {
        // '/' plus 4094 characters is 4095 in all, the longest path accepted; one more character
        // raises EPathTooLongException.
        const QString longest = u'/' + QString(4094, u'a');
        QCOMPARE(TPath::GetFullPath(longest), longest);
        QCOMPARE(MessageOf<EPathTooLongException>([&] { TPath::GetFullPath(longest + u'a'); }),
                 QStringLiteral("The specified path is too long"));
        QCOMPARE(MessageOf<EArgumentException>([] { TPath::GetFullPath(QStringLiteral("/a") + Nul()); }),
                 QStringLiteral("Invalid characters in path"));
    }

    // clang-format off
    void pathParts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::newRow("file in a folder") << "/tmp/ovk/a.txt" << "/tmp/ovk" << "a.txt";
        QTest::newRow("file in the root") << "/a.txt" << "/" << "a.txt";
        QTest::newRow("bare name") << "a.txt" << "" << "a.txt";
        // A trailing separator gives an empty file name, and the folder is returned without that
        // separator.
        QTest::newRow("trailing separator") << "/tmp/ovk/" << "/tmp/ovk" << "";
        QTest::newRow("no drive here") << "C:a\\b.txt" << "" << "C:a\\b.txt";
    }
    // clang-format on
    void pathParts()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QCOMPARE(TPath::GetDirectoryName(path), folder);
        QCOMPARE(TPath::GetFileName(path), name);
    }

    void existence()
    {
        const QString t = Temp();
        QVERIFY(WriteAll(t + "/file", "x"));
        QVERIFY(QDir().mkdir(t + "/folder"));
        QVERIFY(QFile::link(t + "/file", t + "/link-to-file"));
        QVERIFY(QFile::link(t + "/folder", t + "/link-to-folder"));
        QVERIFY(QFile::link(t + "/nothing", t + "/dangling"));
        // TFile::Exists follows links and is true only when the target is a regular file.
        // TDirectory::Exists is true only for folders. A dangling link and an empty path count as
        // neither.
        QVERIFY(TFile::Exists(t + "/file"));
        QVERIFY(TFile::Exists(t + "/link-to-file"));
        QVERIFY(!TFile::Exists(t + "/folder"));
        QVERIFY(!TFile::Exists(t + "/link-to-folder"));
        QVERIFY(!TFile::Exists(t + "/dangling"));
        QVERIFY(!TFile::Exists(t + "/nothing"));
        QVERIFY(!TFile::Exists(QString()));
        QVERIFY(TDirectory::Exists(t + "/folder"));
        QVERIFY(TDirectory::Exists(t + "/link-to-folder"));
        QVERIFY(!TDirectory::Exists(t + "/file"));
        QVERIFY(!TDirectory::Exists(t + "/dangling"));
    }

    void createDirectoryWithParents()
    {
        const QString top = Temp() + "/made";
        TDirectory::CreateDirectory(top + "/a/b/c");
        QVERIFY(TDirectory::Exists(top + "/a/b/c"));
        // Every folder made along the way gets mode 0700, not only the last one.
        for (const QString& folder : {top, top + "/a", top + "/a/b", top + "/a/b/c"})
            QCOMPARE(Mode(folder), mode_t(0700));
        TDirectory::CreateDirectory(top + "/a/b/c");  // already there: nothing to do
        QVERIFY(WriteAll(top + "/file", "x"));
        // Creation fails at the first part that is a file, and the message names that part
        // together with the system's error text.
        QCOMPARE(MessageOf<EInOutError>([&] { TDirectory::CreateDirectory(top + "/file/sub"); }),
                 QStringLiteral("Cannot create folder \"%1/file\". Not a directory").arg(top));
    }

    void writeAllBytes()
    {
        const QString path = Temp() + "/written";
        QVERIFY(WriteAll(path, QByteArray(1000, 'o')));
        TFile::WriteAllBytes(path, QByteArrayView("new"));
        // Three bytes replace the old 1000 completely, so the file is truncated before writing; an
        // empty view leaves it empty.
        QCOMPARE(ReadAll(path), QByteArray("new"));
        TFile::WriteAllBytes(path, QByteArrayView());
        QCOMPARE(ReadAll(path), QByteArray());
        const QString created = Temp() + "/created";
        TFile::WriteAllBytes(created, QByteArrayView("new"));
        // A file the call creates gets mode 0600.
        QCOMPARE(Mode(created), mode_t(0600));
    }

    // clang-format off
    void writeAllBytesFails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder of that name") << "folder" << "Is a directory";
        QTest::newRow("no such folder") << "missing/file" << "No such file or directory";
        QTest::newRow("a link that leads nowhere") << "dangling" << "Is a symbolic link";
        // A symbolic link at the final name is refused even when it leads to a regular file,
        // rather than being written through.
        QTest::newRow("a link to a file") << "link-to-file" << "Is a symbolic link";
        QTest::newRow("a FIFO") << "fifo" << "Not a regular file";
    }
    // clang-format on
    void writeAllBytesFails()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        const QString t = Temp() + "/write-fails";
        const QString path = t + "/" + name;
        const QString targets = Temp() + "/write-targets";
        // The fixture is built only by the first row that finds the targets folder missing, and
        // later rows reuse it.
        if (!QFileInfo::exists(targets)) {
            QVERIFY(QDir().mkpath(t + "/folder") && QDir().mkpath(targets));
            QVERIFY(WriteAll(targets + "/file", "kept"));
            QVERIFY(QFile::link(targets + "/nothing", t + "/dangling"));
            QVERIFY(QFile::link(targets + "/file", t + "/link-to-file"));
            QCOMPARE(::mkfifo(QFile::encodeName(t + "/fifo").constData(), 0600), 0);
        }
        QCOMPARE(MessageOf<EFCreateError>([&] { TFile::WriteAllBytes(path, QByteArrayView("x")); }),
                 QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason));
        // Nothing is written where a link points.
        QCOMPARE(Entries(targets), QStringList{"file"});
        QCOMPARE(ReadAll(targets + "/file"), QByteArray("kept"));
    }

    void writeLeavesAFileInUseAlone()
    {
        const QString path = Temp() + "/in-use";
        QVERIFY(WriteAll(path, "held content"));
        {
            // While this stream holds the file open, writing fails as busy and leaves the content
            // untouched. Once the holder leaves scope, the write succeeds.
            TFileStream holder(path);
            QCOMPARE(MessageOf<EFCreateError>([&] { TFile::WriteAllBytes(path, QByteArrayView("x")); }),
                     QStringLiteral("Cannot create file \"%1\". Resource temporarily unavailable").arg(path));
            QCOMPARE(ReadAll(path), QByteArray("held content"));
        }
        TFile::WriteAllBytes(path, QByteArrayView("x"));
        QCOMPARE(ReadAll(path), QByteArray("x"));
    }

    void openWithNoSharing()
    {
        const QString path = Temp() + "/shared";
        QVERIFY(WriteAll(path, "0123456789"));
        {
            TFileStream first(path);
            // A second stream on the same file is refused while the first one is open.
            QCOMPARE(MessageOf<EFOpenError>([&] { TFileStream second(path); }),
                     QStringLiteral("Cannot open file \"%1\". Resource temporarily unavailable").arg(path));
            char buffer[4];
            // Each read returns at most the requested count: 10 bytes read 4 at a time give 4, 4,
            // 2, then 0 at the end.
            QCOMPARE(first.Read(buffer, 4), qint64(4));
            QCOMPARE(QByteArray(buffer, 4), QByteArray("0123"));
            QCOMPARE(first.Read(buffer, 4), qint64(4));
            QCOMPARE(first.Read(buffer, 4), qint64(2));
            QCOMPARE(first.Read(buffer, 4), qint64(0));
        }
        TFileStream again(path);  // closed with its owner
    }

    // clang-format off
    void openFails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing" << "No such file or directory";
        QTest::newRow("folder") << "folder" << "Is a directory";
        QTest::newRow("a FIFO: not waited on") << "fifo" << "Not a regular file";
        // Here the link's target is judged, not the link itself: a link to /dev/null is refused as
        // not a regular file.
        QTest::newRow("a link to a device") << "device" << "Not a regular file";
    }
    // clang-format on
    void openFails()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        const QString t = Temp() + "/open-fails";
        // Run again for each row; once the entries exist, the fifo and link calls fail, so their
        // results are not checked.
        QDir().mkpath(t + "/folder");
        ::mkfifo(QFile::encodeName(t + "/fifo").constData(), 0600);
        QFile::link(QStringLiteral("/dev/null"), t + "/device");
        const QString path = t + "/" + name;
        QCOMPARE(MessageOf<EFOpenError>([&] { TFileStream stream(path); }),
                 QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason));
    }

    void deleteFile()
    {
        const QString path = Temp() + "/doomed";
        QVERIFY(WriteAll(path, "x"));
        TFile::Delete(path);
        QVERIFY(!QFile::exists(path));
        // Deleting a file that is already gone raises EInOutError carrying only the system's text.
        QCOMPARE(MessageOf<EInOutError>([&] { TFile::Delete(path); }), QStringLiteral("No such file or directory"));
        // '/' plus 4095 characters is 4096, one past the longest path accepted.
        QCOMPARE(MessageOf<EPathTooLongException>([] { TFile::Delete(u'/' + QString(4095, u'a')); }),
                 QStringLiteral("The specified path is too long"));
    }

    // Every failure of the delete is reported, with the system's text and its code; none passes
    // silently.
    void deleteFails_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << "missing" << ENOENT;
        QTest::newRow("a folder") << "folder" << EISDIR;
        QTest::newRow("denied access") << "denied" << EACCES;
        QTest::newRow("read-only file system") << "read-only" << EROFS;
    }
    void deleteFails()
    {
        QFETCH(QString, cause);
        QFETCH(int, error);
        const QString folder = Temp() + "/delete-" + cause;
        QVERIFY(QDir().mkpath(folder));
        // This case needs its own tmpfs over the folder so it can later be remounted read-only;
        // without permission to mount, the row is skipped.
        if (cause == u"read-only" && !MountTmpfs(folder, 0))
            QSKIP("mounting a file system is not permitted here");
        const QString path = folder + "/file";
        // A folder at the file's name makes the delete fail as a directory, and the missing case
        // creates nothing.
        if (cause == u"folder")
            QVERIFY(QDir().mkdir(path));
        else if (cause != u"missing")
            QVERIFY(WriteAll(path, "x"));
        if (cause == u"read-only")
            QVERIFY(RemountReadOnly(folder));
        if (cause == u"denied")
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
        int code = 0;
        QString message = QStringLiteral("no exception");
        {
            TObeyPermissions obey;
            // Holds reports whether permission checks now apply to this process; without them the
            // denied case could not fail, so the row is skipped.
            if (!obey.Holds())
                QSKIP("root could not give up overriding permissions");
            try {
                TFile::Delete(path);
            } catch (const EInOutError& e) {
                code = e.ErrorCode();
                message = e.Message();
            }
        }
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        QCOMPARE(code, error);
        // The message is exactly the system text for the code, with no file name added.
        QCOMPARE(message, SysErrorMessage(error));
    }

    void entryKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::newRow("nothing") << "nothing" << int(TEntryKind::None);
        // A path below a regular file counts as nothing rather than raising an error.
        QTest::newRow("below a file") << "private/below" << int(TEntryKind::None);
        QTest::newRow("a folder") << "folder" << int(TEntryKind::Folder);
        QTest::newRow("a private file") << "private" << int(TEntryKind::PrivateFile);
        QTest::newRow("a file the group may write") << "group" << int(TEntryKind::Other);
        QTest::newRow("a file others may write") << "others" << int(TEntryKind::Other);
        // A link counts as Other whatever it leads to, so EntryKind does not follow links.
        QTest::newRow("a link to a private file") << "link" << int(TEntryKind::Other);
        QTest::newRow("a link that leads nowhere") << "dangling" << int(TEntryKind::Other);
        QTest::newRow("a link to a folder") << "link-to-folder" << int(TEntryKind::Other);
        QTest::newRow("a FIFO") << "fifo" << int(TEntryKind::Other);
        QTest::newRow("another user's file") << "foreign" << int(TEntryKind::Other);
    }
    void entryKinds()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        const QString t = Temp() + "/kinds/";
        // Built once by the first row and shared by all the later rows.
        if (!QFileInfo::exists(t)) {
            QVERIFY(QDir().mkpath(t + "folder"));
            for (const auto& [file, mode] :
                 {std::pair{"private", 0600}, {"group", 0620}, {"others", 0602}, {"foreign", 0600}}) {
                QVERIFY(WriteAll(t + file, "x"));
                QCOMPARE(::chmod(QFile::encodeName(t + file).constData(), mode_t(mode)), 0);
            }
            QVERIFY(QFile::link(t + "private", t + "link"));
            QVERIFY(QFile::link(t + "nothing", t + "dangling"));
            QVERIFY(QFile::link(t + "folder", t + "link-to-folder"));
            QCOMPARE(::mkfifo(QFile::encodeName(t + "fifo").constData(), 0600), 0);
        }
        if (name == u"foreign") {
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another user");
            // Gives the file another owning user and group, so ownership alone makes it Other.
            QCOMPARE(::chown(QFile::encodeName(t + name).constData(), 65534, 65534), 0);
        }
        QCOMPARE(int(EntryKind(t + name)), kind);
    }

    void allowsExecution_data()
    {
        QTest::addColumn<bool>("mounted");    // a tmpfs is mounted over the case's folder
        QTest::addColumn<ulong>("flags");     // its mount flags
        QTest::addColumn<QString>("folder");  // below the case's folder
        QTest::addColumn<bool>("allowed");
        QTest::newRow("the temporary folder") << false << 0ul << "" << true;
        // A folder that does not exist yet is judged by the file system it would be created on.
        QTest::newRow("a folder not made yet") << false << 0ul << "a/b" << true;
        QTest::newRow("a file system that allows executing") << true << 0ul << "" << true;
        QTest::newRow("a file system mounted noexec") << true << ulong(MS_NOEXEC) << "" << false;
        QTest::newRow("a folder not made yet on it") << true << ulong(MS_NOEXEC) << "a/b" << false;
    }
    void allowsExecution()
    {
        QFETCH(bool, mounted);
        QFETCH(ulong, flags);
        QFETCH(QString, folder);
        QFETCH(bool, allowed);
        // Each row gets its own base folder, named from its data tag with spaces turned to dashes,
        // so a mount made for one row does not affect another.
        const QString base = Temp() + "/exec-" + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        QVERIFY(QDir().mkpath(base));
        if (mounted && !MountTmpfs(base, flags))
            QSKIP("mounting a file system is not permitted here");
        QCOMPARE(AllowsExecution(folder.isEmpty() ? base : base + "/" + folder), allowed);
    }

    void stringListText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("no break") << "FileName=a.txt" << QStringList{"FileName=a.txt"};
        QTest::newRow("CR LF") << "a\r\nb\r\nc\r\n" << QStringList{"a", "b", "c"};
        // CR, LF and CR LF each end a line.
        QTest::newRow("CR, LF, CR LF mixed") << "a\rb\nc\r\nd" << QStringList{"a", "b", "c", "d"};
        // A break at the very end does not add an empty line, although text made of a single break
        // gives one empty line.
        QTest::newRow("final break adds nothing") << "a\n" << QStringList{"a"};
        QTest::newRow("empty lines kept") << "a\n\n\r\rb" << QStringList{"a", "", "", "", "b"};
        // LF followed by CR is not read as one pair: it ends two lines, leaving an empty one
        // between them.
        QTest::newRow("LF CR is two breaks") << "a\n\rb" << QStringList{"a", "", "b"};
        QTest::newRow("only a break") << "\r\n" << QStringList{""};
        QTest::newRow("blanks kept") << " a \r\n" << QStringList{" a "};
    }
    void stringListText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        TStringList list;
        // This entry must be gone afterwards, which shows that SetText replaces the list rather
        // than appending to it.
        list.Add(QStringLiteral("old"));
        list.SetText(text);
        QCOMPARE(list.Count(), int(lines.size()));
        for (int i = 0; i < list.Count(); ++i)
            QCOMPARE(list.Strings(i), lines.at(i));
    }

    void stringListBounds()
    {
        TStringList list;
        // Strings checks the index against Count and puts the bad index in the message, including
        // negative indexes. Add returns the index of the new entry.
        QCOMPARE(MessageOf<EListError>([&] { list.Strings(0); }), QStringLiteral("List index out of bounds (0)"));
        QCOMPARE(list.Add(QStringLiteral("a")), 0);
        QCOMPARE(list.Add(QStringLiteral("b")), 1);
        QCOMPARE(MessageOf<EListError>([&] { list.Strings(2); }), QStringLiteral("List index out of bounds (2)"));
        QCOMPARE(MessageOf<EListError>([&] { list.Strings(-1); }), QStringLiteral("List index out of bounds (-1)"));
        list.Clear();
        QCOMPARE(list.Count(), 0);
    }

    // The test package: tests/rtl/packages/mini.
    void resourcesByNameWithoutCase()
    {
        // Each resource is checked against the file of the same name in the package folder.
        const QByteArray alpha = ReadAll(QStringLiteral(MINI_PACKAGE "/Alpha"));
        QVERIFY(alpha.size() > 0);
        const TResourceStream exact(QStringLiteral("Alpha"));
        const TResourceStream other(QStringLiteral("aLPHA"));
        QCOMPARE(exact.Bytes().toByteArray(), alpha);
        // Names match without regard to case, and both streams point at the same bytes in memory.
        QCOMPARE(other.Memory(), exact.Memory());
        QCOMPARE(TResourceStream(QStringLiteral("Empty")).Size(), qint64(0));
        QCOMPARE(TResourceStream(QStringLiteral("Binary_2")).Bytes().toByteArray(),
                 ReadAll(QStringLiteral(MINI_PACKAGE "/Binary_2")));
    }

    void resourcesLiveInTheExecutable()
    {
        const TResourceStream resource(QStringLiteral("Alpha"));
        Dl_info info{};
        // dladdr maps the resource's address to the loaded object that holds it, and that object
        // must be the test executable itself.
        QVERIFY(::dladdr(resource.Memory(), &info) != 0);
        QCOMPARE(QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName(),
                 QStringLiteral("tst_rtl_package_platform"));
    }

    void missingResource_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("absent") << "RAM_BSL_Version";
        QTest::newRow("not a resource name") << "README.md";
        QTest::newRow("omitted") << "Omitted";
    }
    void missingResource()
    {
        QFETCH(QString, name);
        QCOMPARE(MessageOf<EResNotFound>([&] { TResourceStream resource(name); }),
                 QStringLiteral("Resource %1 not found").arg(name));
    }

    void tempPath_data()
    {
        QTest::addColumn<QByteArray>("tmpdir");
        QTest::addColumn<QByteArray>("runtime");
        QTest::addColumn<QString>("expected");
        // TMPDIR is used before XDG_RUNTIME_DIR, with /tmp as the fallback, and the result always
        // ends with a separator.
        QTest::newRow("TMPDIR") << QByteArray("/var/tmp/me") << QByteArray("/run/user/1") << "/var/tmp/me/";
        QTest::newRow("TMPDIR with separator") << QByteArray("/var/tmp/me/") << QByteArray() << "/var/tmp/me/";
        QTest::newRow("runtime folder") << QByteArray() << QByteArray("/run/user/1") << "/run/user/1/";
        QTest::newRow("neither") << QByteArray() << QByteArray() << "/tmp/";
    }
    void tempPath()
    {
        QFETCH(QByteArray, tmpdir);
        QFETCH(QByteArray, runtime);
        QFETCH(QString, expected);
        // Both variables are saved and put back before any comparison, because Temp and the other
        // tests read TMPDIR.
        const QByteArray oldTmp = qgetenv("TMPDIR");
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        // A null array in a row means the variable is removed rather than set to empty text.
        tmpdir.isNull() ? void(qunsetenv("TMPDIR")) : void(qputenv("TMPDIR", tmpdir));
        runtime.isNull() ? void(qunsetenv("XDG_RUNTIME_DIR")) : void(qputenv("XDG_RUNTIME_DIR", runtime));
        WCHAR buffer[MAX_PATH];
        const DWORD length = GetTempPathW(MAX_PATH, buffer);
        WCHAR tiny[4] = {u'k', u'e', u'p', u't'};
        // With a 4-character buffer the call writes nothing and returns the size needed including
        // the NUL; for "/tmp/" that is 5 + 1 = 6.
        const DWORD needed = GetTempPathW(4, tiny);
        qputenv("TMPDIR", oldTmp);
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        QCOMPARE(FromBuffer(buffer), expected);
        // On success the returned length does not count the NUL.
        QCOMPARE(length, DWORD(expected.size()));
        QCOMPARE(needed, DWORD(expected.size() + 1));
        QCOMPARE(QString::fromUtf16(tiny, 4), QStringLiteral("kept"));
    }

    void longPathName()
    {
        const QString t = Temp() + "/";
        WCHAR buffer[MAX_PATH];
        // An existing path comes back unchanged with its length; a path that does not exist gives
        // 0.
        QCOMPARE(GetLongPathNameW(PChar(t), buffer, MAX_PATH), DWORD(t.size()));
        QCOMPARE(FromBuffer(buffer), t);
        const QString missing = t + "missing/";
        QCOMPARE(GetLongPathNameW(PChar(missing), buffer, MAX_PATH), DWORD(0));
    }

    void errorMode()
    {
        // SetErrorMode returns the previous mode, so each call reads back the value the one before
        // it set, and the last call restores the original.
        const UINT original = SetErrorMode(SEM_FAILCRITICALERRORS);
        QCOMPARE(SetErrorMode(0x8000), SEM_FAILCRITICALERRORS);
        QCOMPARE(SetErrorMode(original), UINT(0x8000));
    }

    void findFirstFile()
    {
        const QString big = Temp() + "/big";
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A size of 2^32 + 3 must split into a high part of 1 and a low part of 3 in the find
            // data.
            QVERIFY(file.resize((1LL << 32) + 3));  // sparse
        }
        WIN32_FIND_DATAW data{};
        HANDLE handle = FindFirstFileW(PChar(big), &data);
        QVERIFY(handle != INVALID_HANDLE_VALUE);
        QCOMPARE(data.nFileSizeHigh, DWORD(1));
        QCOMPARE(data.nFileSizeLow, DWORD(3));
        QVERIFY(!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY));
        QCOMPARE(FindClose(handle), BOOL(1));

        handle = FindFirstFileW(PChar(Temp()), &data);
        QVERIFY(handle != INVALID_HANDLE_VALUE);
        QVERIFY(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        FindClose(handle);

        QCOMPARE(FindFirstFileW(PChar(Temp() + "/missing"), &data), INVALID_HANDLE_VALUE);
        // Closing the invalid handle value reports failure.
        QCOMPARE(FindClose(INVALID_HANDLE_VALUE), BOOL(0));
    }

    // clang-format off
    void uniqueName_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // The first free copy is numbered (2), placed before the extension.
        QTest::newRow("first free number") << QStringList{"image.txt"} << "image.txt" << "image (2).txt";
        QTest::newRow("next number") << QStringList{"image.txt", "image (2).txt"} << "image.txt" << "image (3).txt";
        // A folder with the candidate name also counts as taken.
        QTest::newRow("a folder occupies a name") << QStringList{"image.txt", "image (2).txt/"} << "image.txt" << "image (3).txt";
        QTest::newRow("no extension") << QStringList{"image"} << "image" << "image (2)";
        // Only the text after the last dot is treated as the extension, and a name that starts
        // with a dot has none.
        QTest::newRow("last dot only") << QStringList{} << "a.b.txt" << "a.b (2).txt";
        QTest::newRow("leading dot is no extension") << QStringList{} << ".image" << ".image (2)";
    }
    // clang-format on
    void uniqueName()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // Each row gets its own folder, so entries from earlier rows do not take names.
        const QString folder = Temp() + "/unique-" + QTest::currentDataTag();
        QVERIFY(QDir().mkpath(folder));
        for (const QString& entry : present)
            entry.endsWith(u'/') ? void(QDir().mkdir(folder + "/" + entry)) : void(WriteAll(folder + "/" + entry, "x"));
        const QStringList before = Entries(folder);
        WCHAR buffer[MAX_PATH];
        QCOMPARE(PathMakeUniqueName(buffer, MAX_PATH, PChar(name), nullptr, PChar(folder)), BOOL(1));
        QCOMPARE(FromBuffer(buffer), folder + "/" + expected);
        // Only a name is produced; nothing is created in the folder.
        QCOMPARE(Entries(folder), before);
    }

    void uniqueNameRefuses()
    {
        const QString folder = Temp();
        WCHAR buffer[MAX_PATH];
        // A name holding a separator, an empty name and a missing folder are all refused.
        QCOMPARE(PathMakeUniqueName(buffer, MAX_PATH, PChar(QStringLiteral("a/b")), nullptr, PChar(folder)), BOOL(0));
        QCOMPARE(PathMakeUniqueName(buffer, MAX_PATH, PChar(QString()), nullptr, PChar(folder)), BOOL(0));
        QCOMPARE(PathMakeUniqueName(buffer, MAX_PATH, PChar(QStringLiteral("a")), nullptr, nullptr), BOOL(0));
        const QString name = QStringLiteral("image.txt");
        // tooSmall is exactly the length of "folder/image (2).txt" with no room for the NUL, so
        // that call fails, and one more character is enough.
        const UINT tooSmall = UINT(folder.size() + 1 + QStringLiteral("image (2).txt").size());
        QCOMPARE(PathMakeUniqueName(buffer, tooSmall, PChar(name), nullptr, PChar(folder)), BOOL(0));
        QCOMPARE(PathMakeUniqueName(buffer, tooSmall + 1, PChar(name), nullptr, PChar(folder)), BOOL(1));
    }

    // clang-format off
    void privateFolders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("privateReason");
        QTest::addColumn<QString>("parentReason");
        QTest::newRow("own, 0700") << "0700" << "" << "";
        // Being readable by others is accepted; only write access for the group or for others is
        // refused.
        QTest::newRow("own, readable by others") << "0755" << "" << "";
        QTest::newRow("group may write") << "0770" << "others may write to it" << "others may write to it";
        QTest::newRow("others may write") << "0703" << "others may write to it" << "others may write to it";
        // A sticky folder that everyone may write to is accepted as a parent but refused as a
        // private folder, and a link is treated the same way.
        QTest::newRow("sticky and shared") << "1777" << "others may write to it" << "";
        QTest::newRow("symbolic link") << "link" << "it is a symbolic link" << "";
        QTest::newRow("a file") << "file" << "it is not a folder" << "it is not a folder";
        QTest::newRow("another user's") << "foreign" << "it belongs to another user" << "it belongs to another user";
        QTest::newRow("root's") << "root" << "it belongs to another user" << "";
    }
    // clang-format on
    void privateFolders()
    {
        QFETCH(QString, kind);
        QFETCH(QString, privateReason);
        QFETCH(QString, parentReason);
        // The root case checks the real root folder, which belongs to another user unless the
        // tests run as root.
        const QString path = kind == u"root" ? QStringLiteral("/") : Temp() + "/folder-" + kind;
        const QByteArray native = QFile::encodeName(path);
        if (kind == u"link") {
            QVERIFY(MakeFolder(path + "-target", 0700));
            QVERIFY(QFile::link(path + "-target", path));
        } else if (kind == u"file") {
            QVERIFY(WriteAll(path, "x"));
        } else if (kind == u"foreign") {
            if (::geteuid() != 0)
                QSKIP("only root can give a folder to another user");
            QVERIFY(MakeFolder(path, 0700));
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        } else if (kind == u"root") {
            if (::geteuid() == 0)
                QSKIP("the user is root");
        } else {
            // Other kinds are octal modes read from the kind itself; for example 1777 gives the
            // sticky bit plus full access for everyone.
            QVERIFY(MakeFolder(path, mode_t(kind.toUInt(nullptr, 8))));
        }
        // An empty reason means the check must pass, which MessageOf reports as "no exception".
        const auto expect = [&](const QString& AReason, const char* AWhat) {
            return AReason.isEmpty()
                       ? QStringLiteral("no exception")
                       : QStringLiteral("The folder \"%1\" %2: %3.").arg(path, QLatin1String(AWhat), AReason);
        };
        QCOMPARE(MessageOf<EInOutError>([&] { CheckPrivateFolder(path); }),
                 expect(privateReason, "is not private to the user"));
        QCOMPARE(MessageOf<EInOutError>([&] { CheckSafeParentFolder(path); }),
                 expect(parentReason, "is not safe for the user's files"));
    }

    void privateFolderMissing()
    {
        try {
            // A missing folder gives its own "Cannot check folder" message and keeps the system's
            // error code.
            CheckPrivateFolder(Temp() + "/missing");
            QFAIL("no exception");
        } catch (const EInOutError& e) {
            QCOMPARE(e.ErrorCode(), ENOENT);
            QCOMPARE(e.Message(),
                     QStringLiteral("Cannot check folder \"%1/missing\". No such file or directory").arg(Temp()));
        }
    }
};

QTEST_GUILESS_MAIN(TestPackagePlatform)
#include "tst_package_platform.moc"
