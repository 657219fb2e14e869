// The library against the simulated analyzer: the whole update as the flashing service runs
// it, the faults the device can show and where they surface, and the remaining commands.

#include "BslApi.h"
#include "Srecord.h"
#include "TestData.h"
#include "UpdateSequence.h"

#include <sim/Analyzer.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// Registered so that sim::Faults can be a test-data column in resetVectorArmedLast_data and be
// fetched with QFETCH.
Q_DECLARE_METATYPE(sim::Faults)

namespace {

// Main flash as these tests see it: from 0x8000 up to but not including 0x48000, which is 0x40000
// bytes. plug fills this range with 0x00, and erasing expects it to check erased after a mass
// erase.
constexpr quint32 kMainStart = 0x8000, kMainEnd = 0x48000;

// "@ADDR" and ALength bytes counting up from AFirst, as TI-TXT lines.
QByteArray tiTxtRun(quint32 AAddr, int ALength, int AFirst = 1) {
    // The address is written in upper-case hex with no padding. For example, tiTxtRun(0x8001, 3)
    // yields "@8001\n01 02 03 \n".
    QByteArray text = "@" + QByteArray::number(AAddr, 16).toUpper() + "\n";
    // Byte values wrap through & 0xFF, and a line ends after every 16th byte. For example, AFirst
    // 0x80 with 128 bytes gives 0x80..0xFF and then 0x00..0x7F.
    for (int i = 0; i < ALength; ++i)
        text += QByteArray::number((AFirst + i) & 0xFF, 16).rightJustified(2, '0') +
                (i % 16 == 15 ? "\n" : " ");
    // The newline closes a partial last line. Callers append "q\n" themselves to end the text.
    return text + "\n";
}

// Flash addresses are 0x1800..0x19FF plus main flash. flashChunks requires every block sent to one
// of these to be word aligned and of even length, while blocks to any other address may be odd.
bool inFlash(quint32 AAddr) {
    return (AAddr >= 0x1800 && AAddr < 0x1A00) || (AAddr >= kMainStart && AAddr < kMainEnd);
}

// The RX Data Block Fast commands of a command log from AFrom on: address and data.
QList<QPair<quint32, std::vector<std::uint8_t>>>
fastBlocks(const std::vector<std::vector<std::uint8_t>>& ALog, std::size_t AFrom) {
    // Walks the command log from AFrom to the end and keeps only RX Data Block Fast commands, in
    // the order they were sent.
    QList<QPair<quint32, std::vector<std::uint8_t>>> blocks;
    for (std::size_t i = AFrom; i < ALog.size(); ++i) {
        const auto& c = ALog[i];
        // Commands shorter than the 4-byte head and commands with a code other than 0x1B are
        // skipped.
        if (c.size() < 4 || c[0] != 0x1B) continue;
        // The address is the 24-bit little-endian value in bytes 1..3, and the data is everything
        // after them. For example, {0x1B, 0x00, 0x80, 0x00, 0xAA} gives address 0x8000 and data
        // {0xAA}.
        blocks.append({quint32(c[1] | c[2] << 8 | c[3] << 16), {c.begin() + 4, c.end()}});
    }
    return blocks;
}

// One row of the fault table. set switches faults on in a fresh sim::Faults, and faults() applies
// it only when the update reaches the step named by applyBefore.
struct FaultCase {
    const char* name;
    std::function<void(sim::Faults&)> set;
    const char* applyBefore;  // the step before which the fault is switched on
    // The step Run::failedAt must name. An empty string means the update must finish.
    const char* failedAt;
    // The code Run::answer must carry. It can be 0 even when failedAt is set, as in the
    // wrong-version case.
    quint32 answer;
};

// Built once, on the first call. The indices that faults_data stores in its rows therefore point
// into the same list that faults() reads.
const QList<FaultCase>& faultCases() {
    static const QList<FaultCase> cases{
        {"no fault", [](sim::Faults&) {}, "open", "", 0},
        {"device absent", [](sim::Faults& f) { f.absent = true; }, "open", "open", 1},
        {"file password refused, default accepted", [](sim::Faults& f) { f.refusePassword = true; },
         "open", "", 0},
        {"default password refused too",
         [](sim::Faults& f) {
             // With both flags set, the file password and then the default password are refused,
             // so the run stops at "default password".
             f.refusePassword = true;
             f.refuseDefaultPassword = true;
         },
         "open", "default password", BSL430_MSG_PASSWORD_ERROR},
        {"RAM BSL refuses the password", [](sim::Faults& f) { f.refuseRamBslPassword = true; },
         "open", "ram password", BSL430_MSG_PASSWORD_ERROR},
        {"wrong RAM BSL version",
         [](sim::Faults& f) {
             // These bytes differ from the 00/07/08/38 that wrongVersionText reads from an
             // unfaulted device. The update stops at its "version" step with answer 0.
             f.ramBslVersion = std::array<std::uint8_t, 4>{0, 6, 5, 0x34};
         },
         "open", "version", 0},
        {"unplugged at Load PC", [](sim::Faults& f) { f.unplugAfterCommand = 0x17; }, "open",
         "reopen", BSL430_INIT_DEVICE_NOT_FOUND},
        {"reset-vector erase refused", [](sim::Faults& f) { f.refuseSegmentErase = true; },
         "reset vector", "reset vector", BSL430_MSG_FLASH_FAIL_BIT_SET},
        {"unplugged while sending",
         [](sim::Faults& f) {
             // The unplug is tied to command 0x1B, the fast block command that fastBlocks
             // collects, together with a count of 10.
             f.unplugAfterCommand = 0x1B;
             f.unplugAfterCount = 10;
         },
         "send", "send", BSL430_ERR_DEVICE_LOST},
        // Caught by the library's own check before the reset vector: it is not written.
        {"flipped bit in flash", [](sim::Faults& f) { f.flipBitAt = 0x8123; }, "send", "send",
         BSL430_ERR_NOT_VERIFIED},
        {"CRC check refused", [](sim::Faults& f) { f.refuseCrcCheck = true; }, "verify", "verify",
         BSL430_MSG_FLASH_WRITE_CHECK_FAILED},
        {"unplugged at the CRC check", [](sim::Faults& f) { f.unplugAfterCommand = 0x16; },
         "verify", "verify", BSL430_ERR_DEVICE_LOST},
    };
    // The same static list is returned on every call.
    return cases;
}

}  // namespace

