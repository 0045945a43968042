#pragma once
// Failures of the mastering engine: 32-bit codes in the HRESULT style, a description left by
// the failing call (like COM error information) and the engine's own message table.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace mastering {

using HRESULT = uint32_t;

// Generic code: the call is not supported by this object.
inline constexpr HRESULT E_NOTIMPL_CODE = 0x80004001;

// The engine's own codes.
inline constexpr HRESULT kInvalidParam = 0xC0AAB101;
inline constexpr HRESULT kReadOnly = 0xC0AAB102;
inline constexpr HRESULT kInvalidVolumeName = 0xC0AAB104;
inline constexpr HRESULT kInvalidPath = 0xC0AAB110;
inline constexpr HRESULT kDuplicateName = 0xC0AAB112;
inline constexpr HRESULT kItemNotFound = 0xC0AAB118;
inline constexpr HRESULT kSourceNotFound = 0xC0AAB11A;
inline constexpr HRESULT kImageSizeLimit = 0xC0AAB120;
inline constexpr HRESULT kImageTooBig = 0xC0AAB121;
inline constexpr HRESULT kDataStreamInconsistency = 0xC0AAB128;
inline constexpr HRESULT kDataStreamReadFailure = 0xC0AAB129;
inline constexpr HRESULT kDirectoryReadFailure = 0xC0AAB12B;
inline constexpr HRESULT kFileTooLarge = 0xC0AAB132;
inline constexpr HRESULT kNoFileSystem = 0xC0AAB134;
inline constexpr HRESULT kInvalidWorkingDirectory = 0xC0AAB140;

// A system error number carried as a failure code (facility 7, like the platform's
// conversion of system errors).
HRESULT codeFromErrno(int error);

class Failure : public std::runtime_error {
  public:
    explicit Failure(HRESULT code, std::string description = {});
    static Failure fromErrno(int error, const std::string& what);

    HRESULT code() const { return code_; }
    // What the failing call left behind for its caller, empty when it left nothing.
    const std::string& description() const { return description_; }

  private:
    HRESULT code_;
    std::string description_;
};

// The text of a code in the engine's message table.
std::optional<std::string> engineMessage(HRESULT code);
// "OLE-Fehler %.8x": the text of a code that no message table knows.
std::string unknownFailureText(HRESULT code);
// The system's text of a code: the German text of a system error number carried in
// facility 7, for the errors file operations meet; nothing for any other code.
std::optional<std::string> systemMessage(HRESULT code);

}  // namespace mastering
