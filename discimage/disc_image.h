#pragma once
// TDiscImage builds an ISO 9660, Joliet and UDF image of folder trees through the mastering
// engine and writes it to a file block by block.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "fileutil/stoprequest.h"
#include "platform/mastering/file_stream.h"
#include "platform/mastering/image.h"

class TBurnComponent {
  public:
    explicit TBurnComponent(std::string name = {}) : Name(std::move(name)) {}
    virtual ~TBurnComponent() = default;
    std::string Name;
};

enum class TFileSystem { fsISO9660, fsJoliet, fsUDF, fsUnknown };
using TFileSystems = std::set<TFileSystem>;

// The ordinal is the platform's physical media type code.
enum class TMediaType : int32_t {
    mtUnknown,
    mtCdRom,
    mtCdR,
    mtCdRW,
    mtDvdRom,
    mtDvdRam,
    mtDvdPlusR,
    mtDvdPlusRW,
    mtDvdPlusRDualLayer,
    mtDvdDashR,
    mtDvdDashRW,
    mtDvdDashRDualLayer,
    mtDisk,
    mtDvdPlusRWDualLayer,
    mtHdDvdRom,
    mtHdDvdR,
    mtHdDvdRam,
    mtBdRom,
    mtBdR,
    mtBdRE,
};

class TDiscImageException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A failure reported by the mastering engine or the target file: its code and its text.
class EOleSysError : public std::runtime_error {
  public:
    EOleSysError(uint32_t errorCode, const std::string& message)
        : std::runtime_error(message), ErrorCode(errorCode) {}
    uint32_t ErrorCode;
};

class TDiscImage;
using TDiscImageCreateImageEvent = std::function<void(TDiscImage& Sender, bool& Cancel,
                                                      mastering::FsiDirectoryItem& FileSystemRoot)>;
using TDiscImageUpdateEvent =
    std::function<void(TDiscImage& Sender, bool& Cancel, const std::string& CurrentFile,
                       int32_t CopiedSectors, int32_t TotalSectors)>;
using TDiscImageWriteEvent = std::function<void(TDiscImage& Sender, bool& Cancel, int32_t BlockSize,
                                                int32_t CopiedBlocks, int32_t TotalBlocks)>;

class TDiscImage : public TBurnComponent {
  public:
    using TBurnComponent::TBurnComponent;

    TFileSystems FileSystems{TFileSystem::fsISO9660, TFileSystem::fsJoliet, TFileSystem::fsUDF};
    bool IncludeBaseDirectory = false;
    TMediaType MediaType = TMediaType::mtUnknown;
    std::string RemoveSourceTree;  // image paths separated by ";"
    std::string SourceTree;        // folders on disk separated by ";"
    std::string VolumeName;
    std::string WorkingDirectory;
    TDiscImageCreateImageEvent OnCreateImage;
    TDiscImageUpdateEvent OnUpdate;
    TDiscImageWriteEvent OnWrite;
    // Looked at before every block that Write copies: once a stop is requested, the copy ends
    // with OperationStopped and the target is neither committed nor put in place.
    const StopRequest* Stop = nullptr;

    // The frozen image, or nothing when a handler cancelled. Throws on every failure.
    std::unique_ptr<mastering::FileSystemImageResult> CreateImage();
    // Builds the image and writes it to FileName, which is replaced whole only when every
    // block is written; a failure to build leaves FileName untouched. Answers the bytes
    // written; 0 when CreateImage was cancelled.
    int64_t Write(const std::string& FileName);
    // Writes the image CreateImage made into the open file fd, which the caller puts in
    // place; path names it in errors. complete tells whether every block was written.
    int64_t WriteImage(mastering::FileSystemImageResult& Result, int fd, const std::string& path,
                       bool& complete);

    // The file-system mask that the engine receives (ISO 9660 = 1, Joliet = 2, UDF = 4).
    uint32_t FileSystemMask() const;

  private:
    friend class TDiscImageUpdateReceiver;
    void Update(const std::string& CurrentFile, int32_t CopiedSectors, int32_t TotalSectors);
    std::unique_ptr<mastering::FileSystemImageResult> BuildImage(mastering::FileSystemImage& Image);
    bool ForEachPiece(const std::string& List, const std::function<void(const std::string&)>& Step);
    int64_t CopyBlocks(mastering::FileSystemImageResult& Result, mastering::Stream& Source,
                       mastering::Stream& Target, bool& Cancelled);

    bool FCancel = false;
};

// The text for a failure code: the engine's message table, four fixed texts, then the
// description left by the failing call, the system's text and "OLE-Fehler %.8x"; trailing
// blanks, control characters and full stops removed.
std::string DiscImageFailureText(uint32_t Code, const std::string& Description = {});
