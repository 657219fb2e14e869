/*
 * Tests the logger factory of mCodeSite: counter-suffixed categories, create-or-select reuse,
 * exact-case lookup, default colours, fallback of the object, thread and data-module bases to the
 * global logger, reference counting, shut-down, concurrent selection and calls made after
 * shut-down. Each test gets a fresh start-up: init emplaces a TUnits running mCodeSite's
 * Initialization and Finalization, and cleanup resets it. Resetting FUnits in the middle of a test
 * runs Finalization, which several tests use to model shut-down. TCodeSiteCapture collects the
 * records sent while it exists, and LiveLoggerCount reports how many loggers are alive, so tests
 * compare it before and after.
 */
#include "mCodeSite.h"

#include <codesite/Capture.h>
#include <rtl/SysUtils.h>
#include <rtl/Units.h>

#include <QTest>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>
#include <memory>
#include <optional>

namespace {

// Colours handed to the factory and read back; the tests only compare them and never interpret
// them.
const TColor Grey = 8421504;
const TColor LightYellow = 14745599;
const TColor Lavender = 16443110;

// Plain reference-counted base whose destructor sets an optional flag, so referenceCounting can
// see exactly when the last interface reference lets go.
class TLoggingObject : public TCodeSiteLogObject {
public:
    explicit TLoggingObject(bool* ADestroyed = nullptr) : FDestroyed(ADestroyed) {}
    ~TLoggingObject() override
    {
        if (FDestroyed)
            *FDestroyed = true;
    }

private:
    // Not owned; when null, destruction reports nothing.
    bool* FDestroyed;
};

class TLoggingThread : public TCodeSiteLogThread {
protected:
    // Logs once through Log() before any SetLog, so everyBaseFallsBackToTheGlobalLogger expects
    // this record on the global logger.
    void Execute() override { Log()->EnterMethod(QStringLiteral("Execute")); }
};

class TLoggingDataModule : public TCodeSiteLogDataModule {
public:
    TLoggingDataModule()
    {
        // Logs once during creation through the OnCreate handler, the data-module counterpart of
        // the thread's Execute record.
        OnCreate = [this](TObject*) { Log()->EnterMethod(QStringLiteral("DataModuleCreate")); };
    }
};

// Creates one object of the named base and hands out its ICodeSiteLog; frees it on destruction.
struct TBaseUnderTest {
    // Any kind other than "object" or "thread" builds a data module. The thread case waits for
    // Execute to finish, so its record is already captured when the constructor returns.
    explicit TBaseUnderTest(const QString& AKind)
    {
        if (AKind == QLatin1String("object")) {
            // Object keeps the instance alive; Intf is only a raw view that stays valid while
            // Object holds it.
            Object = TInterfaceRef<TCodeSiteLogObject>(new TLoggingObject);
            Intf = Object.Get();
        } else if (AKind == QLatin1String("thread")) {
            Thread.reset(TThread::Create<TLoggingThread>());
            Thread->WaitFor();
            Intf = Thread.get();
        } else {
            DataModule = CreateDataModule<TLoggingDataModule>();
            Intf = DataModule.get();
        }
    }
    // Exactly one of these three owners is filled for a given kind; the other two stay empty.
    TInterfaceRef<TCodeSiteLogObject> Object;
    TThreadPtr<TLoggingThread> Thread;
    TOwned<TLoggingDataModule> DataModule;
    // Not owning; it points into whichever owner was filled.
    ICodeSiteLog* Intf = nullptr;
};

}  // namespace

class TestCodeSiteFactory : public QObject {
    Q_OBJECT

    std::optional<TUnits> FUnits;

private slots:
    void init()
    {
        // A new start-up for every test, so the factory dictionary starts empty and counters start
        // from the bare name. When a test has already reset FUnits, cleanup's reset of the empty
        // optional does nothing.
        FUnits.emplace(std::initializer_list<TUnitInit>{{mCodeSite::Initialization, mCodeSite::Finalization}});
    }
    void cleanup() { FUnits.reset(); }

