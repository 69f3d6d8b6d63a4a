/*
 * Tells photos, films and companions by matching names against lists of masks, and ties a
 * companion to its photo by what stands before the last dot of each name.
 */
#include "engine/PhotoKinds.h"

#include <string_view>

#include "platform/FileServices.h"

namespace vonkel {

namespace {

// name's extension, dot included; empty when it has none.
std::string Extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool MatchesAny(const std::string& name, std::string_view masks) {
    // After the last mask at becomes size + 1, which ends the loop. An empty piece, as between two
    // semicolons, has end equal to at and is skipped.
    for (std::size_t at = 0; at <= masks.size();) {
        std::size_t end = masks.find(';', at);
        if (end == std::string_view::npos) end = masks.size();
        if (end > at && MatchesMask(name, std::string(masks.substr(at, end - at)))) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

bool IsPhotoOrFilm(const std::string& name) {
    return MatchesAny(name, kPhotoAndFilmMasks);
}

bool IsCompanionName(const std::string& name) {
    return MatchesAny(name, "*.xmp;*.thm;*.wav;*.lrv");
}

std::string BaseKey(const std::string& name) {
    const std::string ext = Extension(name);
    return FoldCase(name.substr(0, name.size() - ext.size()));
}

std::string CompanionNameFor(const std::string& photoName, const std::string& name) {
    const std::string photoExt = Extension(photoName);
    // Unlike BaseKey this folds nothing: the photo's base and the companion's extension keep their
    // letter case. Without an extension in name, the result is the bare base.
    return photoName.substr(0, photoName.size() - photoExt.size()) + Extension(name);
}

}  // namespace vonkel
