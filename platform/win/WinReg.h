/*
 * Defines the registry root handles, the value type codes and the read access mask as constants,
 * with a handle held as a 32-bit integer.
 */
#pragma once
// Registry roots and value types.

#include <win/WinDef.h>

using HKEY = std::uint32_t;

constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr DWORD KEY_READ = 0x20019;
