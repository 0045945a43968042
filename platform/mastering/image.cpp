/*
 * Keeps the image under construction as an FsiNode tree in root_. FsiDirectoryItem adds and
 * removes subtrees, reaching the tree only through tree(). CreateResultImage hands the tree to the
 * layout and leaves root_ empty, so every later change fails with kReadOnly. Capacity comes from
 * the media type and is checked each time a tree is added. Progress goes to connected receivers
 * through notify.
 */
#include "platform/mastering/image.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "platform/mastering/image_reader.h"
#include "platform/mastering/names.h"

namespace mastering {
namespace {

// Stands for a medium without a size limit.
constexpr uint32_t kUnlimited = 0x7FFFFFFF;
constexpr size_t kLongestVolumeName = 126;

// Capacity in 2048-byte sectors by media type: an 80-minute CD, single- and dual-layer DVD,
// DVD-RAM, HD DVD and single-layer BD. A disk has no fixed size.
constexpr uint32_t kCapacities[] = {
    kUnlimited,                                        // unknown
    359846,     359846,   359846,                      // CD-ROM, CD-R, CD-RW
    2295104,    2236704,  2295104,  2295104, 4173824,  // DVD-ROM, -RAM, +R, +RW, +R DL
    2295104,    2295104,  4173824,                     // DVD-R, -RW, -R DL
    kUnlimited,                                        // disk
    4173824,                                           // DVD+RW DL
    7388672,    7388672,  7388672,                     // HD DVD-ROM, -R, -RAM
    12219392,   12219392, 12219392,                    // BD-ROM, BD-R, BD-RE
};

// Backslashes become slashes, and one trailing slash is dropped unless the path is only "/":
// "a\b\" becomes "a/b".
std::string normalisedSource(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Empty names are skipped and the appended "/" ends the last one, so "/a//b\" gives "a" and "b".
std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> components;
    std::string current;
    for (char c : path + "/") {
        if (c != '/' && c != '\\') {
            current.push_back(c);
        } else if (!current.empty()) {
            components.push_back(std::move(current));
            current.clear();
        }
    }
    return components;
}

// Counts above INT32_MAX are reported as 2147483647 instead of turning negative.
int32_t clampToInt32(uint64_t value) {
    return static_cast<int32_t>(std::min<uint64_t>(value, 0x7FFFFFFF));
}

}  // namespace

void FsiDirectoryItem::AddTree(const std::string& sourceDirectory, bool includeBaseDirectory) {
    FsiNode& root = image_.tree();
    std::string source = normalisedSource(sourceDirectory);
    std::unique_ptr<FsiNode> added = scanTree(source);
    // A source whose scanned node has no name, or is "/", cannot become a folder of its own name.
    if (includeBaseDirectory && (added->name.empty() || added->name == "/")) {
        throw Failure(kInvalidPath, sourceDirectory);
    }
    // The tree's data plus the new data is checked before anything is merged, so a tree that does
    // not fit leaves the image unchanged.
    uint64_t total = dataSectors(*added);
    image_.checkCapacity(dataSectors(root) + total);
    std::vector<const FsiNode*> files;
    // Files are listed while added is still whole, because holder takes its nodes below.
    forEachFile(*added, [&](const FsiNode& file) { files.push_back(&file); });

    // A nameless folder stands for the root, so mergeInto handles both cases the same way: the
    // base folder itself, or only its contents.
    FsiNode holder;
    holder.directory = true;
    if (includeBaseDirectory) {
        holder.children.push_back(std::move(added));
    } else {
        holder.children = std::move(added->children);
    }
    mergeInto(root, holder);

    // Progress counts sectors cumulatively, after the merge. With files of 3 and 5 sectors and a
    // total of 8, receivers see 3/8 and then 8/8.
    uint64_t copied = 0;
    for (const FsiNode* file : files) {
        copied += sectorsFor(file->size);
        image_.notify(file->sourcePath, copied, total);
    }
}

void FsiDirectoryItem::RemoveTree(const std::string& path) {
    FsiNode* parent = &image_.tree();
    std::vector<std::string> components = pathComponents(path);
    // A path that is empty or only separators names no item, so the root itself cannot be removed.
    if (components.empty()) throw Failure(kInvalidPath, path);
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        // Every step but the last must be an existing folder.
        parent = findChildLoosely(*parent, components[i]);
        if (!parent || !parent->directory) throw Failure(kItemNotFound, path);
    }
    FsiNode* item = findChildLoosely(*parent, components.back());
    if (!item) throw Failure(kItemNotFound, path);
    auto& children = parent->children;
    // item was found among these children, so find_if finds it here.
    children.erase(std::find_if(children.begin(), children.end(),
                                [item](const auto& child) { return child.get() == item; }));
}

