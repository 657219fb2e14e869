/*
 * Exercises a Windows-style library loader and code-page conversion on a platform with dlfcn. Most
 * slots load the probe library, whose probe_answer returns 42, and check lookups by exact name,
 * reference-counted freeing, that a freed handle is not handed out again, that symbols stay out of
 * the global scope and that binding is immediate. Failed loads must leave a reason as the thread's
 * last error text, which follows later errors. The conversion slots show that CP_ACP maps to
 * UTF-8, with '?' or U+FFFD for what cannot be converted. Each slot frees every handle it loads,
 * so reference counts do not carry into the next slot.
 */
#include <win/LibLoaderApi.h>
#include <win/StringApiSet.h>
#include <win/WinError.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

#include <limits>

namespace {

using TAnswer = int (*)();

// Gives -1 when the lookup fails, so a missing symbol fails the comparison with 42 instead of
// calling through a null pointer.
int CallAnswer(HMODULE AModule)
{
    FARPROC proc = GetProcAddress(AModule, "probe_answer");
    return proc ? reinterpret_cast<TAnswer>(proc)() : -1;
}

}  // namespace

class TestLibLoader : public QObject {
    Q_OBJECT
private slots:
    void loadFindAndFree()
    {
        const HMODULE module = LoadLibraryW(PROBE_LIBRARY);
        QVERIFY2(module != 0, qPrintable(GetLastErrorText()));
        // The handle must not exceed INT32_MAX, so it can be held in a signed 32-bit value.
        QVERIFY(module <= HMODULE(std::numeric_limits<std::int32_t>::max()));
        QCOMPARE(CallAnswer(module), 42);
        // Lookups are exact and case-sensitive: an unknown name and the upper-case spelling of a
        // real one both fail.
        QVERIFY(!GetProcAddress(module, "probe_question"));
        QVERIFY(!GetProcAddress(module, "PROBE_ANSWER"));
        QVERIFY(FreeLibrary(module));
        // A freed handle finds nothing and cannot be freed twice.
        QVERIFY(!GetProcAddress(module, "probe_answer"));
        QVERIFY(!FreeLibrary(module));
    }

    void noHandleFindsNothing()
    {
        // Handles 0 and -1 do not stand for the process itself: even dlopen, a name the process
        // has, is not found through handle 0.
        QVERIFY(!GetProcAddress(0, "probe_answer"));
        QVERIFY(!GetProcAddress(0, "dlopen"));
        QVERIFY(!GetProcAddress(HMODULE(-1), "probe_answer"));
        QVERIFY(!FreeLibrary(0));
    }

    void sameLibraryCountsReferences()
    {
        const HMODULE first = LoadLibraryW(PROBE_LIBRARY);
        const HMODULE second = LoadLibraryW(PROBE_LIBRARY);
        QVERIFY(first != 0);
        // A second load of the same path returns the same handle and raises its count, so the
        // first free leaves the library usable and only the second unloads it.
        QCOMPARE(second, first);
        QVERIFY(FreeLibrary(first));
        QCOMPARE(CallAnswer(first), 42);
        QVERIFY(FreeLibrary(first));
        QVERIFY(!GetProcAddress(first, "probe_answer"));
    }

    void handlesAreNotReused()
    {
        const HMODULE first = LoadLibraryW(PROBE_LIBRARY);
        QVERIFY(FreeLibrary(first));
        const HMODULE second = LoadLibraryW(PROBE_LIBRARY);
        QVERIFY(second != 0);
        // A load after a full free gets a fresh handle, so a stale handle cannot reach a later
        // load of the same library.
        QVERIFY(second != first);
        QVERIFY(FreeLibrary(second));
    }

    // Symbols stay local: another library's lookups do not see them.
    void symbolsStayLocal()
    {
        const HMODULE module = LoadLibraryW(PROBE_LIBRARY);
        QVERIFY(module != 0);
        // RTLD_DEFAULT searches the global scope; a null result shows the loaded library's symbols
        // were not added to it.
        QCOMPARE(dlsym(RTLD_DEFAULT, "probe_answer"), nullptr);
        QVERIFY(FreeLibrary(module));
    }

    // Unresolved symbols fail the load at once rather than at the first call.
    void bindsImmediately()
    {
        QCOMPARE(LoadLibraryW(UNRESOLVED_LIBRARY), HMODULE(0));
        // The reason must name the symbol that could not be resolved.
        QVERIFY2(GetLastErrorText().contains("probe_nowhere_to_be_found"), qPrintable(GetLastErrorText()));
    }

