// Whole updates under fault schedules drawn from seeds: a fixed set of seeds, and every
// schedule that once broke a check. A failing schedule prints its seed and its faults in
// words; bench/soak_explorer runs as many seeds as asked.

#include "Explorer.h"

#include <QTest>

#include <map>
#include <memory>

Q_DECLARE_METATYPE(explorer::TSchedule)

namespace {

// The seeds the suite runs: 1 to cFixedSet.
constexpr std::uint64_t cFixedSet = 1500;

QString Report(const explorer::TSchedule& ASchedule, const explorer::TOutcome& AOutcome)
{
    QString text = QString::fromStdString(explorer::Describe(ASchedule)) + "\n  ended with \""
                   + QString::fromStdString(AOutcome.Ending) + "\"";
    for (const std::string& failure : AOutcome.Failures)
        text += "\n  BROKEN: " + QString::fromStdString(failure);
    return text;
}

QString SeedList(const QList<std::uint64_t>& ASeeds)
{
    QStringList seeds;
    for (std::uint64_t seed : ASeeds)
        seeds << QString::number(seed);
    return seeds.join(' ');
}

}  // namespace

class TestExplorer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { FExplorer = std::make_unique<explorer::TExplorer>(); }
    void cleanupTestCase() { FExplorer.reset(); }

    // A seed is its schedule: drawn again it is the same; other seeds draw others.
    void drawRepeats()
    {
        for (std::uint64_t seed : {1ull, 7ull, 123456789ull})
            QCOMPARE(explorer::Describe(FExplorer->Draw(seed)), explorer::Describe(FExplorer->Draw(seed)));
        QVERIFY(explorer::Describe(FExplorer->Draw(1)) != explorer::Describe(FExplorer->Draw(2)));
    }

    // Replaying a seed repeats its run.
    void replayRepeats()
    {
        const explorer::TSchedule schedule = FExplorer->Draw(11);
        const explorer::TOutcome first = FExplorer->Run(schedule);
        const explorer::TOutcome second = FExplorer->Run(schedule);
        QCOMPARE(second.Ending, first.Ending);
        QCOMPARE(second.Failures, first.Failures);
    }

    // Schedules that once broke a check, as their seeds drew and printed them when found (the
    // row keeps the schedule, whatever the drawing becomes), with what they showed.
    void regressions_data()
    {
        using namespace explorer;
        QTest::addColumn<TSchedule>("schedule");
        // A version answer 4 s late was read, after the retry's reopen, as the answer to the
        // file password: taken for a refusal, the default password went out and mass-erased
        // the device, which held the file password.
        QTest::newRow("seed 10: late answer taken for a password's")
            << TSchedule{10,
                         TOldFirmware::PackagePassword,
                         {{TFault::AnswerLate, bsl430::cmd::TxBslVersion.code, 1, 1, 4000},
                          {TFault::UnplugBefore, bsl430::cmd::LoadPc.code, 1, 1, 200, TPlugBack::After},
                          {TFault::AnswerCut, bsl430::cmd::CrcCheck.code, 4}}};
        // The blanking erase after a verification cut short by unplugging met a boot loader
        // entered anew and unlocked it with the start-up's password (the default one, after the
        // first password's mass erase): the device held the whole image and its password by
        // then, refused and mass-erased it.
        QTest::newRow("seed 2718: blanking erase guessed a password")
            << TSchedule{2718,
                         TOldFirmware::OtherPassword,
                         {{TFault::UnplugAfter, bsl430::cmd::CrcCheck.code, 10, 1, 0, TPlugBack::AtNextOpen}}};
        // The reset vector programmed over an image that failed its verification: the
        // reset-vector erase refused, the erase pass refused, or the device gone before the
        // blanking erase.
        QTest::newRow("seed 48: reset-vector erase refused")
            << TSchedule{48,
                         TOldFirmware::PackagePassword,
                         {{TFault::Refuse, bsl430::cmd::EraseSegment.code, 1, 1000},
                          {TFault::Refuse, bsl430::cmd::CrcCheck.code, 7, 1},
                          {TFault::FlipBit, 0, 1, 1, 0, TPlugBack::Never, 0x860E}}};
        QTest::newRow("seed 215: erase pass refused") << TSchedule{
            215, TOldFirmware::PackagePassword, {{TFault::Refuse, bsl430::cmd::EraseSegment.code, 7, 1000}}};
        QTest::newRow("seed 265: flipped bit, device gone before the blanking erase")
            << TSchedule{265,
                         TOldFirmware::PackagePassword,
                         {{TFault::FlipBit, 0, 1, 1, 0, TPlugBack::Never, 0x10074},
                          {TFault::UnplugBefore, bsl430::cmd::CrcCheck.code, 4, 1, 1500, TPlugBack::After}}};
    }
    void regressions()
    {
        QFETCH(explorer::TSchedule, schedule);
        const explorer::TOutcome outcome = FExplorer->Run(schedule);
        QVERIFY2(outcome.Failures.empty(), qPrintable(Report(schedule, outcome)));
    }

    void fixedSet()
    {
        std::map<std::string, int> endings;
        QList<std::uint64_t> broken;
        for (std::uint64_t seed = 1; seed <= cFixedSet; ++seed) {
            const explorer::TSchedule schedule = FExplorer->Draw(seed);
            const explorer::TOutcome outcome = FExplorer->Run(schedule);
            ++endings[outcome.Ending];
            if (outcome.Failures.empty())
                continue;
            qWarning("%s", qPrintable(Report(schedule, outcome)));
            broken << seed;
        }
        for (const auto& [ending, count] : endings)
            qInfo("%5d ended \"%s\"", count, ending.c_str());
        QVERIFY2(broken.isEmpty(), qPrintable(QString("%1 of %2 schedules broke a check, seeds %3")
                                                  .arg(broken.size())
                                                  .arg(cFixedSet)
                                                  .arg(SeedList(broken))));
    }

private:
    std::unique_ptr<explorer::TExplorer> FExplorer;
};

QTEST_GUILESS_MAIN(TestExplorer)
#include "tst_explorer.moc"
