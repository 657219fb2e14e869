/*
 * Drives whole firmware updates through TFlashingHarness, against a simulated analyzer or a
 * scripted BSL430 library. Faults are injected, and library calls, clock waits and progress
 * callbacks are hooked. Each test then compares the worker's trace with its waits, the reports
 * without them, the exit records, the result and error message, the library calls and the
 * simulated flash. Expected traces are built by joining the report sequences declared at the top,
 * so changing one sequence changes every row that uses it. Rows that need faults changed mid-run
 * do it from an OnCall hook, keyed on call names, their arguments and how many times each was
 * seen.
 */
#include "FlashingHarness.h"
#include "ScriptedLibrary.h"

#include <codesite/Capture.h>

#include <QTest>

#include <stdexcept>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(sim::Faults)

namespace {

// Expected error message whenever both attempts find no device.
const QString cNoDevice = "Failed, BSL.initialize_BSL cannot find devices. ERCode = BSL.DEVICE_NOT_FOUND";
// Compared as text with what PasswordsSent extracts from each BSL_RX_Password call.
const QString cDefaultPassword = QString(64, 'F');

// Report sequences, as "position|message", with the waits before them.
const QStringList cPasswordAccepted{"5|", "10|Password Send Successfully"};
// The file password is refused, the device mass-erases, the run waits 2000 ms and the default
// password is accepted; rows using this sequence have no cErasePass after it.
const QStringList cMassErase{"5|", "5|Mass erase occured!", "wait 2000", "10|Password Send Successfully"};
// Same opening, but the default password is refused too and the start-up ends there.
const QStringList cBothRefused{"5|", "5|Mass erase occured!", "wait 2000", "10|Password FAILED!"};
// The three one-second waits come before positions 35, 40 and 45, the only reports whose log line
// carries a wait (see reportLogLines).
const QStringList cRamBsl{"20|Sending RAM BSL v00.07.08.38",
                          "30|Done RAM BSL v00.07.08.38",
                          "wait 1000",
                          "35|",
                          "wait 1000",
                          "40|",
                          "wait 1000",
                          "45|"};
// No row has more than one, so a start-up is tried at most twice here.
const QStringList cRetry{"50|Unsuccessful in starting the BSL. Restarting"};
const QStringList cErasePass{"60|Erasing memory segments"};
const QStringList cSend{"70|Sending {image}", "75|Firmware Sent", "80|Verifying memory"};
const QStringList cVerifyError{"85|Memory verification error"};
// Appended to both boot-loader failure lines, so each one ends with the same instructions.
const QString cAgain =
    " Check the USB cable, unplug the analyzer and plug it in again, then click \"Upgrade Firmware\" "
    "once more.";
const QString cNoAnswer = "The analyzer's boot loader did not answer." + cAgain;
const QString cNonsense = "The analyzer's boot loader answered with nonsense." + cAgain;

// 00.0 is the time shown when the test clock never advances; programmingTime passes other texts.
QStringList Verified(const QString& ATime = "00.0")
{
    return {"85|Memory successfully verified", "90|Total programming time is " + ATime, "100|Done!"};
}

// Exit records of one start-up; the Early variant lacks the second initialization, and cNotOpened
// is a start-up whose first initialization failed.
const QStringList cStartUpOk{"InitializeUsbBSL=True", "InitializeUsbBSL=True", "DownloadStartUp=True"};
const QStringList cStartUpFailedLate{"InitializeUsbBSL=True", "InitializeUsbBSL=True", "DownloadStartUp=False"};
const QStringList cStartUpFailedEarly{"InitializeUsbBSL=True", "DownloadStartUp=False"};
const QStringList cNotOpened{"InitializeUsbBSL=False", "DownloadStartUp=False"};

sim::Faults WrongRamBslVersion()
{
    sim::Faults faults;
    faults.ramBslVersion = std::array<std::uint8_t, 4>{0x00, 0x07, 0x08, 0x39};
    return faults;
}

// The password blocks sent, by their bytes.
QStringList PasswordsSent(const QStringList& ACalls)
{
    QStringList sent;
    // section(',', 2) keeps everything from the third argument on, and chopped(1) drops the
    // closing parenthesis, leaving the password block as the call log printed it.
    for (const QString& call : ACalls)
        if (call.startsWith("BSL_RX_Password("))
            sent << call.section(',', 2).chopped(1);
    return sent;
}

}  // namespace

class TestFlashing : public QObject {
    Q_OBJECT
private slots:
    // setup selects the hook update() installs, oldPassword says whether the plugged device holds
    // the package's password, trace lists reports and waits in the worker's order, and exits lists
    // the exit records in order.
    void update_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<sim::Faults>("faults");
        QTest::addColumn<bool>("oldPassword");
        QTest::addColumn<QStringList>("trace");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("erMsg");
        QTest::addColumn<QStringList>("exits");

        sim::Faults none;
        QTest::newRow("password accepted at once")
            << "" << none << true << cPasswordAccepted + cRamBsl + cErasePass + cSend + Verified() << true << ""
            << cStartUpOk + QStringList{"EraseDataSegment_File", "CRC_Check_File", "CustomSelectedFirmware=True"};
        // With oldPassword false the file password is refused and the device mass-erases, so no
        // erase pass follows.
        QTest::newRow("file password refused, default accepted")
            << "" << none << false << cMassErase + cRamBsl + cSend + Verified() << true << ""
            << cStartUpOk + QStringList{"EraseDataSegment_File", "CRC_Check_File", "CustomSelectedFirmware=True"};

        sim::Faults refuseDefault;
        refuseDefault.refuseDefaultPassword = true;
        QTest::newRow("both passwords refused")
            << "" << refuseDefault << false << cBothRefused + cRetry + cBothRefused << false << ""
            << cStartUpFailedEarly + cStartUpFailedEarly + QStringList{"CustomSelectedFirmware=False"};

        // For setup unplugged no analyzer is plugged at all; the absent fault below gives the same
        // trace from a simulated device that never enumerates.
        QTest::newRow("no device at the first opening")
            << "unplugged" << none << true
            << QStringList{"0|USB device was unplugged!"} + cRetry + QStringList{"0|USB device was unplugged!"} << false
            << cNoDevice << cNotOpened + cNotOpened + QStringList{"CustomSelectedFirmware=False"};
        sim::Faults absent;
        absent.absent = true;
        QTest::newRow("device never enumerates")
            << "" << absent << true
            << QStringList{"0|USB device was unplugged!"} + cRetry + QStringList{"0|USB device was unplugged!"} << false
            << cNoDevice << cNotOpened + cNotOpened + QStringList{"CustomSelectedFirmware=False"};

