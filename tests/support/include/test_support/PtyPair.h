#pragma once

#include <sys/types.h>

#include <string>

namespace zal::test_support {

// Two pseudo-terminals joined back to back by socat (`socat -d -d pty,raw,echo=0
// pty,raw,echo=0`): what is written to one end is read from the other, as on a null-modem cable.
// socat is stopped by its own process id at the end.
class PtyPair {
public:
    // Starts socat and waits up to 5 s for the two paths it prints. Ok() tells whether it did.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return !first_.empty() && !second_.empty(); }
    // Why there is no pair (socat missing, or what it printed).
    const std::string& Error() const { return error_; }
    const std::string& First() const { return first_; }
    const std::string& Second() const { return second_; }

private:
    pid_t pid_ = -1;
    int stderr_ = -1;
    std::string first_;
    std::string second_;
    std::string error_;
};

// A pseudo-terminal this process made (posix_openpt), in raw mode: the test holds the master
// side (non-blocking) and plays the device; a client opens Path().
class PseudoTerminal {
public:
    // With `unlock` false the slave side stays locked, and opening it fails.
    explicit PseudoTerminal(bool unlock = true);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Ok() const { return master_ >= 0; }
    int Master() const { return master_; }
    const std::string& Path() const { return path_; }

private:
    int master_ = -1;
    std::string path_;
};

}  // namespace zal::test_support
