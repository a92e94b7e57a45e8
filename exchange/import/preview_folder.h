#pragma once
// Where the import keeps the preview objects of added pictures. They are working files of the
// open form only: each is written when its picture is added and dropped once the picture's
// object is made, so they need never reach the disk. They live in a private folder (mode 0700)
// on a RAM-backed file system while one is available and has room, else in the spool folder.
#include <cstdint>
#include <string>
#include <vector>

namespace varkon::exchange {

class PreviewFolder {
public:
    // The places tried for the private folder, in order: $XDG_RUNTIME_DIR, then /dev/shm.
    static std::vector<std::string> DefaultRoots();

    explicit PreviewFolder(std::vector<std::string> roots = DefaultRoots());
    ~PreviewFolder();
    PreviewFolder(const PreviewFolder&) = delete;
    PreviewFolder& operator=(const PreviewFolder&) = delete;

    // The folder (ending with "/") for the preview of a picture of pictureBytes bytes: the
    // private folder while at least a quarter of the RAM and of its file system stay free with
    // room to spare for this preview, else fallback.
    std::string For(uint64_t pictureBytes, const std::string& fallback);
    // The private folder ("" while none is made).
    const std::string& Folder() const { return folder_; }
    // Removes the private folder with everything in it (made again when next needed).
    void Remove();

private:
    bool make();

    std::vector<std::string> roots_;
    std::string folder_;
    bool tried_ = false;
};

// True for a folder on a RAM-backed file system (tmpfs, ramfs).
bool IsRamFileSystem(const std::string& folder);

}  // namespace varkon::exchange
