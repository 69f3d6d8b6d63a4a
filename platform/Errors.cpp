/*
 * Turns a numeric error code into a Dutch message and shortens strings to a byte limit without
 * splitting a well-formed UTF-8 sequence. The message comes from a binary search over a constant
 * table whose order is checked at compile time; a code without a row yields a general text holding
 * the number. Shortening inspects only the few bytes around the limit, using two small byte tests,
 * so its cost before the copy doesn't grow with the string. Nothing here keeps changeable state,
 * so calls may come in any order.
 */
#include "platform/Errors.h"

#include <algorithm>
#include <array>

namespace vonkel {

namespace {

// One row of the table; text points at a string literal, so it stays valid for the whole run and
// nobody frees it.
struct ErrorEntry {
    int code;
    const char* text;
};

// Letter for letter, slips included ("beschikaar", "schrijfout", "IOTCL",
// the two spaces in 111); 39 and 112 share their text. Sorted by code.
constexpr std::array<ErrorEntry, 75> kErrorTexts{{
    {1, "Foutieve functie"},
    {2, "Bestand niet gevonden"},
    {3, "Pad niet gevonden"},
    {4, "Er zijn teveel bestanden geopend"},
    {5, "Toegang geweigerd"},
    {6, "Ongeldige handle"},
    {15, "Ongeldig station"},
    {16, "De huidige folder kan niet worden verwijderd"},
    {17, "Kan bestand niet hernoemen naar ander station"},
    {18, "Er zijn geen bestanden meer"},
    {19, "Het medium is schrijfbeveiligd"},
    {20, "Het systeem kan het apparaat niet vinden"},
    {21, "Het apparaat is niet klaar"},
    {22, "Het apparaat herkent deze opdracht niet"},
    {23, "Een gegevensfout (CRC fout) is opgetreden"},
    {25, "Fout bij zoeken in bestand"},
    {26, "Het station is niet toegankelijk"},
    {27, "Sector niet gevonden"},
    {28, "Het papier is op"},
    {29, "Het systeem kan niet naar het opgegeven apparaat schrijven"},
    {30, "Het systeem kan niet van het opgegeven apparaat lezen"},
    {31, "Algemene fout"},
    {32, "Share fout"},
    {33, "Lock fout"},
    {34, "De verkeerde diskette zit in het station"},
    {36, "Er zijn teveel bestanden geopend voor share"},
    {38, "Leespoging voorbij het eind van het bestand"},
    {39, "De schijf is vol"},
    {50, "De netwerk aanvraag wordt niet ondersteund"},
    {51, "De remote computer is niet beschikaar"},
    {52, "Een zelfde naam bestaat al op het netwerk"},
    {53, "Het netwerkpad is niet gevonden"},
    {54, "Het netwerk is bezet"},
    {55, "Het netwerk apparaat is niet langer beschikbaar"},
    {57, "Netwerk adapterfout"},
    {59, "Onverwachte netwerkfout"},
    {61, "De printerwachtlijst is vol"},
    {62, "De printerspool is vol"},
    {63, "De printopdracht is geannuleerd"},
    {64, "De netwerknaam is niet langer geldig"},
    {65, "De toegang tot het netwerk is geweigerd"},
    {67, "Het netwerk kan niet worden gevonden"},
    {70, "De server is gestopt"},
    {71, "Kan geen verbinding maken met deze remote computer"},
    {80, "Het bestand bestaat al"},
    {82, "Kan de map of het bestand niet aanmaken"},
    {83, "INT 24 fout"},
    {87, "Incorrecte parameter"},
    {88, "Er is een schrijfout op het netwerk opgetreden"},
    {108, "De schijf is in gebruik of gelocked door een ander proces"},
    {110, "Kan het bestand niet openen"},
    {111, "De bestandsnaam  is te lang"},
    {112, "De schijf is vol"},
    {113, "Niet genoeg handles voor zoekopdracht"},
    {117, "Ongeldige IOTCL call"},
    {122, "Ongeldige buffer"},
    {123, "De opgegeven naam is ongeldig"},
    {125, "De schijf heeft geen naam"},
    {131, "Zoekopdracht voor begin van het bestand"},
    {145, "De map is niet leeg"},
    {154, "De opgegeven naam is te lang"},
    {161, "Ongeldige padnaam"},
    {180, "Ongeldig segmentnummer"},
    {183, "Kan geen bestand aanmaken dat al bestaat"},
    {206, "De bestandsnaam of de uitgang is te lang"},
    {267, "Ongeldige mapnaam"},
    {1005, "Het station bevat geen geldig bestandssysteem"},
    {1110, "De inhoud van het station is mogelijk veranderd"},
    {1112, "Het station is leeg"},
    {1124, "Onbekende floppy fout"},
    {1125, "Floppy registerfout"},
    {1126, "Recalibratiefout"},
    {1127, "Onbekende schijffout"},
    {1128, "Fout bij resetten van de harde schijf"},
    {2250, "De netwerkverbinding bestaat niet"},
}};

// The binary search in ErrorText relies on this order. A new row also needs the array size raised;
// a size set too high leaves zeroed rows at the end, and their code 0 after 2250 fails this check.
static_assert(std::is_sorted(kErrorTexts.begin(), kErrorTexts.end(),
                             [](const ErrorEntry& a, const ErrorEntry& b) {
                                 return a.code < b.code;
                             }));

// Continuation bytes have 10 as their top bits: 0xA9 & 0xC0 is 0x80, while the lead byte 0xC3
// gives 0xC0.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Length of the UTF-8 sequence a lead byte opens (1 for ASCII and for bytes
// that cannot open one).
std::size_t SequenceLength(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would fail every comparison below.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0xF0 && b <= 0xF7) return 4;
    // 0xF8 to 0xFF pass the first test by and end here as 1.
    if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
    if (b >= 0xC0) return 2;
    return 1;
}

}  // namespace

// The limit counts bytes, not characters, so the result can be up to 3 bytes shorter than
// maxBytes.
std::string CutUtf8(const std::string& s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    // Find the lead byte of the sequence holding the first byte past the
    // limit (a sequence is at most 4 bytes, so at most 3 back); when that
    // sequence started before the limit it would be split, so it goes whole.
    std::size_t lead = maxBytes;
    while (lead > 0 && lead + 3 > maxBytes && IsContinuationByte(s[lead])) --lead;
    // For "a€" (61 E2 82 AC) and limit 3, lead steps back from 3 to 1; 1 + 3 > 3, so only "a" is
    // kept.
    if (lead < maxBytes && !IsContinuationByte(s[lead]) &&
        lead + SequenceLength(s[lead]) > maxBytes)
        return s.substr(0, lead);
    // Reached when a new sequence starts exactly at the limit, or when malformed bytes offer no
    // lead byte whose sequence crosses it.
    return s.substr(0, maxBytes);
}

std::string ShortString(const std::string& s) {
    return CutUtf8(s, ShortStringMax);
}

std::string ErrorText(int code) {
    // Finds the first row whose code is not below the wanted one; for 7 that is the row of 15,
    // hence the equality test after it.
    auto it = std::lower_bound(kErrorTexts.begin(), kErrorTexts.end(), code,
                               [](const ErrorEntry& e, int c) { return e.code < c; });
    // Every text here is far below the short-string limit, so none is cut.
    if (it != kErrorTexts.end() && it->code == code) return it->text;
    // Also takes the 10000 + errno values that ErrnoToError gives for unmapped errors, so the
    // number stays visible to the user.
    return "Onbekende fout: " + std::to_string(code);
}

}  // namespace vonkel
