#pragma once
// The flashing service: loads the BSL library and runs a whole firmware update through the
// binding (boot loader start-up with password and RAM BSL, erase, programming, CRC
// verification, forced reset), reporting each step as a position and a message.

#include "m.bsl430.h"

#include <mCodeSite.h>
#include <rtl/Clock.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class TDeviceLock;

using TProgressEvent = std::function<void(int APosition, const QString& AMsg)>;

class TsvcBsl430 : public TCodeSiteLogDataModule {
public:
    // Loads the library at ADllPath; on failure AErMsg names the file.
    [[nodiscard]] bool Initialize(const QString& ADllPath, QString& AErMsg);
    // Unloads the library.
    void Finalize();
    bool Initialized() const { return FHandle != 0; }

    // One whole update; True exactly when every block of the image was verified.
    [[nodiscard]] bool CustomSelectedFirmware(QString& AErMsg);

    // Read on the main thread when each queued report runs there.
    TProgressEvent OnProgress() const { return *FOnProgress; }
    void SetOnProgress(TProgressEvent AValue) { *FOnProgress = std::move(AValue); }

    ~TsvcBsl430();  // out of line: the device lock is only declared here

protected:
    TsvcBsl430();
    template <class T, class... TArgs>
    friend TOwned<T> CreateDataModule(TArgs&&... AArgs);
    friend class TApplication;

private:
    void DataModuleCreate(TObject* Sender);
    void DataModuleDestroy(TObject* Sender);

    void DoProgress(qint32 APosition, const QString& AMsg, qint32 ASleep);
    // Locks the analyzer that the start-up is about to open for this update alone, unless this
    // update holds it already; false, after a report at APosition, when another updater holds
    // it or it cannot be locked. Nothing is attached: true, and the opening says so.
    [[nodiscard]] bool LockDevice(qint32 APosition);
    [[nodiscard]] bool DownloadStartUp(const QString& APass, const QString& ARamBSL, bool& AMassErased,
                                       QString& AErMsg);
    // Erases the segment at each block's start; with AInfoOnly, only those in information memory.
    [[nodiscard]] bool EraseDataSegment_File(const QString& AFileName, bool AInfoOnly, QString& AErMsg);
    [[nodiscard]] bool CRC_Check_File(const QString& AFileName, QString& AErMsg);
    // Opens the TI-TXT file, reads blocks of ABlockBytes while AMore holds for the library's
    // answer and hands each to AEach; False at the first block that fails. The file is closed
    // on every way out.
    template <class TMore, class TEach>
    [[nodiscard]] bool ForEachFileBlock(const QString& AMethodName, const QString& AFileName, qint32 ABlockBytes,
                                        TMore AMore, TEach AEach, QString& AErMsg);
    [[nodiscard]] qint32 GetDeviceCRC(quint32 AAddr, quint32 ALength, QString& AErMsg);
    [[nodiscard]] bool SendForcedBOR(const QString& AForcedBOR, const QString& ARamBSLVersion, QString& AErMsg);
    // After the start-up failed twice: when the last one ended on an exchange with the boot
    // loader that failed, with no report of its own, a line that says so and what to do.
    void ReportStartUpFault();
    // After a failed verification: blanks the reset vector so the boot loader starts at the
    // next power-up, on a session the library gave up too (reopened; not when the boot loader
    // was entered anew, whose password is no longer known); logs the outcome.
    void EraseResetVector();
    // Closes the boot loader and opens it again, without a report.
    [[nodiscard]] bool ReopenUsbBSL(QString& AErMsg);

    // The module handle as the binding takes it.
    qint32 Handle() const { return qint32(FHandle); }

    // How the last start-up ended when no report of its own says why.
    enum class TStartUpFault {
        None,
        NoAnswer,   // the boot loader did not answer, or the device was lost
        BadAnswer,  // it answered something that is no boot loader answer
    };

    TStopwatch FStopWatch;
    std::uintptr_t FHandle = 0;
    // The analyzer being updated, held from the first opening to the end of the update.
    std::unique_ptr<TDeviceLock> FDeviceLock;
    // Where the device opened last hangs on the USB bus: the library opens it again while it
    // is attached.
    QString FLastUsbPath;
    TStartUpFault FStartUpFault = TStartUpFault::None;
    qint32 FLastPosition = 0;  // of the last report made
    // Shared with the queued reports only weakly: a report that runs after the service is
    // gone finds nothing and is dropped.
    std::shared_ptr<TProgressEvent> FOnProgress = std::make_shared<TProgressEvent>();
};

// CRC-16 of the block's valid bytes (never past the end of its data).
quint16 CalcBlockCRC(const DataBlock& ABlock);