        // Both unplug rows lose the device after the RAM BSL, so the reopening reports it at
        // position 50 and the retry finds nothing.
        const QStringList lostAtReopening = cPasswordAccepted + cRamBsl + QStringList{"50|USB device was unplugged!"}
                                            + cRetry + QStringList{"0|USB device was unplugged!"};
        const QStringList lostAtReopeningExits = QStringList{"InitializeUsbBSL=True", "InitializeUsbBSL=False",
                                                             "DownloadStartUp=False"}
                                                 + cNotOpened + QStringList{"CustomSelectedFirmware=False"};
        sim::Faults unplugAfterLoadPc;
        unplugAfterLoadPc.unplugAfterCommand = 0x17;
        QTest::newRow("unplugged after Load PC")
            << "" << unplugAfterLoadPc << true << lostAtReopening << false << cNoDevice << lostAtReopeningExits;
        QTest::newRow("unplugged after closing")
            << "unplug at first close" << none << true << lostAtReopening << false << cNoDevice << lostAtReopeningExits;

        const QStringList wrongVersion = cPasswordAccepted + cRamBsl
                                         + QStringList{"50|Failed to read data From RAM BSL"};
        QTest::newRow("wrong RAM BSL version")
            << "" << WrongRamBslVersion() << true << wrongVersion + cRetry + wrongVersion << false
            << "Failed to read data From RAM BSL"
            << cStartUpFailedLate + cStartUpFailedLate + QStringList{"CustomSelectedFirmware=False"};

        // The version is judged before the password answer: the first attempt fails on the
        // version although the RAM BSL also refused the password.
        sim::Faults wrongVersionAndPassword = WrongRamBslVersion();
        wrongVersionAndPassword.refuseRamBslPassword = true;
        QTest::newRow("wrong version judged before the refused password")
            << "" << wrongVersionAndPassword << true << wrongVersion + cRetry + cBothRefused << false << ""
            << cStartUpFailedLate + cStartUpFailedEarly + QStringList{"CustomSelectedFirmware=False"};

        sim::Faults refuseRamBslPassword;
        refuseRamBslPassword.refuseRamBslPassword = true;
        QTest::newRow("password refused after the RAM BSL")
            << "" << refuseRamBslPassword << true
            << cPasswordAccepted + cRamBsl + QStringList{"50|Password FAILED after sending RAM BSL!"} + cRetry
                   + cBothRefused
            << false << "" << cStartUpFailedLate + cStartUpFailedEarly + QStringList{"CustomSelectedFirmware=False"};

        // Nothing is programmed over a segment the device would not erase: the start-up ends after
        // its report and the retry erases it.
        QTest::newRow("reset-vector erase refused")
            << "refuse reset-vector erase" << none << true
            << cPasswordAccepted + cRamBsl + QStringList{"50|Failed to erase reset vector"} + cRetry + cPasswordAccepted
                   + cRamBsl + cErasePass + cSend + Verified()
            << true << ""
            << cStartUpFailedLate + cStartUpOk
                   + QStringList{"EraseDataSegment_File", "CRC_Check_File", "CustomSelectedFirmware=True"};

        // The hook clears the faults at the second BSL_close_BSL, so only the first start-up meets
        // the wrong version.
        QTest::newRow("first start-up fails, second succeeds")
            << "clear faults at retry" << WrongRamBslVersion() << true
            << wrongVersion + cRetry + cPasswordAccepted + cRamBsl + cErasePass + cSend + Verified() << true << ""
            << cStartUpFailedLate + cStartUpOk
                   + QStringList{"EraseDataSegment_File", "CRC_Check_File", "CustomSelectedFirmware=True"};
        // A mass erase seen by the first attempt skips the erase pass after the second.
        QTest::newRow("mass erase in the failed first start-up")
            << "clear faults at retry" << WrongRamBslVersion() << false
            << cMassErase + cRamBsl + QStringList{"50|Failed to read data From RAM BSL"} + cRetry + cMassErase + cRamBsl
                   + cSend + Verified()
            << true << ""
            << cStartUpFailedLate + cStartUpOk
                   + QStringList{"EraseDataSegment_File", "CRC_Check_File", "CustomSelectedFirmware=True"};
        // The flag stays set through the retry: its RAM BSL gets the default password, which
        // the device (holding the file password again) refuses.
        QTest::newRow("mass-erased flag kept through the retry")
            << "clear faults and restore password at retry" << WrongRamBslVersion() << false
            << cMassErase + cRamBsl + QStringList{"50|Failed to read data From RAM BSL"} + cRetry + cPasswordAccepted
                   + cRamBsl + QStringList{"50|Password FAILED after sending RAM BSL!"}
            << false << "" << cStartUpFailedLate + cStartUpFailedLate + QStringList{"CustomSelectedFirmware=False"};