// Runs the BslApi singleton against analyzers plugged onto sim::Bus. Because the library object
// outlives each test, cleanup must bring it back to a known state.
class TestBslFlash : public QObject {
    Q_OBJECT

    BslApi& bsl = BslApi::instance();
    // Holds every file the tests write (srecordMap's work files, chunks.txt, dump.txt).
    // QTemporaryDir removes it when the test object is destroyed.
    QTemporaryDir tmp;
    // The analyzer plugged by the current test, dropped again in cleanup.
    std::shared_ptr<sim::Analyzer> device;

    // A device in update mode holding its old firmware: all main flash 0x00 (so a segment
    // the update forgets to erase shows), the package's password at 0xFFE0.
    std::shared_ptr<sim::Analyzer> plug(const ImageSet& ASet, sim::Options AOptions = {}) {
        // Each call creates a new analyzer. Calling plug twice leaves two devices on the bus,
        // which secondDevice relies on.
        auto d = sim::Analyzer::create(AOptions);
        d->load(kMainStart, std::vector<std::uint8_t>(kMainEnd - kMainStart, 0x00));
        // The password is read through the library's own TI-TXT reader, limited to 32 bytes.
        // shortPasswordIsNotSent shows that a 31-byte password is refused.
        const DataBlock pass = bsl.BSL_readTI_Text(ASet.read("Pass").constData(), 32);
        d->load(pass.startAddr,
                std::vector<std::uint8_t>(pass.data, pass.data + pass.numberOfBytes));
        // Only a device plugged on the shared bus can be found by BSL_initialize_BSL. cleanup's
        // unplugAll takes it away again.
        sim::Bus::instance().plug(d);
        return d;
    }

    // ABeforeStep receives each step name before that step runs, so a caller can switch on faults
    // or throw to stop early. The password fallback is always enabled here.
    Run update(const ImageSet& ASet, const std::function<void(const QString&)>& ABeforeStep = {}) {
        return runUpdate(bsl, ASet, ABeforeStep, PasswordFallback::Yes);
    }

    // The first address where the device's memory differs from the image, or -1.
    int flashDiffersAt(const ImageSet& ASet) {
        // The image's "BinVorel" file is turned into a MemoryMap using tmp as the working
        // directory.
        const MemoryMap expected = srecordMap(ASet.path("BinVorel"), tmp.path());
        // An image that gives no bytes at all reports 0 rather than -1, so it can never pass as
        // matching.
        if (expected.given.count(true) == 0) return 0;
        // The whole MemoryMap::kSpace is read in one call, so each address a can index flash
        // directly.
        const std::vector<std::uint8_t> flash = device->read(0, MemoryMap::kSpace);
        // Only addresses the image gives are compared. Bytes it leaves out may hold anything.
        for (int a = 0; a < MemoryMap::kSpace; ++a) {
            if (expected.given.testBit(a) &&
                flash[a] != static_cast<std::uint8_t>(expected.bytes[a]))
                return a;
        }
        return -1;
    }

    // Up to the reopened RAM BSL with the password accepted.
    bool intoRamBsl(const ImageSet& ASet) {
        // The update runs until its "version" step, then the throw leaves it through ABeforeStep.
        // If the update ends before reaching that step, nothing is thrown and the result is false.
        try {
            update(ASet, [](const QString& AStep) {
                if (AStep == "version") throw AStep;
            });
        } catch (const QString&) {
            // Stopping at "version" is only useful if the device by then runs the RAM BSL with the
            // password accepted, ready for single commands.
            return device->mode() == sim::Mode::RamBsl;
        }
        return false;
    }

private slots:
    // Every test that writes files needs the temporary directory.
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // Runs after every test function. It closes any TI-TXT file and connection left open, and
    // restores family 3 and com 2, the values familyAndConnection changes and under which opening
    // succeeds.
    void cleanup() {
        bsl.BSL_closeTI_Text();
        bsl.BSL_close_BSL();
        bsl.BSL_setFamily(3);
        bsl.BSL_setCom(2);
        // Unplugging all devices makes each test start with an empty bus, as noDevice requires.
        sim::Bus::instance().unplugAll();
        device.reset();
    }