    // clang-format off
    void failedLoadsLeaveAReason_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("reasonPart");
        // For a missing file the reason repeats the path that was asked for.
        QTest::newRow("missing file") << "/nonexistent/BSL430.dll" << "/nonexistent/BSL430.dll";
        QTest::newRow("empty name") << "" << "Invalid library file name";
        // The path before the NUL is the valid probe library, so this row fails only if the whole
        // name, not just its leading part, is checked.
        QTest::newRow("embedded NUL") << QString(PROBE_LIBRARY).append(QChar(0)).append("x") << "Invalid library file name";
    }
    // clang-format on
    void failedLoadsLeaveAReason()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, reasonPart);
        QCOMPARE(LoadLibraryW(fileName), HMODULE(0));
        QVERIFY2(GetLastErrorText().contains(reasonPart), qPrintable(GetLastErrorText()));
    }

    // The loader's failures are the thread's last error like any other call's: a code with
    // the loader's reason, replaced by the next failure.
    void failuresAreTheLastError()
    {
        // Clearing first means the code read afterwards can only have come from the failed load.
        SetLastError(ERROR_SUCCESS);
        QCOMPARE(LoadLibraryW("/nonexistent/BSL430.dll"), HMODULE(0));
        QCOMPARE(GetLastError(), ERROR_MOD_NOT_FOUND);
        QVERIFY2(GetLastErrorText().contains("/nonexistent/BSL430.dll"), qPrintable(GetLastErrorText()));
        // FreeLibrary(0) replaces both the loader's code and its text with those of
        // ERROR_INVALID_HANDLE.
        QVERIFY(!FreeLibrary(0));
        QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
        QCOMPARE(GetLastErrorText(), QStringLiteral("Invalid module handle"));
        // Once the code changes, the text follows the new code, and the loader's stored reason is
        // no longer reported.
        SetLastError(ERROR_INVALID_DATA);
        QCOMPARE(GetLastErrorText(), QStringLiteral("The data is invalid."));
    }

    void notALibrary()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("BSL430.dll"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Starts with the MZ signature of a Windows image but is not a shared object; the load
        // must still fail and give some reason.
        file.write("MZ this is no shared object\n");
        file.close();
        QCOMPARE(LoadLibraryW(file.fileName()), HMODULE(0));
        QVERIFY(!GetLastErrorText().isEmpty());
    }

    // A library loads from any path, whatever its name ends in or holds.
    void loadsFromAnyName()
    {
        QTemporaryDir dir;
        // The directory name holds non-ASCII characters, so the wide path must reach the file
        // system converted correctly.
        const QString path = dir.filePath(QString::fromUtf8("trelmint-\u00e4\u20ac/BSL430.dll"));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(QFile::copy(PROBE_LIBRARY, path));
        const HMODULE module = LoadLibraryW(path);
        QVERIFY2(module != 0, qPrintable(GetLastErrorText()));
        QCOMPARE(CallAnswer(module), 42);
        QVERIFY(FreeLibrary(module));
    }

    void toCodePage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("device string") << "VID=0x2047,PID=0x200,DEVICEINDEX=0"
                                       << QByteArray("VID=0x2047,PID=0x200,DEVICEINDEX=0");
        QTest::newRow("accents and euro")
            << QString::fromUtf8("/tmp/\u00e4\u20ac.txt") << QByteArray("/tmp/\xc3\xa4\xe2\x82\xac.txt");
        // A lone high surrogate cannot be encoded and becomes '?', while the rest of the text
        // converts unchanged.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + "a" << QByteArray("?a");
    }
    void toCodePage()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        // CP_ACP converts to UTF-8 here: in the accents row, ä becomes C3 A4 and € becomes E2 82
        // AC.
        const QByteArray converted = WideCharToMultiByte(CP_ACP, text);
        QCOMPARE(converted, bytes);
        // Even an empty result needs a buffer with a NUL after its last byte, so constData() can
        // always be passed on as a C string.
        QVERIFY(converted.constData() != nullptr);
        QCOMPARE(converted.constData()[converted.size()], '\0');
    }

    void fromCodePage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("null");
        QTest::addColumn<QString>("text");
        // When the null column is true, nullptr is passed instead of the data; it must give the
        // same empty text as an empty string.
        QTest::newRow("null pointer") << QByteArray() << true << QString();
        QTest::newRow("empty") << QByteArray() << false << QString();
        QTest::newRow("version text") << QByteArray("Vendor:[00],CI:[07],API:[08],PI:[38]") << false
                                      << "Vendor:[00],CI:[07],API:[08],PI:[38]";
        QTest::newRow("utf-8") << QByteArray("\xc3\xa4") << false << QString(QChar(0xE4));
        // The literal is split so that the following 'a' is not read as part of the \xff escape;
        // the invalid byte becomes U+FFFD and conversion carries on.
        QTest::newRow("invalid byte") << QByteArray("\xff"
                                                    "a")
                                      << false << QString(QChar(0xFFFD)) + "a";
    }
    void fromCodePage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, null);
        QFETCH(QString, text);
        QCOMPARE(MultiByteToWideChar(CP_ACP, null ? nullptr : bytes.constData()), text);
    }
};

QTEST_GUILESS_MAIN(TestLibLoader)
#include "tst_libloader.moc"
