#include "svc.bsl430.h"

#include "m.crc.h"
#include "svc.h"
#include "svc.resMng.h"

#include <session/DeviceAccess.h>
#include <session/DeviceLock.h>
#include <mCodeSiteHelper.h>
#include <rtl/SysUtils.h>
#include <rtl/Thread.h>
#include <win/LibLoaderApi.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

constexpr TColor cLogBgColor = 14745599;  // pale yellow
constexpr TColor cLogFontColor = 0;

const QString cDeviceText = QStringLiteral("VID=0x2047,PID=0x200,DEVICEINDEX=0");
constexpr quint16 cVendorId = 0x2047;  // the ids of the device text
constexpr quint16 cProductId = 0x0200;
constexpr quint32 cFamily = 3;
constexpr quint32 cCom = 2;
constexpr quint32 cRamBslEntry = 0x2504;
constexpr quint32 cResetVectorSegment = 0xFFFF;
constexpr qint32 cPasswordBytes = 32;
constexpr qint32 cEraseBlockBytes = 512;
// Information memory: a mass erase clears main flash only and leaves these segments as they were.
constexpr quint32 cInfoStart = 0x1800;
constexpr quint32 cInfoEnd = 0x1A00;
constexpr qint32 cVerifyBlockBytes = 5000;
constexpr quint8 cFast = 1;
constexpr quint8 cBslLocked = 0x04;  // the boot loader's message: no password taken yet
const QString cRamBslVersion = QStringLiteral("00.07.08.38");
// What the user reads when the update cannot go on, and what to do about it.
const QString cAgainText = QStringLiteral(" Check the USB cable, unplug the analyzer and plug it in again, then click "
                                          "\"Upgrade Firmware\" once more.");
const QString cNoAnswerText = QStringLiteral("The analyzer's boot loader did not answer.") + cAgainText;
const QString cBadAnswerText = QStringLiteral("The analyzer's boot loader answered with nonsense.") + cAgainText;
const QString cAnotherUpdaterText = QStringLiteral("Another updater is updating this analyzer. Let it finish or close "
                                                   "it, then click \"Upgrade Firmware\" once more.");
const QString cNodeInUseText = QStringLiteral("The analyzer's boot loader is in use by another program (%1). Close "
                                              "that program, then click \"Upgrade Firmware\" once more.");
const QString cNotLockedText = QStringLiteral("The analyzer could not be locked for this update (%1). Unplug the "
                                              "analyzer and plug it in again, start the updater again, then click "
                                              "\"Upgrade Firmware\" once more.");
const QString cBorTwiceVersions[] = {QStringLiteral("00.06.05.34"), QStringLiteral("00.07.08.38")};

// Ends the library's TI-TXT reading on every way out once the file was opened. The close
// runs in a destructor, maybe while another exception unwinds: what it raises is logged, never
// passed on, or the program would end.
class TTextReading {
public:
    TTextReading(TCodeSiteLogger* ALog, qint32 AHandle, QString& AErMsg) : FLog(ALog), FHandle(AHandle), FErMsg(AErMsg)
    {
    }
    ~TTextReading()
    {
        try {
            // The reading is over whatever the close answers; a missing export was logged.
            static_cast<void>(BSL::closeTI_Text(FHandle, FErMsg));
        } catch (const std::exception& E) {
            FLog->SendError(QStringLiteral("BSL_closeTI_Text failed: %s"),
                            QVariantList{QString::fromLocal8Bit(E.what())});
        } catch (...) {
            FLog->SendError(QStringLiteral("BSL_closeTI_Text failed"));
        }
    }
    TTextReading(const TTextReading&) = delete;
    TTextReading& operator=(const TTextReading&) = delete;

private:
    TCodeSiteLogger* FLog;
    qint32 FHandle;
    QString& FErMsg;
};

}  // namespace

