// The framing layer over a scripted link: answers that come late, after the command that
// asked for them has given up, must never be taken as the answer to the next command.

#include "Protocol.h"
#include "bsl430.h"

#include <QtTest>

#include <array>
#include <deque>
#include <functional>
#include <set>
#include <string_view>

Q_DECLARE_METATYPE(std::function<bsl430::Reply(bsl430::Protocol&)>)
Q_DECLARE_METATYPE(bsl430::Command)

namespace {

using namespace bsl430;

constexpr int kTimeoutMs = 2000;

// A link on a virtual clock: each command's answer arrives a set time after the command; a
// read waits (virtually) up to its timeout.
class ScriptedLink final : public Transport {
public:
    struct Answer {
        std::uint8_t message;
        int delayMs;
    };
    std::deque<Answer> script;  // one per command written, in order
    long long nowMs = 0;
    int written = 0;
    Report lastWritten{};

    bool open(std::uint16_t, std::uint16_t, int, int) override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    int count(std::uint16_t, std::uint16_t) override { return 1; }
    std::string lastError() const override { return {}; }

    bool write(const Report& AReport) override {
        ++written;
        lastWritten = AReport;
        if (script.empty()) return true;
        const Answer a = script.front();
        script.pop_front();
        Report r{};
        r[0] = kReportId;
        r[1] = 2;
        r[2] = kAnswerMessage;
        r[3] = a.message;
        FPending.push_back({nowMs + a.delayMs, r});
        return true;
    }

    ReadStatus read(Report& AReport, int ATimeoutMs) override {
        if (!FPending.empty() && FPending.front().at <= nowMs + ATimeoutMs) {
            nowMs = std::max(nowMs, FPending.front().at);
            AReport = FPending.front().report;
            FPending.pop_front();
            return ReadStatus::Ok;
        }
        nowMs += ATimeoutMs;
        return ReadStatus::Timeout;
    }

private:
    struct Pending {
        long long at;
        Report report;
    };
    std::deque<Pending> FPending;
};

}  // namespace

class TestBslProtocol : public QObject {
    Q_OBJECT

private slots:
    void lateAnswerIsDropped_data() {
        QTest::addColumn<int>("lateByMs");
        QTest::newRow("just after the timeout") << 1;
        QTest::newRow("50 ms late") << 50;
        QTest::newRow("90 ms late") << 90;
    }

    void lateAnswerIsDropped() {
        QFETCH(int, lateByMs);
        ScriptedLink link;
        Protocol protocol(link, kTimeoutMs);
        // The mass erase answers "success" too late; the erase that follows is refused.
        link.script = {{BSL430_MSG_OK, kTimeoutMs + lateByMs},
                       {BSL430_MSG_FLASH_FAIL_BIT_SET, 10},
                       {BSL430_MSG_OK, 10}};
        QCOMPARE(protocol.massErase().code, BSL430_ERR_NO_ANSWER);
        protocol.newSession();  // closed and opened again
        QCOMPARE(protocol.eraseSegment(0xFE00).code, BSL430_MSG_FLASH_FAIL_BIT_SET);
        // Settled again: the next command waits for nothing but its own answer.
        const long long before = link.nowMs;
        QCOMPARE(protocol.toggleInfo().code, BSL430_MSG_OK);
        QCOMPARE(link.nowMs - before, 10);
    }

    // A device that went silent costs one time-out, not one per command: the session's later
    // commands fail at once, unsent, until the boot loader is opened anew.
    void silentDeviceFailsLaterCommandsAtOnce() {
        ScriptedLink link;
        Protocol protocol(link, kTimeoutMs);
        QCOMPARE(protocol.eraseSegment(0x8000).code, BSL430_ERR_NO_ANSWER);  // never answered
        const long long silentAt = link.nowMs;
        const std::uint8_t chunk[4] = {1, 2, 3, 4};
        for (int i = 0; i < 100; ++i)
            QCOMPARE(protocol.eraseSegment(0x8200).code, BSL430_ERR_NO_ANSWER);
        QCOMPARE(protocol.rxDataBlockFast(0x8000, chunk).code, BSL430_ERR_NO_ANSWER);
        const Reply crc = protocol.crcCheck(0x8000, 4);
        QCOMPARE(crc.code, BSL430_ERR_NO_ANSWER);
        QVERIFY(crc.error.find("not sent") != std::string::npos);
        QCOMPARE(link.nowMs, silentAt);
        QCOMPARE(link.written, 1);

        protocol.newSession();
        link.script = {{BSL430_MSG_OK, 5}};
        QCOMPARE(protocol.toggleInfo().code, BSL430_MSG_OK);
        QCOMPARE(link.written, 2);
    }

    // A message byte in the range of the library's own codes is no boot loader message.
    void messageInLibraryRangeIsBadAnswer() {
        ScriptedLink link;
        Protocol protocol(link, kTimeoutMs);
        link.script = {{BSL430_ERR_NO_ANSWER, 5}, {BSL430_MSG_PASSWORD_ERROR, 5}};
        const std::array<std::uint8_t, 32> password{};
        QCOMPARE(protocol.rxPassword(password).code, BSL430_ERR_BAD_ANSWER);
        QCOMPARE(protocol.rxPassword(password).code, BSL430_MSG_PASSWORD_ERROR);
    }