        sim::Faults flipped;
        flipped.flipBitAt = 0x9123;
        QTest::newRow("flipped flash bit")
            << "" << flipped << true << cPasswordAccepted + cRamBsl + cErasePass + cSend + cVerifyError << false << ""
            << cStartUpOk + QStringList{"EraseDataSegment_File", "CRC_Check_File", "CustomSelectedFirmware=False"};
        sim::Faults refuseCrc;
        refuseCrc.refuseCrcCheck = true;
        // A refused CRC check gives the same trace and exits as a flipped bit: both end at the
        // verification error.
        QTest::newRow("CRC check refused")
            << "" << refuseCrc << true << cPasswordAccepted + cRamBsl + cErasePass + cSend + cVerifyError << false << ""
            << cStartUpOk + QStringList{"EraseDataSegment_File", "CRC_Check_File", "CustomSelectedFirmware=False"};
    }

    void update()
    {
        QFETCH(QString, setup);
        QFETCH(sim::Faults, faults);
        QFETCH(bool, oldPassword);
        QFETCH(QStringList, trace);
        QFETCH(bool, result);
        QFETCH(QString, erMsg);
        QFETCH(QStringList, exits);

        TFlashingHarness h;
        std::shared_ptr<sim::Analyzer> analyzer;
        // analyzer stays null only in the unplugged row; no hook branch uses it there, and the
        // false result skips the flash check.
        if (setup != "unplugged")
            analyzer = h.Plug(faults, oldPassword);
        int closes = 0;
        bool refusing = false;
        int vectorErases = 0;
        const std::vector<std::uint8_t> password = h.PackagePassword();
        // One hook serves every setup; each branch tests setup itself, so rows without a matching
        // setup only count closes.
        h.OnCall([&](const QString& AName, const QString& AArgs) {
            if (AName == "BSL_close_BSL")
                ++closes;
            // Counting closes lets only the first close pull the device.
            if (setup == "unplug at first close" && AName == "BSL_close_BSL" && closes == 1)
                analyzer->unplug();
            // At the second close the faults are cleared so the retry meets a healthy device;
            // restore password loads the package password back at 0xFFE0, so the device holds the
            // file password again.
            if (setup.startsWith("clear faults") && AName == "BSL_close_BSL" && closes == 2) {
                analyzer->setFaults({});
                if (setup.contains("restore password"))
                    analyzer->load(0xFFE0, password);
            }
            // Any call after a refused erase clears the faults, so the refusal lasts for that one
            // call only.
            if (setup == "refuse reset-vector erase") {
                if (refusing)
                    analyzer->setFaults({});
                // True only right after the first BSL_eraseSegment(65535): that erase is refused,
                // and the retry's reset-vector erase goes through.
                refusing = AName == "BSL_eraseSegment" && AArgs == "65535" && ++vectorErases == 1;
                if (refusing) {
                    sim::Faults refuse;
                    refuse.refuseSegmentErase = true;
                    analyzer->setFaults(refuse);
                }
            }
        });

        const TRunResult r = h.Run();
        QVERIFY(!r.Exception);
        // WorkerTrace keeps the wait entries, and Reports are the same sequence with the waits
        // removed.
        QCOMPARE(r.WorkerTrace, h.Expand(trace));
        QCOMPARE(r.Reports, h.Expand(WithoutWaits(trace)));
        QCOMPARE(r.Result, result);
        QCOMPARE(r.ErMsg, erMsg);
        QCOMPARE(r.Exits, exits);
        QVERIFY(r.Balanced);

        // One particular BSL_RX_TXT write must appear exactly when the update succeeds and never
        // on a failure.
        const bool forcedReset = r.Calls.contains("BSL_RX_TXT(\"@0120\\r\\n04 A5 \\r\\nq\",1)");
        QCOMPARE(forcedReset, result);
        if (result) {
            QString where;
            // FlashHoldsImage fills where with the first differing address in hex.
            QVERIFY2(h.FlashHoldsImage(*analyzer, where), qPrintable("differs at 0x" + where));
            QCOMPARE(analyzer->mode(), sim::Mode::Application);
        }
    }

    // The erase pass erases the segment of each block's start, and a mass erase skips it.
    void erasePass()
    {
        TFlashingHarness h;
        auto analyzer = h.Plug();
        const TRunResult r = h.Run();
        QVERIFY(r.Result);
        QStringList erased;
        for (const QString& call : r.Calls)
            if (call.startsWith("BSL_eraseSegment("))
                erased << call;
        // The reset-vector erase comes first, from the start-up, ahead of the erase pass.
        QCOMPARE(erased.first(), QString("BSL_eraseSegment(65535)"));
        QStringList starts;
        // Each run's start plus each 512-byte boundary inside it: a run of 1000 bytes at 32768
        // gives 32768 and 33280, then 33792 is past its end at 33768.
        for (const TImageRun& run : ReadTiTxt(h.ResMng().BinFileFullPath()))
            for (quint32 at = run.Address; at < run.Address + quint32(run.Bytes.size()); at = (at / 512 + 1) * 512)
                starts << "BSL_eraseSegment(" + QString::number(at) + ")";
        QCOMPARE(erased.mid(1), starts);
        QCOMPARE(analyzer->stats().massErases, std::uint64_t(0));
        // With no mass erase the same file password goes to the boot loader and then to the RAM
        // BSL.
        QCOMPARE(PasswordsSent(r.Calls).size(), 2);
        QCOMPARE(PasswordsSent(r.Calls)[0], PasswordsSent(r.Calls)[1]);
    }

    // After a mass erase the RAM BSL gets the default password.
    void defaultPasswordAfterMassErase()
    {
        TFlashingHarness h;
        // oldPassword false: the device holds another password, so the first password sent is
        // refused.
        auto analyzer = h.Plug({}, false);
        const TRunResult r = h.Run();
        QVERIFY(r.Result);
        const QStringList passwords = PasswordsSent(r.Calls);
        QCOMPARE(passwords.size(), 3);
        QVERIFY(passwords[0] != cDefaultPassword);
        QCOMPARE(passwords[1], cDefaultPassword);
        QCOMPARE(passwords[2], cDefaultPassword);
        QCOMPARE(analyzer->stats().massErases, std::uint64_t(1));
        QCOMPARE(analyzer->stats().segmentErases, std::uint64_t(1));  // the reset vector only
    }

    void programmingTime_data()
    {
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<QString>("text");
        // Exact texts the update reports: 12345 ms gives 12.345, 5007 ms gives 05.7 and 72500 ms
        // gives 12.500.
        QTest::newRow("12.345 s") << 12345 << "12.345";
        QTest::newRow("5.007 s") << 5007 << "05.7";
        QTest::newRow("72.5 s") << 72500 << "12.500";
    }
    // The time runs from the reopened boot loader to the verified image: here the sending
    // takes the given time.
    void programmingTime()
    {
        QFETCH(int, milliseconds);
        QFETCH(QString, text);
        TFlashingHarness h;
        h.Plug();
        // The clock advances only while sending, so the measured time is the row's milliseconds.
        h.OnCall([&h, milliseconds](const QString& AName, const QString&) {
            if (AName == "BSL_RX_TXT_File")
                h.Clock().Advance(std::chrono::milliseconds(milliseconds));
        });
        const TRunResult r = h.Run();
        QVERIFY(r.Result);
        // Only the last three reports carry the time.
        QCOMPARE(r.Reports.mid(r.Reports.size() - 3), Verified(text));
    }

    // Exit records on the way out of an exception: a wait that throws in the start-up.
    void exceptionInStartUp()
    {
        TFlashingHarness h;
        h.Plug();
        int waits = 0;
        // The first 1000 ms wait passes and the second throws, between positions 35 and 40.
        h.OnSleep([&waits](std::chrono::milliseconds AWait) {
            if (AWait == 1000ms && ++waits == 2)
                throw std::runtime_error("interrupted");
        });
        const TRunResult r = h.Run();
        QVERIFY(r.Exception);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, std::rethrow_exception(r.Exception));
        // cRamBsl.mid(0, 5) ends with the second wait entry: the wait is recorded before the sleep
        // throws, and position 40 never comes.
        QCOMPARE(r.WorkerTrace, cPasswordAccepted + cRamBsl.mid(0, 5));
        // Only one InitializeUsbBSL record appears before DownloadStartUp and
        // CustomSelectedFirmware close as False on the way out.
        QCOMPARE(r.Exits,
                 (QStringList{"InitializeUsbBSL=True", "DownloadStartUp=False", "CustomSelectedFirmware=False"}));
        QVERIFY(r.Balanced);
    }

    // An exception during the verification: the reading is closed, then the exit records.
    void exceptionInVerification()
    {
        TFlashingHarness h;
        h.Plug();
        h.OnCall([](const QString& AName, const QString&) {
            if (AName == "BSL_CRC_Check")
                throw std::runtime_error("interrupted");
        });
        const TRunResult r = h.Run();
        QVERIFY(r.Exception);
        // Nothing is reported after position 80, because the CRC check threw.
        QCOMPARE(r.Reports, h.Expand(cPasswordAccepted + WithoutWaits(cRamBsl) + cErasePass + cSend));
        QCOMPARE(r.Exits,
                 (cStartUpOk + QStringList{"EraseDataSegment_File", "CRC_Check_File", "CustomSelectedFirmware=False"}));
        QVERIFY(r.Balanced);
        // The throwing check of the first 5000-byte block at 32768 is still followed by
        // BSL_closeTI_Text before the exception leaves.
        QCOMPARE(r.Calls.mid(r.Calls.size() - 2), (QStringList{"BSL_CRC_Check(32768,5000)", "BSL_closeTI_Text()"}));
    }

    // Closing the reading runs on every way out: when the close itself raises, the update
    // goes on as if it had closed, also while another exception leaves the verification.
    void closeThatRaises_data()
    {
        QTest::addColumn<bool>("checkRaises");
        QTest::newRow("only the close raises") << false;
        QTest::newRow("the CRC check raises, then the close") << true;
    }
    void closeThatRaises()
    {
        QFETCH(bool, checkRaises);
        TFlashingHarness h;
        h.Plug();
        h.OnCall([checkRaises](const QString& AName, const QString&) {
            if (AName == "BSL_closeTI_Text" || (checkRaises && AName == "BSL_CRC_Check"))
                throw std::runtime_error("cable pulled");
        });
        const TRunResult r = h.Run();
        QCOMPARE(bool(r.Exception), checkRaises);
        QCOMPARE(r.Result, !checkRaises);
        QStringList expected = cPasswordAccepted + WithoutWaits(cRamBsl) + cErasePass + cSend;
        if (!checkRaises)
            expected += Verified();
        QCOMPARE(r.Reports, h.Expand(expected));
        QVERIFY(r.Balanced);
        QStringList errors;
        for (const TCodeSiteRecord& record : h.Capture().RecordsOf(QStringLiteral("TsvcBsl430")))
            if (record.Kind == TCodeSiteMsgKind::Error)
                errors << record.Text;
        // Two errors: both the erase pass and the verification open and close the image, and each
        // close raises; with checkRaises the second is logged while the check's exception is
        // leaving.
        QCOMPARE(errors, QStringList(2, "BSL_closeTI_Text failed: cable pulled"));
    }

    // A block that claims more bytes than a block holds fails the verification, even when the
    // device's CRC matches the bytes that are there.
    void oversizedBlockFailsVerification_data()
    {
        QTest::addColumn<uint>("count");
        QTest::addColumn<bool>("verified");
        // sizeof data is the most a block holds; one byte more, or the largest count, must fail.
        QTest::newRow("a full block") << uint(sizeof(DataBlock::data)) << true;
        QTest::newRow("one byte more") << uint(sizeof(DataBlock::data) + 1) << false;
        QTest::newRow("the largest count") << 0xFFFFFFFFu << false;
    }
    void oversizedBlockFailsVerification()
    {
        QFETCH(uint, count);
        QFETCH(bool, verified);
        TFlashingHarness h;
        QString erMsg;
        QVERIFY(h.ReinitializeService(SCRIPTED_LIBRARY, erMsg));
        TScriptedLibrary library(SCRIPTED_LIBRARY);
        for (int answer : {2, 2, 0})  // the erase pass stops at once, the verification reads one block
            library.Answer("BSL_moreDataToRead_TextFile", answer);
        const DataBlock block = PatternBlock(count, 0x8000, 3);
        library.Block("BSL_readTI_TextFile", block);
        // CalcBlockCRC reads at most sizeof data bytes (see tst_crc), so this CRC matches the
        // bytes present even for oversized counts, and any failure comes from the count itself.
        const quint16 crc = CalcBlockCRC(block);
        dataBuffer buffer{};
        // The device's CRC answer sits in bytes 1 and 2, low byte first.
        buffer.data[1] = quint8(crc & 0xFF);
        buffer.data[2] = quint8(crc >> 8);
        library.Buffer(buffer);
        const TRunResult r = h.Run();
        QCOMPARE(r.Result, verified);
        QCOMPARE(r.Reports.contains("85|Memory verification error"), !verified);
        // The verification reads exactly one 5000-byte block.
        QCOMPARE(library.Calls().count("BSL_readTI_TextFile(5000)"), 1);
    }

    // No library: the first library call of each start-up fails, and only the retry is reported.
    void noLibrary()
    {
        TFlashingHarness h;
        h.Plug();
        QString erMsg;
        QVERIFY(!h.ReinitializeService("/nonexistent/BSL430.dll", erMsg));
        // CR LF separates the message from the path.
        QCOMPARE(erMsg, QString("Fatal error loading the following file:\r\n/nonexistent/BSL430.dll"));
        QVERIFY(!h.Service().Initialized());
        const TRunResult r = h.Run();
        QCOMPARE(r.WorkerTrace, cRetry);
        QVERIFY(!r.Result);
        // The error names BSL_setFamily, the first function a start-up calls, as unassigned.
        QCOMPARE(r.ErMsg, QString("\"BSL_setFamily\" proc address is not assigned"));
        QCOMPARE(r.Exits, (cNotOpened + cNotOpened + QStringList{"CustomSelectedFirmware=False"}));
    }

    // An image without data: neither pass reads a block, and the verification succeeds.
    void imageWithoutData()
    {
        TFlashingHarness h;
        QString erMsg;
        QVERIFY(h.ReinitializeService(SCRIPTED_LIBRARY, erMsg));
        // With no answers scripted, each pass's first BSL_moreDataToRead_TextFile ends it, as the
        // counts below show.
        TScriptedLibrary library(SCRIPTED_LIBRARY);
        const TRunResult r = h.Run();
        QVERIFY(r.Result);
        QCOMPARE(r.Reports, h.Expand(cPasswordAccepted + WithoutWaits(cRamBsl) + cErasePass + cSend + Verified()));
        const QStringList calls = library.Calls();
        const QString open = "BSL_openTI_TextForRead(\"" + h.ResMng().BinFileFullPath() + "\")";
        // Each pass opens the image, asks once and closes it: two of each.
        QCOMPARE(calls.count(open), 2);
        QCOMPARE(calls.count("BSL_moreDataToRead_TextFile()"), 2);
        QCOMPARE(calls.count("BSL_closeTI_Text()"), 2);
        QVERIFY(!calls.contains("BSL_readTI_TextFile(512)"));
        QVERIFY(!calls.contains("BSL_readTI_TextFile(5000)"));
    }

    // The erase pass goes on only while the reader answers exactly 1, the verification while
    // it answers anything but 0.
    void readerAnswersJudgedByEachPass()
    {
        TFlashingHarness h;
        QString erMsg;
        QVERIFY(h.ReinitializeService(SCRIPTED_LIBRARY, erMsg));
        TScriptedLibrary library(SCRIPTED_LIBRARY);
        // The first 2 stops the erase pass, which goes on only on 1. The second 2 makes the
        // verification read a block, and the 0 ends it.
        for (int answer : {2, 2, 0})
            library.Answer("BSL_moreDataToRead_TextFile", answer);
        DataBlock block = PatternBlock(3, 0x8000, 0);
        block.data[0] = 'a';
        block.data[1] = 'b';
        block.data[2] = 'c';
        library.Block("BSL_readTI_TextFile", block);
        dataBuffer buffer{};
        buffer.data[0] = 0x3A;
        buffer.data[1] = 0x4A;  // CRC of "abc", low byte first
        buffer.data[2] = 0x51;
        library.Buffer(buffer);
        const TRunResult r = h.Run();
        QVERIFY(r.Result);
        const QStringList calls = library.Calls();
        QVERIFY(!calls.contains("BSL_readTI_TextFile(512)"));
        QCOMPARE(calls.count("BSL_readTI_TextFile(5000)"), 1);
        // The check covers the three bytes at 0x8000, 32768.
        QCOMPARE(calls.count("BSL_CRC_Check(32768,3)"), 1);
    }

    // A block that runs across a segment boundary erases only the segment of its start; the
    // next segment is erased when a later block starts in it.
    void eraseBlockAcrossSegments()
    {
        TFlashingHarness h;
        QString erMsg;
        QVERIFY(h.ReinitializeService(SCRIPTED_LIBRARY, erMsg));
        TScriptedLibrary library(SCRIPTED_LIBRARY);
        // The two 1 answers let the erase pass read both blocks before the 0 ends it.
        for (int answer : {1, 1, 0})
            library.Answer("BSL_moreDataToRead_TextFile", answer);
        // This block, 32 bytes from 0x81F0 (33264), runs into the segment at 0x8200 (33280); the
        // next starts at 0x8210 (33296). Erases go to the two block starts, 33264 and 33296, and
        // never to 33280.
        library.Block("BSL_readTI_TextFile", PatternBlock(32, 0x81F0, 0));
        library.Block("BSL_readTI_TextFile", PatternBlock(16, 0x8210, 0));
        const TRunResult r = h.Run();
        QVERIFY(r.Result);
        QStringList erased;
        for (const QString& call : library.Calls())
            if (call.startsWith("BSL_eraseSegment("))
                erased << call;
        QCOMPARE(erased,
                 QStringList({"BSL_eraseSegment(65535)", "BSL_eraseSegment(33264)", "BSL_eraseSegment(33296)"}));
    }

    // The blanking erase after a failed verification on a session the library gave up: it
    // closes and opens the boot loader again and erases there. A boot loader that asks for a
    // password was entered anew (plugged in again): its flash boot loader erases no segment, and
    // a password that misses would mass-erase an image that may be whole, so none is sent.
    void blankingEraseReopens_data()
    {
        QTest::addColumn<int>("reopened");  // the reopened boot loader's answer to the erase
        QTest::newRow("erased") << 0;
        QTest::newRow("locked: entered anew") << 0x04;
    }
    void blankingEraseReopens()
    {
        QFETCH(int, reopened);
        TFlashingHarness h;
        QString erMsg;
        QVERIFY(h.ReinitializeService(SCRIPTED_LIBRARY, erMsg));
        TScriptedLibrary library(SCRIPTED_LIBRARY);
        for (int answer : {2, 2, 0})
            library.Answer("BSL_moreDataToRead_TextFile", answer);
        library.Block("BSL_readTI_TextFile", PatternBlock(3, 0x8000, 0));
        constexpr int cNoAnswer = 0xF2;  // the library's code for a device that did not answer
        library.Answer("BSL_CRC_Check", cNoAnswer);
        // The start-up's erase, the given-up session's refusal, the reopened boot loader's.
        for (int answer : {0, cNoAnswer, reopened})
            library.Answer("BSL_eraseSegment", answer);
        const TRunResult r = h.Run();
        QVERIFY(!r.Result);
        QCOMPARE(r.Reports.last(), QString("85|Memory verification error"));
        const QStringList calls = library.Calls();
        // The calls after the verification's last closeTI_Text are cut down to their names.
        const qsizetype verified = calls.lastIndexOf(QRegularExpression("^BSL_closeTI_Text.*"));
        QStringList tail = calls.mid(verified + 1);
        for (QString& call : tail)
            call = call.section('(', 0, 0);
        // The blanking erase is tried on the given-up session, then the boot loader is closed and
        // set up again, and the second erase follows with no password call.
        QCOMPARE(tail, (QStringList{"BSL_eraseSegment", "BSL_close_BSL", "BSL_setFamily", "BSL_setCom",
                                    "BSL_initialize_BSL", "BSL_eraseSegment"}));
        QCOMPARE(calls.last(), QString("BSL_eraseSegment(65535)"));
        QCOMPARE(PasswordsSent(calls).size(), 2);  // the start-up's two
    }

    // Whatever fails, an update that does not end "Done!" leaves the device powering up into its
    // boot loader (a blank reset vector), into the image it verified, or into its old firmware
    // untouched.
    void failedUpdateLeavesDeviceSafe_data()
    {
        QTest::addColumn<sim::Faults>("faults");
        QTest::addColumn<QString>("hook");
        QTest::addColumn<bool>("result");
        // f keeps flipBitAt through the loop below, so each answer-fault row also stores a wrong
        // bit; it is reset only afterwards.
        sim::Faults f;
        f.flipBitAt = 0x9123;
        QTest::newRow("a bit stored wrong") << f << "" << false;
        for (const auto& [name, fault] :
             {std::pair{"lost", sim::AnswerFault::Lost}, std::pair{"late", sim::AnswerFault::Late},
              std::pair{"garbled", sim::AnswerFault::Garbled}}) {
            // 0x16 is the command silentDeviceFailsFast pairs with BSL_CRC_Check, so the fault
            // hits the first CRC answer.
            f.answerFaultCommand = 0x16;
            f.answerFault = fault;
            QTest::addRow("a bit stored wrong, then the first CRC answer %s", name) << f << "" << false;
        }
        f = {};
        f.flipBitAt = 0x9123;
        f.silentFromCommand = 0x16;
        QTest::newRow("a bit stored wrong, then silent from the CRC checks") << f << "" << false;
        f = {};
        f.refuseSegmentErase = true;
        QTest::newRow("every erase refused, over an old firmware") << f << "" << false;
        f = {};
        f.refuseCrcCheck = true;
        QTest::newRow("every CRC check refused") << f << "" << false;
        f = {};
        f.unplugAfterCommand = 0x1B;
        f.unplugAfterCount = 200;
        QTest::newRow("unplugged while sending") << f << "" << false;
        QTest::newRow("silent from the verification") << sim::Faults{} << "silent at verification" << false;
        QTest::newRow("no fault") << sim::Faults{} << "" << true;
    }
    void failedUpdateLeavesDeviceSafe()
    {
        QFETCH(sim::Faults, faults);
        QFETCH(QString, hook);
        QFETCH(bool, result);
        TFlashingHarness h;
        auto analyzer = h.Plug(faults);
        const std::vector<TImageRun> image = ReadTiTxt(h.ResMng().BinFileFullPath());
        // The old firmware: other bytes under the image, its vector table holding the password.
        for (const TImageRun& run : image)
            analyzer->load(run.Address, std::vector<std::uint8_t>(std::size_t(run.Bytes.size()), 0x5A));
        analyzer->load(0xFFE0, h.PackagePassword());
        // The snapshot covers 0x200 bytes at 0x1800 and 0x40000 bytes from 0x8000.
        const auto flash = [&analyzer] {
            return std::pair{analyzer->read(0x1800, 0x200), analyzer->read(0x8000, 0x40000)};
        };
        const auto old = flash();
        // The device goes silent from the run's first CRC check on.
        if (hook == "silent at verification")
            h.OnCall([&](const QString& AName, const QString&) {
                if (AName == "BSL_CRC_Check") {
                    sim::Faults silent;
                    silent.silentFromCommand = 0x16;
                    analyzer->setFaults(silent);
                }
            });
        const TRunResult r = h.Run();
        QVERIFY(!r.Exception);
        QCOMPARE(r.Result, result);
        QCOMPARE(r.Reports.last() == "100|Done!", result);
        // A blank reset vector reads FF FF at 0xFFFE.
        const bool blankVector = analyzer->read(0xFFFE, 2) == std::vector<std::uint8_t>{0xFF, 0xFF};
        const bool verifiedImage = HoldsImage(*analyzer, image);
        const bool untouched = flash() == old;
        // Success must leave the image; a failure may leave any one of the three states.
        QVERIFY2(result ? verifiedImage : blankVector || verifiedImage || untouched,
                 qPrintable(QString("vector %1, image %2, old firmware %3")
                                .arg(blankVector ? "blank" : "programmed", verifiedImage ? "held" : "not held",
                                     untouched ? "untouched" : "changed")));
    }

    void initializeRecords()
    {
        TFlashingHarness h;
        h.Capture().Clear();
        // erMsg starts non-empty to show it is overwritten on failure and cleared on success.
        QString erMsg = "stale";
        QVERIFY(!h.ReinitializeService("/nonexistent/BSL430.dll", erMsg));
        QList<TCodeSiteRecord> records = h.Capture().RecordsOf(QStringLiteral("TsvcBsl430"));
        // Enter, the Error carrying erMsg, Reason carrying the path, and the Exit record.
        QCOMPARE(records.size(), 4);
        QCOMPARE(records[0].Kind, TCodeSiteMsgKind::Enter);
        QCOMPARE(records[0].Text, QString("Initialize"));
        QCOMPARE(records[1].Kind, TCodeSiteMsgKind::Error);
        QCOMPARE(records[1].Text, erMsg);
        QCOMPARE(records[2].Text, QString("Reason"));
        QVERIFY(records[2].ValueText().contains("/nonexistent/BSL430.dll"));
        QCOMPARE(records[3].Kind, TCodeSiteMsgKind::Exit);
        QCOMPARE(records[3].Text + "=" + records[3].ValueText(), QString("Initialize=False"));

        h.Capture().Clear();
        QVERIFY(h.ReinitializeService(h.ResMng().BSL430Path(), erMsg));
        QCOMPARE(erMsg, QString());
        QVERIFY(h.Service().Initialized());
        records = h.Capture().RecordsOf(QStringLiteral("TsvcBsl430"));
        // Two records on success, the second being the exit record.
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[1].Text + "=" + records[1].ValueText(), QString("Initialize=True"));

        // The category's logger is the same object the service logs with.
        TCodeSiteLogger* log = TCodeSiteLoggerFactory::GetLoggers("TsvcBsl430");
        QCOMPARE(log, h.Service().Log());
        QCOMPARE(log->CategoryColor(), TColor(14745599));
        QCOMPARE(log->CategoryFontColor(), TColor(0));
    }

    // A password exchange that failed is no refusal: no default password goes out (the device
    // may have taken the file password, and would mass-erase for a wrong one), the start-up
    // fails as a failed one does, and the retry carries on.
    void passwordExchangeFailed_data()
    {
        QTest::addColumn<sim::Faults>("faults");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("trace");
        // Only position 5 is reported before the first start-up fails, and the retry then runs
        // cleanly, so the fault meets the first exchange only.
        const QStringList lostThenRetried = QStringList{"5|"} + cRetry + cPasswordAccepted + cRamBsl + cErasePass
                                            + cSend + Verified();
        for (const auto& [name, fault] :
             {std::pair{"lost", sim::AnswerFault::Lost}, std::pair{"garbled", sim::AnswerFault::Garbled},
              std::pair{"2.5 s late", sim::AnswerFault::Late}}) {
            sim::Faults faults;
            // 0x11 is the command silentDeviceFailsFast pairs with BSL_RX_Password.
            faults.answerFaultCommand = 0x11;
            faults.answerFault = fault;
            // lateMillis matters only for the late fault; that row expects the same failed first
            // start-up as a lost answer.
            faults.lateMillis = 2500;
            QTest::newRow(qPrintable(QString("first answer %1").arg(name))) << faults << true << lostThenRetried;
        }
        sim::Faults silent;
        silent.silentFromCommand = 0x11;
        // Silent from the first password on, both attempts fail and the second ends with
        // cNoAnswer.
        QTest::newRow("device silent from the first password")
            << silent << false << QStringList{"5|"} + cRetry + QStringList{"5|", "5|" + cNoAnswer};
    }
    void passwordExchangeFailed()
    {
        QFETCH(sim::Faults, faults);
        QFETCH(bool, result);
        QFETCH(QStringList, trace);
        TFlashingHarness h;
        auto analyzer = h.Plug(faults);
        // 0x200 bytes of 0x5A at 0x8000 must survive a failed run unchanged.
        const std::vector<std::uint8_t> old(0x200, 0x5A);
        analyzer->load(0x8000, old);
        const TRunResult r = h.Run();
        QVERIFY(!r.Exception);
        QCOMPARE(r.WorkerTrace, h.Expand(trace));
        QCOMPARE(r.Result, result);
        QCOMPARE(analyzer->stats().massErases, std::uint64_t(0));
        // The default password never goes out.
        QVERIFY(!PasswordsSent(r.Calls).contains(cDefaultPassword));
        QCOMPARE(r.Exits.mid(0, 2), (QStringList{"InitializeUsbBSL=True", "DownloadStartUp=False"}));
        QString where;
        if (result)
            QVERIFY2(h.FlashHoldsImage(*analyzer, where), qPrintable("differs at 0x" + where));
        else
            QVERIFY(analyzer->read(0x8000, old.size()) == old);
    }

    // The restarted start-up fails again on an exchange with the boot loader: the last line of
    // the log says what went wrong and what to do, once, after the second attempt.
    void lastLineSaysWhy_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");
        QTest::newRow("silent from the first password") << "silent" << cNoAnswer;
        QTest::newRow("every password answer lost") << "lost" << cNoAnswer;
        QTest::newRow("every password answer garbled") << "garbled" << cNonsense;
    }
    void lastLineSaysWhy()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        TFlashingHarness h;
        sim::Faults faults;
        if (fault == "silent")
            faults.silentFromCommand = 0x11;
        auto analyzer = h.Plug(faults);
        // The fault is set again before each BSL_RX_Password call, so each password exchange meets
        // it, not only the first.
        if (fault != "silent")
            h.OnCall([&](const QString& AName, const QString&) {
                if (AName != "BSL_RX_Password")
                    return;
                sim::Faults each;
                each.answerFaultCommand = 0x11;
                each.answerFault = fault == "lost" ? sim::AnswerFault::Lost : sim::AnswerFault::Garbled;
                analyzer->setFaults(each);
            });
        const TRunResult r = h.Run();
        QVERIFY(!r.Exception);
        QVERIFY(!r.Result);
        // The reason line appears once, at position 5, after the second attempt.
        QCOMPARE(r.Reports, (QStringList{"5|"} + cRetry + QStringList{"5|", "5|" + line}));
        QCOMPARE(analyzer->stats().massErases, std::uint64_t(0));
    }

    // An image that failed its verification must not start at the next power-up: the reset
    // vector, programmed last over the wrong image, is erased again.
    void failedVerificationBlanksResetVector_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("flipped bit") << "flipped bit";
        QTest::newRow("image segments not erased") << "refused erase";
    }
    void failedVerificationBlanksResetVector()
    {
        QFETCH(QString, fault);
        TFlashingHarness h;
        sim::Faults faults;
        if (fault == "flipped bit")
            faults.flipBitAt = 0x9123;
        auto analyzer = h.Plug(faults);
        bool coversVector = false;
        for (const TImageRun& run : ReadTiTxt(h.ResMng().BinFileFullPath())) {
            // The image must itself cover 0xFFFE and 0xFFFF, so programming it writes the reset
            // vector that the failure must erase again.
            coversVector |= run.Address <= 0xFFFE && 0xFFFF < run.Address + quint32(run.Bytes.size());
            if (run.Address + quint32(run.Bytes.size()) <= 0xFE00)  // old firmware, all 0
                analyzer->load(run.Address, std::vector<std::uint8_t>(std::size_t(run.Bytes.size()), 0x00));
        }
        QVERIFY(coversVector);
        if (fault == "refused erase")
            h.OnCall([&](const QString& AName, const QString& AArgs) {
                sim::Faults refuse;
                refuse.refuseSegmentErase = AName == "BSL_eraseSegment" && AArgs != "65535";
                if (refuse.refuseSegmentErase || AName == "BSL_RX_TXT_File")
                    analyzer->setFaults(refuse);
            });
        const TRunResult r = h.Run();
        QVERIFY(!r.Exception);
        QVERIFY(!r.Result);
        QCOMPARE(r.Reports.last(), QString("85|Memory verification error"));
        QCOMPARE(r.Calls.last(), QString("BSL_eraseSegment(65535)"));
        QCOMPARE(analyzer->read(0xFFFE, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
        // After the blanking erase the device is left in its RAM BSL.
        QCOMPARE(analyzer->mode(), sim::Mode::RamBsl);
    }

    // A device that stops answering ends the update within seconds wherever it happens: one
    // time-out, then every later command of the session fails at once. Time is the test
    // clock's waits plus the host's waits for answers on the simulated bus.
    void silentDeviceFailsFast_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<int>("command");
        QTest::newRow("first password") << "BSL_RX_Password" << 1 << 0x11;
        QTest::newRow("RAM BSL password") << "BSL_RX_Password" << 2 << 0x11;
        QTest::newRow("reset-vector erase") << "BSL_eraseSegment" << 1 << 0x12;
        QTest::newRow("erase pass") << "BSL_eraseSegment" << 2 << 0x12;
        QTest::newRow("programming") << "BSL_RX_TXT_File" << 1 << 0x1B;
        QTest::newRow("verification") << "BSL_CRC_Check" << 1 << 0x16;
    }
    void silentDeviceFailsFast()
    {
        QFETCH(QString, call);
        QFETCH(int, occurrence);
        QFETCH(int, command);
        TFlashingHarness h;
        auto analyzer = h.Plug();
        int seen = 0;
        // -1 marks a hook that never fired; the check below requires it to have fired.
        std::chrono::nanoseconds silentAt{-1};
        std::uint64_t hostWaitBefore = 0;
        h.OnCall([&](const QString& AName, const QString&) {
            if (AName != call || ++seen != occurrence)
                return;
            sim::Faults silent;
            silent.silentFromCommand = std::uint8_t(command);
            analyzer->setFaults(silent);
            silentAt = h.Clock().Now();
            // Host waits that happened before the silence are subtracted later.
            hostWaitBefore = analyzer->stats().hostWaitMillis;
        });
        const TRunResult r = h.Run();
        QVERIFY(!r.Exception);
        QVERIFY(!r.Result);
        QVERIFY(silentAt.count() >= 0);
        // Elapsed time since the silence is the test clock plus the simulated bus waits, and it
        // must stay under 10 s.
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(h.Clock().Now() - silentAt)
                            + std::chrono::milliseconds(analyzer->stats().hostWaitMillis - hostWaitBefore);
        QVERIFY2(waited < 10s, qPrintable(QString("%1 ms from silence to failure").arg(waited.count())));
    }

    void finalizeUnloads()
    {
        TFlashingHarness h;
        // A harness that loaded the library is finalized, then finalized again; both leave the
        // service uninitialized.
        h.Service().Finalize();
        QVERIFY(!h.Service().Initialized());
        h.Service().Finalize();  // nothing left to unload
        QVERIFY(!h.Service().Initialized());
    }

    void reportLogLines()
    {
        TFlashingHarness h;
        h.Plug();
        const TRunResult r = h.Run();
        QVERIFY(r.Result);
        QStringList lines;
        for (const TCodeSiteRecord& record : h.Capture().RecordsOf(QStringLiteral("TsvcBsl430")))
            if (record.Text.startsWith("DoProgress("))
                lines << record.Text;
        // -1 is logged for a report without a wait.
        QCOMPARE(lines[0], QString("DoProgress(APosition: 5, AMsg: \"\", ASleep: -1)"));
        // Index 4 is position 35: positions 5, 10, 20 and 30 come before it, and it logs the 1000
        // ms wait that precedes it.
        QCOMPARE(lines[4], QString("DoProgress(APosition: 35, AMsg: \"\", ASleep: 1000)"));
        QCOMPARE(lines.last(), QString("DoProgress(APosition: 100, AMsg: \"Done!\", ASleep: -1)"));
        // One line per report, and only the three pauses after the RAM BSL carry a wait.
        QCOMPARE(lines.size(), r.Reports.size());
        for (int i = 0; i < lines.size(); ++i) {
            const int position = r.Reports[i].section('|', 0, 0).toInt();
            const bool pause = position == 35 || position == 40 || position == 45;
            QVERIFY2(lines[i].endsWith(pause ? "ASleep: 1000)" : "ASleep: -1)"), qPrintable(lines[i]));
            QVERIFY2(lines[i].startsWith(QString("DoProgress(APosition: %1, ").arg(position)), qPrintable(lines[i]));
        }
    }

    // Reports still queued when the service goes are dropped; they never reach it.
    void queuedReportsOutliveNoService()
    {
        TFlashingHarness h;
        h.Plug();
        int delivered = 0;
        h.Service().SetOnProgress([&delivered](int, const QString&) { ++delivered; });
        // Run(false) leaves the reports posted rather than delivered, so delivered is still 0.
        const TRunResult r = h.Run(false);
        QVERIFY(r.Result);
        QCOMPARE(delivered, 0);
        // Destroying the service before the posted events run must drop them without calling the
        // callback.
        h.ServiceOwner().reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(delivered, 0);
    }

    // Each report reads the callback when it runs: one set later receives every report that
    // has not run yet.
    void callbackReadWhenReportRuns()
    {
        TFlashingHarness h;
        h.Plug();
        const TRunResult r = h.Run(false);
        QVERIFY(r.Result);
        QStringList reports;
        // A callback set after the run still receives every report, since each report reads it
        // only when it runs.
        h.Service().SetOnProgress(
            [&reports](int APosition, const QString& AMsg) { reports << QString::number(APosition) + "|" + AMsg; });
        QCoreApplication::sendPostedEvents();
        QCOMPARE(reports, h.Expand(cPasswordAccepted + WithoutWaits(cRamBsl) + cErasePass + cSend + Verified()));
        // Cleared so the lambda holding a reference to reports is not called after reports goes
        // out of scope.
        h.Service().SetOnProgress(nullptr);
    }

    // Reports that run while no callback is set are gone.
    void reportsWithoutCallbackDropped()
    {
        TFlashingHarness h;
        h.Plug();
        h.Service().SetOnProgress(nullptr);
        QVERIFY(h.Run(false).Result);
        // The posted reports run here with no callback and are discarded, so the callback set next
        // receives none.
        QCoreApplication::sendPostedEvents();
        int delivered = 0;
        h.Service().SetOnProgress([&delivered](int, const QString&) { ++delivered; });
        QCoreApplication::sendPostedEvents();
        QCOMPARE(delivered, 0);
        h.Service().SetOnProgress(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestFlashing)
#include "tst_flashing.moc"
