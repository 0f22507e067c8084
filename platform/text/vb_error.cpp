/*
 * Maps VB run-time error numbers to VB's description texts and errno values to VB file error
 * numbers, and builds VbError values from them. Both tables are searched in order and the first
 * match wins. A number missing from kTexts gets the generic application-defined text, and an errno
 * missing from kErrnoNumbers maps to 75. The three-argument vb_error builds the plain description
 * through the two-argument one, then makes a VbError that also keeps the errno and the item.
 */
#include "platform/text/vb_error.h"

#include <cerrno>

namespace korvel {
namespace {

struct Text {
    long number;
    const char* text;
};
// VB's own texts for the run-time errors that our layers raise.
constexpr Text kTexts[] = {
    {5, "Invalid procedure call or argument"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {91, "Object variable or With block variable not set"},
    {94, "Invalid use of Null"},
    {380, "Invalid property value"},
    {381, "Invalid property array index"},
    {429, "ActiveX component can't create object"},
    {438, "Object doesn't support this property or method"},
    {440, "Automation error"},
    {450, "Wrong number of arguments or invalid property assignment"},
    {453, "Can't find DLL entry point"},
};

// Several errno values share one VB number: EACCES, EPERM, EROFS, EBUSY and ETXTBSY all map to 70
// Permission denied.
struct ErrnoNumber {
    int err;
    long vb;
};
constexpr ErrnoNumber kErrnoNumbers[] = {
    {ENOENT, kErrVbFileNotFound},    {ENOTDIR, kErrPathNotFound},
    {EACCES, kErrPermissionDenied},  {EPERM, kErrPermissionDenied},
    {EROFS, kErrPermissionDenied},   {EBUSY, kErrPermissionDenied},
    {ETXTBSY, kErrPermissionDenied}, {ENOSPC, kErrVbDiskFull},
    {EDQUOT, kErrVbDiskFull},        {EIO, kErrDeviceIo},
    {ENXIO, kErrDeviceUnavailable},  {ENODEV, kErrDeviceUnavailable},
    {ENOMEDIUM, kErrDiskNotReady},   {ENAMETOOLONG, kErrBadFileName},
    {EINVAL, kErrBadFileName},       {EISDIR, kErrPathFileAccess},
    {EEXIST, kErrPathFileAccess},
};

}  // namespace

const char* vb_error_text(long number) {
    for (const auto& t : kTexts)
        if (t.number == number) return t.text;
    return "Application-defined or object-defined error";
}

bool vb_error_known(long number) {
    for (const auto& t : kTexts)
        if (t.number == number) return true;
    return false;
}

// An empty item leaves the bare text: vb_error(53) is "File not found", and vb_error(53, "a.txt")
// is "File not found: a.txt".
VbError vb_error(long number, std::string_view item) {
    std::string text = vb_error_text(number);
    if (!item.empty()) {
        text += ": ";
        text += item;
    }
    return VbError(number, text);
}

VbError vb_error(long number, std::string_view item, int cause) {
    // The item appears twice: once inside the description after ": ", and once on its own in
    // item().
    return VbError(number, vb_error(number, item).description(), cause, std::string(item));
}

long vb_error_for_errno(int err) {
    for (const auto& e : kErrnoNumbers)
        if (e.err == err) return e.vb;
    // Any errno missing from the table, including 0, gives 75 Path/File access error.
    return kErrPathFileAccess;
}

}  // namespace korvel