    // A password is taken (0x00) or refused (0x05): any other message, such as a late answer
    // to an earlier command, is no refusal to act on.
    void passwordAnswerIsTakenOrRefused_data() {
        QTest::addColumn<int>("message");
        QTest::addColumn<int>("code");
        QTest::newRow("taken") << int(BSL430_MSG_OK) << int(BSL430_MSG_OK);
        QTest::newRow("refused") << int(BSL430_MSG_PASSWORD_ERROR)
                                 << int(BSL430_MSG_PASSWORD_ERROR);
        for (int message : {BSL430_MSG_FLASH_WRITE_CHECK_FAILED, BSL430_MSG_LOCKED,
                            BSL430_MSG_UNKNOWN_COMMAND, BSL430_MSG_PACKET_TOO_LARGE})
            QTest::newRow(qPrintable(QString("message %1").arg(message)))
                << message << int(BSL430_ERR_BAD_ANSWER);
    }
    void passwordAnswerIsTakenOrRefused() {
        QFETCH(int, message);
        QFETCH(int, code);
        ScriptedLink link;
        Protocol protocol(link, kTimeoutMs);
        link.script = {{std::uint8_t(message), 5}};
        const std::array<std::uint8_t, 32> password{};
        const Reply r = protocol.rxPassword(password);
        QCOMPARE(int(r.code), code);
        QCOMPARE(r.error.empty(), code == BSL430_MSG_OK);
    }

    void answersInTimeNeedNoSettling() {
        ScriptedLink link;
        Protocol protocol(link, kTimeoutMs);
        link.script = {{BSL430_MSG_OK, 30}, {BSL430_MSG_PASSWORD_ERROR, 5}};
        QCOMPARE(protocol.massErase().code, BSL430_MSG_OK);
        QCOMPARE(protocol.eraseSegment(0xFE00).code, BSL430_MSG_PASSWORD_ERROR);
        QCOMPARE(link.nowMs, 35);
    }

    // A failure names the command as the boot loader's guide does, and the report carries the
    // table's code.
    void failureNamesTheCommand_data() {
        QTest::addColumn<std::function<Reply(Protocol&)>>("send");
        QTest::addColumn<Command>("command");
        const std::array<std::uint8_t, 32> password{};
        const std::uint8_t chunk[2] = {1, 2};
        QTest::newRow("RX Password")
            << std::function([=](Protocol& p) { return p.rxPassword(password); })
            << cmd::RxPassword;
        QTest::newRow("RX Data Block")
            << std::function([=](Protocol& p) { return p.rxDataBlock(0x8000, chunk); })
            << cmd::RxDataBlock;
        QTest::newRow("Erase Segment")
            << std::function([](Protocol& p) { return p.eraseSegment(0xFE00); })
            << cmd::EraseSegment;
        QTest::newRow("Unlock/Lock Info")
            << std::function([](Protocol& p) { return p.toggleInfo(); }) << cmd::ToggleInfo;
        QTest::newRow("Mass Erase")
            << std::function([](Protocol& p) { return p.massErase(); }) << cmd::MassErase;
        QTest::newRow("CRC Check")
            << std::function([](Protocol& p) { return p.crcCheck(0x8000, 2); }) << cmd::CrcCheck;
        QTest::newRow("TX Data Block")
            << std::function([](Protocol& p) { return p.txDataBlock(0x8000, 2); })
            << cmd::TxDataBlock;
        QTest::newRow("TX BSL Version")
            << std::function([](Protocol& p) { return p.txBslVersion(); }) << cmd::TxBslVersion;
        QTest::newRow("TX Buffer Size")
            << std::function([](Protocol& p) { return p.txBufferSize(); }) << cmd::TxBufferSize;
    }
    void failureNamesTheCommand() {
        QFETCH(std::function<Reply(Protocol&)>, send);
        QFETCH(Command, command);
        ScriptedLink link;
        Protocol protocol(link, kTimeoutMs);
        const Reply r = send(protocol);  // never answered
        QCOMPARE(r.code, BSL430_ERR_NO_ANSWER);
        QCOMPARE(QString::fromStdString(r.error),
                 QString::fromLatin1(command.name.data(), qsizetype(command.name.size())) +
                     ": no answer from the boot loader");
        QCOMPARE(link.lastWritten[2], command.code);
        QCOMPARE(findCommand(command.code)->name, command.name);
    }

    // Every code appears once in the table, and only the three commands of the small flash BSL
    // are marked as known to it.
    void tableHoldsEachCodeOnce() {
        std::set<std::uint8_t> codes;
        std::set<std::string_view> flash;
        for (const Command& c : kCommands) {
            QVERIFY(codes.insert(c.code).second);
            if (c.inFlashBsl) flash.insert(c.name);
        }
        QCOMPARE(flash,
                 (std::set<std::string_view>{"RX Password", "RX Data Block Fast", "Load PC"}));
        QVERIFY(!findCommand(0x14));
    }
};

QTEST_GUILESS_MAIN(TestBslProtocol)
#include "tst_bsl430_protocol.moc"
