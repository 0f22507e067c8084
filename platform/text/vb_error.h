#pragma once
// The error that every layer throws: it carries the VB/Jet error number that callers test
// (13 type mismatch, 6 overflow, 3021 no current record, ...) and its description.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace korvel {

class VbError : public std::runtime_error {
public:
    VbError(long number, const std::string& description) : std::runtime_error(description), number_(number) {}
    // A file error that also keeps what the system said (errno) and the file or folder it
    // concerns, so that callers testing the number are unchanged and a message can still tell
    // a full disk from a folder that cannot be written.
    VbError(long number, const std::string& description, int cause, std::string item)
        : std::runtime_error(description), number_(number), cause_(cause), item_(std::move(item)) {}
    // The VB or Jet error number (Err.Number).
    long number() const noexcept { return number_; }
    // The description (Err.Description), UTF-8.
    std::string description() const { return what(); }
    // The errno behind a file error, 0 when none was kept.
    int cause() const noexcept { return cause_; }
    // The file or folder a file error concerns ("" when none was kept).
    const std::string& item() const noexcept { return item_; }

private:
    long number_;
    int cause_ = 0;
    std::string item_;
};

// VB's run-time error numbers used by our layers.
inline constexpr long kErrInvalidProcedureCall = 5;
inline constexpr long kErrOverflow = 6;
inline constexpr long kErrOutOfMemory = 7;
inline constexpr long kErrSubscriptOutOfRange = 9;
inline constexpr long kErrTypeMismatch = 13;
inline constexpr long kErrBadFileName = 52;
inline constexpr long kErrVbFileNotFound = 53;
inline constexpr long kErrDeviceIo = 57;
inline constexpr long kErrFileAlreadyExists = 58;
inline constexpr long kErrVbDiskFull = 61;
inline constexpr long kErrDeviceUnavailable = 68;
inline constexpr long kErrPermissionDenied = 70;
inline constexpr long kErrDiskNotReady = 71;
inline constexpr long kErrPathFileAccess = 75;
inline constexpr long kErrPathNotFound = 76;
inline constexpr long kErrObjectNotSet = 91;
inline constexpr long kErrInvalidUseOfNull = 94;
inline constexpr long kErrInvalidPropertyValue = 380;
inline constexpr long kErrCannotCreateObject = 429;

// VB's text of a run-time error number ("Path/File access error" for 75); an unknown number
// gives "Application-defined or object-defined error".
const char* vb_error_text(long number);
// True when `number` is one of VB's run-time errors that the table above knows.
bool vb_error_known(long number);
// A VbError with `number` and VB's text for it, followed by ": " + `item` when there is one
// (vb_error(53, "a.txt") is "File not found: a.txt").
VbError vb_error(long number, std::string_view item = {});
// vb_error(number, item) that also keeps `cause` (an errno) and `item` (see VbError::cause).
VbError vb_error(long number, std::string_view item, int cause);
// The VB file error for an errno value (ENOENT 53, EACCES 70, ENOSPC 61, ENOMEDIUM 71, ...);
// 75 for others.
long vb_error_for_errno(int err);

}  // namespace korvel
