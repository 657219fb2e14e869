/*
 * Tests for handles::THandleTable. A table built with a first and last handle hands them out in
 * rising order, never reuses a released handle, and returns 0 once the range is used up.
 * AddReference returns the handle a value already has and counts references, so the entry goes
 * only with the matching number of Release calls. Release hands the value back, so the table's
 * lock is not held when the value is destroyed. Handles stay distinct when several threads add and
 * release at the same time.
 */
#include <handles/HandleTable.h>
#include <win/WinDef.h>

#include <QTest>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

class TestHandleTable : public QObject {
    Q_OBJECT
private slots:
    // Handles count up from the first, are not reused, and end at the last.
    void handlesCountUpToTheLast()
    {
        // The range is inclusive, so 0x100, 0x101 and 0x102 are the only three handles this table
        // can give.
        handles::THandleTable<std::uintptr_t, int> table(0x100, 0x102);
        QCOMPARE(table.Add(7), std::uintptr_t(0x100));
        QCOMPARE(table.Add(8), std::uintptr_t(0x101));
        // Release returns the value it held. Because 0x100 is never reused, the next Add skips to
        // 0x102.
        QCOMPARE(table.Release(0x100), std::optional<int>(7));
        QCOMPARE(table.Add(9), std::uintptr_t(0x102));
        // The last handle is taken, so Add answers 0 even though one slot was freed. Find and
        // Release on the old 0x100 then find nothing.
        QCOMPARE(table.Add(10), std::uintptr_t(0));
        QCOMPARE(table.Find(0x100), std::nullopt);
        QCOMPARE(table.Release(0x100), std::nullopt);
        QCOMPARE(table.Count(), 2);
    }

    // A value held already gets its handle again; the handle goes with the last reference.
    void referencesCount()
    {
        handles::THandleTable<HANDLE, int> table;
        const HANDLE first = table.AddReference(5);
        QCOMPARE(table.AddReference(5), first);
        const HANDLE other = table.AddReference(6);
        QVERIFY(other != first && other != nullptr && other != INVALID_HANDLE_VALUE);
        // Two AddReference calls for 5 need two Release calls. The first returns 5 and leaves it
        // findable; only the second removes it.
        QCOMPARE(table.Release(first), std::optional<int>(5));
        QCOMPARE(table.Find(first), std::optional<int>(5));
        QCOMPARE(table.Release(first), std::optional<int>(5));
        QCOMPARE(table.Find(first), std::nullopt);
        // Only the entry for 6 is left in Entries().
        QCOMPARE(table.Entries().size(), std::size_t(1));
        QCOMPARE(table.Entries().front().first, other);
    }

    // A released value is destroyed by the caller, not under the table's lock: its
    // destructor may use the table.
    void releasedValueGoesOutsideTheLock()
    {
        handles::THandleTable<std::uintptr_t, std::shared_ptr<int>> table;
        // The deleter runs when the last shared_ptr copy dies and calls Count() on the same table.
        // So the value must die after Release has left the table.
        struct TProbe {
            handles::THandleTable<std::uintptr_t, std::shared_ptr<int>>& Table;
            void operator()(int* AValue) const
            {
                Table.Count();
                delete AValue;
            }
        };
        const std::uintptr_t handle = table.Add(std::shared_ptr<int>(new int(1), TProbe{table}));
        // Release's optional holds the last copy; when that temporary dies, the probe runs.
        QVERIFY(table.Release(handle));
        QCOMPARE(table.Count(), 0);
    }

    void threadsGetDistinctHandles()
    {
        handles::THandleTable<std::uintptr_t, int> table;
        // 4 threads × 500 Adds give 2000 handles. Each odd i is released at once, which leaves
        // 1000 entries.
        constexpr int cThreads = 4, cEach = 500;
        std::vector<std::vector<std::uintptr_t>> handles(cThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < cThreads; ++t)
            threads.emplace_back([&table, &mine = handles[t]] {
                for (int i = 0; i < cEach; ++i) {
                    mine.push_back(table.Add(i));
                    if (i % 2)
                        table.Release(mine.back());
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        std::vector<std::uintptr_t> all;
        for (const auto& mine : handles)
            all.insert(all.end(), mine.begin(), mine.end());
        std::sort(all.begin(), all.end());
        // Once sorted, no two neighbours are equal, so no handle was given out twice, released
        // ones included.
        QVERIFY(std::adjacent_find(all.begin(), all.end()) == all.end());
        // A default table starts at 1. With no reuse, the 2000 Adds take exactly 1 to 2000.
        QCOMPARE(all.front(), std::uintptr_t(1));
        QCOMPARE(all.back(), std::uintptr_t(cThreads * cEach));
        QCOMPARE(table.Count(), cThreads * cEach / 2);
    }
};

QTEST_GUILESS_MAIN(TestHandleTable)
#include "tst_handle_table.moc"
