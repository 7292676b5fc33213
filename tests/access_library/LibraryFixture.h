#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "access_library/Factory.h"
#include "access_library/text/Errors.h"

namespace zal::access::testing {

// The single-element operations, so that tables can name them.
enum class Op { Variable, ArrayElement, IndexedElement, MatrixElement, Parameter };

inline const char* OpName(Op op, bool write) {
    switch (op) {
        case Op::Variable:
            return write ? "WriteVariable" : "ReadVariable";
        case Op::ArrayElement:
            return write ? "WriteArrayElement" : "ReadArrayElement";
        case Op::IndexedElement:
            return write ? "WriteIndexedElement" : "ReadIndexedElement";
        case Op::MatrixElement:
            return write ? "WriteMatrixElement" : "ReadMatrixElement";
        case Op::Parameter:
            break;
    }
    return write ? "WriteParameter" : "ReadParameter";
}

// One element as a call addresses it: the name (the owner for parameters), the parameter name,
// and the indices the call takes.
struct Element {
    Op op;
    Text name;
    Text parameter;
    std::int32_t first = 0;
    std::int32_t second = 0;
};

inline void Read(AccessLibrary& lib, const Element& e, Text& value, ErrorCode& error) {
    switch (e.op) {
        case Op::Variable:
            return lib.ReadVariable(e.name, value, error);
        case Op::ArrayElement:
            return lib.ReadArrayElement(e.name, e.first, value, error);
        case Op::IndexedElement:
            return lib.ReadIndexedElement(e.name, e.first, value, error);
        case Op::MatrixElement:
            return lib.ReadMatrixElement(e.name, e.first, e.second, value, error);
        case Op::Parameter:
            break;
    }
    lib.ReadParameter(e.name, e.parameter, value, error);
}

// The value read, or the failure's text.
inline std::string ReadText(AccessLibrary& lib, const Element& e, ErrorCode& error) {
    Text value;
    error = -1;
    Read(lib, e, value, error);
    return error == kSuccess ? Narrow(value) : Narrow(lib.LastErrorText());
}

inline void Write(AccessLibrary& lib, const Element& e, const Text& value, ErrorCode& error) {
    switch (e.op) {
        case Op::Variable:
            return lib.WriteVariable(e.name, value, error);
        case Op::ArrayElement:
            return lib.WriteArrayElement(e.name, e.first, value, error);
        case Op::IndexedElement:
            return lib.WriteIndexedElement(e.name, e.first, value, error);
        case Op::MatrixElement:
            return lib.WriteMatrixElement(e.name, e.first, e.second, value, error);
        case Op::Parameter:
            break;
    }
    lib.WriteParameter(e.name, e.parameter, value, error);
}

// Options for a library on `clock` that reads no resource file.
inline LibraryOptions NoResourceFiles(const FakeClock& clock) {
    LibraryOptions options;
    options.clock = clock.AsClock();
    options.resourceFiles.emplace();
    return options;
}

// A library instance on a hand-driven clock, with helpers for the test project.
class LibraryFixture : public ::testing::Test {
protected:
    FakeClock clock;
    std::unique_ptr<AccessLibrary> lib = CreateAccessLibrary(NoResourceFiles(clock));

    void OpenTestProject() {
        ASSERT_EQ(lib->LoadSymbols(ShippedSymbolsFile()), kSuccess) << Narrow(lib->LastErrorText());
        ASSERT_EQ(lib->OpenResource(kTestTargetResourceId), kSuccess)
            << Narrow(lib->LastErrorText());
    }

    // Reads an element that must be readable.
    Text ReadOk(const Element& e) {
        Text value;
        ErrorCode error = -1;
        Read(*lib, e, value, error);
        EXPECT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
        return value;
    }

