/*
 * Loads a scripted test library by path and resets its script. Answer, Block, Buffer, Version and
 * ThrowIn set what its exports will return or throw. Calls and LastPassword read back what it
 * recorded. Handle passes the module to the BSL binding as its qint32 handle. PatternBlock builds
 * DataBlocks whose every byte is recognisable, for whole-struct comparisons.
 */
#pragma once
// The scripted stand-in library (libs/bsl_scripted.cpp) loaded through the platform loader,
// with its control exports at hand.

#include "LibraryExport.h"

#include <m.bsl430.h>
#include <win/LibLoaderApi.h>

#include <QString>
#include <QStringList>

#include <cstdint>

class TScriptedLibrary {
public:
    explicit TScriptedLibrary(const QString& APath) : FModule(LoadLibraryW(APath))
    {
        if (!FModule)
            qFatal("cannot load %s: %s", qPrintable(APath), qPrintable(GetLastErrorText()));
        // Each case starts from an empty script and call record, whatever the module held before.
        Control<void (*)()>("Script_Reset")();
    }
    ~TScriptedLibrary()
    {
        // Unload leaves FModule at 0, so the module is freed at most once.
        if (FModule)
            FreeLibrary(FModule);
    }
    TScriptedLibrary(const TScriptedLibrary&) = delete;
    TScriptedLibrary& operator=(const TScriptedLibrary&) = delete;

    qint32 Handle() const { return qint32(FModule); }
    // Unloads now (the handle goes stale).
    void Unload()
    {
        // Handle() returns 0 from here on, but a copy taken earlier keeps the old value, as
        // noAddressIsKept relies on.
        FreeLibrary(FModule);
        FModule = 0;
    }

    void Answer(const char* AExport, std::int64_t AValue)
    {
        Control<void (*)(const char*, std::int64_t)>("Script_Answer")(AExport, AValue);
    }
    void Block(const char* AExport, const DataBlock& ABlock)
    {
        Control<void (*)(const char*, const void*)>("Script_Block")(AExport, &ABlock);
    }
    void Buffer(const dataBuffer& ABuffer) { Control<void (*)(const void*)>("Script_Buffer")(&ABuffer); }
    void Version(const char* AText) { Control<void (*)(const char*)>("Script_Version")(AText); }
    void ThrowIn(const char* AExport) { Control<void (*)(const char*)>("Script_ThrowIn")(AExport); }
    QStringList Calls() const
    {
        // The record is newline-separated and empty lines are dropped, so a library that was never
        // called gives an empty list.
        return QString::fromUtf8(Control<const char* (*)()>("Script_Calls")()).split('\n', Qt::SkipEmptyParts);
    }
    DataBlock LastPassword() const
    {
        DataBlock block;
        Control<void (*)(void*)>("Script_LastPassword")(&block);
        return block;
    }

private:
    template <class T>
    T Control(const char* AName) const
    {
        // Looked up on each call; a missing control export ends the program through LibraryExport.
        return LibraryExport<T>(FModule, AName);
    }

    HMODULE FModule;
};

// A block whose every byte (also past numberOfBytes) carries a pattern.
inline DataBlock PatternBlock(quint32 ANumberOfBytes, quint32 AStartAddr, quint8 ASeed)
{
    DataBlock block;
    // Fills the whole array, not only numberOfBytes, so a byte lost anywhere shows when whole
    // blocks are compared. For example, seed 3 gives 3, 10, 17, …, wrapping at 256 through the
    // quint8 cast.
    for (std::size_t i = 0; i < sizeof block.data; ++i)
        block.data[i] = quint8(i * 7 + ASeed);
    block.numberOfBytes = ANumberOfBytes;
    block.startAddr = AStartAddr;
    return block;
}