quint16 CalcBlockCRC(const DataBlock& ABlock)
{
    // Never past the block's data, whatever the count says; the verification refuses such a block.
    const std::size_t count = std::min<std::size_t>(ABlock.numberOfBytes, sizeof ABlock.data);
    quint16 crc;
    CrcInit(crc, 0xFFFF);
    for (std::size_t i = 0; i < count; ++i)
        CrcUpdate(crc, ABlock.data[i]);
    return crc;
}

TsvcBsl430::~TsvcBsl430() = default;

TsvcBsl430::TsvcBsl430()
{
    OnCreate = [this](TObject* Sender) { DataModuleCreate(Sender); };
    OnDestroy = [this](TObject* Sender) { DataModuleDestroy(Sender); };
}

void TsvcBsl430::DataModuleCreate(TObject*)
{
    SetLog(TCodeSiteLoggerFactory::CreateOrSelectLogger(QStringLiteral("TsvcBsl430"), cLogBgColor, cLogFontColor));
}

void TsvcBsl430::DataModuleDestroy(TObject*)
{
    Finalize();
}

bool TsvcBsl430::Initialize(const QString& ADllPath, QString& AErMsg)
{
    bool result = false;
    Log()->EnterMethod(QStringLiteral("Initialize"));
    const TExitRecord exitRecord(Log(), QStringLiteral("Initialize"), result);
    AErMsg.clear();
    // A library loaded before is let go rather than leaked.
    Finalize();
    FHandle = LoadLibraryW(ADllPath);
    result = FHandle != 0;
    if (!result) {
        AErMsg = QStringLiteral("Fatal error loading the following file:\r\n") + ADllPath;
        Log()->SendError(AErMsg);
        Log()->Send(QStringLiteral("Reason"), GetLastErrorText());
    }
    return result;
}

void TsvcBsl430::Finalize()
{
    if (!Initialized())
        return;
    FreeLibrary(FHandle);
    // The handle is stale now; keeping it would let a later call reach a freed library.
    FHandle = 0;
}

void TsvcBsl430::DoProgress(qint32 APosition, const QString& AMsg, qint32 ASleep)
{
    // The report holds its own copies and only a weak hold on the callback's slot.
    std::weak_ptr<TProgressEvent> onProgress = FOnProgress;
    auto report = [onProgress, APosition, AMsg]() {
        const std::shared_ptr<TProgressEvent> slot = onProgress.lock();
        if (!slot)
            return;
        const TProgressEvent callback = *slot;
        if (callback)
            callback(APosition, AMsg);
    };
    if (ASleep >= 0)
        Sleep(quint32(ASleep));
    FLastPosition = APosition;
    Log()->Send(QStringLiteral("DoProgress(APosition: %d, AMsg: \"%s\", ASleep: %d)"),
                QVariantList{APosition, AMsg, ASleep});
    TThread::Queue(nullptr, std::move(report));
}

bool TsvcBsl430::LockDevice(qint32 APosition)
{
    const QString usbPath = HidDeviceUsbPath(cVendorId, cProductId,
                                             FDeviceLock ? FDeviceLock->UsbPath() : FLastUsbPath);
    if (usbPath.isEmpty() || (FDeviceLock && FDeviceLock->UsbPath() == usbPath))
        return true;
    TDeviceLock::TStatus status = TDeviceLock::TStatus::Failed;
    QString erMsg;
    std::unique_ptr<TDeviceLock> lock = TDeviceLock::Acquire(usbPath, status, erMsg);
    if (!lock) {
        Log()->SendError(erMsg);
        DoProgress(APosition, status == TDeviceLock::TStatus::Busy ? cAnotherUpdaterText : cNotLockedText.arg(erMsg),
                   -1);
        return false;
    }
    FDeviceLock = std::move(lock);
    FLastUsbPath = usbPath;
    return true;
}