    // A read and a write of `e` both fail with `error` and `text` after the operation's name, and
    // the read leaves its value as it was.
    void ExpectReadAndWriteFail(const Element& e, Error error, const Text& text) {
        Text value = L"untouched";
        ErrorCode code = 0;
        Read(*lib, e, value, code);
        EXPECT_EQ(code, ToCode(error)) << ErrorName(code);
        EXPECT_EQ(lib->LastErrorText(), Widen(OpName(e.op, false)) + text);
        EXPECT_EQ(value, L"untouched");
        code = 0;
        Write(*lib, e, L"0", code);
        EXPECT_EQ(code, ToCode(error)) << ErrorName(code);
        EXPECT_EQ(lib->LastErrorText(), Widen(OpName(e.op, true)) + text);
    }

    void WriteOk(const Element& e, const Text& value) {
        ErrorCode error = -1;
        Write(*lib, e, value, error);
        EXPECT_EQ(error, kSuccess) << Narrow(lib->LastErrorText());
    }

    // Every element of the test project, in the order the window polls them.
    static std::vector<Element> AllElements() {
        std::vector<Element> all = {{Op::Variable, L"Seconds", L""}};
        for (std::int32_t i = 1; i <= 8; ++i) {
            all.push_back({Op::ArrayElement, L"Pieces", L"", i});
        }
        all.push_back({Op::IndexedElement, L"Position", L"", 1});
        all.push_back({Op::IndexedElement, L"Position", L"", 2});
        for (std::int32_t r = 1; r <= 2; ++r) {
            for (std::int32_t c = 1; c <= 2; ++c) {
                all.push_back({Op::MatrixElement, L"Offset", L"", r, c});
            }
        }
        all.push_back({Op::Parameter, L"OS", L"par01"});
        return all;
    }

    // The element's name as the library's texts write it: "Seconds", "Pieces[3]", "Offset[1, 2]",
    // "OS.par01" (an indexed element by its position).
    static std::string ElementName(const Element& e) {
        const std::string name = Narrow(e.name);
        switch (e.op) {
            case Op::Variable:
                return name;
            case Op::ArrayElement:
            case Op::IndexedElement:
                return name + "[" + std::to_string(e.first) + "]";
            case Op::MatrixElement:
                return name + "[" + std::to_string(e.first) + ", " + std::to_string(e.second) + "]";
            case Op::Parameter:
                break;
        }
        return name + "." + Narrow(e.parameter);
    }

    // The values of all elements, by ElementName.
    std::map<std::string, Text> Snapshot() {
        std::map<std::string, Text> values;
        for (const Element& e : AllElements()) {
            values[ElementName(e)] = ReadOk(e);
        }
        return values;
    }

    // The initial values of the built-in target with the clock not moved, by ElementName.
    static std::map<std::string, Text> InitialValues() {
        std::map<std::string, Text> values = {
            {"Seconds", L"0"},       {"Position[1]", L"1.5"}, {"Position[2]", L"-2.25"},
            {"Offset[1, 1]", L"11"}, {"Offset[1, 2]", L"12"}, {"Offset[2, 1]", L"21"},
            {"Offset[2, 2]", L"22"}, {"OS.par01", L"42"},
        };
        for (int i = 1; i <= 8; ++i) {
            values["Pieces[" + std::to_string(i) + "]"] = std::to_wstring(i);
        }
        return values;
    }

    // A value for every element other than its initial one, by ElementName, the lowest INT and
    // the highest DINT among them: what a round trip writes and reads back.
    static std::map<std::string, Text> WrittenValues() {
        return {
            {"Seconds", L"-123456"},     {"Pieces[1]", L"100"},    {"Pieces[2]", L"-200"},
            {"Pieces[3]", L"300"},       {"Pieces[4]", L"400"},    {"Pieces[5]", L"500"},
            {"Pieces[6]", L"600"},       {"Pieces[7]", L"700"},    {"Pieces[8]", L"-32768"},
            {"Position[1]", L"3.25"},    {"Position[2]", L"-0.5"}, {"Offset[1, 1]", L"31"},
            {"Offset[1, 2]", L"32"},     {"Offset[2, 1]", L"41"},  {"Offset[2, 2]", L"42"},
            {"OS.par01", L"2147483647"},
        };
    }
};

}  // namespace zal::access::testing
