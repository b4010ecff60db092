// The report archive: a ZIP file of listed files and folders, each named by its last path component,
// folders with their content below them. Written to a temporary name and renamed when whole.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Items keep the order of the list; a folder's entries follow in name order, empty folders stay as
// folder entries, symbolic links are neither followed nor stored, and an item that cannot be read is
// left out. A second item of the same name gets "_2" (then "_3", ...) before its extension, since an
// unzip would lose one of two equal names. Pictures and archives are stored, other files deflated.
// False when the archive could not be written; an existing archive then stays as it was. A list that
// yields no entry writes an empty archive.
bool ZipFilesToArchive(const std::filesystem::path& archive, const std::vector<std::filesystem::path>& items);
// The same; contentMd5 receives the Base64 of the written archive's MD5 (a put's Content-MD5), empty when
// the archive was not written.
bool ZipFilesToArchive(const std::filesystem::path& archive, const std::vector<std::filesystem::path>& items,
                       std::string* contentMd5);
