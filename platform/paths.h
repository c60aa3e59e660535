// Windows path text on a Wine-style prefix.
//
// Drive X: is $WINEPREFIX/dosdevices/x: (a link or folder; $WINEPREFIX defaults to ~/.wine);
// drive C falls back to $WINEPREFIX/drive_c and drive Z to "/" when their entries are missing.
// "\" and "/" are separators and a run of them is one separator. Each component is looked up
// without regard to letter case; a component that does not exist keeps its spelling.
// Text without a drive letter is taken relative to the current directory, as Windows does.
// All text is UTF-8.
//
// On Windows, Windows text is the native path: the system looks components up without regard
// to case, and the prefix has no part (prefixRoot() is empty, usePrefix() does nothing).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nelvo::platform {

// The prefix folder in force: the one given to usePrefix(), else $WINEPREFIX, else $HOME/.wine.
std::filesystem::path prefixRoot();

// Makes `prefix` the prefix in force for the rest of the process (a relative path is made
// absolute); an empty path goes back to $WINEPREFIX and ~/.wine. Programs started through
// startFile() get it as their WINEPREFIX.
void usePrefix(const std::filesystem::path& prefix);

// The native folder of drive letter `drive` (any case), or an empty path when the drive
// has no folder.
std::filesystem::path driveRoot(char drive);

// Splits Windows text into its components; separators ("\" and "/") and runs of them
// are dropped. "C:\a\\b\" gives {"C:", "a", "b"}.
std::vector<std::string> splitWindowsPath(std::string_view text);

// Returns the native path that Windows text names. Existing components are matched
// without regard to letter case (so a created or replaced file keeps an existing file's
// spelling); the rest keep the spelling of `text`. Throws Failure(PathNotFound) when the
// drive has no folder.
std::filesystem::path toNative(std::string_view text);

// Returns the Windows text of a native path: on the drive whose folder holds it, the
// longest match first ("/home/u/.wine/drive_c/x/F.exe" is "C:\x\F.exe", "/media/d/F.exe" is
// "Z:\media\d\F.exe"). Relative native paths are made absolute first. Throws
// Failure(PathNotFound) when no drive holds it (possible only when drive Z is mapped elsewhere).
std::string toWindows(const std::filesystem::path& native);

// Accepts either Windows text (a drive letter and a colon, or a backslash in it) or a
// native path, and returns Windows text.
std::string windowsTextOf(std::string_view nativeOrWindows);

// The Windows directory: "C:\windows".
std::string GetWinDir();

// True when `name` is usable as one component of a path: not empty, not "." or "..",
// and without "\" or "/" (on Linux a listed file name may hold a backslash).
bool isPlainComponent(std::string_view name);

// The native path of UTF-8 text, and the UTF-8 text of a native path, without loss on
// either system (on Windows a native path is UTF-16; its narrow form is the ANSI code page).
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8Of(const std::filesystem::path& native);

// The upper-case form of UTF-8 text, letter by letter (simple case mapping, as Windows
// compares file names): "c:\program files" and "C:\PROGRAM FILES" give the same text.
// Letters without an upper-case form (Hebrew) and bytes that are not UTF-8 stay as they are.
std::string upperCase(std::string_view utf8);

// True when Windows lists the file name `a` before `b` in a folder on NTFS: the UTF-16 code
// units of the upper-case names compared as numbers. Names that differ only in letter case
// (possible on Linux) follow their own bytes, so that the order is never left to chance.
bool listedBefore(std::string_view a, std::string_view b);

}  // namespace nelvo::platform
