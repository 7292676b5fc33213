// Reads and writes of the test project allocate nothing once they are warmed up: a caller that
// keeps its names as constants and reuses its output text (and its range array) costs the heap
// nothing per call. This executable replaces the global operator new to count allocations, so it
// is a test program of its own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "LibraryFixture.h"

namespace {

bool counting = false;
long allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    if (counting) {
        ++allocations;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace zal::access::testing {
namespace {

// The allocations made by `call` run `times` times.
long AllocationsOf(const std::function<void()>& call, int times) {
    allocations = 0;
    counting = true;
    for (int i = 0; i < times; ++i) {
        call();
    }
    counting = false;
    return allocations;
}

class AllocationTest : public LibraryFixture {
protected:
    const Text seconds = L"Seconds";
    const Text pieces = L"Pieces";
    const Text position = L"Position";
    const Text offset = L"Offset";
    const Text os = L"OS";
    const Text par01 = L"par01";
    const Text piecesText = L"-12345";
    const Text positionText = L"-1234.5678";
    Text value;
    Variant values;
    ErrorCode error = 0;
};

TEST_F(AllocationTest, WarmReadsAndWritesAllocateNothing) {
    OpenTestProject();
    // Values whose texts are longer than a text holds without storage of its own.
    WriteOk({Op::ArrayElement, L"Pieces", L"", 2}, piecesText);
    WriteOk({Op::IndexedElement, L"Position", L"", 1}, positionText);
    int n = 0;
    const struct {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"ReadVariable", [&] { lib->ReadVariable(seconds, value, error); }},
        {"ReadArrayElement", [&] { lib->ReadArrayElement(pieces, ++n % 8 + 1, value, error); }},
        {"ReadIndexedElement",
         [&] { lib->ReadIndexedElement(position, ++n % 2 + 1, value, error); }},
        {"ReadMatrixElement",
         [&] {
             ++n;
             lib->ReadMatrixElement(offset, n % 2 + 1, n / 2 % 2 + 1, value, error);
         }},
        {"ReadParameter", [&] { lib->ReadParameter(os, par01, value, error); }},
        {"ReadArrayRange", [&] { lib->ReadArrayRange(pieces, 1, 8, values, error); }},
        {"WriteVariable", [&] { lib->WriteVariable(seconds, piecesText, error); }},
        {"WriteArrayElement",
         [&] { lib->WriteArrayElement(pieces, ++n % 8 + 1, piecesText, error); }},
        {"WriteIndexedElement",
         [&] { lib->WriteIndexedElement(position, ++n % 2 + 1, positionText, error); }},
        {"WriteMatrixElement",
         [&] { lib->WriteMatrixElement(offset, ++n % 2 + 1, 1, piecesText, error); }},
        {"WriteParameter", [&] { lib->WriteParameter(os, par01, piecesText, error); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two rounds warm the output text and both of the range read's arrays.
        AllocationsOf(c.call, 16);
        EXPECT_EQ(AllocationsOf(c.call, 100), 0);
        EXPECT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    }
}

TEST_F(AllocationTest, ARangeWriteAllocatesNothingBeyondItsArgument) {
    OpenTestProject();
    std::vector<Variant> texts;
    for (int i = 1; i <= 8; ++i) {
        texts.push_back(Variant::FromText(std::to_wstring(-1000 * i)));
    }
    // The array goes in by value; the copies are made before counting and moved in.
    std::vector<Variant> arguments(120, Variant::FromArray(1, texts));
    std::size_t next = 0;
    const auto call = [&] {
        lib->WriteArrayRange(pieces, 1, 8, std::move(arguments[next++]), error);
    };
    AllocationsOf(call, 20);
    EXPECT_EQ(AllocationsOf(call, 100), 0);
    EXPECT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
}

// The counting itself works: a call that does allocate is seen.
TEST_F(AllocationTest, AFailingReadIsCountedForItsErrorText) {
    OpenTestProject();
    const Text unknown = L"NoSuchVariable";
    EXPECT_GT(AllocationsOf([&] { lib->ReadVariable(unknown, value, error); }, 1), 0);
    EXPECT_NE(error, kSuccess);
}

}  // namespace
}  // namespace zal::access::testing
