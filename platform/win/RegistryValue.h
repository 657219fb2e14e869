#pragma once
// A value typed as the registry types it: the one record behind registry values and device
// properties alike.

#include <win/WinReg.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace win {

struct TRegistryValue {
    DWORD Type = REG_NONE;
    // The data as stored; texts in UTF-16, each with its zero character.
    QByteArray Data;
};

// AText in UTF-16 with its zero character, as the platform stores a text.
QByteArray Utf16Text(const QString& AText);

// A REG_SZ (or, with AType, REG_EXPAND_SZ) value holding AText.
TRegistryValue RegistrySz(const QString& AText, DWORD AType = REG_SZ);
TRegistryValue RegistryMultiSz(const QStringList& AItems);
TRegistryValue RegistryDWord(DWORD AValue);
TRegistryValue RegistryBinary(const QByteArray& AData);

}  // namespace win
