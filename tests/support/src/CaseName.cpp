/*
 * Replaces each character that isalnum rejects with '_', so "rtu-tcp 1" becomes "rtu_tcp_1";
 * different texts can give one name.
 */
#include "test_support/CaseName.h"

#include <cctype>

namespace zal::test_support {

std::string CaseName(std::string_view what) {
    std::string name;
    name.reserve(what.size());
    for (const char c : what) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

}  // namespace zal::test_support
