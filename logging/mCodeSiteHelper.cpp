#include "mCodeSiteHelper.h"

#include <rtl/Assert.h>
#include <rtl/SysUtils.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// The build machine's folders stay out of the log: keep what follows the last separator.
QString FileNamePart(const QString& APath)
{
    qsizetype cut = -1;
    for (const QChar separator : {QChar(u'/'), QChar(u'\\'), QChar(u':')})
        cut = std::max(cut, APath.lastIndexOf(separator));
    return APath.mid(cut + 1);
}

}  // namespace

void AssertErrorHandler(const QString& AMessage, const QString& AFileName, std::int32_t ALineNumber, void* AErrorAddr)
{
    const QString format = QStringLiteral("AssertionFiled - File: %s, Line: %d, Addr: %p, Msg: %s");
    const QVariantList args{
        FileNamePart(AFileName),
        ALineNumber,
        quint64(reinterpret_cast<std::uintptr_t>(AErrorAddr)),
        AMessage.isEmpty() ? RtlConsts::SAssertionFailed : AMessage,
    };
    CodeSite()->SendError(format, args);
    throw EAssertionFailed(Format(format, args));
}

void LogExitMethod(TCodeSiteLogger* ALogger, const QString& AMethodName, const QVariant& AValue)
{
    ALogger->ExitMethod(nullptr, AMethodName, AValue);
}

TExitRecord::TExitRecord(TCodeSiteLogger* ALogger, QString AMethodName)
    : FLogger(ALogger), FMethodName(std::move(AMethodName))
{
}

TExitRecord::TExitRecord(TCodeSiteLogger* ALogger, QString AMethodName, const bool& AResult)
    : FLogger(ALogger), FMethodName(std::move(AMethodName)), FResult(&AResult)
{
}

TExitRecord::~TExitRecord()
{
    try {
        if (FResult)
            LogExitMethod(FLogger, FMethodName, *FResult);
        else
            FLogger->ExitMethod(FMethodName);
    } catch (...) {
        // Best effort: a note on the global logger, and nothing more if that fails too.
        try {
            CodeSite()->SendError(QStringLiteral("The exit record of %1 could not be written").arg(FMethodName));
        } catch (...) {
        }
    }
}

namespace mCodeSiteHelper {

void Initialization()
{
    AssertErrorProc = AssertErrorHandler;
}

void Finalization()
{
    // The handler stays installed for whatever still runs.
}

}  // namespace mCodeSiteHelper