bool TsvcBsl430::DownloadStartUp(const QString& APass, const QString& ARamBSL, bool& AMassErased, QString& AErMsg)
{
    bool result = false;
    Log()->EnterMethod(QStringLiteral("DownloadStartUp"));
    const TExitRecord exitRecord(Log(), QStringLiteral("DownloadStartUp"), result);
    AErMsg.clear();
    FStartUpFault = TStartUpFault::None;

    // Opens the USB boot loader; a missing device is reported at APosition.
    auto InitializeUsbBSL = [this](qint32 APosition, QString& AOpenErMsg) {
        bool opened = false;
        Log()->EnterMethod(QStringLiteral("InitializeUsbBSL"));
        const TExitRecord openExit(Log(), QStringLiteral("InitializeUsbBSL"), opened);
        AOpenErMsg.clear();
        if (!BSL::setFamily(Handle(), cFamily, AOpenErMsg))
            return opened;
        if (!BSL::setCom(Handle(), cCom, AOpenErMsg))
            return opened;
        if (!BSL::initialize_BSL(Handle(), cDeviceText, AOpenErMsg)) {
            // The library's own words: no device, no access, or another updater holding it.
            if (const QString reason = BSL::getLastError(Handle()); !reason.isEmpty())
                Log()->Send(QStringLiteral("Reason"), reason);
            // A boot loader that is there but closed to this user needs the udev rule first; one
            // that another program holds must be let go by it.
            const QString closedNode = InaccessibleHidNode(cVendorId, cProductId);
            const QString heldNode = closedNode.isEmpty() && FDeviceLock
                                         ? HidNodeLockedElsewhere(cVendorId, cProductId, FDeviceLock->UsbPath())
                                         : QString();
            DoProgress(APosition,
                       !closedNode.isEmpty() ? MissingUdevRuleText(closedNode)
                       : !heldNode.isEmpty() ? cNodeInUseText.arg(heldNode)
                                             : QStringLiteral("USB device was unplugged!"),
                       -1);
            return opened;
        }
        opened = true;
        return opened;
    };

    const QString ramBslVersion = GetSvcResMng()->RamBSLVersion();
    DataBlock filePass;
    DataBlock defaultPass;
    quint8 answer = 0;
    quint32 sent = 0;
    quint8 ignored = 0;
    QString version;

    // Held from here to the end of the update, across the RAM BSL's restart: a second updater
    // must not drive this boot loader while it is away.
    if (!LockDevice(0))
        return result;
    if (!InitializeUsbBSL(0, AErMsg))
        return result;
    if (!BSL::readTI_Text(Handle(), APass, cPasswordBytes, filePass, AErMsg))
        return result;
    if (!BSL::getDefaultPass(Handle(), defaultPass, AErMsg))
        return result;
    DoProgress(5, QString(), -1);

    // Only the boot loader's own refusal means a mass erase. When the exchange itself failed
    // (no answer, the device lost, a garbled answer) the device may well have taken the
    // password: the default one would then be a wrong password, which mass-erases it.
    auto ExchangeFailed = [this, &answer]() {
        if (BSL::IsDeviceAnswer(answer))
            return false;
        FStartUpFault = BSL::IsBadAnswer(answer) ? TStartUpFault::BadAnswer : TStartUpFault::NoAnswer;
        Log()->SendError(QStringLiteral("BSL_RX_Password: no answer of the boot loader: %s"),
                         QVariantList{BSL::getLastError(Handle())});
        return true;
    };
    if (!BSL::RX_Password(Handle(), filePass, answer, AErMsg))
        return result;
    if (ExchangeFailed())
        return result;
    if (answer != 0) {
        // A refused password makes the boot loader mass-erase the device.
        AMassErased = true;
        DoProgress(5, QStringLiteral("Mass erase occured!"), -1);
        Sleep(2000);
        if (!BSL::RX_Password(Handle(), defaultPass, answer, AErMsg))
            return result;
        if (ExchangeFailed())
            return result;
        if (answer != 0) {
            DoProgress(10, QStringLiteral("Password FAILED!"), -1);
            return result;
        }
    }
    DoProgress(10, QStringLiteral("Password Send Successfully"), -1);

    DoProgress(20, QStringLiteral("Sending RAM BSL v") + ramBslVersion, -1);
    if (!BSL::RX_TXT(Handle(), ARamBSL, cFast, sent, AErMsg))
        return result;
    if (!BSL::LoadPC(Handle(), cRamBslEntry, ignored, AErMsg))
        return result;
    DoProgress(30, QStringLiteral("Done RAM BSL v") + ramBslVersion, -1);
    if (!BSL::close_BSL(Handle(), ignored, AErMsg))
        return result;
    // The RAM BSL needs time to come up and enumerate again.
    DoProgress(35, QString(), 1000);
    DoProgress(40, QString(), 1000);
    DoProgress(45, QString(), 1000);

    if (!InitializeUsbBSL(50, AErMsg))
        return result;
    FStopWatch.Reset();
    FStopWatch.Start();

    // Only the answer is judged below: the first password found the export already.
    static_cast<void>(BSL::RX_Password(Handle(), AMassErased ? defaultPass : filePass, answer, AErMsg));
    if (!BSL::TX_BSL_Version_String(Handle(), version, AErMsg))
        return result;
    if (version != cRamBslVersion) {
        AErMsg = QStringLiteral("Failed to read data From RAM BSL");
        DoProgress(50, QStringLiteral("Failed to read data From RAM BSL"), -1);
        return result;
    }
    if (answer != 0) {
        DoProgress(50, QStringLiteral("Password FAILED after sending RAM BSL!"), -1);
        return result;
    }
    // Only the answer tells whether the vector went; a missing export leaves it at 0.
    static_cast<void>(BSL::eraseSegment(Handle(), cResetVectorSegment, answer, AErMsg));
    if (answer != 0) {
        // Programming over a segment the device would not erase stores the AND of old and new
        // under a live reset vector: this start-up ends here, and the retry tries it again.
        DoProgress(50, QStringLiteral("Failed to erase reset vector"), -1);
        return result;
    }
    result = true;
    return result;
}

