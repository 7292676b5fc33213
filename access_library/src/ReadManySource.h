#pragma once

// What a list of items read together (access_library/ReadMany.h) needs from our library: the
// loaded symbols, the open target, a number that changes whenever either of them changes, and
// the holes the open resource's device showed so far.

#include <cstdint>
#include <memory>

#include "Binding.h"
#include "access_library/ReadMany.h"
#include "access_library/plan/ReadPlan.h"
#include "access_library/targets/Target.h"

namespace zal::access::facade {

class ReadManySource {
public:
    struct View {
        const LoadedSymbols* symbols = nullptr;   // nothing before the first symbols file
        Target* target = nullptr;                 // nothing while no resource is open
        std::uint64_t epoch = 0;                  // counts opens, closes and symbols loaded
        std::shared_ptr<plan::HoleMemory> holes;  // of the open resource
    };

    virtual ~ReadManySource() = default;
    virtual View CurrentView() const = 0;
};

// The list of `items` read through `library`; `source` is the library's own view, nothing for a
// library of another making. Throws what allocation throws.
std::unique_ptr<ItemReads> MakeItemReads(AccessLibrary& library, const ReadManySource* source,
                                         std::vector<items::Item> items,
                                         const ReadManyOptions& options);

}  // namespace zal::access::facade
