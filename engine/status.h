// The status value: what the last operation that catches failures left for its end check.
#pragma once

#include <exception>
#include <string>

namespace nelvo {

// A number and a description. -1 and 0 count as success.
struct Status {
    int number = 0;
    std::string description;
    void clear() {
        number = 0;
        description.clear();
    }
    bool failed() const { return number != 0 && number != -1; }
};

// The status value of a failure that an operation caught: a Failure's number and description,
// anything else as an internal error.
Status statusOf(const std::exception& caught);

}  // namespace nelvo
