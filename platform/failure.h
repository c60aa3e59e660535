// A failure of a file, folder or database operation: a number and a description.
#pragma once

#include <stdexcept>
#include <string>

namespace nelvo {

// Numbers follow the Windows runtime and Jet numbering that the product's users know.
namespace err {
inline constexpr int InvalidArgument = 5;  // "Invalid procedure call or argument"
inline constexpr int FileNotFound = 53;
inline constexpr int FileAlreadyExists = 58;
inline constexpr int DiskFull = 61;
inline constexpr int PermissionDenied = 70;
inline constexpr int PathFileAccess = 75;  // "Path/File access error" (file in use)
inline constexpr int PathNotFound = 76;
inline constexpr int DeviceIo = 57;  // other I/O errors
}  // namespace err

class Failure : public std::runtime_error {
public:
    Failure(int number, std::string description)
        : std::runtime_error(description), number_(number), description_(std::move(description)) {}
    int number() const noexcept { return number_; }
    const std::string& description() const noexcept { return description_; }

private:
    int number_;
    std::string description_;
};

}  // namespace nelvo
