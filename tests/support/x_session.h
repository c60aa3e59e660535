// An X server of the test's own (Xvfb) with a real window manager (openbox) on it, for tests
// that look at windows as the window manager sees them: captions, states, frame geometry.
#pragma once

#include <string>
#include <sys/types.h>

namespace nelvo::test {

class XSession {
public:
    // Starts Xvfb on a display number that no other server uses, with one screen of
    // width x height pixels, then openbox on it, and waits until openbox manages the screen.
    // When a program is missing or does not come up, ok() is false and error() says why.
    XSession(int width, int height);
    // Ends openbox and Xvfb.
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // ":N", for $DISPLAY.
    const std::string& display() const { return display_; }

private:
    void stop(pid_t& pid);

    pid_t server_ = -1;
    pid_t windowManager_ = -1;
    std::string display_;
    std::string error_;
};

// Runs a command line through the shell with $DISPLAY set to `display`; returns its standard
// output, or an empty text when it could not run.
std::string runOnDisplay(const std::string& display, const std::string& commandLine);

}  // namespace nelvo::test
