// Whole updates under fault schedules drawn from seeds: a fixed set of seeds, and every
// schedule that once broke a check. A failing schedule prints its seed and its faults in
// words; bench/soak_explorer runs as many seeds as asked.

#include "Explorer.h"

#include <QTest>

#include <map>
#include <memory>

namespace {

// The seeds the suite runs: 1 to cFixedSet.
constexpr std::uint64_t cFixedSet = 300;
// Seeds of the fixed set that break a check until the library arms the reset vector last.
const QList<std::uint64_t> cAwaited{48, 110, 201, 215, 228, 251, 265};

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

    // Schedules that once broke a check, with what they showed.
    void regressions_data()
    {
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<bool>("awaited");  // the library's mend is not in yet
        // A version answer 4 s late was read, after the retry's reopen, as the answer to the
        // file password: taken for a refusal, the default password went out and mass-erased
        // the device, which held the file password.
        QTest::newRow("late answer taken for a password's") << quint64(10) << false;
        // The reset vector programmed over an image that failed its verification, the
        // blanking erase refused or not reachable.
        QTest::newRow("reset-vector erase refused") << quint64(48) << true;
        QTest::newRow("erase pass refused") << quint64(215) << true;
        QTest::newRow("flipped bit, device gone before the blanking erase") << quint64(265) << true;
    }
    void regressions()
    {
        QFETCH(quint64, seed);
        QFETCH(bool, awaited);
        const explorer::TSchedule schedule = FExplorer->Draw(seed);
        const explorer::TOutcome outcome = FExplorer->Run(schedule);
        if (awaited)
            QEXPECT_FAIL("", "the reset vector is armed last only with the library's mend", Continue);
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
            if (!cAwaited.contains(seed))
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