    // One row per image set, in the column "set".
    void wholeUpdate_data() { imageSetRows(); }

    void wholeUpdate() {
        QFETCH(int, set);
        const ImageSet images = imageSets().at(set);
        device = plug(images);
        const Run run = update(images);
        QCOMPARE(run.failedAt, QString());
        QCOMPARE(device->mode(), sim::Mode::Application);
        // A successful update resets the device exactly once and never mass-erases it.
        QCOMPARE(device->stats().resets, 1u);
        QCOMPARE(device->stats().massErases, 0u);
        // The second sending of the reset finds no device any more.
        QCOMPARE(bsl.BSL_RX_TXT(images.read("ForcedBOR").constData(), 1), BSL430_ERR_DEVICE_LOST);
        // Every byte the image gives must be in the device's flash.
        QCOMPARE(flashDiffersAt(images), -1);
    }

    // Builds the cross product: each image set gets all 12 fault cases. Rows are named "set:
    // case".
    void faults_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("set");
        const auto sets = imageSets();
        for (int s = 0; s < sets.size(); ++s)
            for (int i = 0; i < faultCases().size(); ++i)
                QTest::addRow("%s: %s", qPrintable(sets[s].name), faultCases()[i].name) << i << s;
    }

    void faults() {
        QFETCH(int, index);
        QFETCH(int, set);
        const FaultCase& c = faultCases().at(index);
        const ImageSet images = imageSets().at(set);
        device = plug(images);
        // A fresh sim::Faults is built each time the step matches, so before applyBefore the
        // device runs without faults. For example, "reset-vector erase refused" stays off until
        // the "reset vector" step.
        const Run run = update(images, [&](const QString& AStep) {
            if (AStep == c.applyBefore) {
                sim::Faults f;
                c.set(f);
                device->setFaults(f);
            }
        });
        // Both the failing step and the code must match the row.
        QCOMPARE(run.failedAt, QString(c.failedAt));
        QCOMPARE(run.answer, c.answer);
        // Any nonzero answer must leave a message in lastError. The wrong-version case has answer
        // 0 and is not checked here.
        if (run.answer != 0) QVERIFY(!bsl.lastError().isEmpty());
        // Only runs that finished are checked for application mode and full image content.
        if (run.failedAt.isEmpty()) {
            QCOMPARE(device->mode(), sim::Mode::Application);
            QCOMPARE(flashDiffersAt(images), -1);
        }
    }

    void wrongVersionText() {
        const ImageSet images = imageSets().first();
        device = plug(images);
        QVERIFY(intoRamBsl(images));
        // The four version bytes are shown as two-digit hex in the order Vendor, CI, API, PI.
        QCOMPARE(QString(bsl.BSL_TX_BSL_Version_String()), "Vendor:[00],CI:[07],API:[08],PI:[38]");
        sim::Faults f;
        f.ramBslVersion = std::array<std::uint8_t, 4>{0x00, 0x06, 0x05, 0x34};
        device->setFaults(f);
        QCOMPARE(QString(bsl.BSL_TX_BSL_Version_String()), "Vendor:[00],CI:[06],API:[05],PI:[34]");
        // Once the device is unplugged, the version text falls back to "ERROR", and bindingVersion
        // turns that into "00...".
        device->unplug();
        QCOMPARE(QString(bsl.BSL_TX_BSL_Version_String()), "ERROR");
        QCOMPARE(bindingVersion(bsl.BSL_TX_BSL_Version_String()), "00...");
    }

    void passwordFallback() {
        const ImageSet images = imageSets().first();
        device = plug(images);
        sim::Faults f;
        f.refusePassword = true;
        device->setFaults(f);
        // The device is opened with the service's device text.
        QCOMPARE(bsl.BSL_initialize_BSL(kDevice), 0);
        const DataBlock pass = bsl.BSL_readTI_Text(images.read("Pass").constData(), 32);
        // A refused password mass-erases the device once, as the stats show.
        QCOMPARE(bsl.BSL_RX_Password(pass), BSL430_MSG_PASSWORD_ERROR);
        QCOMPARE(device->stats().massErases, 1u);
        // After that refusal, the default password is accepted.
        QCOMPARE(bsl.BSL_RX_Password(bsl.BSL_getDefaultPass()), 0);

        // f still carries refusePassword, so from here both passwords are refused.
        f.refuseDefaultPassword = true;
        device->setFaults(f);
        QCOMPARE(bsl.BSL_RX_Password(pass), BSL430_MSG_PASSWORD_ERROR);
        QCOMPARE(bsl.BSL_RX_Password(bsl.BSL_getDefaultPass()), BSL430_MSG_PASSWORD_ERROR);
    }

    void shortPasswordIsNotSent() {
        const ImageSet images = imageSets().first();
        device = plug(images);
        QCOMPARE(bsl.BSL_initialize_BSL(kDevice), 0);
        DataBlock pass = bsl.BSL_readTI_Text(images.read("Pass").constData(), 32);
        // A password must be exactly 32 bytes. Both 31 bytes and an empty DataBlock are refused
        // with BAD_ARGUMENT.
        pass.numberOfBytes = 31;
        QCOMPARE(bsl.BSL_RX_Password(pass), BSL430_ERR_BAD_ARGUMENT);
        QCOMPARE(bsl.BSL_RX_Password(DataBlock{}), BSL430_ERR_BAD_ARGUMENT);
        // The refusal happens before anything reaches the device: nothing is logged and nothing is
        // erased.
        QVERIFY(device->commandLog().empty());
        QCOMPARE(device->stats().massErases, 0u);
    }

    // Keys are matched without regard to letter case and may appear in any order. Blanks around
    // them are ignored, and numbers may be decimal or 0x hex. Empty text, "USB" and ids without an
    // index are accepted.
    void deviceText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("answer");
        QTest::newRow("the service's text") << QByteArray(kDevice) << 0;
        QTest::newRow("letter case and blanks")
            << QByteArray(" vid = 0x2047 , Pid=0X0200, deviceIndex=0 ") << 0;
        // 8263 is 0x2047 and 512 is 0x200, so this names the same device as the service's text.
        QTest::newRow("any order, decimal") << QByteArray("DEVICEINDEX=0,PID=512,VID=8263") << 0;
        QTest::newRow("ids only") << QByteArray("VID=0x2047,PID=0x200") << 0;
        QTest::newRow("empty") << QByteArray("") << 0;
        QTest::newRow("USB") << QByteArray("USB") << 0;
        // Only one device is plugged in this test, so index 1 finds nothing.
        QTest::newRow("second device") << QByteArray("VID=0x2047,PID=0x200,DEVICEINDEX=1") << 1;
        QTest::newRow("other vendor") << QByteArray("VID=0x1234,PID=0x200,DEVICEINDEX=0") << 1;
        QTest::newRow("unknown key") << QByteArray("VID=0x2047,PID=0x200,BAUD=9600") << 1;
        QTest::newRow("key twice") << QByteArray("VID=0x2047,VID=0x2047") << 1;
        // 0x12047 does not fit in 16 bits.
        QTest::newRow("id beyond 16 bits") << QByteArray("VID=0x12047") << 1;
        QTest::newRow("not a number") << QByteArray("VID=0x20G7") << 1;
        QTest::newRow("bare prefix") << QByteArray("PID=0x") << 1;
        QTest::newRow("negative index") << QByteArray("DEVICEINDEX=-1") << 1;
        QTest::newRow("no key") << QByteArray("COM1") << 1;
    }

    void deviceText() {
        QFETCH(QByteArray, text);
        QFETCH(int, answer);
        device = plug(imageSets().first());
        QCOMPARE(int(bsl.BSL_initialize_BSL(text.constData())), answer);
        // lastError is empty exactly when opening succeeded.
        QCOMPARE(bsl.lastError().isEmpty(), answer == 0);
    }

    void familyAndConnection() {
        device = plug(imageSets().first());
        // A null device text opens the device just as empty text does.
        QCOMPARE(bsl.BSL_initialize_BSL(nullptr), 0);
        bsl.BSL_setFamily(1);
        QCOMPARE(bsl.BSL_initialize_BSL(kDevice), BSL430_INIT_DEVICE_NOT_FOUND);
        // The wrong family is reported by name in the error text.
        QVERIFY(bsl.lastError().contains("family"));
        // The failed opening closed the earlier connection.
        QCOMPARE(bsl.BSL_CRC_Check(0x8000, 2), BSL430_ERR_NO_DEVICE);
        bsl.BSL_setFamily(3);
        bsl.BSL_setCom(1);
        // Com 1 also fails to open. Setting com 2 again opens the device.
        QCOMPARE(bsl.BSL_initialize_BSL(kDevice), BSL430_INIT_DEVICE_NOT_FOUND);
        bsl.BSL_setCom(2);
        QCOMPARE(bsl.BSL_initialize_BSL(kDevice), 0);
    }

    void secondDevice() {
        device = plug(imageSets().first());
        auto other = plug(imageSets().first());
        // Two devices are counted for 0x2047/0x0200, and none for another PID.
        QCOMPARE(bsl.BSL_NumOfUSBDevices(0x2047, 0x0200), 2);
        QCOMPARE(bsl.BSL_NumOfUSBDevices(0x2047, 0x0201), 0);
        // Index 1 selects the device plugged second, as the erase counts below show.
        QCOMPARE(bsl.BSL_initialize_BSL("VID=0x2047,PID=0x200,DEVICEINDEX=1"), 0);
        // The default password does not match the package password that plug loaded, so the device
        // refuses it and mass-erases only that device.
        QCOMPARE(bsl.BSL_RX_Password(bsl.BSL_getDefaultPass()), BSL430_MSG_PASSWORD_ERROR);
        QCOMPARE(other->stats().massErases, 1u);
        QCOMPARE(device->stats().massErases, 0u);
    }

    void noDevice() {
        // With nothing plugged, opening fails and the error says why.
        QCOMPARE(bsl.BSL_initialize_BSL(kDevice), BSL430_INIT_DEVICE_NOT_FOUND);
        QVERIFY(bsl.lastError().contains("no boot loader"));
        // Every later command returns NO_DEVICE, and the query commands give empty results: size
        // 0, "ERROR" and 0.
        QCOMPARE(bsl.BSL_RX_Password(bsl.BSL_getDefaultPass()), BSL430_ERR_NO_DEVICE);
        QCOMPARE(bsl.BSL_CRC_Check(0x8000, 16), BSL430_ERR_NO_DEVICE);
        QCOMPARE(bsl.BSL_get_RX_Buffer().size, 0u);
        QCOMPARE(bsl.BSL_eraseSegment(0xFFFF), BSL430_ERR_NO_DEVICE);
        QCOMPARE(bsl.BSL_LoadPC(0x2504), BSL430_ERR_NO_DEVICE);
        QCOMPARE(bsl.BSL_RX_TXT("@2500\n00\nq\n", 1), BSL430_ERR_NO_DEVICE);
        QCOMPARE(bsl.BSL_RX_TXT("q\n", 1), BSL430_ERR_NO_DEVICE);
        QCOMPARE(bsl.BSL_eraseCheck(0x8000, 0), BSL430_ERR_NO_DEVICE);
        QCOMPARE(QString(bsl.BSL_TX_BSL_Version_String()), "ERROR");
        QCOMPARE(bsl.BSL_TX_BufferSize(), 0u);
        // Closing returns 0 even though nothing is open.
        QCOMPARE(bsl.BSL_close_BSL(), 0);
        const QString file = tmp.filePath("nothing.txt");
        QCOMPARE(bsl.BSL_TX_TXT_File(file.toUtf8().constData(), 0x8000, 16), BSL430_ERR_NO_DEVICE);
        QCOMPARE(bsl.BSL_TX_TXT_File(file.toUtf8().constData(), 0x8000, 0), BSL430_ERR_NO_DEVICE);
        // A failed read request creates no file.
        QVERIFY(!QFile::exists(file));
    }

    void flashBslAnswers() {
        // The small flash BSL knows only the password, fast blocks into RAM and Load PC.
        device = plug(imageSets().first());
        QCOMPARE(bsl.BSL_initialize_BSL(kDevice), 0);
        // Before the password, the flash BSL answers LOCKED.
        QCOMPARE(bsl.BSL_CRC_Check(0x8000, 16), BSL430_MSG_LOCKED);
        QCOMPARE(QString(bsl.BSL_TX_BSL_Version_String()), "ERROR");
        QCOMPARE(bsl.BSL_RX_Password(
                     bsl.BSL_readTI_Text(imageSets().first().read("Pass").constData(), 32)),
                 0);
        // After the password, commands the flash BSL lacks are answered UNKNOWN_COMMAND.
        QCOMPARE(bsl.BSL_CRC_Check(0x8000, 16), BSL430_MSG_UNKNOWN_COMMAND);
        const dataBuffer rx = bsl.BSL_get_RX_Buffer();
        // The message answer is 2 bytes long: 0x3B, then the message code.
        QCOMPARE(rx.size, 2u);
        QCOMPARE(rx.data[0], std::uint8_t(0x3B));
        QCOMPARE(rx.data[1], std::uint8_t(BSL430_MSG_UNKNOWN_COMMAND));
        QCOMPARE(bsl.BSL_massErase(), BSL430_MSG_UNKNOWN_COMMAND);
        // The flash BSL does not answer TX Buffer Size, so the size reads as 0.
        QCOMPARE(bsl.BSL_TX_BufferSize(), 0u);
    }

    void crcAgainstBinascii() {
        const ImageSet images = imageSets().first();
        device = plug(images);
        QVERIFY(intoRamBsl(images));
        // 4099 bytes of a repeating pattern are placed at an odd address, so the range neither
        // starts on a word nor has an even length.
        std::vector<std::uint8_t> bytes(4099);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        device->load(0x9001, bytes);
        QCOMPARE(bsl.BSL_CRC_Check(0x9001, 4099), 0);
        const dataBuffer rx = bsl.BSL_get_RX_Buffer();
        // The CRC answer is 0x3A followed by the CRC, low byte first.
        QCOMPARE(rx.size, 3u);
        QCOMPARE(rx.data[0], std::uint8_t(0x3A));
        QProcess py;
        // binascii.crc_hqx with initial value 0xFFFF computes CRC-CCITT over the same byte
        // pattern. This requires python3 on the path.
        py.start(
            "python3",
            {"-c",
             "import sys,binascii; print(binascii.crc_hqx(bytes((i*7+3)&255 for i in range(4099)), 0xFFFF))"});
        // waitForFinished also returns false if python3 could not be started, which fails the
        // test.
        QVERIFY(py.waitForFinished(30000));
        QCOMPARE(rx.data[1] | rx.data[2] << 8, py.readAllStandardOutput().trimmed().toInt());
        // A length of 0x10000 is one more than 16 bits can hold, and it is refused.
        QCOMPARE(bsl.BSL_CRC_Check(0x9000, 0x10000), BSL430_ERR_BAD_ARGUMENT);
    }

    void packing_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("reports");
        // One contiguous run of 1000 bytes starting at 0x2600 in RAM.
        QByteArray run = "@2600\n";
        for (int i = 0; i < 1000; ++i)
            run += QByteArray::number(i & 0xFF, 16).rightJustified(2, '0') + ' ';
        // This splits into 20 commands of 48 bytes and one of 40.
        QTest::newRow("1000 bytes in one run") << run + "\nq\n" << 21;  // ceil(1000 / 48)
        QTest::newRow("runs that continue each other")
            << QByteArray("@2600\n01 02 03 04\n@2604\n05 06\n@2606\n07\nq\n") << 1;
        // Runs that do not continue each other need one command each.
        QTest::newRow("two runs") << QByteArray("@2600\n01\n@2700\n02\nq\n") << 2;
        QByteArray odd = "@2601\n";
        for (int i = 0; i < 115; ++i) odd += "11 ";
        // 115 bytes at 0x2601 are sent as 48, 48 and 19 bytes, with no padding because the target
        // is RAM.
        QTest::newRow("RAM, odd start: the bytes as they are") << odd + "\nq\n" << 3;
        // Text with only the end marker sends nothing.
        QTest::newRow("nothing to send") << QByteArray("q\n") << 0;
    }

    void packing() {
        QFETCH(QByteArray, text);
        QFETCH(int, reports);
        const ImageSet images = imageSets().first();
        device = plug(images);
        QVERIFY(intoRamBsl(images));
        const auto before = device->commandLog().size();
        const auto sent = device->stats().reportsToDevice;
        const auto answers = device->stats().reportsToHost;
        // The second argument 1 selects fast blocks, as the 0x1B codes in the log show.
        // slowBlocksAnswerEach passes 0 instead.
        QCOMPARE(bsl.BSL_RX_TXT(text.constData(), 1), 0u);
        // Each command is one report to the device, so the report count equals the expected
        // command count.
        QCOMPARE(int(device->stats().reportsToDevice - sent), reports);
        const auto log = device->commandLog();
        for (auto i = before; i < log.size(); ++i) {
            QCOMPARE(log[i][0], std::uint8_t(0x1B));
            // Each command has a 4-byte head plus at most 48 data bytes.
            QVERIFY(log[i].size() <= 4 + 48);
        }
        QCOMPARE(device->stats().reportsToHost, answers);  // fast blocks get no answer
    }

    // Flash takes whole words: every chunk into flash starts on an even address and is of
    // even length, its odd edges 0xFF; RAM gets the bytes as they are; no command carries more
    // than 48 data bytes. The image's bytes land and the padding programs nothing.
    void flashChunks_data() {
        QTest::addColumn<QByteArray>("text");
        // Addresses are lower-case hex without padding, because sent builds them with
        // QString::number(addr, 16).
        QTest::addColumn<QStringList>("chunks");  // "address:length" of each command
        // 0x8001..0x8003 becomes 0x8000..0x8003, 4 bytes. 33 bytes from 0x9000 gain a pad byte at
        // the tail and become 34.
        QTest::newRow("odd start and odd tail in main flash")
            << tiTxtRun(0x8001, 3) + tiTxtRun(0x9000, 33) + "q\n"
            << QStringList{"8000:4", "9000:34"};
        // 0x8001 plus 100 bytes, padded to 0x8000..0x8065, is 102 bytes: 48 + 48 + 6.
        QTest::newRow("a long odd run in 48-byte words")
            << tiTxtRun(0x8001, 100) + "q\n"
            << QStringList{"8000:48", "8030:48", "8060:6"};
        QTest::newRow("information memory, odd edges")
            << tiTxtRun(0x1801, 1) + tiTxtRun(0x1880, 3) + "q\n"
            << QStringList{"1800:2", "1880:4"};
        QTest::newRow("RAM: never padded") << tiTxtRun(0x2601, 3) + "q\n" << QStringList{"2601:3"};
        // 0xFFF1..0xFFFF padded to 0xFFF0 is 16 bytes. The word at 0xFFFE is split off and sent on
        // its own after the other 14.
        QTest::newRow("the reset vector's word last") << tiTxtRun(0xFFF1, 15) + "q\n"
                                                      << QStringList{"fff0:14", "fffe:2"};
    }

    void flashChunks() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, chunks);
        const ImageSet images = imageSets().first();
        device = plug(images);
        QVERIFY(intoRamBsl(images));
        // The mass erase leaves main flash erased, so padding with 0xFF programs nothing there.
        QCOMPARE(bsl.BSL_massErase(), 0);
        QCOMPARE(bsl.BSL_eraseMainOrInfo(0x1800), BSL430_MSG_FLASH_FAIL_BIT_SET);  // A locked
        const auto before = device->commandLog().size();
        QCOMPARE(bsl.BSL_RX_TXT(text.constData(), 1), 0u);
        QStringList sent;
        // Every fast block sent during BSL_RX_TXT is checked one by one, and the list of their
        // address:length pairs is collected for comparison at the end.
        for (const auto& [addr, data] : fastBlocks(device->commandLog(), before)) {
            sent << QString::number(addr, 16) + ":" + QString::number(data.size());
            QVERIFY(data.size() <= 48);
            if (inFlash(addr)) QVERIFY(addr % 2 == 0 && data.size() % 2 == 0);
            // Each byte the image gives, 0xFF where it gives none (and so in flash).
            const QString file = tmp.filePath("chunks.txt");
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
            f.close();
            const MemoryMap image = srecordMap(file, tmp.path());
            // The bytes the device holds must match what was sent, which shows that the padding
            // left the flash unchanged.
            const std::vector<std::uint8_t> held = device->read(addr, data.size());
            for (std::size_t i = 0; i < data.size(); ++i) {
                const int a = int(addr + i);
                const auto want = image.given.testBit(a) ? std::uint8_t(image.bytes[a]) : 0xFF;
                QCOMPARE(data[i], want);
                QCOMPARE(held[i], want);
            }
        }
        QCOMPARE(sent, chunks);
    }

    // The reset vector is written last, and only after the device's CRC has matched every
    // other byte of the image: a check that fails or goes unanswered leaves it blank, so the
    // device starts its boot loader at the next power-up.
    void resetVectorArmedLast_data() {
        QTest::addColumn<sim::Faults>("faults");
        QTest::addColumn<quint32>("answer");
        // Each of the following rows carries exactly one fault, which is why f is reset before
        // each.
        QTest::newRow("every byte held") << sim::Faults{} << 0u;
        sim::Faults f;
        // 0x8003 lies inside the text's first run.
        f.flipBitAt = 0x8003;
        QTest::newRow("a bit stored wrong") << f << quint32(BSL430_ERR_NOT_VERIFIED);
        f = {};
        f.flipBitAt = 0xFFF0;  // in the vector table, next to the reset vector
        QTest::newRow("a bit stored wrong beside the vector")
            << f << quint32(BSL430_ERR_NOT_VERIFIED);
        // Only the second answer to command 0x16 (the CRC check) is faulted, so the first check
        // passes. A late answer counts as no answer.
        for (const auto& [name, fault, code] :
             {std::tuple{"lost", sim::AnswerFault::Lost, BSL430_ERR_NO_ANSWER},
              std::tuple{"garbled", sim::AnswerFault::Garbled, BSL430_ERR_BAD_ANSWER},
              std::tuple{"late", sim::AnswerFault::Late, BSL430_ERR_NO_ANSWER}}) {
            f = {};
            f.answerFaultCommand = 0x16;
            f.answerFaultCount = 2;
            f.answerFault = fault;
            QTest::addRow("second CRC answer %s", name) << f << quint32(code);
        }
        f = {};
        f.refuseCrcCheck = true;
        QTest::newRow("CRC check refused") << f << quint32(BSL430_MSG_FLASH_WRITE_CHECK_FAILED);
        f = {};
        // From the CRC check on, the device stays silent.
        f.silentFromCommand = 0x16;
        QTest::newRow("silent from the CRC check") << f << quint32(BSL430_ERR_NO_ANSWER);
        f = {};
        f.unplugAfterCommand = 0x16;
        QTest::newRow("unplugged at the CRC check") << f << quint32(BSL430_ERR_DEVICE_LOST);
    }

    void resetVectorArmedLast() {
        QFETCH(sim::Faults, faults);
        QFETCH(quint32, answer);
        const ImageSet images = imageSets().first();
        device = plug(images);
        QVERIFY(intoRamBsl(images));
        QCOMPARE(bsl.BSL_massErase(), 0);
        // The faults are switched on only after the mass erase, so the erase itself always
        // succeeds.
        device->setFaults(faults);
        // The second run is longer than one CRC check may be.
        const QByteArray text = tiTxtRun(0x8000, 100) + tiTxtRun(0x10000, 0x10010) +
                                tiTxtRun(0xFF80, 128, 0x80) + "q\n";
        const auto before = device->commandLog().size();
        // The second argument 1 selects fast blocks.
        QCOMPARE(bsl.BSL_RX_TXT(text.constData(), 1), answer);
        const auto blocks = fastBlocks(device->commandLog(), before);
        // The last fast block sent targets the reset vector at 0xFFFE exactly when the whole run
        // succeeded.
        QCOMPARE(blocks.last().first == 0xFFFE, answer == 0);
        if (answer == 0) {
            // The vector holds the image's bytes from the run at 0xFF80.
            QCOMPARE(device->read(0xFFFE, 2), (std::vector<std::uint8_t>{0xFE, 0xFF}));
            // Every CRC check came before the vector.
            const auto log = device->commandLog();
            // No command follows the vector's fast block, so no CRC check came after it.
            QCOMPARE(log.back()[0], std::uint8_t(0x1B));
        } else {
            // After the mass erase, a vector that was never written still reads 0xFF 0xFF.
            QCOMPARE(device->read(0xFFFE, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
            // QVERIFY2 prints the actual error text if it does not name the unwritten vector.
            QVERIFY2(bsl.lastError().contains("reset vector not written"),
                     qPrintable(bsl.lastError()));
        }
    }

    void slowBlocksAnswerEach() {
        const ImageSet images = imageSets().first();
        device = plug(images);
        QVERIFY(intoRamBsl(images));
        // Only the segment at 0x8000 is erased. Elsewhere, main flash keeps the 0x00 that plug
        // loaded.
        QCOMPARE(bsl.BSL_eraseSegment(0x8000), 0);
        // The second argument 0 selects the slow block command, which the device answers block by
        // block.
        QCOMPARE(bsl.BSL_RX_TXT("@8000\n01 02 03 04\n@8010\n05\nq\n", 0), 0u);
        QCOMPARE(device->read(0x8000, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
        QCOMPARE(device->read(0x8010, 1), (std::vector<std::uint8_t>{5}));
        // Not erased: the device's write check refuses, and its code comes back.
        QCOMPARE(bsl.BSL_RX_TXT("@8200\n01\nq\n", 0), BSL430_MSG_FLASH_WRITE_CHECK_FAILED);
        // The failing address is reported as "0x" followed by five hex digits.
        QVERIFY(bsl.lastError().contains("0x08200"));
    }

    void memoryToFile() {
        const ImageSet images = imageSets().first();
        device = plug(images);
        QVERIFY(intoRamBsl(images));
        // 300 bytes counting down from 255 are placed at 0x10010, above the 16-bit range.
        std::vector<std::uint8_t> bytes(300);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(255 - i);
        device->load(0x10010, bytes);
        const QString file = tmp.filePath("dump.txt");
        QCOMPARE(bsl.BSL_TX_TXT_File(file.toUtf8().constData(), 0x10010, 300), 0u);
        const MemoryMap dump = srecordMap(file, tmp.path());
        // The dump gives exactly the 300 requested bytes and no others.
        QCOMPARE(dump.given.count(true), 300);
        for (int i = 0; i < 300; ++i) QCOMPARE(std::uint8_t(dump.bytes[0x10010 + i]), bytes[i]);
        // Read back through the library's own reader too.
        QCOMPARE(bsl.BSL_openTI_TextForRead(file.toUtf8().constData()), 0);
        // The limit of 5000 is above 300, so the whole file is read back.
        QCOMPARE(bsl.BSL_readTI_TextFile(5000).numberOfBytes, 300u);
        bsl.BSL_closeTI_Text();
        // A request the device refuses leaves the earlier file as it was.
        QFile before(file);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray old = before.readAll();
        // 0xFFFFF0 + 0x20 is 0x1000010, which lies past 0xFFFFFF, the largest address three
        // address bytes can carry.
        QCOMPARE(bsl.BSL_TX_TXT_File(file.toUtf8().constData(), 0xFFFFF0, 0x20),
                 BSL430_ERR_BAD_ARGUMENT);
        device->unplug();
        // Once the device is unplugged, the read fails with DEVICE_LOST.
        QCOMPARE(bsl.BSL_TX_TXT_File(file.toUtf8().constData(), 0x8000, 16),
                 BSL430_ERR_DEVICE_LOST);
        QFile after(file);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), old);
        // Neither failure touched the earlier file, and no "dump.txt.*" file is left beside it.
        QCOMPARE(QDir(tmp.path()).entryList({"dump.txt.*"}, QDir::Files), QStringList());
    }

    void erasing() {
        const ImageSet images = imageSets().first();
        device = plug(images);
        QVERIFY(intoRamBsl(images));
        // Main flash still holds the 0x00 that plug loaded, so the erase check fails.
        QCOMPARE(bsl.BSL_eraseCheck(0x8000, 0x200), BSL430_ERR_NOT_ERASED);
        QVERIFY(bsl.lastError().contains("not erased"));
        QCOMPARE(bsl.BSL_massErase(), 0);
        QCOMPARE(bsl.BSL_eraseCheck(kMainStart, kMainEnd - kMainStart), 0);
        device->load(0x1800, std::vector<std::uint8_t>(0x200, 0x00));
        // Although the fail bit is reported, 0x1800..0x197F checks erased afterwards. The full
        // 0x200 bytes check erased only after toggleInfo and the erase at 0x1900.
        QCOMPARE(bsl.BSL_eraseMainOrInfo(0x1800), BSL430_MSG_FLASH_FAIL_BIT_SET);  // A locked
        QCOMPARE(bsl.BSL_eraseCheck(0x1800, 0x180), 0);
        QCOMPARE(bsl.BSL_toggleInfo(), 0);
        QCOMPARE(bsl.BSL_eraseMainOrInfo(0x1900), 0);
        QCOMPARE(bsl.BSL_eraseCheck(0x1800, 0x200), 0);
        // The RAM BSL reports a 256-byte buffer.
        QCOMPARE(bsl.BSL_TX_BufferSize(), 256u);
        QCOMPARE(bsl.BSL_setMemOffset(0), 0);
        // Offset 0 is accepted, but 0x10000 is unsupported.
        QCOMPARE(bsl.BSL_setMemOffset(0x10000), BSL430_ERR_UNSUPPORTED);
        QCOMPARE(bsl.BSL_changeBaudRate(115200), 0);
        QCOMPARE(bsl.BSL_RegisterUSBDeviceNotification(nullptr), 0);
        QCOMPARE(bsl.BSL_UnRegisterUSBDeviceNotification(), 0);
    }
};

// Runs without a GUI. The moc include is needed because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_GUILESS_MAIN(TestBslFlash)
#include "tst_bsl430_flash.moc"
