// The library's TI-TXT reader, through its exports: what blocks a text gives, what it
// refuses and how, and the same bytes at the same addresses as srecord reads them.

#include "BslApi.h"
#include "Srecord.h"
#include "TestData.h"

#include <sim/Analyzer.h>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Number of addresses a MemoryMap holds; libraryMap refuses any byte at or above it, and
// sameAsSrecord walks every address below it.
constexpr int kSpace = MemoryMap::kSpace;

// "8000:AABBCC" for one block.
QString describe(const DataBlock& ABlock) {
    // Copies exactly numberOfBytes from the block's data, so a block of no bytes gives an empty
    // hex part.
    const QByteArray bytes(reinterpret_cast<const char*>(ABlock.data),
                           static_cast<int>(ABlock.numberOfBytes));
    // The address is upper-case hex padded to at least four digits: 0x120 gives "0120", and a
    // 20-bit address such as 0xFFFFF keeps all five. A block with no bytes at address 0 therefore
    // reads "0000:", the value blocks() expects when a text yields no block.
    return QString::number(ABlock.startAddr, 16).toUpper().rightJustified(4, '0') + ":" +
           QString::fromLatin1(bytes.toHex().toUpper());
}

// Returns an empty string when the file cannot be opened or is written short, and the open exports
// refuse an empty path.
QString writeFile(const QTemporaryDir& ADir, const QString& AName, const QByteArray& AText) {
    QFile f(ADir.filePath(AName));
    // A partial write counts as failure, so a test never reads a truncated text by accident.
    if (!f.open(QIODevice::WriteOnly) || f.write(AText) != AText.size()) return {};
    return f.fileName();
}

// While one lives, allocations of 64 KiB and more fail (the reader's bookkeeping for a 20-bit
// image is larger); the library in this process allocates through the operator below.
std::atomic<bool> gRefuseLarge{false};

// Scope guard: the flag is set only for the lifetime of the object, so refusals cannot leak into
// later tests.
struct RefuseLargeAllocations {
    RefuseLargeAllocations() { gRefuseLarge = true; }
    ~RefuseLargeAllocations() { gRefuseLarge = false; }
};

}  // namespace

// Replaces the global operator new for the whole test process. A zero-byte request asks malloc for
// 1 byte so that each call still returns a usable pointer.
void* operator new(std::size_t ASize) {
    // Only requests of 64 KiB or more are refused, so QString, QtTest and other small allocations
    // keep working while the guard is active.
    if (gRefuseLarge && ASize >= 64 * 1024) throw std::bad_alloc();
    if (void* p = std::malloc(ASize ? ASize : 1)) return p;
    throw std::bad_alloc();
}

// The deletes must match the new above, or a checked allocator sees malloc freed by delete.
void operator delete(void* APointer) noexcept { std::free(APointer); }
// The sized form is routed to free as well, so every delete path matches the malloc above.
void operator delete(void* APointer, std::size_t) noexcept { std::free(APointer); }

// All slots share one BslApi instance. Its text-reading state (open, more, read, close) and
// lastError carry from call to call, which is why each test closes what it opens.
class TestBslTiTxt : public QObject {
    Q_OBJECT

    BslApi& bsl = BslApi::instance();
    // Holds every file the tests write; each test rewrites its files by name.
    QTemporaryDir tmp;
    // Kept so that malformed() can check that its commandLog did not grow.
    std::shared_ptr<sim::Analyzer> analyzer;

    // Every block of a file in turn, as the flashing service reads it.
    QStringList fileBlocks(const QString& APath, int ACount) {
        // A failed open yields the single entry "not opened", so the comparison with the expected
        // list fails visibly instead of passing on an empty list.
        QStringList blocks;
        if (bsl.BSL_openTI_TextForRead(APath.toUtf8().constData()) != 0) return {"not opened"};
        // The guard caps the loop at 100000 reads, so a reader that never stops reporting more
        // data makes the comparison fail rather than hang.
        for (int guard = 0; bsl.BSL_moreDataToRead_TextFile() == 1 && guard < 100000; ++guard) {
            const DataBlock b = bsl.BSL_readTI_TextFile(ACount);
            // A block that is empty, larger than requested or above capacity adds a "bad size"
            // entry before its description, so the list can no longer equal the expected one.
            if (b.numberOfBytes == 0 || b.numberOfBytes > static_cast<quint32>(ACount) ||
                b.numberOfBytes > BSL430_DATABLOCK_CAPACITY)
                blocks << "bad size " + QString::number(b.numberOfBytes);
            blocks << describe(b);
        }
        // Closing after each file lets the next open start from a fresh state.
        bsl.BSL_closeTI_Text();
        return blocks;
    }

