// Where captured pages go. The folder the user stored is used while pages can be written into it;
// otherwise the pages go to the default storage folder under the user's documents. A page is never
// written under an empty or relative path (it would land wherever the program was started) nor into
// the root of the file system.
#pragma once

#include <string>

// 0 when pages can be written into the folder, else the system's error number: ENOENT for an empty
// or relative path (and for a missing folder without create), EPERM for the root, ENOTDIR, EACCES,
// EROFS and the like from the system. With create, a missing folder is made with its missing parents.
int StorageFolderError(const std::string& folder, bool create);

// The system's reason for an error number, in its own words ("Permission denied").
std::string StorageErrorText(int error);

// The stored folder, normalised, when it is an existing folder that takes pages; else the current
// page folder when it does; else the default storage folder, made on demand. The default is answered
// even when it cannot take pages (a capture then fails visibly); empty only when the system gives no
// documents folder at all.
std::string ChooseStorageFolder(const std::string& stored, const std::string& current = {});
