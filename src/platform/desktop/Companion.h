#pragma once

// Whether the companion application is installed, asked afresh at each call
// (see CompanionLookup). Tests replace it with a stand-in.
class Companion {
public:
    virtual ~Companion() = default;

    virtual bool isInstalled() const;
};
