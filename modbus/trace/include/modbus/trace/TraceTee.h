#pragma once

#include <vector>

#include "modbus/Trace.h"

// One sink that hands every event to several (a text trace and a capture at once), in the order
// they were added. The sinks stay their owners'.
namespace zal::modbus::trace {

class TraceTee final : public TraceSink {
public:
    void Add(TraceSink* sink) {
        if (sink != nullptr) {
            sinks_.push_back(sink);
        }
    }
    bool Empty() const { return sinks_.empty(); }
    void OnTrace(const TraceEvent& event) noexcept override {
        for (TraceSink* sink : sinks_) {
            sink->OnTrace(event);
        }
    }

private:
    std::vector<TraceSink*> sinks_;
};

}  // namespace zal::modbus::trace
