#pragma once

// The web addresses and the mail address the popover opens. Every one of them
// is kept here and nowhere else.
class HelpAddresses {
public:
    // The maker's website.
    static constexpr const char* kMakerWebsite = "https://wendral.com";
    // Quorvik's page on the maker's website.
    static constexpr const char* kProductPage = "https://wendral.com/quorvik";
    // The page of the DJIParseTxt converter.
    static constexpr const char* kUtilityWebsite = "https://wendral.com/djiparsetxt";
    // Where support requests are mailed.
    static constexpr const char* kSupportAddress = "support@wendral.com";
};
