// An environment variable set or unset for the life of the object, then put back.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace nelvo::test {

// `value` null unsets the variable.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) previous_ = std::string(old);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (previous_)
            setenv(name_, previous_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

}  // namespace nelvo::test