    // Asking three times for one name yields the bare name, then the counters [1] and [2], with
    // each logger stored under its full suffixed name.
    void eachObserverThreadInstanceGetsItsOwnCategory()
    {
        TCodeSiteLogger* first = TCodeSiteLoggerFactory::CreateCodeSiteLogger(QStringLiteral("TdvcObserverTh"), Grey,
                                                                              0);
        TCodeSiteLogger* second = TCodeSiteLoggerFactory::CreateCodeSiteLogger(QStringLiteral("TdvcObserverTh"), Grey,
                                                                               0);
        TCodeSiteLogger* third = TCodeSiteLoggerFactory::CreateCodeSiteLogger(QStringLiteral("TdvcObserverTh"), Grey,
                                                                              0);
        QCOMPARE(first->Category(), QStringLiteral("TdvcObserverTh"));
        QCOMPARE(second->Category(), QStringLiteral("TdvcObserverTh[1]"));
        QCOMPARE(third->Category(), QStringLiteral("TdvcObserverTh[2]"));
        for (TCodeSiteLogger* logger : {first, second, third}) {
            QCOMPARE(logger->CategoryColor(), Grey);
            QCOMPARE(logger->CategoryFontColor(), TColor(0));
            QCOMPARE(TCodeSiteLoggerFactory::GetLoggers(logger->Category()), logger);
        }
        QVERIFY(first != second && second != third && first != third);

        // Records show the new category and its colours.
        TCodeSiteCapture capture;
        third->EnterMethod(QStringLiteral("Execute"));
        const TCodeSiteRecord r = capture.Records().first();
        QCOMPARE(r.Category, QStringLiteral("TdvcObserverTh[2]"));
        QCOMPARE(r.CategoryColor, Grey);
    }

