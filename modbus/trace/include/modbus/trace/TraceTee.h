#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "modbus/Trace.h"

// One sink that hands every event to several (a text trace and a capture at once), in the order
// they were added. A sink added by pointer stays its owner's; one added as a shared pointer is
// kept alive by the tee, so that a tee handed on as a shared pointer carries its sinks with it.
namespace zal::modbus::trace {

class TraceTee final : public TraceSink {
public:
    void Add(TraceSink* sink) {
        if (sink != nullptr) {
            sinks_.push_back(sink);
        }
    }
    void Add(std::shared_ptr<TraceSink> sink) {
        if (sink != nullptr) {
            sinks_.push_back(sink.get());
            owned_.push_back(std::move(sink));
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
    std::vector<std::shared_ptr<TraceSink>> owned_;
};

}  // namespace zal::modbus::trace