template <class TMore, class TEach>
bool TsvcBsl430::ForEachFileBlock(const QString& AMethodName, const QString& AFileName, qint32 ABlockBytes, TMore AMore,
                                  TEach AEach, QString& AErMsg)
{
    Log()->EnterMethod(AMethodName);
    const TExitRecord exitRecord(Log(), AMethodName);
    AErMsg.clear();
    Log()->Send(QStringLiteral("AFileName"), AFileName);
    if (!BSL::openTI_TextForRead(Handle(), AFileName, AErMsg))
        return false;
    TTextReading reading(Log(), Handle(), AErMsg);
    DataBlock block;
    while (AMore(BSL::moreDataToRead_TextFile(Handle(), AErMsg))) {
        if (!BSL::readTI_TextFile(Handle(), ABlockBytes, block, AErMsg))
            return false;
        if (!AEach(std::as_const(block), AErMsg))
            return false;
    }
    return true;
}

bool TsvcBsl430::EraseDataSegment_File(const QString& AFileName, bool AInfoOnly, QString& AErMsg)
{
    return ForEachFileBlock(
        QStringLiteral("EraseDataSegment_File"), AFileName, cEraseBlockBytes, [](qint32 AMore) { return AMore == 1; },
        [this, AInfoOnly](const DataBlock& ABlock, QString& ABlockErMsg) {
            if (AInfoOnly && (ABlock.startAddr < cInfoStart || ABlock.startAddr >= cInfoEnd))
                return true;
            // Only the segment that holds the block's first byte.
            quint8 ignored = 0;
            return BSL::eraseSegment(Handle(), ABlock.startAddr, ignored, ABlockErMsg);
        },
        AErMsg);
}

