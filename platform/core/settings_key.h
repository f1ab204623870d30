#pragma once
// The one registry key, under HKEY_LOCAL_MACHINE, that the program's
// settings, its list of plug-ins and the plug-ins' account values share. It
// lives here, below both, so that a plug-in never includes a header of the
// program to find it.

inline constexpr char16_t kSettingsRegistryKey[] = u"Software\\Orvo Software\\Palavero";
