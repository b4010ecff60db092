// The program's folder loader.
#include "lists/FileListLoader.h"

#include "lists/FileListLoadThread.h"

std::unique_ptr<IFileListLoader> MakeFileListLoader() {
    return std::make_unique<CFileListLoadThread>();
}
