#pragma once
// The system's handler of failed assertions (installed in AssertErrorProc by the unit's
// initialisation), the exit record that carries a method's result, and the scope guard that
// writes a method's exit record on every way out.

#include <codesite/CodeSite.h>

#include <QString>
#include <QVariant>

#include <cstdint>

// Logs the failed assertion as an error on the global logger, then raises EAssertionFailed
// with the same text.
[[noreturn]] void AssertErrorHandler(const QString& AMessage, const QString& AFileName, std::int32_t ALineNumber,
                                     void* AErrorAddr);

void LogExitMethod(TCodeSiteLogger* ALogger, const QString& AMethodName, const QVariant& AValue);

// Writes AMethodName's exit record when it goes: with the Boolean AResult as it is then, or
// without a result. It may go while an exception unwinds, so a record that cannot be written
// is noted on the global logger and never raised.
class TExitRecord {
public:
    TExitRecord(TCodeSiteLogger* ALogger, QString AMethodName);
    TExitRecord(TCodeSiteLogger* ALogger, QString AMethodName, const bool& AResult);
    ~TExitRecord();
    TExitRecord(const TExitRecord&) = delete;
    TExitRecord& operator=(const TExitRecord&) = delete;

private:
    TCodeSiteLogger* FLogger;
    QString FMethodName;
    const bool* FResult = nullptr;
};

namespace mCodeSiteHelper {
void Initialization();
void Finalization();
}  // namespace mCodeSiteHelper
