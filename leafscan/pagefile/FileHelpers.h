// Helpers for the page files and folders: existence and JPEG content tests, folder listings, path
// splitting, safe folder deletion, the write test of a picked folder, moving a file
// into a folder and opening a folder for the user. Paths are UTF-8 and use "/".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// 0 when the file exists and can be inspected; 2 when it does not exist; otherwise the errno of the
// failed inspection. Both failures write an error entry.
int CheckFileValidity(const std::string& path);

// True when the file is completely written, as far as one can tell: it exists, opens for reading and
// shows the same size above 0 twice, 100 ms apart. Up to `tries` attempts, 200 ms apart; so a file that
// never settles costs about 1.5 s with 5 tries. Thumbnail jobs run it on their own threads.
bool IsFileReadyForThumb(const std::string& path, int tries);

// True when the file's whole content starts with a readable JPEG header.
bool IsJPGFile(const std::string& path);
// True when the JPEG decoder reads a valid header from the buffer.
bool is_jpeg(const unsigned char* buffer, size_t length);

// Listings of one folder (no sub-folders), in the order the file system gives.
// The text after the last dot is "jpg" or "jpeg" in any case, and the content is JPEG; with the name
// filter only names with a GetDefaultNameNumber other than 0. Appends full paths; true when any.
bool FindMyDataFromDirectory(const std::string& folder, std::vector<std::string>& paths, bool nameFilter);
bool IsHaveJPGFileDir(const std::string& folder);
// The text after the first dot is exactly "jpg" or "jpeg"; content not tested.
bool FindJpgFilesInFolder(const std::string& folder, std::vector<std::string>& paths);
bool FolderHasJpgFiles(const std::string& folder);

// The running number of a default page name ("image00012.jpg" gives 12); 0 for any other name.
long long GetDefaultNameNumber(const std::string& path);

std::string GetPathFileName(const std::string& path);
std::string GetFileTitleFromPath(const std::string& path);
// The path without its last element ("/a/b.jpg" gives "/a", "/b" gives "/", "b.jpg" gives "").
std::string GetFolderFromPath(std::string path);
// Moves the file into the folder (created when missing), also across file systems. The new path, or
// an empty text after an error entry when the file could not be moved.
std::string MoveFileToFolder(const std::string& filePath, const std::string& folder);
// Opens the folder in the desktop's file manager; false when no opener could be started.
bool OpenFolderInShell(const std::string& folder);
// Opens a page file in the desktop's default viewer (a file URL: no shell ever reads the path); false for
// an empty path or when the desktop refused. Tests put a hook in place of the desktop.
bool OpenWithDesktop(const std::string& path);
std::function<bool(const std::string&)>& DesktopOpenHook();

// Deletes every file directly inside the folder; true when none failed.
bool DeleteFilesInFolder(const std::string& folder);
// Removes the folder and everything in it, at once. Refuses an empty or relative path, "/" and the
// home folder. True when the folder is gone afterwards (also when it was not there).
bool DeleteFolderByCmd(const std::string& folder);
// Removes everything below the folder and then the folder; true when the folder itself was removed.
bool DeleteDirectoryTree(const std::string& folder);
// Creates the folder (one level) when it does not exist; false after an error entry when that failed.
bool __mkdir(const std::string& folder);
// Whether a folder and a file can be created where the test file would lie. A file that is already
// there under the test name is never emptied or deleted.
bool IsPathWritable(const std::string& testFilePath);

// Copies everything from the read position of `in` to the write position of `out`, in the kernel where
// the file systems allow it; false on a read or write error (errno tells which).
bool CopyFileContents(int in, int out);
