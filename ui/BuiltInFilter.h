#pragma once
// The filter the window starts with. Its first entry is what a camera, a
// phone or an action camera writes as photos and films (engine/PhotoKinds.h);
// what it leaves out of a card is camera bookkeeping (Sony's clip .XML and
// .BIN, AVCHD's .BDM, .CPI and .MPL), which the summary counts as left out
// by the filter, and a photo's companions (.XMP, .THM, .WAV, .LRV), which go
// with their photo.
//
// Every mask is "*." and one extension, no extension twice: a name matched by
// two masks would be listed, and handled, twice.

#include "engine/PhotoKinds.h"

namespace vonkel {

inline constexpr const char* kBuiltInFilter =
    "Foto's en films|" VONKEL_PHOTO_AND_FILM_MASKS "|Alle bestanden|*.*";

// The built-in filter of the versions before the list above. Every settings
// file they wrote holds it, as the window writes its filter back at close; it
// is read as the built-in filter of today, so that those users get their
// films and raw photos too. A filter the user wrote is kept as written.
inline constexpr const char* kPreviousBuiltInFilter =
    "Foto's en films|*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif;*.tiff|Alle bestanden|*.*";

}  // namespace vonkel
