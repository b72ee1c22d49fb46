#pragma once

// Ends the program: leaves the event loop, after which the program's entry
// returns. Tests replace it with a stand-in that only records the request.
class ApplicationExit {
public:
    virtual ~ApplicationExit() = default;

    virtual void quit();
};
