// Reads the test project's variables through the C++ interface: read_variables [ID [SYMBOLS-FILE]]
#include <access_library/Factory.h>
#include <access_library/items/ItemCall.h>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>
// The byte count is room enough, since every wide character comes from at least one byte; the
// resize then cuts the rest. An invalid sequence makes mbstowcs return -1, and the result is an
// empty string.
std::wstring Wide(const char* text) {  // from the locale's encoding (UTF-8)
    std::wstring wide(std::strlen(text), L'\0');
    const std::size_t length = std::mbstowcs(wide.data(), text, wide.size());
    wide.resize(length == static_cast<std::size_t>(-1) ? 0 : length);
    return wide;
}

int main(int argc, char* argv[]) {
    // Has to come before the first call of Wide: until then the "C" locale is in force, and
    // mbstowcs would not decode by the user's encoding.
    std::setlocale(LC_ALL, "");
    const char* id = argc > 1 ? argv[1] : "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}";
    const char* symbols = argc > 2 ? argv[2] : "/usr/lib/zolv-access/TEST_ZOLVACCESSLIBRARY01.SYM";
    auto lib = zal::access::CreateAccessLibrary();
    if (!lib || lib->LoadSymbols(Wide(symbols)) != 0 || lib->OpenResource(Wide(id)) != 0) {
        std::wcerr << L"cannot open: " << (lib ? lib->LastErrorText() : L"no library") << L'\n';
        return 1;
    }
    int failed = 0;
    for (const char* text : {"Seconds", "Pieces[1..8]", "Offset[2,1]", "Position@2", "OS.par01"}) {
        std::string reason;
        const auto item = zal::access::items::ParseItem(text, reason);  // one library call each
        zal::Text value;
        zal::Variant range;  // a range's elements, e.g. Pieces[1..8]
        // A failure does not stop the loop: the error text takes the value's place in the output,
        // and the count decides the exit code.
        if (zal::access::items::ReadItem(*lib, *item, value, range) != 0) {
            value = lib->LastErrorText();
            ++failed;
        }
        // The blank goes in only once value has some text, so the elements 1, 2 and 3 print as "1
        // 2 3" with none in front.
        for (const zal::Variant& element : range.Elements())
            value += (value.empty() ? L"" : L" ") + element.TextValue();
        std::wcout << text << L" = " << value << L'\n';
    }
    return failed == 0 ? 0 : 1;
}
