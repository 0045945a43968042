/*
 * Builds a file-system image through the mastering engine and copies it into a file. Write calls
 * CreateImage, which configures a FileSystemImage and has BuildImage add and remove trees.
 * WriteImage then copies the result block by block through CopyBlocks into a temporary file, which
 * is put in place only when complete. FCancel is shared: Update sets it from the progress handler,
 * ForEachPiece stops on it, and CreateImage clears it at the start of each run. Engine failures
 * leave as EOleSysError carrying a text from DiscImageFailureText.
 */
#include "discimage/disc_image.h"

#include <cstdio>
#include <system_error>

#include "fileutil/fileio.h"

namespace {

struct FixedText {
    uint32_t code;
    const char* text;
};

constexpr FixedText kFixedTexts[] = {
    {0xC0AAB159, "IMAPI does not allow multi-session with the current media type."},
    {0xC0AAB15B, "IMAPI does not support the multisession type requested."},
    {0xC0AAB15C, "IMAPI supports none of the multisession type(s) provided on the current media."},
    {0xC0AAB162, "One of multisession parameters cannot be retrieved or has a wrong value."},
};

std::string trimmedEnd(std::string text) {
    // Bytes are compared unsigned, so UTF-8 letters stay; a text ending in a full stop and a line
    // break loses both.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

std::string untrimmedText(uint32_t code, const std::string& description) {
    // The engine's own table comes first, so a description left by the failing call is used only
    // for codes that neither it nor the fixed list knows.
    if (auto engine = mastering::engineMessage(code)) return *engine;
    for (const auto& fixed : kFixedTexts) {
        if (fixed.code == code) return fixed.text;
    }
    if (!description.empty()) return description;
    if (auto system = mastering::systemMessage(code)) return *system;
    return mastering::unknownFailureText(code);
}

// Every engine failure leaves the component as this one exception type, carrying the code and the
// trimmed text.
[[noreturn]] void raise(const mastering::Failure& failure) {
    throw EOleSysError(failure.code(), DiscImageFailureText(failure.code(), failure.description()));
}

}  // namespace

// Passes the image's progress notifications to the component while it is connected.
class TDiscImageUpdateReceiver : public mastering::FileSystemImageEvents {
  public:
    TDiscImageUpdateReceiver(TDiscImage& owner, mastering::FileSystemImage& image)
        : owner_(owner), image_(image), cookie_(image.ConnectEvents(*this)) {}
    // The cookie from ConnectEvents ends the notifications when the receiver goes; copying is
    // deleted so one connection is never disconnected twice.
    ~TDiscImageUpdateReceiver() override { image_.DisconnectEvents(cookie_); }
    TDiscImageUpdateReceiver(const TDiscImageUpdateReceiver&) = delete;
    TDiscImageUpdateReceiver& operator=(const TDiscImageUpdateReceiver&) = delete;

    void Update(const std::string& currentFile, int32_t copiedSectors,
                int32_t totalSectors) override {
        owner_.Update(currentFile, copiedSectors, totalSectors);
    }

