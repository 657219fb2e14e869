/*
 * Each capture registers with the dispatcher for its whole lifetime and collects every record
 * dispatched, holding its own lock. Queries return copies, filtered after the lock is released.
 */
#include "Capture.h"

#include "Dispatcher.h"

int CodeSiteLiveLoggerCount();

TCodeSiteCapture::TCodeSiteCapture()
{
    TCodeSiteDispatcher::Instance().AddCapture(this);
}

TCodeSiteCapture::~TCodeSiteCapture()
{
    TCodeSiteDispatcher::Instance().RemoveCapture(this);
}

void TCodeSiteCapture::Add(const TCodeSiteRecord& ARecord)
{
    std::lock_guard<std::mutex> guard(FLock);
    FRecords.append(ARecord);
}

QList<TCodeSiteRecord> TCodeSiteCapture::Records() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FRecords;
}

QList<TCodeSiteRecord> TCodeSiteCapture::RecordsOf(const TCodeSiteLogger* ALogger) const
{
    // Copies under the lock through Records(), then filters the copy, so a concurrent Add never
    // waits on the filtering.
    QList<TCodeSiteRecord> result = Records();
    result.removeIf([ALogger](const TCodeSiteRecord& ARecord) { return ARecord.Logger != ALogger; });
    return result;
}

QList<TCodeSiteRecord> TCodeSiteCapture::RecordsOf(const QString& ACategory) const
{
    QList<TCodeSiteRecord> result = Records();
    result.removeIf([&ACategory](const TCodeSiteRecord& ARecord) { return ARecord.Category != ACategory; });
    return result;
}

void TCodeSiteCapture::Clear()
{
    std::lock_guard<std::mutex> guard(FLock);
    FRecords.clear();
}

int TCodeSiteCapture::LiveLoggerCount()
{
    // Loggers constructed minus loggers destroyed, at this moment.
    return CodeSiteLiveLoggerCount();
}