bool TsvcBsl430::CRC_Check_File(const QString& AFileName, QString& AErMsg)
{
    return ForEachFileBlock(
        QStringLiteral("CRC_Check_File"), AFileName, cVerifyBlockBytes, [](qint32 AMore) { return AMore != 0; },
        [this](const DataBlock& ABlock, QString& ABlockErMsg) {
            const qint32 deviceCrc = GetDeviceCRC(ABlock.startAddr, ABlock.numberOfBytes, ABlockErMsg);
            const quint16 blockCrc = CalcBlockCRC(ABlock);
            // A count beyond the block's data names bytes that were never there: no CRC can
            // vouch for them.
            return ABlock.numberOfBytes <= sizeof ABlock.data && deviceCrc == qint32(blockCrc);
        },
        AErMsg);
}

qint32 TsvcBsl430::GetDeviceCRC(quint32 AAddr, quint32 ALength, QString& AErMsg)
{
    AErMsg.clear();
    quint8 answer = 0;
    if (!BSL::CRC_Check(Handle(), AAddr, ALength, answer, AErMsg) || answer != 0)
        return -1;
    dataBuffer buffer;
    if (!BSL::get_RX_Buffer(Handle(), buffer, AErMsg))
        return -1;
    // data[0] is the answer's kind; the CRC follows low byte first.
    return qint32(buffer.data[1]) + 256 * qint32(buffer.data[2]);
}

bool TsvcBsl430::SendForcedBOR(const QString& AForcedBOR, const QString& ARamBSLVersion, QString& AErMsg)
{
    AErMsg.clear();
    quint32 answer = 0;
    if (!BSL::RX_TXT(Handle(), AForcedBOR, cFast, answer, AErMsg) || answer != 0)
        return false;
    if (ARamBSLVersion.contains(cBorTwiceVersions[0]) || ARamBSLVersion.contains(cBorTwiceVersions[1]))
        // The first sending was judged; the second only completes a bytewise store.
        static_cast<void>(BSL::RX_TXT(Handle(), AForcedBOR, cFast, answer, AErMsg));
    return true;
}

void TsvcBsl430::ReportStartUpFault()
{
    switch (FStartUpFault) {
    case TStartUpFault::None: return;
    case TStartUpFault::NoAnswer: DoProgress(FLastPosition, cNoAnswerText, -1); return;
    case TStartUpFault::BadAnswer: DoProgress(FLastPosition, cBadAnswerText, -1); return;
    }
}

bool TsvcBsl430::ReopenUsbBSL(QString& AErMsg)
{
    quint8 ignored = 0;
    // Closing a session the library has given up may fail; the opening below is what counts.
    static_cast<void>(BSL::close_BSL(Handle(), ignored, AErMsg));
    return BSL::setFamily(Handle(), cFamily, AErMsg) && BSL::setCom(Handle(), cCom, AErMsg)
           && BSL::initialize_BSL(Handle(), cDeviceText, AErMsg);
}

void TsvcBsl430::EraseResetVector()
{
    // The image is programmed with its reset vector last, so one that failed its verification
    // may have a vector over a wrong image: the device would power up into it and never reach
    // its boot loader by itself. A blank vector makes it start the boot loader instead.
    QString erMsg;
    quint8 answer = 0;
    bool sent = BSL::eraseSegment(Handle(), cResetVectorSegment, answer, erMsg);
    if (sent && !BSL::IsDeviceAnswer(answer)) {
        // The exchange failed, and after a silent or lost device the library refuses every
        // command of that session: open the boot loader again.
        Log()->Send(QStringLiteral("Reopening the boot loader to erase the reset vector: %s"),
                    QVariantList{BSL::getLastError(Handle())});
        sent = ReopenUsbBSL(erMsg) && BSL::eraseSegment(Handle(), cResetVectorSegment, answer, erMsg);
    }
    if (sent && answer == cBslLocked) {
        // Entered anew, so the analyzer was plugged in again: its flash boot loader erases no
        // segment, and a password that misses mass-erases an image that may be whole (its
        // password area is written by now). The library wrote the vector only after every other
        // byte matched, so a blank or verified-over vector is what the device starts from.
        Log()->SendError(QStringLiteral("The reset vector was not erased: the boot loader was entered anew"));
        return;
    }
    if (sent && answer == 0) {
        Log()->Send(QStringLiteral("Reset vector erased: the device starts its boot loader at the next power-up"),
                    QVariantList{});
        return;
    }
    Log()->SendError(QStringLiteral("The reset vector could not be erased after the failed update: %s"),
                     QVariantList{erMsg.isEmpty() ? BSL::getLastError(Handle()) : erMsg});
}