  private:
    TDiscImage& owner_;
    mastering::FileSystemImage& image_;
    uint32_t cookie_;
};

std::string DiscImageFailureText(uint32_t Code, const std::string& Description) {
    return trimmedEnd(untrimmedText(Code, Description));
}

uint32_t TDiscImage::FileSystemMask() const {
    uint32_t mask = 0;
    // Each set member sets bit 1 << ordinal; for example ISO 9660 and UDF give 1 | 4 = 5, and
    // fsUnknown's bit 8 is dropped by the mask.
    for (TFileSystem fileSystem : FileSystems) mask |= 1u << static_cast<int>(fileSystem);
    return mask & 7;
}

void TDiscImage::Update(const std::string& CurrentFile, int32_t CopiedSectors,
                        int32_t TotalSectors) {
    if (!OnUpdate) return;
    bool cancel = false;
    OnUpdate(*this, cancel, CurrentFile, CopiedSectors, TotalSectors);
    // Only ever set here; the cancel takes effect at the next check in ForEachPiece, after the
    // tree being added is done.
    if (cancel) FCancel = true;
}

bool TDiscImage::ForEachPiece(const std::string& List,
                              const std::function<void(const std::string&)>& Step) {
    size_t start = 0;
    while (start < List.size()) {
        size_t end = List.find(';', start);
        if (end == std::string::npos) end = List.size();
        std::string piece = List.substr(start, end - start);
        // Empty pieces are skipped, so "a;;b;" yields only "a" and "b".
        if (!piece.empty()) Step(piece);
        // Checked after every piece, skipped ones included, so a cancel from an Update during Step
        // stops the rest of the list.
        if (FCancel) return false;
        start = end + 1;
    }
    return true;
}

std::unique_ptr<mastering::FileSystemImageResult> TDiscImage::BuildImage(
    mastering::FileSystemImage& Image) {
    {
        // The receiver lives only in this scope, so progress is passed on while trees are added
        // and is disconnected before the result image is made.
        std::unique_ptr<TDiscImageUpdateReceiver> receiver;
        if (OnUpdate) receiver = std::make_unique<TDiscImageUpdateReceiver>(*this, Image);
        // The handler can fill the root before the source trees are added; cancelling returns
        // nothing, and no result is created.
        if (OnCreateImage) {
            bool cancel = false;
            OnCreateImage(*this, cancel, Image.Root());
            if (cancel) return nullptr;
        }
        auto add = [&](const std::string& folder) {
            Image.Root().AddTree(folder, IncludeBaseDirectory);
        };
        if (!ForEachPiece(SourceTree, add)) return nullptr;
        // Removal runs after all additions, so its paths can name items that AddTree put in.
        auto remove = [&](const std::string& path) { Image.Root().RemoveTree(path); };
        if (!ForEachPiece(RemoveSourceTree, remove)) return nullptr;
    }
    auto result = Image.CreateResultImage();
    if (!result) throw TDiscImageException("Cannot create result image");
    return result;
}

std::unique_ptr<mastering::FileSystemImageResult> TDiscImage::CreateImage() {
    // Cleared for each run so a cancel from an earlier image does not end this one.
    FCancel = false;
    try {
        std::unique_ptr<mastering::FileSystemImage> image;
        try {
            image = std::make_unique<mastering::FileSystemImage>();
        } catch (const std::bad_alloc&) {
            throw TDiscImageException("Cannot create system image");
        }
        image->SetFileSystemsToCreate(FileSystemMask());
        // mtUnknown leaves the engine's own defaults; any other value is passed as its ordinal,
        // the platform's media code.
        if (MediaType != TMediaType::mtUnknown) {
            image->ChooseImageDefaultsForMediaType(static_cast<int32_t>(MediaType));
        }
        // Empty strings leave the engine's working folder and volume name as they are.
        if (!WorkingDirectory.empty()) image->SetWorkingDirectory(WorkingDirectory);
        if (!VolumeName.empty()) image->SetVolumeName(VolumeName);
        return BuildImage(*image);
    } catch (const mastering::Failure& failure) {
        raise(failure);
    }
}

int64_t TDiscImage::CopyBlocks(mastering::FileSystemImageResult& Result, mastering::Stream& Source,
                               mastering::Stream& Target, bool& Cancelled) {
    int64_t total = 0;
    int32_t totalBlocks = Result.TotalBlocks();
    // Blocks count from 1 so that OnWrite's CopiedBlocks tells how many are done, for example 3 of
    // 10 after the third.
    for (int32_t block = 1; block <= totalBlocks; ++block) {
        if (Stop) Stop->check();
        uint64_t read = 0;
        uint64_t written = 0;
        Source.CopyTo(Target, static_cast<uint64_t>(Result.BlockSize()), read, written);
        // A short write is treated as a failure, so a truncated image never counts as written.
        if (read != written) throw TDiscImageException("Write check incorrect");
        total += static_cast<int64_t>(written);
        if (OnWrite) {
            OnWrite(*this, Cancelled, Result.BlockSize(), block, totalBlocks);
            // A cancel returns the bytes copied so far; the caller then skips the commit.
            if (Cancelled) return total;
        }
    }
    return total;
}

int64_t TDiscImage::Write(const std::string& FileName) {
    auto result = CreateImage();
    // A cancelled build returns 0 before any file is made, so FileName stays as it was.
    if (!result) return 0;
    try {
        const std::string folder = folderof(FileName);
        // The temporary file lies in the target's folder so that commit can put it in place under
        // the target's name.
        TempFile temporary(folder, folder, 0644);
        bool complete = false;
        int64_t total = WriteImage(*result, temporary.fd(), temporary.path(), complete);
        // Without commit the temporary file never takes FileName's place, so a cancelled copy
        // leaves the old file.
        if (complete) temporary.commit(filenameof(FileName));
        return total;
    } catch (const std::system_error& error) {
        // The target's own failures carry their code like the engine's.
        raise(mastering::Failure::fromErrno(error.code().value(), FileName));
    }
}

int64_t TDiscImage::WriteImage(mastering::FileSystemImageResult& Result, int fd,
                               const std::string& path, bool& complete) {
    // Reset first so that a cancel or a throw leaves complete false.
    complete = false;
    try {
        auto stream = Result.ImageStream();
        if (!stream) throw TDiscImageException("Cannot retrieve image stream");
        mastering::FileStream target(fd, path);
        bool cancel = false;
        if (OnWrite) {
            // Block 0 announces the size before any copy; a cancel here writes nothing.
            OnWrite(*this, cancel, Result.BlockSize(), 0, Result.TotalBlocks());
            if (cancel) return 0;
        }
        int64_t total = CopyBlocks(Result, *stream, target, cancel);
        if (!cancel) {
            // Committed only when every block went through; on a cancel the caller sees complete
            // still false.
            target.Commit();
            complete = true;
        }
        return total;
    } catch (const mastering::Failure& failure) {
        raise(failure);
    }
}