FileSystemImageResult::FileSystemImageResult(std::shared_ptr<const ImageLayout> layout)
    : layout_(std::move(layout)) {}

int32_t FileSystemImageResult::TotalBlocks() const {
    return static_cast<int32_t>(layout_->totalBlocks);
}

int32_t FileSystemImageResult::BlockSize() const { return kSectorSize; }

std::unique_ptr<Stream> FileSystemImageResult::ImageStream() const {
    return std::make_unique<ImageReader>(layout_);
}

FileSystemImage::FileSystemImage() : root_(std::make_unique<FsiNode>()) {
    root_->directory = true;
    root_->modified = std::time(nullptr);
}

void FileSystemImage::SetFileSystemsToCreate(uint32_t mask) {
    // Bits other than the three file systems are refused; a zero mask passes here.
    if (mask & ~(kFsIso9660 | kFsJoliet | kFsUdf)) throw Failure(kInvalidParam, "file systems");
    fileSystems_ = mask;
}

void FileSystemImage::ChooseImageDefaultsForMediaType(int32_t mediaType) {
    // The media type indexes kCapacities, so it must lie within 0 to 19.
    if (mediaType < 0 || mediaType >= static_cast<int32_t>(std::size(kCapacities))) {
        throw Failure(kInvalidParam, "media type " + std::to_string(mediaType));
    }
    capacityBlocks_ = kCapacities[mediaType];
}

void FileSystemImage::SetWorkingDirectory(const std::string& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw Failure(kInvalidWorkingDirectory, folder);
    }
    workingDirectory_ = folder;
}

void FileSystemImage::SetVolumeName(const std::string& name) {
    // Length counts the elements decodeUtf8 returns, not UTF-8 bytes.
    if (decodeUtf8(name).size() > kLongestVolumeName) throw Failure(kInvalidVolumeName, name);
    volumeName_ = name;
}

uint32_t FileSystemImage::ConnectEvents(FileSystemImageEvents& receiver) {
    receivers_[nextCookie_] = &receiver;
    // Cookies start at 1 and grow with each connection, so a cookie is not handed out twice until
    // the counter wraps.
    return nextCookie_++;
}

void FileSystemImage::DisconnectEvents(uint32_t cookie) {
    // An unknown or already disconnected cookie fails.
    if (receivers_.erase(cookie) == 0) throw Failure(kInvalidParam, "connection");
}

std::unique_ptr<FileSystemImageResult> FileSystemImage::CreateResultImage() {
    // Fails with kReadOnly on a frozen image, so a second CreateResultImage throws before root_ is
    // moved.
    tree();
    auto layout = layOutImage(std::move(root_), fileSystems_, volumeName_, std::time(nullptr),
                              capacityBlocks_);
    return std::make_unique<FileSystemImageResult>(std::move(layout));
}

FsiNode& FileSystemImage::tree() {
    if (!root_) throw Failure(kReadOnly);
    return *root_;
}

void FileSystemImage::checkCapacity(uint64_t dataSectors) const {
    // With capacity 359846 (a CD), 359847 data sectors fail; kUnlimited accepts up to 0x7FFFFFFF.
    if (dataSectors > capacityBlocks_) {
        throw Failure(kImageSizeLimit, std::to_string(dataSectors) + " data blocks, " +
                                           std::to_string(capacityBlocks_) + " available");
    }
}

void FileSystemImage::notify(const std::string& currentFile, uint64_t copiedSectors,
                             uint64_t totalSectors) {
    auto receivers = receivers_;  // a receiver may disconnect while it is called
    for (auto& [cookie, receiver] : receivers) {
        receiver->Update(currentFile, clampToInt32(copiedSectors), clampToInt32(totalSectors));
    }
}

}  // namespace mastering