    // Each row first creates the `present` categories with the one-argument form, then asks for
    // the base name. The answer is the first free name in the order bare, [1], [2], and so on.
    // Example: with bare, [1] and [3] taken, the result is [2].
    void counterTakesTheFirstFreeName_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare name free") << QStringList{"TdvcObserverTh[1]"} << "TdvcObserverTh";
        QTest::newRow("skips a taken counter")
            << QStringList{"TdvcObserverTh", "TdvcObserverTh[1]", "TdvcObserverTh[3]"} << "TdvcObserverTh[2]";
        // A stored lower-case spelling does not occupy the mixed-case bare name, because category
        // matching is exact.
        QTest::newRow("case differs") << QStringList{"tdvcobserverth"} << "TdvcObserverTh";
        // The counter goes past one digit: with T through T[9] taken, the next name is T[10].
        QTest::newRow("ten and more") << QStringList{"T",    "T[1]", "T[2]", "T[3]", "T[4]",
                                                     "T[5]", "T[6]", "T[7]", "T[8]", "T[9]"}
                                      << "T[10]";
    }
    void counterTakesTheFirstFreeName()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        for (const QString& category : present)
            TCodeSiteLoggerFactory::CreateCodeSiteLogger(category);
        // The base is everything before the first '['. For example "TdvcObserverTh[2]" gives
        // "TdvcObserverTh", "T[10]" gives "T", and a name without '[' is kept whole.
        const QString base = expected.left(expected.indexOf(u'[') < 0 ? expected.size() : expected.indexOf(u'['));
        QCOMPARE(TCodeSiteLoggerFactory::CreateCodeSiteLogger(base, Grey, 0)->Category(), expected);
    }

    // The second call passes other colours but gets the same logger back; the colours of the first
    // call stay.
    void createOrSelectKeepsTheFirstLoggerAndItsColours()
    {
        TCodeSiteLogger* first = TCodeSiteLoggerFactory::CreateOrSelectLogger(QStringLiteral("TsvcBsl430"), LightYellow,
                                                                              0);
        TCodeSiteLogger* again = TCodeSiteLoggerFactory::CreateOrSelectLogger(QStringLiteral("TsvcBsl430"), Lavender,
                                                                              0x0000FF);
        QCOMPARE(again, first);
        QCOMPARE(first->Category(), QStringLiteral("TsvcBsl430"));
        QCOMPARE(first->CategoryColor(), LightYellow);
        QCOMPARE(first->CategoryFontColor(), TColor(0));
    }

    // A logger made by the counter form under a bare name is found by create-or-select rather than
    // duplicated.
    void createOrSelectSelectsWhatTheCounterFormMade()
    {
        TCodeSiteLogger* made = TCodeSiteLoggerFactory::CreateCodeSiteLogger(QStringLiteral("BSL"), Lavender, 0);
        QCOMPARE(TCodeSiteLoggerFactory::CreateOrSelectLogger(QStringLiteral("BSL"), Grey, 0), made);
    }

    // Categories differing only in case are separate loggers, and a third spelling is not found at
    // all.
    void categoriesMatchExactly()
    {
        TCodeSiteLogger* upper = TCodeSiteLoggerFactory::CreateOrSelectLogger(QStringLiteral("BSL"), Lavender, 0);
        TCodeSiteLogger* lower = TCodeSiteLoggerFactory::CreateOrSelectLogger(QStringLiteral("bsl"), Grey, 0);
        QVERIFY(upper != lower);
        QCOMPARE(lower->Category(), QStringLiteral("bsl"));
        QCOMPARE(lower->CategoryColor(), Grey);
        QCOMPARE(upper->CategoryColor(), Lavender);
        QVERIFY_THROWS_EXCEPTION(EListError, TCodeSiteLoggerFactory::GetLoggers(QStringLiteral("Bsl")));
    }

    void oneArgumentFormKeepsDefaultColours()
    {
        // The one-argument form applies the logger's default colours; Loggers is a second lookup
        // that returns the same instance.
        TCodeSiteLogger* logger = TCodeSiteLoggerFactory::CreateCodeSiteLogger(QStringLiteral("Plain"));
        QCOMPARE(logger->Category(), QStringLiteral("Plain"));
        QCOMPARE(logger->CategoryColor(), TCodeSiteLogger::DefaultCategoryColor);
        QCOMPARE(logger->CategoryFontColor(), TCodeSiteLogger::DefaultCategoryFontColor);
        QCOMPARE(TCodeSiteLoggerFactory::Loggers(QStringLiteral("Plain")), logger);
    }

    // Creating over a stored name with the one-argument form puts a new logger under that name,
    // while the old one stays alive (two new live loggers) and keeps its colours. Finalization
    // frees both, bringing the count back to before.
    void oneArgumentFormOverAStoredCategoryLeavesTheOldLoggerAlive()
    {
        const int before = TCodeSiteCapture::LiveLoggerCount();
        TCodeSiteLogger* old = TCodeSiteLoggerFactory::CreateOrSelectLogger(QStringLiteral("TsvcBsl430"), LightYellow,
                                                                            0);
        // ref owns the object; holder is a raw pointer used only while ref lives.
        TCodeSiteLogObject* holder = new TLoggingObject;
        TInterfaceRef<TCodeSiteLogObject> ref(holder);
        holder->SetLog(old);

        TCodeSiteLogger* replacement = TCodeSiteLoggerFactory::CreateCodeSiteLogger(QStringLiteral("TsvcBsl430"));
        QVERIFY(replacement != old);
        QCOMPARE(TCodeSiteLoggerFactory::GetLoggers(QStringLiteral("TsvcBsl430")), replacement);
        QCOMPARE(TCodeSiteCapture::LiveLoggerCount(), before + 2);

        // The holder still logs through its (retired) logger.
        TCodeSiteCapture capture;
        holder->Log()->EnterMethod(QStringLiteral("Initialize"));
        QCOMPARE(capture.RecordsOf(old).size(), 1);
        QCOMPARE(capture.Records().first().CategoryColor, LightYellow);

        // Shut-down happens here, so cleanup later finds FUnits already empty.
        FUnits.reset();
        QCOMPARE(TCodeSiteCapture::LiveLoggerCount(), before);
    }

    // Lookup of an unknown category raises EListError "Item not found" both with a live dictionary
    // and after shut-down has freed it.
    void unknownCategoryIsItemNotFound_data()
    {
        QTest::addColumn<bool>("withDictionary");
        QTest::newRow("after start-up") << true;
        QTest::newRow("after shut-down") << false;
    }
    void unknownCategoryIsItemNotFound()
    {
        QFETCH(bool, withDictionary);
        if (!withDictionary)
            FUnits.reset();
        try {
            TCodeSiteLoggerFactory::GetLoggers(QStringLiteral("TsvcResMng"));
            QFAIL("no exception");
        } catch (const EListError& e) {
            QCOMPARE(e.Message(), QStringLiteral("Item not found"));
        }
    }

    void everyBaseFallsBackToTheGlobalLogger_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("object") << "object";
        QTest::newRow("thread") << "thread";
        QTest::newRow("data module") << "datamodule";
    }
    void everyBaseFallsBackToTheGlobalLogger()
    {
        QFETCH(QString, kind);
        TCodeSiteCapture capture;
        TBaseUnderTest base(kind);
        // What the object logged while being made went to the global logger.
        if (kind != QLatin1String("object"))
            QCOMPARE(capture.RecordsOf(CodeSite()).size(), 1);
        QCOMPARE(base.Intf->Log(), CodeSite());

        // SetLog redirects logging, Log and GetLog both return the set logger, and SetLog(nullptr)
        // goes back to the global logger.
        TCodeSiteLogger* own = TCodeSiteLoggerFactory::CreateOrSelectLogger(QStringLiteral("Own"), Grey, 0);
        base.Intf->SetLog(own);
        QCOMPARE(base.Intf->Log(), own);
        QCOMPARE(base.Intf->GetLog(), own);
        base.Intf->Log()->Send(QStringLiteral("AValue"), QStringLiteral("1"));
        QCOMPARE(capture.RecordsOf(own).size(), 1);

        base.Intf->SetLog(nullptr);
        QCOMPARE(base.Intf->Log(), CodeSite());
    }

    // Two interface references give a count of 2. Leaving inner's scope keeps the object alive;
    // leaving outer's scope destroys it.
    void referenceCounting()
    {
        // The plain-object base goes with its last interface reference ...
        bool destroyed = false;
        {
            TInterfaceRef<ICodeSiteLog> outer;
            {
                TInterfaceRef<TCodeSiteLogObject> inner(new TLoggingObject(&destroyed));
                outer = inner;
                QCOMPARE(inner->RefCount(), 2);
            }
            QVERIFY(!destroyed);
        }
        QVERIFY(destroyed);

        // ... the thread and data-module bases do not count.
        TThreadPtr<TLoggingThread> thread(TThread::Create<TLoggingThread>());
        // A result of -1 marks a base that does not count references, so a temporary interface
        // reference over it leaves it alive.
        QCOMPARE(thread->AddRef(), -1);
        QCOMPARE(thread->Release(), -1);
        {
            TInterfaceRef<ICodeSiteLog> ref(thread.get());
        }
        // The thread is still usable after the interface reference is gone.
        thread->WaitFor();
        auto dataModule = CreateDataModule<TLoggingDataModule>();
        QCOMPARE(dataModule->AddRef(), -1);
        QCOMPARE(dataModule->Release(), -1);
        {
            TInterfaceRef<ICodeSiteLog> ref(dataModule.get());
        }
        QCOMPARE(dataModule->Log(), CodeSite());
    }

    void shutDownFreesEveryFactoryLoggerAndKeepsTheGlobalOne()
    {
        // Creates the global logger first so it is already included in `before` and not among the
        // five new ones.
        CodeSite();
        const int before = TCodeSiteCapture::LiveLoggerCount();
        TCodeSiteLoggerFactory::CreateOrSelectLogger(QStringLiteral("TsvcBsl430"), LightYellow, 0);
        TCodeSiteLoggerFactory::CreateOrSelectLogger(QStringLiteral("BSL"), Lavender, 0);
        for (int i = 0; i < 3; ++i)
            TCodeSiteLoggerFactory::CreateCodeSiteLogger(QStringLiteral("TdvcObserverTh"), Grey, 0);
        // Five loggers: two from create-or-select plus three counter forms of one name.
        QCOMPARE(TCodeSiteCapture::LiveLoggerCount(), before + 5);
        QVERIFY(TCodeSiteLoggerFactory::HasLoggers());

        // Finalization frees all five factory loggers; the global logger survives and still
        // records.
        FUnits.reset();
        QVERIFY(!TCodeSiteLoggerFactory::HasLoggers());
        QCOMPARE(TCodeSiteCapture::LiveLoggerCount(), before);
        TCodeSiteCapture capture;
        CodeSite()->SendError(QStringLiteral("still here"));
        QCOMPARE(capture.RecordsOf(CodeSite()).size(), 1);

        // A second start-up begins with an empty dictionary.
        FUnits.emplace(std::initializer_list<TUnitInit>{{mCodeSite::Initialization, mCodeSite::Finalization}});
        // After the restart the dictionary is empty, so "BSL" again gets the bare name.
        QCOMPARE(TCodeSiteLoggerFactory::CreateCodeSiteLogger(QStringLiteral("BSL"), Lavender, 0)->Category(),
                 QStringLiteral("BSL"));
    }

    // The latch releases all eight threads together so their calls overlap. Every thread must get
    // the same logger, and only one new logger may exist.
    void threadsSelectingOneCategoryAtOnceShareOneLogger()
    {
        CodeSite();
        const int before = TCodeSiteCapture::LiveLoggerCount();
        constexpr int Threads = 8;
        std::vector<TCodeSiteLogger*> got(Threads, nullptr);
        std::latch start(Threads);
        std::vector<std::thread> threads;
        for (int i = 0; i < Threads; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                got[i] = TCodeSiteLoggerFactory::CreateOrSelectLogger(QStringLiteral("TTask"), Grey, 0);
            });
        for (std::thread& thread : threads)
            thread.join();
        for (TCodeSiteLogger* logger : got)
            QCOMPARE(logger, got.front());
        QCOMPARE(TCodeSiteCapture::LiveLoggerCount(), before + 1);
    }

    // After shut-down all three creation forms return the global logger and create nothing.
    void aCallAfterShutDownGetsTheGlobalLoggerAndMakesNothing()
    {
        CodeSite();
        FUnits.reset();
        const int before = TCodeSiteCapture::LiveLoggerCount();
        QCOMPARE(TCodeSiteLoggerFactory::CreateOrSelectLogger(QStringLiteral("late"), Grey, 0), CodeSite());
        QCOMPARE(TCodeSiteLoggerFactory::CreateCodeSiteLogger(QStringLiteral("late")), CodeSite());
        QCOMPARE(TCodeSiteLoggerFactory::CreateCodeSiteLogger(QStringLiteral("late"), Grey, 0), CodeSite());
        QVERIFY(!TCodeSiteLoggerFactory::HasLoggers());
        QCOMPARE(TCodeSiteCapture::LiveLoggerCount(), before);
    }
};

// Runs the slots without a GUI application.
QTEST_GUILESS_MAIN(TestCodeSiteFactory)
#include "tst_mcodesite.moc"