    // Gathers every byte the reader yields into a map keyed by address. A failed open returns an
    // empty map, which sameAsSrecord then finds differs from srecord's map.
    MemoryMap libraryMap(const QString& APath, int ACount) {
        MemoryMap map;
        if (bsl.BSL_openTI_TextForRead(APath.toUtf8().constData()) != 0) return map;
        while (bsl.BSL_moreDataToRead_TextFile() == 1) {
            const DataBlock b = bsl.BSL_readTI_TextFile(ACount);
            // An empty or oversized block ends the reading, leaving the rest of the image out of
            // the map so the comparison fails.
            if (b.numberOfBytes == 0 || b.numberOfBytes > static_cast<quint32>(ACount)) break;
            for (quint32 i = 0; i < b.numberOfBytes; ++i) {
                const auto a = static_cast<int>(b.startAddr + i);
                // An empty map is returned for an address outside the space or a byte given twice;
                // either way the counts no longer match srecord's.
                if (a >= kSpace || map.given.testBit(a)) return MemoryMap{};  // never twice
                map.bytes[a] = static_cast<char>(b.data[i]);
                map.given.setBit(a);
            }
        }
        bsl.BSL_closeTI_Text();
        return map;
    }

private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        // Both srecord tools must be found on PATH, since sameAsSrecord compares the reader
        // against srecord's reading of the same files.
        QVERIFY(!QStandardPaths::findExecutable("srec_cat").isEmpty());
        QVERIFY(!QStandardPaths::findExecutable("srec_info").isEmpty());
        // A device in the RAM BSL, to see that a refused image sends nothing.
        analyzer = sim::Analyzer::create();
        // The analyzer must be on the simulated bus before initialization, or the library finds no
        // device.
        sim::Bus::instance().plug(analyzer);
        // Selects the first device with vendor 0x2047 and product 0x200.
        QCOMPARE(bsl.BSL_initialize_BSL("VID=0x2047,PID=0x200,DEVICEINDEX=0"), 0);
        // Sends the default password (32 bytes of 0xFF at 0xFFE0, as defaultPassword checks). An
        // answer of 0 leaves the device taking commands, so malformed() can show that a refused
        // image sends none.
        QCOMPARE(bsl.BSL_RX_Password(bsl.BSL_getDefaultPass()), 0);
    }

    void cleanupTestCase() {
        // The connection is closed before the device is unplugged from the bus.
        bsl.BSL_close_BSL();
        sim::Bus::instance().unplugAll();
    }

    void blocks_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("one line") << QByteArray("@8000\nAA BB CC\nq\n") << 16
                                  << QStringList{"8000:AABBCC"};
        QTest::newRow("lower case, CR LF")
            << QByteArray("@8000\r\naa 0b\r\nq\r\n") << 16 << QStringList{"8000:AA0B"};
        QTest::newRow("forced reset text")
            << QByteArray("@0120\r\n04 A5 \r\nq") << 32 << QStringList{"0120:04A5"};
        QTest::newRow("blank lines and blanks")
            << QByteArray("\n  @8000 \t\n\n  AA\t BB  \n\n q \n\n") << 16
            << QStringList{"8000:AABB"};
        QTest::newRow("runs that continue each other join")
            << QByteArray("@8000\nAA\n@8001\nBB CC\nq\n") << 16 << QStringList{"8000:AABBCC"};
        QTest::newRow("a gap keeps runs apart")
            << QByteArray("@8000\nAA\n@8002\nBB\nq\n") << 16 << QStringList{"8000:AA", "8002:BB"};
        QTest::newRow("file order kept")
            << QByteArray("@9000\nAA\n@8000\nBB\nq\n") << 16 << QStringList{"9000:AA", "8000:BB"};
        // With a power-of-two count, blocks end at multiples of the count: 0x8001 stands alone
        // because 0x8002 starts the next 2-byte window, then 0x8002–0x8003 and 0x8004–0x8005
        // follow.
        QTest::newRow("power of two: aligned windows")
            << QByteArray("@8001\n01 02 03 04 05\nq\n") << 2
            << QStringList{"8001:01", "8002:0203", "8004:0405"};
        // Count 3 is not a power of two, so windows are counted from the run's start:
        // 0x8001–0x8003, then the remaining 0x8004–0x8005.
        QTest::newRow("other counts: from the run's start")
            << QByteArray("@8001\n01 02 03 04 05\nq\n") << 3
            << QStringList{"8001:010203", "8004:0405"};
        QByteArray across = "@81F0\n";
        // Values run from 0x10 to 0x2F, so each prints as two hex digits. The 32 bytes from 0x81F0
        // cross the 512-aligned boundary at 0x8200 and split into two blocks of 16.
        for (int i = 0; i < 32; ++i) across += QByteArray::number(0x10 + i, 16) + ' ';
        across += "\nq\n";
        QTest::newRow("512: one segment a block")
            << across << 512
            << QStringList{"81F0:101112131415161718191A1B1C1D1E1F",
                           "8200:202122232425262728292A2B2C2D2E2F"};
        // Information memory has 128-byte segments: the erase pass must meet each one.
        QByteArray info = "@17F8\n";
        // 0x188 bytes from 0x17F8 end at 0x197F: 8 bytes below 0x1800, then three full 128-byte
        // segments (8 + 3 × 128 = 392 = 0x188), stopping just short of segment A at 0x1980.
        for (int i = 0; i < 0x188; ++i) info += "11 ";  // up to segment A
        info += "\nq\n";
        QTest::newRow("512 in information memory: one 128-byte segment a block")
            << info << 512
            << QStringList{
                   "17F8:" + QString("11").repeated(8), "1800:" + QString("11").repeated(128),
                   "1880:" + QString("11").repeated(128), "1900:" + QString("11").repeated(128)};
        // 5000 is not a power of two and is larger than the run, so all 392 bytes come as one
        // block.
        QTest::newRow("5000 in information memory: the run whole")
            << info << 5000 << QStringList{"17F8:" + QString("11").repeated(0x188)};
        // A text holding only "q" gives no block, so describe(first) falls back to the "0000:"
        // default.
        QTest::newRow("only the end line") << QByteArray("q\n") << 16 << QStringList{};
        QTest::newRow("address line without data")
            << QByteArray("@8000\n@9000\nAA\nq") << 16 << QStringList{"9000:AA"};
        QTest::newRow("top of 20 bits")
            << QByteArray("@FFFFF\nAA\nq") << 16 << QStringList{"FFFFF:AA"};
    }

    void blocks() {
        QFETCH(QByteArray, text);
        QFETCH(int, count);
        QFETCH(QStringList, expected);
        const QString path = writeFile(tmp, "blocks.txt", text);
        QCOMPARE(fileBlocks(path, count), expected);
        // QByteArray::constData is NUL-terminated. The in-memory reader returns only the first
        // block, which must equal the first block the file reader gave.
        const DataBlock first = bsl.BSL_readTI_Text(text.constData(), count);
        QCOMPARE(describe(first), expected.value(0, "0000:"));
        // A successful read leaves the last error empty.
        QCOMPARE(bsl.lastError(), QString());
    }

    void countBelowOne_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("0") << 0;
        QTest::newRow("-1") << -1;
        // The most negative int still has to appear in the diagnostic as its own decimal number.
        QTest::newRow("most negative") << int(INT32_MIN);
    }

    void countBelowOne() {
        // Refused, and the reading ends: a loop on "more data" must not spin for ever.
        QFETCH(int, count);
        // Two runs are written so that data would remain if the refused read did not end the
        // reading.
        const QString path = writeFile(tmp, "count.txt", "@8000\nAA BB\n@9000\nCC\nq\n");
        QCOMPARE(bsl.BSL_openTI_TextForRead(path.toUtf8().constData()), 0);
        QCOMPARE(bsl.BSL_readTI_TextFile(count).numberOfBytes, 0u);
        QVERIFY(bsl.lastError().contains(QString::number(count)));
        // After a refused count the reader reports no more data, so a loop on "more data" stops.
        QCOMPARE(bsl.BSL_moreDataToRead_TextFile(), 0);
        // Even a valid count after the refusal gives nothing until the file is opened again.
        QCOMPARE(bsl.BSL_readTI_TextFile(512).numberOfBytes, 0u);
        bsl.BSL_closeTI_Text();
        // The in-memory reader refuses the same count and sets a diagnostic.
        QCOMPARE(bsl.BSL_readTI_Text("@8000\nAA\nq\n", count).numberOfBytes, 0u);
        QVERIFY(!bsl.lastError().isEmpty());
    }

    void neverAboveCapacity() {
        QByteArray text = "@10000\n";
        // 12000 bytes in one run from 0x10000, with a line break after every 16th byte, giving 750
        // data lines.
        for (int i = 0; i < 12000; ++i) text += (i % 16 == 15) ? "5A\n" : "5A ";
        text += "\nq\n";
        const QString path = writeFile(tmp, "big.txt", text);
        QCOMPARE(bsl.BSL_openTI_TextForRead(path.toUtf8().constData()), 0);
        // A request for 20000 bytes is capped at 10240 bytes per block.
        QCOMPARE(bsl.BSL_readTI_TextFile(20000).numberOfBytes, 10240u);
        const DataBlock rest = bsl.BSL_readTI_TextFile(20000);
        QCOMPARE(rest.numberOfBytes, 1760u);
        // The rest, 12000 − 10240 = 1760 bytes, continues at 0x10000 + 10240 = 0x12800.
        QCOMPARE(rest.startAddr, 0x10000u + 10240u);
        QCOMPARE(bsl.BSL_moreDataToRead_TextFile(), 0);
        QCOMPARE(bsl.BSL_readTI_TextFile(512).numberOfBytes, 0u);
        bsl.BSL_closeTI_Text();
        // A negative count is refused by the in-memory reader as well.
        QCOMPARE(bsl.BSL_readTI_Text(text.constData(), -5).numberOfBytes, 0u);
    }

    void malformed_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("diagnostic");

        QTest::newRow("bad hex pair")
            << QByteArray("@8000\nAA 0G\nq\n") << "line 2: \"0G\" is not a pair of hex digits";
        QTest::newRow("odd digit count") << QByteArray("@8000\nAA BBC\nq\n")
                                         << "line 2: \"BBC\" has an odd number of hex digits";
        QTest::newRow("single digit") << QByteArray("@8000\r\nA BB\r\nq\r\n")
                                      << "line 2: \"A\" has an odd number of hex digits";
        QTest::newRow("pairs not separated")
            << QByteArray("@8000\nAABB\nq\n") << "line 2: \"AABB\": bytes must be separated";
        QTest::newRow("data before any address line")
            << QByteArray("AA\n@8000\nBB\nq\n") << "line 1: data before any address line";
        QTest::newRow("address beyond 20 bits") << QByteArray("@8000\nAA\n@100000\nBB\nq\n")
                                                << "line 3: address \"100000\" is beyond 20 bits";
        // Thirty address digits with leading zeros are still refused as beyond 20 bits; only the
        // end of the message is checked.
        QTest::newRow("address too long")
            << QByteArray("@0000000000000000000FFFFFFFFFF\nq\n") << "is beyond 20 bits";
        QTest::newRow("bad address") << QByteArray("@80G0\nAA\nq\n") << "line 1: bad address";
        QTest::newRow("address line without address")
            << QByteArray("@\nAA\nq\n") << "line 1: address line without an address";
        QTest::newRow("missing q") << QByteArray("@8000\nAA BB\n") << "\"q\" is missing";
        QTest::newRow("empty file") << QByteArray() << "\"q\" is missing";
        QTest::newRow("text after q")
            << QByteArray("@8000\nAA\nq\n@9000\nBB\n") << "line 4: text after the end line";
        // 0xAA sits at 0xFFFFF, so 0xBB would fall at 0x100000.
        QTest::newRow("data past 20 bits") << QByteArray("@FFFFF\nAA BB\nq\n")
                                           << "line 2: data runs past the 20-bit address range";
        // The first run covers 0x8000–0x8001, so the second run's 0x8001 repeats an address
        // already given.
        QTest::newRow("data given twice")
            << QByteArray("@8000\nAA BB\n@8001\nCC\nq\n") << "line 4: data for 0x08001 given twice";
        // The length 15 is passed explicitly so that the NUL and the text after it stay in the
        // array. The diagnostic shows the NUL escaped as \x00.
        QTest::newRow("NUL byte") << QByteArray("@8000\nAA\0BB\nq\n", 15)
                                  << "line 2: \"AA\\x00BB\" is not a pair";
        // Segment A stays locked in the boot loader: refused, with the range the image gives.
        QTest::newRow("information segment A")
            << QByteArray("@1900\nAA\n@19F0\nBB CC\n@8000\nDD\nq\n")
            << "the image covers 0x019F0-0x019F1, in information segment A (0x01980-0x019FF)";
        // Three bytes from 0x197E cover 0x197E, 0x197F and 0x1980; only 0x1980 lies in segment A,
        // so the reported range is that one address.
        QTest::newRow("a run from segment B into A")
            << QByteArray("@197E\n01 02 03\nq\n") << "the image covers 0x01980-0x01980";
    }

    void malformed() {
        QFETCH(QByteArray, text);
        QFETCH(QString, diagnostic);
        const QString path = writeFile(tmp, "malformed.txt", text);

        // A good file first: a refused one must not leave its blocks behind.
        const QString good = writeFile(tmp, "good.txt", "@8000\nAA\nq\n");
        // A good file is opened first so that the refused open below has something it must
        // discard.
        QCOMPARE(bsl.BSL_openTI_TextForRead(good.toUtf8().constData()), 0);
        QCOMPARE(bsl.BSL_openTI_TextForRead(path.toUtf8().constData()), BSL430_TEXT_OPEN_FAILED);
        QVERIFY2(bsl.lastError().contains(diagnostic), qPrintable(bsl.lastError()));
        // The diagnostic names the file as well as the line.
        QVERIFY(bsl.lastError().contains(path));
        // No blocks are left from either file: no more data, and a read gives nothing.
        QCOMPARE(bsl.BSL_moreDataToRead_TextFile(), 0);
        QCOMPARE(bsl.BSL_readTI_TextFile(512).numberOfBytes, 0u);
        bsl.BSL_closeTI_Text();

        // Nothing of a damaged image reaches the device.
        const auto before = analyzer->commandLog().size();
        if (!text.contains('\0')) {  // a text in memory ends at its first NUL
            // The same diagnostic comes from the in-memory reader as from the file.
            QCOMPARE(bsl.BSL_readTI_Text(text.constData(), 32).numberOfBytes, 0u);
            QVERIFY2(bsl.lastError().contains(diagnostic), qPrintable(bsl.lastError()));
            QCOMPARE(bsl.BSL_RX_TXT(text.constData(), 1), BSL430_ERR_BAD_IMAGE);
            QVERIFY(bsl.lastError().contains("nothing sent"));
        }
        // Both values of the second argument are refused for a bad image.
        QCOMPARE(bsl.BSL_RX_TXT_File(path.toUtf8().constData(), 1), BSL430_ERR_BAD_IMAGE);
        QCOMPARE(bsl.BSL_RX_TXT_File(path.toUtf8().constData(), 0), BSL430_ERR_BAD_IMAGE);
        // Not one command reached the device for any refused image.
        QCOMPARE(analyzer->commandLog().size(), before);
    }

    void unreadableFiles() {
        const QByteArray missing = tmp.filePath("no such file").toUtf8();
        QCOMPARE(bsl.BSL_openTI_TextForRead(missing.constData()), BSL430_TEXT_OPEN_FAILED);
        // The system's text for a missing file appears in the diagnostic.
        QVERIFY(bsl.lastError().contains("No such file"));
        QCOMPARE(bsl.BSL_openTI_TextForRead(tmp.path().toUtf8().constData()),
                 BSL430_TEXT_OPEN_FAILED);
        QCOMPARE(bsl.BSL_openTI_TextForRead(""), BSL430_TEXT_OPEN_FAILED);
        QCOMPARE(bsl.BSL_openTI_TextForRead(nullptr), BSL430_TEXT_OPEN_FAILED);
        QCOMPARE(bsl.BSL_moreDataToRead_TextFile(), 0);
        // An unreadable file gives ERR_FILE, unlike a malformed one, which gives ERR_BAD_IMAGE.
        QCOMPARE(bsl.BSL_RX_TXT_File(missing.constData(), 1), BSL430_ERR_FILE);
        QCOMPARE(bsl.BSL_readTI_Text(nullptr, 32).numberOfBytes, 0u);
    }

    void onlyRegularFiles_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("FIFO without a writer") << tmp.filePath("fifo.txt");
        QTest::newRow("character device") << "/dev/zero";
        QTest::newRow("folder") << tmp.path();
    }

    void onlyRegularFiles() {
        // None of them may hold the caller: a FIFO's open or /dev/zero's reading never ends.
        QFETCH(QString, path);
        if (path.endsWith("fifo.txt") && !QFile::exists(path))
            QCOMPARE(::mkfifo(path.toUtf8().constData(), 0600), 0);
        const QByteArray name = path.toUtf8();
        QCOMPARE(bsl.BSL_openTI_TextForRead(name.constData()), BSL430_TEXT_OPEN_FAILED);
        QVERIFY2(bsl.lastError().contains("is not a regular file"), qPrintable(bsl.lastError()));
        // The sending export refuses the same paths as a file error.
        QCOMPARE(bsl.BSL_RX_TXT_File(name.constData(), 1), BSL430_ERR_FILE);
        QCOMPARE(bsl.BSL_moreDataToRead_TextFile(), 0);
    }

    void failureInsideTheLibrary() {
        // Out of memory inside an export comes back as an answer, never as an exception
        // through the C interface.
        const QString path = writeFile(tmp, "oom.txt", "@8000\nAA\nq\n");
        const QByteArray name = path.toUtf8();
        {
            // While this guard lives, every request of 64 KiB or more throws bad_alloc.
            const RefuseLargeAllocations refuse;
            // The exception is caught inside the export and returned as ERR_INTERNAL, with its
            // type named in the last error.
            QCOMPARE(bsl.BSL_RX_TXT("@8000\nAA\nq\n", 1), BSL430_ERR_INTERNAL);
            QVERIFY2(bsl.lastError().contains("bad_alloc"), qPrintable(bsl.lastError()));
            QCOMPARE(bsl.BSL_openTI_TextForRead(name.constData()), BSL430_TEXT_OPEN_FAILED);
            QCOMPARE(bsl.BSL_readTI_Text("@8000\nAA\nq\n", 32).numberOfBytes, 0u);
            QVERIFY(!bsl.lastError().isEmpty());
        }
        // Once the guard is gone, the same file opens and yields its single byte, so the failure
        // left no state behind that blocks reading.
        QCOMPARE(bsl.BSL_openTI_TextForRead(name.constData()), 0);
        QCOMPARE(bsl.BSL_readTI_TextFile(32).numberOfBytes, 1u);
        bsl.BSL_closeTI_Text();
    }

    void sameAsSrecord_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("count");
        for (const ImageSet& set : imageSets()) {
            for (const char* file : {"Pass", "RAM_BSL", "ForcedBOR", "BinVorel"}) {
                for (int count : {512, 5000}) {
                    // One row for each image set, each of the four files and each count, named as
                    // in "set Pass by 512".
                    QTest::addRow("%s %s by %d", qPrintable(set.name), file, count)
                        << set.path(file) << count;
                }
            }
        }
    }

    void sameAsSrecord() {
        QFETCH(QString, path);
        QFETCH(int, count);
        const MemoryMap ours = libraryMap(path, count);
        const MemoryMap theirs = srecordMap(path, tmp.path());
        // srecord must find bytes in the file; otherwise two empty maps would compare equal.
        QVERIFY(theirs.given.count(true) > 0);
        QCOMPARE(ours.given.count(true), theirs.given.count(true));
        // Same count and same set of addresses; the loop below then compares the bytes.
        QVERIFY(ours.given == theirs.given);
        for (int a = 0; a < kSpace; ++a) {
            // Reports the first differing address as five hex digits.
            if (theirs.given.testBit(a) && ours.bytes[a] != theirs.bytes[a])
                QFAIL(qPrintable(QString("byte at 0x%1 differs").arg(a, 5, 16, QChar('0'))));
        }
    }

    void verboseDiagnostics() {
        const QString bad = writeFile(tmp, "verbose.txt", "@8000\nAA 0G\nq\n");
        const QString log = tmp.filePath("stderr.log");
        auto capture = [&](std::uint32_t AVerbose) {
            // Buffered output is flushed first so that earlier writes do not land in the log.
            std::fflush(stderr);
            // Keeps the real stderr so it can be restored after the capture.
            const int saved = dup(2);
            const int fd = ::open(log.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Descriptor 2 now writes to the log, so the extra descriptor can be closed.
            dup2(fd, 2);
            ::close(fd);
            bsl.BSL_SetVerbose(AVerbose);
            bsl.BSL_openTI_TextForRead(bad.toUtf8().constData());
            bsl.BSL_SetVerbose(0);
            std::fflush(stderr);
            // Restores the saved stderr, after a flush so everything from the call is in the log.
            dup2(saved, 2);
            ::close(saved);
            QFile f(log);
            // "unread" stands for a log that cannot be opened, so neither comparison can pass by
            // accident.
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("unread");
        };
        const QString loud = capture(1);
        // When verbose, the diagnostic goes to stderr with the "bsl430: " prefix, then the quoted
        // path and the line.
        QVERIFY2(loud.startsWith("bsl430: \"" + bad + "\": line 2: \"0G\""), qPrintable(loud));
        // The log is truncated on each capture, so when not verbose, stderr stays empty.
        QCOMPARE(capture(0), QString());
    }

    void reportCallbackTakesTheDiagnostics() {
        const QString bad = writeFile(tmp, "reported.txt", "@8000\nAA 0G\nq\n");
        const QString log = tmp.filePath("stderr-reported.log");
        QStringList reported;
        // A lambda without captures converts to a plain function pointer; the list reaches it
        // through the context pointer.
        const auto report = [](const char* AText, void* AContext) {
            static_cast<QStringList*>(AContext)->append(QString::fromUtf8(AText));
        };
        std::fflush(stderr);
        const int saved = dup(2);
        const int fd = ::open(log.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        ::close(fd);
        // Verbose is on, so any output reaching stderr would show that the callback did not take
        // the diagnostic.
        bsl.BSL_SetVerbose(1);
        bsl.BSL_setReportCallback(report, &reported);
        bsl.BSL_openTI_TextForRead(bad.toUtf8().constData());
        // Read while the callback is still set, so clearing the callback cannot affect what was
        // stored.
        const QString lastError = QString::fromUtf8(bsl.BSL_getLastError());
        bsl.BSL_setReportCallback(nullptr, nullptr);
        bsl.BSL_SetVerbose(0);
        std::fflush(stderr);
        dup2(saved, 2);
        ::close(saved);
        // The diagnostic went to the callback alone, and setting it kept the last error.
        QCOMPARE(reported.size(), 1);
        QVERIFY2(reported[0].startsWith("\"" + bad + "\": line 2: \"0G\""),
                 qPrintable(reported[0]));
        // The callback receives the same text as the last error, without the "bsl430: " prefix
        // stderr shows.
        QCOMPARE(lastError, reported[0]);
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Nothing reached stderr despite verbose being on.
        QCOMPARE(f.readAll(), QByteArray());
    }

    void defaultPassword() {
        const DataBlock d = bsl.BSL_getDefaultPass();
        QCOMPARE(d.numberOfBytes, 32u);
        QCOMPARE(d.startAddr, 0xFFE0u);
        // Each of the 32 bytes is 0xFF.
        for (int i = 0; i < 32; ++i) QCOMPARE(d.data[i], std::uint8_t(0xFF));
    }
};

// Runs the test class under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestBslTiTxt)
#include "tst_bsl430_titxt.moc"
