#pragma once
// A small profile (INI) file reader and writer, following the rules of the
// Windows profile-string functions the settings were designed against:
//
// - "[name]" starts a section; "key=value" lines belong to the section above
//   them. Section and key names are compared without regard to (ASCII) case;
//   the first section of a name is the one used, and within it the first key.
// - Blanks (spaces, tabs) around section names, keys and values are not part
//   of them, as with the Windows functions; quotes are kept as written.
// - Lines starting with ";" are comments; lines without "=" hold no value.
// - A value read is at most 1023 bytes (cut on a UTF-8 boundary).
// - Lines may end in CR LF or LF. A rewrite keeps every line it does not
//   change byte for byte; new lines take the ending of the file's first line
//   (LF in a new file or one without line breaks).
//
// Reading never fails: a missing or unreadable file or key gives the default.
// The file is read once, when the object is made (it lives for one load or one
// save). Every write replaces the whole file atomically: the new content goes
// to a temporary file in the same folder, is synced and renamed into place, so
// a crash or a full disk never leaves a damaged or empty file behind. Where
// the folder does not let the user do that but the file may be written (a
// settings file handed to the user in a shared folder), the file is rewritten
// in place and synced instead, once the space for the new content is
// reserved. A link is written through: the regular file it leads to is
// replaced and the link stays. Only a regular file is ever replaced; a name
// that leads to anything else (a device, a FIFO, a link to nothing) is
// refused. A write that cannot be done raises Exception("Unable to write to
// <file name>") and leaves the file as it was.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace vonkel {

// Longest value ReadString returns, in bytes.
inline constexpr std::size_t IniValueMax = 1023;

class TIniFile {
  public:
    explicit TIniFile(std::string fileName);
    // A profile whose content is text, without reading the disk (tests, fuzzing).
    static TIniFile FromText(std::string fileName, const std::string& text);

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    // ParseProfileInt of the value; def when the key is missing.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    // ReadInteger with default 1 or 0; any value but 0 is true.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    // Sets the key in place (the first one of that name in the first section
    // of that name), adds it at the end of the section, or adds the section at
    // the end of the file; the file is created when missing. A value is cut at
    // its first line break, which would end the line. Raises Exception
    // "Unable to write to <file name>" when the file layer counts the file as
    // read-only, when it exists but could not be read, when the name leads to
    // something other than a regular file, or when the new content cannot be
    // written; the file and this object are then unchanged.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);  // "1"/"0"

  private:
    struct Line {
        std::string text;  // without its line ending
        std::string eol;   // "\r\n", "\n", or "" for a last line without one
    };
    struct Place;

    TIniFile(std::string fileName, const std::string& text);
    void Parse(const std::string& text);
    Place Find(const std::string& section, const std::string& key) const;
    std::string NewLineEnding() const;

    std::string fileName_;
    std::vector<Line> lines_;
    bool unreadable_ = false;  // the file exists but reading it failed
};

// The integer a profile text stands for, or def. A text longer than two
// characters that begins with "0x" or "0X" is read as "$" and the rest; then
// leading blanks are skipped, and what follows must be an optional sign and
// decimal digits within the signed 32-bit range, or "$" and hexadecimal digits
// that fit 32 bits (with the top bit set the value is negative). Anything
// else, an empty text included, gives def.
int ParseProfileInt(const std::string& text, int def);

}  // namespace vonkel