bool TsvcBsl430::CustomSelectedFirmware(QString& AErMsg)
{
    bool result = false;
    Log()->EnterMethod(QStringLiteral("CustomSelectedFirmware"));
    const TExitRecord exitRecord(Log(), QStringLiteral("CustomSelectedFirmware"), result);
    AErMsg.clear();
    bool massErased = false;
    TsvcResMng* resMng = GetSvcResMng();
    // The analyzer is this update's until it returns, however it returns.
    struct TDeviceUnlock {
        std::unique_ptr<TDeviceLock>& Lock;
        ~TDeviceUnlock() { Lock.reset(); }
    } deviceUnlock{FDeviceLock};

    if (!DownloadStartUp(resMng->Pass(), resMng->RamBSL(), massErased, AErMsg)) {
        quint8 ignored = 0;
        // Closing ahead of the second start-up: the start-up opens again and judges that.
        static_cast<void>(BSL::close_BSL(Handle(), ignored, AErMsg));
        DoProgress(50, QStringLiteral("Unsuccessful in starting the BSL. Restarting"), -1);
        if (!DownloadStartUp(resMng->Pass(), resMng->RamBSL(), massErased, AErMsg)) {
            ReportStartUpFault();
            return result;
        }
    }
    // An erase that stops early is not judged here: the verification decides.
    if (!massErased) {
        DoProgress(60, QStringLiteral("Erasing memory segments"), -1);
        static_cast<void>(EraseDataSegment_File(resMng->BinFileFullPath(), false, AErMsg));
    } else {
        // The mass erase cleared main flash, but the image's information memory still holds
        // the old contents, and programming over them would store the AND of old and new.
        static_cast<void>(EraseDataSegment_File(resMng->BinFileFullPath(), true, AErMsg));
    }
    DoProgress(70, QStringLiteral("Sending ") + resMng->BinFileFullPath(), -1);
    quint32 ignored = 0;
    // Neither the result nor the answer is judged: the verification decides.
    static_cast<void>(BSL::RX_TXT_File(Handle(), resMng->BinFileFullPath(), cFast, ignored, AErMsg));
    DoProgress(75, QStringLiteral("Firmware Sent"), -1);
    DoProgress(80, QStringLiteral("Verifying memory"), -1);
    if (!CRC_Check_File(resMng->BinFileFullPath(), AErMsg)) {
        DoProgress(85, QStringLiteral("Memory verification error"), -1);
        EraseResetVector();
        return result;
    }
    DoProgress(85, QStringLiteral("Memory successfully verified"), -1);
    FStopWatch.Stop();
    const TTimeSpan elapsed = FStopWatch.Elapsed();
    DoProgress(90,
               Format(QStringLiteral("Total programming time is %.2d.%d"),
                      QVariantList{elapsed.Seconds(), elapsed.Milliseconds()}),
               -1);
    // The image is verified: a reset that fails to go out does not undo that.
    static_cast<void>(SendForcedBOR(resMng->ForcedBOR(), resMng->RamBSLVersion(), AErMsg));
    DoProgress(100, QStringLiteral("Done!"), -1);
    result = true;
    return result;
}
