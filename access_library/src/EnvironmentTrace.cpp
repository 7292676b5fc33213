/*
 * Turns the environment's trace settings into one sink, or none, for a new library instance.
 * TraceFromEnvironment walks a table of variables and, for each one that names a file, reuses the
 * sink opened earlier or opens a new one; several sinks are joined behind a tee. Successes and
 * failures stay in one process-wide record under a mutex, so instances share sinks and a failure
 * is reported once.
 */
#include "EnvironmentTrace.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "access_library/text/TextConvert.h"
#include "modbus/trace/PcapTrace.h"
#include "modbus/trace/TextTrace.h"
#include "modbus/trace/TraceTee.h"

namespace zal::access::facade {
namespace {

using ::zal::modbus::TraceSink;

struct Variable {
    const char* name;
    std::unique_ptr<TraceSink> (*open)(const std::string& path, std::string& error);
};

std::unique_ptr<TraceSink> OpenText(const std::string& path, std::string& error) {
    return ::zal::modbus::trace::OpenTextTrace(path, error);
}

std::unique_ptr<TraceSink> OpenPcap(const std::string& path, std::string& error) {
    return ::zal::modbus::trace::OpenPcapTrace(path, error);
}

constexpr Variable kVariables[] = {{"ZOLV_ACCESS_TRACE", &OpenText},
                                   {"ZOLV_ACCESS_PCAP", &OpenPcap}};

// The sinks of the process, by variable and file; a file that failed stays out for good.
struct Opened {
    // Held for the whole of TraceFromEnvironment, file opening included; otherwise two threads
    // could both miss a key and open the same file twice.
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<TraceSink>> sinks;
    std::set<std::pair<std::string, std::string>> failed;
};

Opened& Sinks() {
    static Opened opened;
    return opened;
}

// The writer's reason with the file name as every library text shows one.
std::wstring Warning(const char* variable, const std::string& path, std::string error) {
    // An empty path would match at position 0 and put a quoted empty name in front of the reason.
    if (const std::size_t at = error.find(path); at != std::string::npos && !path.empty()) {
        error.replace(at, path.size(), text::QuotedUtf8(path, 260));
    }
    return text::FromUtf8(std::string(variable) + ": " + error +
                          "; the library works on without this trace");
}

}  // namespace

EnvironmentTrace TraceFromEnvironment() {
    EnvironmentTrace result;
    std::vector<std::shared_ptr<TraceSink>> sinks;
    Opened& opened = Sinks();
    const std::lock_guard lock(opened.mutex);
    for (const Variable& variable : kVariables) {
        const char* value = std::getenv(variable.name);
        // A variable set to nothing counts as unset.
        if (value == nullptr || *value == '\0') {
            continue;
        }
        const std::pair<std::string, std::string> key{variable.name, value};
        if (const auto known = opened.sinks.find(key); known != opened.sinks.end()) {
            sinks.push_back(known->second);
            continue;
        }
        // No warning here: the call that recorded the failure has already returned it.
        if (opened.failed.contains(key)) {
            continue;
        }
        std::string error;
        std::shared_ptr<TraceSink> sink = variable.open(key.second, error);
        if (sink == nullptr) {
            opened.failed.insert(key);
            result.warning += (result.warning.empty() ? L"" : L"; ") +
                              Warning(variable.name, key.second, std::move(error));
            continue;
        }
        // Stored before the move below empties `sink`; the record's reference keeps the sink alive
        // after the instances using it are gone.
        opened.sinks.emplace(key, sink);
        sinks.push_back(std::move(sink));
    }
    // A single sink is handed out without a tee; with none, `result.sink` stays null.
    if (sinks.size() == 1) {
        result.sink = std::move(sinks.front());
    } else if (sinks.size() > 1) {
        auto tee = std::make_shared<::zal::modbus::trace::TraceTee>();
        for (std::shared_ptr<TraceSink>& sink : sinks) {
            tee->Add(std::move(sink));
        }
        result.sink = std::move(tee);
    }
    return result;
}

}  // namespace zal::access::facade
