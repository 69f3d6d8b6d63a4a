// Feeds arbitrary bytes to the settings reader as a file's content and checks
// that reading never fails and keeps its promises: values within the length
// limit, integers as an independent reading of the number rules gives them,
// booleans as their integers.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/IniFile.h"

namespace {

using vonkel::ParseProfileInt;
using vonkel::TIniFile;

void Check(bool ok) {
    if (!ok) std::abort();
}

// The number rules once more, written another way (std::from_chars).
int ReferenceInt(std::string_view t, int def) {
    std::string converted;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        converted = "$" + std::string(t.substr(2));
        t = converted;
    }
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    if (t.empty()) return def;
    const char* end = t.data() + t.size();
    if (t.front() == '$') {
        t.remove_prefix(1);
        while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);  // leading zeros
        if (t.empty() || t.size() > 8 || t.front() == '-' || t.front() == '+') return def;
        std::uint32_t v = 0;
        const auto r = std::from_chars(t.data(), end, v, 16);
        return r.ec == std::errc{} && r.ptr == end ? static_cast<int>(v) : def;
    }
    if (t.front() == '+') {
        t.remove_prefix(1);
        if (t.empty() || t.front() < '0' || t.front() > '9') return def;
    }
    int v = 0;
    const auto r = std::from_chars(t.data(), end, v, 10);
    return r.ec == std::errc{} && r.ptr == end ? v : def;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    Check(ParseProfileInt(text, 7) == ReferenceInt(text, 7));
    Check(ParseProfileInt(text, -1) == ReferenceInt(text, -1));

    const TIniFile ini = TIniFile::FromText("fuzz.INI", text);
    static const char* const kSections[] = {"VONKEL", "vonkel", "", "a"};
    static const char* const kKeys[] = {"Filter", "Top", "LEFT", "", "a", "AlleenRecenter"};
    for (const char* section : kSections) {
        for (const char* key : kKeys) {
            const std::string value = ini.ReadString(section, key, "\x01");
            Check(value.size() <= vonkel::IniValueMax);
            const int n = ini.ReadInteger(section, key, 12345);
            Check(n == (value == "\x01" ? 12345 : ReferenceInt(value, 12345)));
            Check(ini.ReadBool(section, key, true) == (ini.ReadInteger(section, key, 1) != 0));
            Check(ini.ReadBool(section, key, false) == (ini.ReadInteger(section, key, 0) != 0));
        }
    }
    return 0;
}
