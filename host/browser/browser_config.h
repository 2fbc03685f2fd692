// The driver's data file: where it searches, how results are read off the engine's page and
// what marks a challenge page. Test builds also read the test policy from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reelmint {

struct SearchEngine {
    std::string name;
    std::string url;  // with "{query}" where the percent-encoded query goes
    std::string result;
    std::string title;
    std::string link;
    std::string snippet;
    // A query parameter of an engine's redirect link that holds the real address.
    std::string linkParam;
};

struct BrowserConfig {
    SearchEngine engine;
    std::vector<std::string> challengeTitles;
    std::vector<std::string> challengeSelectors;
    // Test builds only: loopback ports the relay may reach, and the base64 SHA-256 of the
    // public keys of certificates Chromium accepts.
    std::vector<std::uint16_t> loopbackPorts;
    std::vector<std::string> trustedKeyHashes;
};

// Reads the data file; throws std::runtime_error naming what is wrong.
BrowserConfig readBrowserConfig(const std::string& path);

}  // namespace reelmint
